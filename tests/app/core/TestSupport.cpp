/*
 * RAII helpers for the core tests, each undoing on destruction what its constructor changed: a
 * private temporary folder, an environment variable, the process's file-size limit and a path made
 * unwritable, plus plain file and application-log readers. Unwritable first reserves a slot for
 * its path in a fixed table, then sets the file system's immutable flag, falling back to removing
 * write bits for a non-root user. The first reservation installs handlers for fatal signals that
 * clear the flag of every reserved path before the process ends, so the table is kept without
 * allocation and each slot is freed once its flag is cleared.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <iostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "TolmarDebug.h"

namespace testsupport {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolmar-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer in place, so on success pattern holds the created
  // folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  const char* old = std::getenv(name);
  m_had = old != nullptr;
  // Copied at once, since the string getenv points to may not outlive the setenv below.
  if (m_had) m_old = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_had)
    setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &m_old);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  m_oldSignal = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops; the hard limit is kept so the destructor can raise the soft one
  // back without privilege.
  const rlimit small{bytes, m_old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &m_old);
  signal(SIGXFSZ, m_oldSignal);
}

namespace {

// Sets or clears the immutable flag; the system's error number, 0 when done.
// System calls only: the crash handler below calls it too.
int SetImmutable(const char* path, bool on) {
  // O_NOFOLLOW makes a symbolic link fail to open instead of flagging its target; read-only access
  // is enough for the flag ioctls and opens folders too.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    // Only the immutable bit changes; the other attribute flags read from the file are written
    // back as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  close(fd);
  return error;
}

// The paths flagged now, so that a test that crashes does not leave a file
// that nobody can remove in the build tree.
constexpr size_t kMaxFlagged = 4;
// Plain arrays, because the signal handler reads them; an empty string marks a free slot.
char g_flagged[kMaxFlagged][PATH_MAX];
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT};
struct sigaction g_previous[std::size(kFatalSignals)];
bool g_handlerInstalled = false;

void ClearFlagsAndGoOn(int signal) {
  for (char* path : g_flagged)
    if (path[0] != '\0') SetImmutable(path, false);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
  // A fault comes again from its instruction; the others are sent again.
  if (signal != SIGSEGV && signal != SIGBUS && signal != SIGFPE && signal != SIGILL) raise(signal);
}

char* Remember(const std::string& path) {
  if (!g_handlerInstalled) {
    struct sigaction action {};
    action.sa_handler = ClearFlagsAndGoOn;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_handlerInstalled = true;
  }
  // Takes the first free slot of four; a full table or a path of PATH_MAX bytes or more gives
  // nullptr, and the flag is then never set.
  for (char* slot : g_flagged)
    if (slot[0] == '\0' && path.size() < PATH_MAX) {
      std::memcpy(slot, path.c_str(), path.size() + 1);
      return slot;
    }
  return nullptr;
}

}  // namespace

Unwritable::Unwritable(std::string path) : m_path(std::move(path)) {
  // Remembered before it is set: a crash in between clears nothing harmful.
  char* remembered = Remember(m_path);
  // ENOBUFS stands for the case where no slot was free, so the flag was not tried.
  const int error = remembered ? SetImmutable(m_path.c_str(), true) : ENOBUFS;
  if (error == 0) {
    m_flag = true;
    m_error = EPERM;
    return;
  }
  if (remembered) remembered[0] = '\0';
  struct stat st {};
  // Root writes regardless of mode bits, so this fallback serves other users only; masking with
  // 07555 drops every write bit, 0644 becoming 0444, and the old mode is kept for the destructor.
  if (geteuid() != 0 && lstat(m_path.c_str(), &st) == 0 && chmod(m_path.c_str(), st.st_mode & 07555) == 0) {
    m_mode = st.st_mode & 07777;
    m_error = EACCES;
    return;
  }
  // m_error stays 0 here, so ok() is false and Why() carries the reason.
  m_why = m_path + ": the immutable flag cannot be set (" + std::strerror(error) + ")";
}

Unwritable::~Unwritable() {
  if (m_flag) {
    if (const int error = SetImmutable(m_path.c_str(), false); error != 0)
      std::cerr << m_path << ": the immutable flag stays set (" << std::strerror(error) << "); chattr -i it\n";
    // Frees the slot once the flag is off, so a later crash does not touch the path.
    for (char* slot : g_flagged)
      if (m_path == slot) slot[0] = '\0';
  } else if (m_error != 0) {
    chmod(m_path.c_str(), m_mode);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

unsigned FileMode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FakeModulesDir() {
  const char* dir = std::getenv("TOLMAR_TEST_MODULES");
  return dir ? dir : "";
}

size_t AppLogSize() { return ReadFile(dc.GetPath()).size(); }

std::string AppLogSince(size_t from) {
  const std::string all = ReadFile(dc.GetPath());
  // A start at or past the end, such as an unchanged log, gives an empty string.
  return from < all.size() ? all.substr(from) : std::string();
}

}  // namespace testsupport
