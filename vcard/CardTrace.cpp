#include "CardTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vcard {

TraceWriter::TraceWriter(const std::string& path) {
  // The trace shows PINs as the host sent them: keep it private.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open trace " + path + ": " + std::strerror(errno));
  file_.reset(::fdopen(fd, "a"));
  if (!file_) {
    ::close(fd);
    throw std::runtime_error("cannot open trace " + path);
  }
}

void TraceWriter::line(const std::string& text) {
  std::fputs(text.c_str(), file_.get());
  std::fputc('\n', file_.get());
  std::fflush(file_.get());
}

}  // namespace vcard
