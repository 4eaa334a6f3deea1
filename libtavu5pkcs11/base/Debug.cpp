#include "Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "Paths.h"

namespace {

constexpr long kSizeUnit = 1024000;
// Built on use: the log lives in static storage of its own and may be built
// or destroyed before any other global of this file.
std::string StarRule() { return std::string(85, '*'); }
std::string EqualRule() { return std::string(85, '='); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  const int n = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

const char* Safe(const char* text) { return text ? text : ""; }

unsigned int Low32(unsigned long value) { return static_cast<unsigned int>(value & 0xFFFFFFFFUL); }

// The value with a caller's printf format. Callers pass one integer
// conversion ("%d", "%08X"); anything else is logged as plain hex instead of
// being handed to printf with an argument of the wrong type.
std::string FormatValue(const char* format, unsigned long value) {
  if (format == nullptr) return Format("%lX", value);
  const char* conversion = nullptr;
  int count = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++count;
    conversion = p;
  }
  if (count != 1) return Format("%lX", value);
  const char* q = conversion + 1;
  while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) ++q;
  while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  if (*q == '.') {
    ++q;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  }
  const bool isLong = (*q == 'l');
  if (isLong) ++q;
  if (*q == '\0' || std::strchr("diuxXo", *q) == nullptr) return Format("%lX", value);
  const bool isSigned = (*q == 'd' || *q == 'i');

  char buffer[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (isLong && isSigned) {
    std::snprintf(buffer, sizeof buffer, format, static_cast<long>(value));
  } else if (isLong) {
    std::snprintf(buffer, sizeof buffer, format, value);
  } else if (isSigned) {
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(Low32(value)));
  } else {
    std::snprintf(buffer, sizeof buffer, format, Low32(value));
  }
#pragma GCC diagnostic pop
  return buffer;
}

// Log files are private to the user and never reached through a link placed
// at their path by someone else.
FILE* OpenLogFile(const std::string& path, bool truncate) {
  if (path.empty()) return nullptr;
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  if (truncate) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

// First byte of the switch file: -1 when it cannot be opened, -2 when empty.
int ReadFirstChar(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned char c = 0;
  const ssize_t n = ::read(fd, &c, 1);
  ::close(fd);
  return n == 1 ? c : -2;
}

// First line of the path file, at most 99 characters, without its line end.
std::string ReadFirstLine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[99];
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  std::string line(buffer, got);
  line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Names a full log's copy may take: the time-stamped name, then the same
// with "-1" to "-9" when that is taken.
constexpr int kCopyNames = 10;

enum class CopyResult { Done, NameTaken, Failed };

// In-process copy for the size rollover (no shell involved). The copy is a
// new file: whatever stands at its name (a file, a link, a folder) is left
// alone and reported as NameTaken; a copy that fails part way is removed.
CopyResult CopyLogFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return CopyResult::Failed;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const bool taken = errno == EEXIST;
    ::close(in);
    return taken ? CopyResult::NameTaken : CopyResult::Failed;
  }
  bool ok = true;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok ? CopyResult::Done : CopyResult::Failed;
}

struct tm LocalTime(time_t when) {
  struct tm parts {};
  ::localtime_r(&when, &parts);
  return parts;
}

}  // namespace

