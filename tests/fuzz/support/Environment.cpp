// The files the module's layers look for, in a private folder made before any
// static object is built (the log reads its switch while it is built): the
// log written to /dev/null, so that the dumps of card bytes are formatted as
// in a module that logs, and a slot cache of its own.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Debug.h"
#include "Environment.h"

namespace fuzz {

namespace {

constexpr std::uintmax_t kLogBound = 64u << 20;

class PrivateFolder {
 public:
  PrivateFolder() {
    // In memory where the machine has it: the module writes its slot cache
    // files on every input, and on a disk that costs most of a run.
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tavu5-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    const std::string config = path_ + "/config";
    std::filesystem::create_directories(config + "/Vexa PKCS");
    std::filesystem::create_directories(path_ + "/tmp");
    switch_ = config + "/Vexa PKCS/config64.txt";
    const char* log = std::getenv("TAVU5_FUZZ_LOG");
    policy_ = log ? log[0] : '\0';
    Switch(policy_ != '0');
    std::ofstream(config + "/Vexa PKCS/path64.txt") << "/dev/null\n";
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
    setenv("TMPDIR", (path_ + "/tmp").c_str(), 1);
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return path_; }
  char policy() const { return policy_; }

  // Writes the log switch file when the choice changes.
  void Switch(bool on) {
    if (logOn_ == static_cast<int>(on)) return;
    std::ofstream(switch_, std::ios::trunc) << (on ? "1\n" : "0\n");
    logOn_ = on;
  }

 private:
  std::string path_;
  std::string switch_;
  char policy_ = '\0';
  int logOn_ = -1;
};

// Before every other static object of the program.
PrivateFolder gFolder __attribute__((init_priority(101)));

}  // namespace

void ForgetSlotCaches() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder.path() + "/cache", ignored);
}

void ChooseLog(const uint8_t* data, size_t size) {
  bool on = gFolder.policy() == '1';
  if (gFolder.policy() == '\0') {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    on = sum % 64 == 0;
  }
  gFolder.Switch(on);
  // A long run would fill memory with the log (the folder may be in /dev/shm):
  // it starts again once it passes a bound.
  static unsigned inputs = 0;
  if (++inputs % 4096 == 0) {
    std::error_code error;
    const std::filesystem::path log = gFolder.path() + "/tmp/PKCS.LOG";
    if (std::filesystem::file_size(log, error) > kLogBound && !error) std::filesystem::resize_file(log, 0, error);
  }
  // The module's entries read the switch themselves; the layers' own calls
  // read it here.
  dc.LOG_EnterFunc("fuzz input");
}

}  // namespace fuzz
