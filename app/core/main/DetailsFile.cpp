/*
 * Builds and writes the details file. DetailsFileText assembles the header and one row per line as
 * UTF-8 with CR LF ends, padding each label with a TabRunLength tab run. WriteDetailsFile writes
 * those bytes to the path with POSIX calls and reports an errno.
 */
#include "DetailsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolmar::details {
namespace {

constexpr const char kRule[] = "========================================================";

std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

}  // namespace

// Label lengths in characters: "Label" (5) gets 3 tabs, "Manufacturer ID" (15) gets 2, "Firmware
// Version" (16) gets 1.
size_t TabRunLength(size_t characters) {
  if (characters <= 8) return 3;
  if (characters <= 15) return 2;
  return 1;
}

wxString DetailsDateText(const wxDateTime& when) { return when.Format("%a %d %b %Y %T"); }

std::string DetailsFileText(const wxString& date, const std::vector<DetailsRow>& rows) {
  std::string text;
  text += kRule;
  text += "\r\n";
  text += "Quenta Manager Log created at " + Utf8(date) + "\r\n";
  text += kRule;
  text += "\r\n\r\n";
  for (const DetailsRow& row : rows) {
    text += Utf8(row.first);
    // The tab count uses the wxString's character count, not its UTF-8 byte count.
    text.append(TabRunLength(row.first.length()), '\t');
    text += Utf8(row.second);
    text += "\r\n";
  }
  return text;
}

int WriteDetailsFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // A close error is reported only when no write failed, so the first failure's errno wins. The
  // truncated, partly written file stays on failure.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace tolmar::details