DebugClass::DebugClass(int sizeFactor, Variant variant, ClockFunction clock)
    : variant_(variant), clock_(clock ? clock : &Clock::now), sizeLimit_(static_cast<long>(sizeFactor) * kSizeUnit) {
  switchPath_ = Paths::LogSwitchFile();
  if (variant_ == Variant::Token) {
    idlePath_ = Paths::IdleLogFile();
    logPath_ = ReadFirstLine(Paths::LogPathFile());
  } else {
    logPath_ = Paths::PollLogFile();
  }
  startTime_ = std::time(nullptr);

  switchCharacter_ = ReadFirstChar(switchPath_);
  switchReadAt_ = clock_();
  if (switchCharacter_ != '1') return;
  OpenStream("a");
  enabled_ = HasFile();
  if (!enabled_) return;
  const struct tm t = LocalTime(startTime_);
  WriteRaw("\n" + StarRule() +
           Format(" LOG START %04d-%02d-%02d %02d:%02d:%02d %x ***\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, Low32(static_cast<unsigned long>(startTime_))));
  std::fflush(stream_);
}

DebugClass::~DebugClass() {
  if (!HasFile()) return;
  // Only a file that is being logged to gets the closing line: the idle file
  // stays empty.
  WriteRaw("\n" + StarRule() + Format(" DEBUG CLOSE %x***\n", Low32(static_cast<unsigned long>(startTime_))));
  CloseStream();
}

void DebugClass::OpenStream(const char* mode) {
  stream_ = OpenLogFile(logPath_, mode != nullptr && mode[0] == 'w');
  idleOpen_ = false;
}

void DebugClass::CloseStream() {
  if (HasFile()) std::fclose(stream_);
  stream_ = nullptr;
  idleOpen_ = false;
}

int DebugClass::SwitchCharacter(bool* fresh) {
  const Clock::time_point now = clock_();
  *fresh = now - switchReadAt_ >= kSwitchHolds || now < switchReadAt_;
  if (*fresh) {
    switchCharacter_ = ReadFirstChar(switchPath_);
    switchReadAt_ = now;
  }
  return switchCharacter_;
}

void DebugClass::WriteRaw(const std::string& text) {
  if (!IsEnabled()) return;
  std::fwrite(text.data(), 1, text.size(), stream_);
}

void DebugClass::LOG(const char* text) {
  if (!IsEnabled()) return;
  const unsigned int start = Low32(static_cast<unsigned long>(startTime_));
  const unsigned long number = lineCounter_;
  WriteRaw(variant_ == Variant::Poll ? Format("\nPOLL:%04X:%08lX: %s", start, number, Safe(text))
                                     : Format("\n%04X:%08lX: %s", start, number, Safe(text)));
  ++lineCounter_;
  std::fflush(stream_);
}

void DebugClass::LOG(const char* name, const char* text, bool newline) {
  if (!IsEnabled()) return;
  LOG(Format("%s: %s%s", Safe(name), Safe(text), newline ? "\n" : "").c_str());
}

void DebugClass::LOG(const char* name, unsigned long value, bool newline) {
  if (!IsEnabled()) return;
  LOG(name, Format("%lX", value).c_str(), newline);
}

void DebugClass::LOG(const char* name, unsigned long value, const char* format, bool newline) {
  if (!IsEnabled()) return;
  LOG(name, FormatValue(format, value).c_str(), newline);
}

void DebugClass::LOGINT(const char* name, int value, bool newline) {
  if (!IsEnabled()) return;
  LOG(name, Format("%X", static_cast<unsigned int>(value)).c_str(), newline);
}

void DebugClass::LOG_EnterFunc(const char* text) {
  enabled_ = false;
  bool fresh = false;
  const int c = SwitchCharacter(&fresh);
  if (c == -1) return;
  if (c != '1') {
    // The idle file is opened again when the switch was read again, as at
    // every entry before; in between, the open one stays.
    if (fresh || !idleOpen_) {
      CloseStream();
      if (variant_ == Variant::Token) {
        stream_ = OpenLogFile(idlePath_, false);
        idleOpen_ = stream_ != nullptr;
      }
    }
    return;
  }
  // A missing log file is created; an open stream (even the idle file) is
  // otherwise kept. Standard output counts as no file.
  struct stat st {};
  if (::stat(logPath_.c_str(), &st) != 0 || !HasFile()) {
    CloseStream();
    OpenStream("a");
    if (!HasFile()) return;
  }
  enabled_ = true;
  WriteRaw("\n" + EqualRule());
  std::fflush(stream_);
  LOG(text);
}

void DebugClass::LOG_ExitFunc(const char* text, unsigned long result) {
  if (!IsEnabled()) return;
  LOG(Format("%s%08X", Safe(text), Low32(result)).c_str(), "2", true);
  WriteRaw("\n" + EqualRule() + "\n\n");
  std::fflush(stream_);
  CheckFileSize();
}

void DebugClass::WriteHexLine(const unsigned char* bytes, unsigned long length, unsigned long visible,
                              unsigned long visibleTail) {
  if (bytes == nullptr) length = 0;
  visibleTail = std::min(visibleTail, length);
  std::string line = "\t";
  bool previousMasked = false;
  for (unsigned long i = 0; i < length; ++i) {
    if (i < visible || i >= length - visibleTail) {
      if (previousMasked) line += ' ';
      line += Format("%02X ", bytes[i]);
      previousMasked = false;
    } else {
      line += " XX";
      previousMasked = true;
    }
  }
  line += '\n';
  WriteRaw(line);
  std::fflush(stream_);
}

void DebugClass::LOGArrayHex(const char* title, const unsigned char* bytes, unsigned long length) {
  if (!IsEnabled()) return;
  LOG(title);
  WriteHexLine(bytes, length, length, 0);
}

void DebugClass::LOGArrayHexXX(const char* title, const unsigned char* command, unsigned long length) {
  if (!IsEnabled()) return;
  unsigned long visible = length;
  if (command != nullptr && length >= 2) {
    const unsigned char ins = command[1];
    // VERIFY and CHANGE REFERENCE DATA carry PINs, PUT KEY carries key bytes
    // in every chunk.
    if (InSecretScope() || ins == 0x20 || ins == 0x24 || ins == 0xDA) visible = std::min(length, 5UL);
  }
  LOG(title);
  WriteHexLine(command, length, visible, 0);
}

void DebugClass::LOGArrayXX(const char* title, unsigned long length) {
  if (!IsEnabled()) return;
  LOG(title);
  std::string line = "\t";
  for (unsigned long i = 0; i < length; ++i) line += " XX";
  WriteRaw(line + "\n");
  std::fflush(stream_);
}

void DebugClass::LOGArrayHexAscii(const char* title, const unsigned char* bytes, unsigned long length) {
  if (!IsEnabled()) return;
  LOG(title);
  if (bytes == nullptr) length = 0;
  std::string out;
  std::string hex;
  std::string chars;
  unsigned int inRow = 0;
  for (unsigned long i = 0; i < length; ++i) {
    if (i % 16 == 0) {
      out += "\t" + hex + "\t" + chars + "\n";
      hex.clear();
      chars.clear();
      inRow = 0;
    }
    hex += Format("%02X ", bytes[i]);
    chars += (bytes[i] < 0x20 || bytes[i] > 0x7F) ? '.' : static_cast<char>(bytes[i]);
    ++inRow;
  }
  for (; inRow < 16; ++inRow) {
    hex += "   ";
    chars += '.';
  }
  out += "\t" + hex + "\t" + chars + "\n";
  WriteRaw(out);
  std::fflush(stream_);
}

void DebugClass::LOGTLV(const char* title, unsigned short tag, unsigned long length, const unsigned char* value) {
  if (!IsEnabled()) return;
  LOG(title);
  WriteRaw(Format("\tT=%X L=%X V=%X", static_cast<unsigned int>(tag), Low32(length),
                  Low32(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)))));
  std::fflush(stream_);
  if (value != nullptr && length > 0) LOGArrayHexAscii("value", value, length);
}

