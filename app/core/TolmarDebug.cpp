#include "TolmarDebug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <wx/string.h>

#include "Paths.h"

TolmarDebug dc(900000);

namespace {

// The folder must be a real directory of ours: a planted symlink or someone
// else's folder in a shared TMPDIR would redirect our lines.
bool IsOwnDirectory(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

TolmarDebug::TolmarDebug(unsigned long number) : m_enabled(true), m_number(number) {
  char stamp[32] = {};
  const time_t now = time(nullptr);
  if (ctime_r(&now, stamp) == nullptr) stamp[0] = '\0';
  std::string when(stamp);
  if (!when.empty() && when.back() == '\n') when.pop_back();
  m_path = tolmar::paths::AppLogFolder() + "pirelltestlog.txt" + when;
}

// Nothing stays open between lines.
TolmarDebug::~TolmarDebug() = default;

void TolmarDebug::LOG(const char* message, bool newline) { LOG(message, " ", newline); }

void TolmarDebug::LOG(const char* message, const wxString& value, bool newline) {
  LOG(message, value.utf8_str().data(), newline);
}

void TolmarDebug::LOG(const char* message, unsigned long number, bool hex, bool newline) {
  char text[32];
  if (hex)
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(number & 0xFFFFFFFFUL));
  else
    std::snprintf(text, sizeof text, "%lu", number);
  LOG(message, text, newline);
}

void TolmarDebug::LOG(const char* message, const char* value, bool newline) {
  if (!m_enabled) return;
  // No trailing slash: lstat would otherwise follow a link at the folder.
  const std::string folder = m_path.substr(0, m_path.rfind('/'));
  if (!IsOwnDirectory(folder)) return;
  // The descriptor is local: the log is shared by all threads and has no lock.
  const int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line(message ? message : "");
  line += '\t';
  line += value ? value : "";
  if (newline) line += '\n';
  // One write per line keeps lines of concurrent writers whole.
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}
