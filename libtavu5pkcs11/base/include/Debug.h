// DebugClass: the module's trace log. Lines are numbered and flushed at once;
// logging is switched by the first character of a switch file, read when the
// log is built and again at an entry point once a second has passed since the
// last read (so a change is seen within a second without a file opened at
// every entry), and the log path comes from a second file. No PIN or key byte
// ever reaches the file: APDU dumps mask secret data (see LOGArrayHexXX and
// SecretScope).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

class DebugClass {
 public:
  // Token: log path from the path file, idle file while switched off.
  // Poll: fixed log file, "POLL:" line prefix, no idle file.
  enum class Variant { Token, Poll };

  // The clock the switch's age is measured with (tests give their own).
  using Clock = std::chrono::steady_clock;
  using ClockFunction = Clock::time_point (*)();
  // How long a read of the switch file holds.
  static constexpr Clock::duration kSwitchHolds = std::chrono::seconds(1);

  explicit DebugClass(int sizeFactor, Variant variant = Variant::Token, ClockFunction clock = &Clock::now);
  ~DebugClass();
  DebugClass(const DebugClass&) = delete;
  DebugClass& operator=(const DebugClass&) = delete;

  // "\n%04X:%08lX: %s" (start time, line number, text).
  void LOG(const char* text);
  // "%s: %s%c" with a line feed when newline is set.
  void LOG(const char* name, const char* text, bool newline = false);
  // The value as "%X".
  void LOG(const char* name, unsigned long value, bool newline = false);
  // The value with the caller's printf format ("%d", "%08X").
  void LOG(const char* name, unsigned long value, const char* format, bool newline = false);
  void LOGINT(const char* name, int value, bool newline = false);

  // The frame of every PKCS#11 entry point.
  void LOG_EnterFunc(const char* text);
  void LOG_ExitFunc(const char* text, unsigned long result);

  void LOGArrayHex(const char* title, const unsigned char* bytes, unsigned long length);
  // Command dump with secret data shown as " XX" (VERIFY, CHANGE REFERENCE
  // DATA and PUT KEY after their header; every data byte inside a SecretScope).
  void LOGArrayHexXX(const char* title, const unsigned char* command, unsigned long length);
  // A secret's place in the log: the title, then every byte as " XX".
  void LOGArrayXX(const char* title, unsigned long length);
  void LOGArrayHexAscii(const char* title, const unsigned char* bytes, unsigned long length);
  void LOGTLV(const char* title, unsigned short tag, unsigned long length, const unsigned char* value);
  // One card exchange: title, " Res: %x hRdr: %x\n", the command, and the
  // response when the result is 0 (masked for GET KEY and inside a SecretScope).
  void LOGApdu(const char* title, unsigned long result, unsigned long hCard, const unsigned char* command,
               unsigned long commandLength, const unsigned char* response, unsigned long responseLength);

  bool EnableLog(bool enable);
  int CheckFileStat();
  void CheckFileSize();
  void GetThreadNumber(unsigned char* buffer, unsigned long length) const;

  // The next entry reads the switch again, as a log just built has read it
  // (for programs that run the module as many processes one after the other).
  void ForgetSwitch() { switchReadAt_ = clock_() - kSwitchHolds; }

  // Set by PutKey between the chunks of a key written in several commands.
  void SetKeyMasking(bool on) { keyMasking_ = on; }
  bool KeyMasking() const { return keyMasking_; }

  bool IsEnabled() const { return enabled_ && stream_ != nullptr; }
  const std::string& LogPath() const { return logPath_; }

  // While alive, APDU dumps show every command data byte and every response
  // byte as XX. The card layer opens one around commands that carry PINs or
  // keys (UPDATE RECORD to PIN and key files, decipher and its GET RESPONSE).
  class SecretScope {
   public:
    explicit SecretScope(DebugClass& log) : log_(log) { ++log_.secretDepth_; }
    ~SecretScope() { --log_.secretDepth_; }
    SecretScope(const SecretScope&) = delete;
    SecretScope& operator=(const SecretScope&) = delete;

   private:
    DebugClass& log_;
  };
  bool InSecretScope() const { return secretDepth_ > 0; }

 private:
  // The switch's first character (see ReadFirstChar), read again when the
  // last read is kSwitchHolds old; *fresh tells whether it was.
  int SwitchCharacter(bool* fresh);
  void OpenStream(const char* mode);
  void CloseStream();
  void WriteRaw(const std::string& text);
  void RollOver();
  // One dump line: a tab, the first `visible` bytes as "%02X ", the rest as
  // " XX" except the last `visibleTail` bytes (status words), then a line feed.
  void WriteHexLine(const unsigned char* bytes, unsigned long length, unsigned long visible,
                    unsigned long visibleTail);
  bool HasFile() const { return stream_ != nullptr && stream_ != stdout; }

  Variant variant_;
  bool keyMasking_ = false;
  std::string logPath_;
  std::string switchPath_;
  std::string idlePath_;  // Token variant only: kept open while switched off
  bool idleOpen_ = false;
  ClockFunction clock_;
  int switchCharacter_ = -1;
  Clock::time_point switchReadAt_{};
  struct stat fileStatus_ {};
  FILE* stream_ = nullptr;
  bool enabled_ = false;
  long sizeLimit_;
  time_t startTime_ = 0;
  uint32_t threadNumber_ = 0;
  uint32_t lineCounter_ = 0;
  int secretDepth_ = 0;
};

// The module's log, defined by each module's front end (and by test programs).
extern DebugClass dc;