void DebugClass::LOGApdu(const char* title, unsigned long result, unsigned long hCard, const unsigned char* command,
                         unsigned long commandLength, const unsigned char* response, unsigned long responseLength) {
  if (!IsEnabled()) return;
  LOG(title);
  WriteRaw(Format(" Res: %x hRdr: %x\n", Low32(result), Low32(hCard)));
  const unsigned char ins = (command != nullptr && commandLength >= 2) ? command[1] : 0;
  if (InSecretScope() || ins == 0x20 || ins == 0x24 || ins == 0xDA) {
    LOGArrayHexXX("Send:", command, commandLength);
  } else {
    LOGArrayHex("Send:", command, commandLength);
  }
  if (result != 0) return;
  if (InSecretScope() || ins == 0xCA) {
    // GET KEY answers and answers inside a SecretScope: data masked, status
    // word kept.
    LOG("Recv:");
    WriteHexLine(response, responseLength, 0, 2);
  } else {
    LOGArrayHex("Recv:", response, responseLength);
  }
}

bool DebugClass::EnableLog(bool enable) {
  if (enable) {
    if (!HasFile()) {
      CloseStream();
      OpenStream("a");
    }
    enabled_ = HasFile();
  } else {
    CloseStream();
    stream_ = stdout;
    enabled_ = false;
  }
  return enable;
}

int DebugClass::CheckFileStat() { return ::stat(logPath_.c_str(), &fileStatus_) == 0 ? 0 : errno; }

void DebugClass::CheckFileSize() {
  const int error = CheckFileStat();
  if (error == ENOENT) {
    CloseStream();
    OpenStream("a");
    return;
  }
  if (error != 0) return;
  if (fileStatus_.st_size < sizeLimit_) return;
  RollOver();
}

void DebugClass::RollOver() {
  WriteRaw("\n" + std::string(32, '=') + "2MB SIZE REACH" + std::string(39, '='));
  if (stream_ != nullptr) std::fflush(stream_);
  CloseStream();
  startTime_ = std::time(nullptr);
  const struct tm t = LocalTime(startTime_);
  const std::string copyName = logPath_ + Format("-%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                                                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (int i = 0; i < kCopyNames; ++i) {
    const std::string name = i == 0 ? copyName : copyName + Format("-%d", i);
    if (CopyLogFile(logPath_, name) != CopyResult::NameTaken) break;
  }
  // The log starts again empty even when no copy could be made: it never
  // grows past its limit.
  OpenStream("w");
  if (!HasFile()) enabled_ = false;
}

void DebugClass::GetThreadNumber(unsigned char* buffer, unsigned long length) const {
  if (buffer == nullptr || length < 4) return;
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(threadNumber_ >> (8 * i));
}
