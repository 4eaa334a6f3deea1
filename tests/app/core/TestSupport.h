// Helpers shared by the application core tests: private folders, files and
// the environment the code under test reads its paths from.
#pragma once

#include <signal.h>
#include <errno.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under ${TMPDIR:-/tmp}, removed with its contents on exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had;
  std::string m_old;
};

// Files of this process may not grow beyond `bytes` while the object
// lives: a write past it fails with "File too large" (EFBIG), as writes do
// on a full disk, for root too (the virtual cards and pcscd are other
// processes).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_old{};
  sighandler_t m_oldSignal = SIG_DFL;
};

// A file or folder that nobody may change while the object lives, root
// included: the file system's immutable flag (chattr +i); for a user who may
// not set it, a mode without write permission. Writes then meet Error()
// (EPERM or EACCES), which the system tells as Reason(). The flag or the
// mode is put back when the object goes, a failed test's too.
class Unwritable {
 public:
  explicit Unwritable(std::string path);
  ~Unwritable();
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  // Whether the path could be made unwritable; else Why() says why not.
  bool ok() const { return m_error != 0; }
  const std::string& Why() const { return m_why; }
  int Error() const { return m_error; }
  std::string Reason() const { return m_error == EPERM ? "Operation not permitted" : "Permission denied"; }

 private:
  std::string m_path;
  int m_error = 0;
  bool m_flag = false;
  unsigned m_mode = 0;
  std::string m_why;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
unsigned FileMode(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// Folder holding the fake modules (set by the test's environment).
std::string FakeModulesDir();

// Lines the application log gained since `from` bytes.
std::string AppLogSince(size_t from);
size_t AppLogSize();

}  // namespace testsupport
