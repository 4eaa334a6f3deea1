/*
 * Loads the token module once per test program, inside a fresh temporary folder that serves as
 * HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR, and turns the module's log on before the
 * library is opened. Get builds the shared Loaded record lazily in a function-local static, and
 * Symbol and every test go through it. A PrivateFolder kept for the program's lifetime removes the
 * folder at exit, but only when every test passed.
 */
#include "LoadedModule.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace module {

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The program's private folder goes at exit when every test passed. After a
// failure it stays, with the module log, for a look at what the module did.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  ~PrivateFolder() {
    // Runs during static destruction, after all tests have finished, so Passed() covers the whole
    // run.
    if (!::testing::UnitTest::GetInstance()->Passed()) {
      std::fprintf(stderr, "Module log and files kept in %s\n", path_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace

Loaded& Get() {
  // If the lambda throws, the static is left uninitialised and the next call to Get tries the
  // whole setup again.
  static Loaded loaded = [] {
    Loaded l;
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's
    // writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavu5-module-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    l.home = pattern;
    // A static, so it is built once and destroyed at program exit, long after this lambda returns.
    static PrivateFolder folder(l.home);
    const std::string config = l.home + "/config";
    std::filesystem::create_directories(config + "/Vexa PKCS");
    std::filesystem::create_directories(l.home + "/tmp");
    setenv("HOME", l.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CACHE_HOME", (l.home + "/cache").c_str(), 1);
    setenv("TMPDIR", (l.home + "/tmp").c_str(), 1);
    l.logPath = l.home + "/module.log";
    WriteFile(config + "/Vexa PKCS/config64.txt", "1\n");
    WriteFile(config + "/Vexa PKCS/path64.txt", l.logPath + "\n");

    // RTLD_NOW makes an unresolved symbol fail here rather than at first call; RTLD_LOCAL keeps
    // the module's symbols out of the global namespace.
    l.handle = dlopen(TAVU5_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) throw std::runtime_error(dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(l.handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (!getList || getList(&list) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    l.table = reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(list);
    return l;
  }();
  return loaded;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Goes through Get, so asking for a symbol also loads the module if it is not loaded yet.
void* Symbol(const char* name) { return dlsym(Get().handle, name); }

}  // namespace module
