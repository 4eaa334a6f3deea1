// The library log: switch and path files, exact line format, entry frames,
// secret masking in APDU dumps, size rollover and file safety. Every test
// points HOME, XDG_CONFIG_HOME and TMPDIR at its own folder before building
// a DebugClass.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Debug.h"

namespace {

// Rules of 85 stars and 85 equals signs: the stars open the LOG START and DEBUG CLOSE lines, and
// the equals signs open and close each entry frame in the expected text.
const std::string kStars(85, '*');
const std::string kRule(85, '=');

// Formats up to two unsigned longs into a 128-byte buffer, cut off if longer. Widths are minimums,
// so Hex("\n%04lX:%08lX: ", 0x1F, 2) gives "\n001F:00000002: ", and a full time value keeps all
// its digits.
std::string Hex(const char* format, unsigned long a, unsigned long b = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// Saves one environment variable when built, and when destroyed puts it back, or unsets it if it
// was absent.
class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The clock the switch's age is measured with where a test changes the
// switch under a running log: it moves only when the test lets a second pass.
DebugClass::Clock::time_point gNow{};
// Passed to DebugClass as its clock. gNow is never reset between tests, so only how far it moves
// within a test matters.
DebugClass::Clock::time_point Now() { return gNow; }
// Moves by exactly the hold time, so the next entry reads the switch again.
void LetASecondPass() { gNow += DebugClass::kSwitchHolds; }

// Counts the opens of one file from now on.
class OpenCounter {
 public:
  // Watches only IN_OPEN on a path that must already exist, because adding the watch fails on a
  // missing file. Nonblocking, so Count never waits.
  explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path;
  }
  ~OpenCounter() { close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Drains every queued event and adds the opens to count_, so each call returns the total since
  // construction, not since the last call. A nonblocking read with nothing queued returns -1 and
  // ends the loop.
  int Count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++count_;
        // Each record is the fixed header followed by len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

class LogTest : public ::testing::Test {
 protected:
  // Reads the caller's TMPDIR before pointing TMPDIR into the new folder, so the test folder is
  // made in the real temporary area. The subfolders must not exist yet: a failing mkdir aborts the
  // test.
  void SetUp() override {
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') base = t;
    std::string pattern = base + "/tavu5-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    for (const char* dir : {"/config", "/config/Vexa PKCS", "/tmp", "/logs"}) {
      ASSERT_EQ(mkdir((root_ + dir).c_str(), 0700), 0);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form never throws, so a half-made folder does not fail teardown.
    std::filesystem::remove_all(root_, ignored);
  }

  // Where the log is expected to find its switch and path files (under XDG_CONFIG_HOME) and to put
  // its idle and polling files (under TMPDIR); logs/pkcs.log is the name the path file gives.
  std::string SwitchFile() const { return root_ + "/config/Vexa PKCS/config64.txt"; }
  std::string PathFile() const { return root_ + "/config/Vexa PKCS/path64.txt"; }
  std::string IdleFile() const { return root_ + "/tmp/PKCS.LOG"; }
  std::string PollFile() const { return root_ + "/tmp/PKCS_X64_POLL.LOG"; }
  std::string LogFile() const { return root_ + "/logs/pkcs.log"; }

  // Binary and truncating, so a path file's "\r\n" is written exactly as given and no old content
  // lingers.
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Uses lstat, so a dangling symbolic link counts as existing.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }
  // Follows links; returns -1 when the path is missing, so a missing log never compares equal to
  // an emptied one (0).
  static long Size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  // Permission bits only, e.g. 0600 for a file readable and writable by its owner alone.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  static std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    return names;
  }

  void SwitchOn() { Write(SwitchFile(), "1"); }
  void SwitchOff() { Write(SwitchFile(), "0"); }
  // The path file's first line names the log, here ending in a line feed.
  void NameLog() { Write(PathFile(), LogFile() + "\n"); }

  // The start time from the "LOG START" header, checked against its date.
  static unsigned StartTimeOf(const std::string& log) {
    // The header is lead, a 19-character date, a space, then the start in hex, so the hex begins
    // 20 characters past lead. Rebuilding the whole header from that value then checks the date
    // against it in local time.
    const std::string lead = "\n" + kStars + " LOG START ";
    unsigned start = 0;
    if (log.compare(0, lead.size(), lead) != 0 ||
        std::sscanf(log.c_str() + lead.size() + 20, "%x", &start) != 1) {
      ADD_FAILURE() << "no LOG START header";
      return 0;
    }
    EXPECT_EQ(log.substr(0, Header(start).size()), Header(start));
    return start;
  }
  // Header uses lowercase %lx while Line uses uppercase %lX: start 0x1F gives " 1f ***" here but
  // "001F" in line prefixes.
  static std::string Header(unsigned start) {
    const time_t when = start;
    struct tm t {};
    localtime_r(&when, &t);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &t);
    return "\n" + kStars + " LOG START " + date + Hex(" %lx ***\n", start);
  }
  // Line(0x1F, 2) is "\n001F:00000002: ": a line's prefix comes before its text, so each line
  // starts with a line feed.
  static std::string Line(unsigned start, unsigned number) { return Hex("\n%04lX:%08lX: ", start, number); }

  std::string root_;
  // Members are built when the fixture is constructed, before SetUp changes the variables, and
  // destroyed after TearDown, which restores them.
  EnvVar home_{"HOME"};
  EnvVar config_{"XDG_CONFIG_HOME"};
  EnvVar tmp_{"TMPDIR"};
};

// Without a switch file the log stays off: the named log is never created and the temporary folder
// stays empty.
TEST_F(LogTest, NoSwitchFileCreatesAndWritesNothing) {
  NameLog();
  {
    DebugClass log(2);
    log.LOG_EnterFunc("C_Initialize() Enter");
    log.LOG("text");
    log.LOG_ExitFunc("C_Initialize() Exit: OK - ", 0);
    EXPECT_FALSE(log.IsEnabled());
  }
  EXPECT_FALSE(Exists(LogFile()));
  EXPECT_TRUE(List(root_ + "/tmp").empty());
}

// A switch of '0' opens the idle file at the first entry, not at construction; the file is made
// with mode 0600 and nothing is written to it.
TEST_F(LogTest, SwitchOffOpensIdleFileThatStaysEmpty) {
  NameLog();
  SwitchOff();
  {
    DebugClass log(2);
    EXPECT_FALSE(Exists(IdleFile()));
    log.LOG_EnterFunc("C_Initialize() Enter");
    EXPECT_TRUE(Exists(IdleFile()));
    EXPECT_FALSE(log.IsEnabled());
    log.LOG("text");
    log.LOGArrayHex("bytes", reinterpret_cast<const unsigned char*>("ab"), 2);
    log.LOG_ExitFunc("C_Initialize() Exit: OK - ", 0);
  }
  EXPECT_EQ(Read(IdleFile()), "");
  EXPECT_EQ(Mode(IdleFile()), 0600u);
  EXPECT_FALSE(Exists(LogFile()));
}

// The switch alone is not enough: with no path file LogPath is empty and no file is made anywhere.
TEST_F(LogTest, SwitchOnWithoutPathFileWritesNothing) {
  SwitchOn();
  {
    DebugClass log(2);
    EXPECT_EQ(log.LogPath(), "");
    log.LOG_EnterFunc("C_Initialize() Enter");
    log.LOG("text");
    EXPECT_FALSE(log.IsEnabled());
  }
  EXPECT_TRUE(List(root_ + "/tmp").empty());
  EXPECT_TRUE(List(root_ + "/logs").empty());
}

// The path file's first line names the log, with or without its line end.
class LogFrameTest : public LogTest, public ::testing::WithParamInterface<const char*> {};

// Each entry opens with a line feed and kRule, and every line gets a Line prefix; a true last
// argument ends the line with a line feed. Numbers run on across frames, so the second frame
// starts at 7. The exit line adds its result as eight hex digits, so ~0UL shows as FFFFFFFF, and
// the destructor writes the DEBUG CLOSE line.
TEST_P(LogFrameTest, WritesExactFrameAndLines) {
  Write(PathFile(), LogFile() + GetParam());
  SwitchOn();
  {
    DebugClass log(2);
    EXPECT_EQ(log.LogPath(), LogFile());
    log.LOG_EnterFunc("C_Initialize() Enter");
    log.LOG("pInitArgs", 0x1F2EUL);
    log.LOG("count", 42UL, "%d");
    log.LOG("rv", 0x150UL, "%08X", true);
    log.LOGINT("ret", -1);
    log.LOG("Parameter", "value", true);
    log.LOG_ExitFunc("C_Initialize() Exit: OK - ", 0);
    log.LOG_EnterFunc("C_Finalize() Enter");
    log.LOG_ExitFunc("C_Finalize() Exit: ERROR - ", ~0UL);
  }
  const std::string text = Read(LogFile());
  const unsigned start = StartTimeOf(text);
  const std::string expected =
      Header(start) + "\n" + kRule + Line(start, 0) + "C_Initialize() Enter" + Line(start, 1) + "pInitArgs: 1F2E" +
      Line(start, 2) + "count: 42" + Line(start, 3) + "rv: 00000150\n" + Line(start, 4) + "ret: FFFFFFFF" +
      Line(start, 5) + "Parameter: value\n" + Line(start, 6) + "C_Initialize() Exit: OK - 00000000: 2\n" + "\n" +
      kRule + "\n\n" + "\n" + kRule + Line(start, 7) + "C_Finalize() Enter" + Line(start, 8) +
      "C_Finalize() Exit: ERROR - FFFFFFFF: 2\n" + "\n" + kRule + "\n\n" + "\n" + kStars +
      Hex(" DEBUG CLOSE %lx***\n", start);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(Mode(LogFile()), 0600u);
  EXPECT_FALSE(Exists(IdleFile()));
}

// The log path is the first line of the path file: the same log is found whether that line ends in
// nothing, "\n" or "\r\n", or is followed by another line.
INSTANTIATE_TEST_SUITE_P(PathFileLineEnd, LogFrameTest, ::testing::Values("", "\n", "\r\n", "\nsecond line"));

// A second log on the same path keeps the first one's text and writes after it.
TEST_F(LogTest, ReopenedLogAppends) {
  NameLog();
  SwitchOn();
  { DebugClass first(2); }
  const std::string before = Read(LogFile());
  ASSERT_FALSE(before.empty());
  { DebugClass second(2); }
  const std::string after = Read(LogFile());
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_GT(after.size(), before.size());
}

// A read of the switch holds for a second: an entry within it goes by the
// last read, the first entry after it reads the file again.
TEST_F(LogTest, SwitchIsReadAgainOnceASecondHasPassed) {
  NameLog();
  SwitchOn();
  // Token is the variant that takes its log from the path file; Now makes the hold of a switch
  // read follow gNow.
  DebugClass log(2, DebugClass::Variant::Token, Now);
  log.LOG_EnterFunc("one");
  log.LOG_ExitFunc("one ", 0);
  const size_t size = Read(LogFile()).size();

  // Off on disk, but the read made at "one" still holds, so "two" is written.
  SwitchOff();
  log.LOG_EnterFunc("two");
  EXPECT_TRUE(log.IsEnabled());
  log.LOG_ExitFunc("two ", 0);
  const size_t within = Read(LogFile()).size();
  EXPECT_GT(within, size);

  // Now the next entry reads '0': nothing more reaches the log, and the idle file opened for it
  // stays empty.
  LetASecondPass();
  log.LOG_EnterFunc("three");
  log.LOG("hidden");
  log.LOG_ExitFunc("three ", 0);
  EXPECT_FALSE(log.IsEnabled());
  EXPECT_EQ(Read(LogFile()).size(), within);
  EXPECT_EQ(Read(IdleFile()), "");
}

// A log told to forget its switch reads it at the next entry, as a log just
// built has, and that read holds for a second again.
TEST_F(LogTest, ForgottenSwitchIsReadAtTheNextEntry) {
  NameLog();
  SwitchOn();
  DebugClass log(2, DebugClass::Variant::Token, Now);
  log.LOG_EnterFunc("one");
  EXPECT_TRUE(log.IsEnabled());

  SwitchOff();
  // Makes the next entry read the switch, although no time has passed.
  log.ForgetSwitch();
  log.LOG_EnterFunc("two");
  EXPECT_FALSE(log.IsEnabled());

  // gNow has not moved since the read at "two", so that '0' still holds and this '1' is not seen.
  SwitchOn();
  log.LOG_EnterFunc("three");
  EXPECT_FALSE(log.IsEnabled());
}

// Entries within the second open neither the switch file nor, while logging
// is off, the idle file again.
TEST_F(LogTest, EntriesWithinTheSecondOpenNoFile) {
  NameLog();
  SwitchOff();
  DebugClass log(2, DebugClass::Variant::Token, Now);
  log.LOG_EnterFunc("first");
  ASSERT_TRUE(Exists(IdleFile()));
  // Built after the first entry, so those opens are not counted and the idle file already exists
  // to be watched.
  OpenCounter switchOpens(SwitchFile());
  OpenCounter idleOpens(IdleFile());
  for (int i = 0; i < 100; ++i) {
    log.LOG_EnterFunc("C_Digest() Enter");
    log.LOG_ExitFunc("C_Digest() Exit - OK: ", 0);
  }
  EXPECT_EQ(switchOpens.Count(), 0);
  EXPECT_EQ(idleOpens.Count(), 0);

  // Once the hold runs out, the first of the next entries reads the switch and reopens the idle
  // file once; the other 99 open nothing.
  LetASecondPass();
  for (int i = 0; i < 100; ++i) log.LOG_EnterFunc("C_Digest() Enter");
  EXPECT_EQ(switchOpens.Count(), 1);
  EXPECT_EQ(idleOpens.Count(), 1);
  EXPECT_EQ(Read(IdleFile()), "");
}

// Back from '0' to '1' with the named log on disk: the open idle stream is
// kept and the lines go there.
TEST_F(LogTest, SwitchBackOnWithExistingLogKeepsIdleStream) {
  NameLog();
  SwitchOn();
  DebugClass log(2, DebugClass::Variant::Token, Now);
  // A log built with the switch on writes its header at construction.
  const unsigned start = StartTimeOf(Read(LogFile()));
  SwitchOff();
  LetASecondPass();
  // The switch reads '0' here, so "off" is not written and takes no line number.
  log.LOG_EnterFunc("off");
  const std::string named = Read(LogFile());

  SwitchOn();
  LetASecondPass();
  // The idle stream opened at "off" is kept, so the line goes there, numbered 0 under the log's
  // first start time, and the named log is left as it was.
  log.LOG_EnterFunc("back");
  EXPECT_TRUE(log.IsEnabled());
  EXPECT_EQ(Read(LogFile()), named);
  EXPECT_EQ(Read(IdleFile()), "\n" + kRule + Line(start, 0) + "back");
}

// With no named log on disk, turning the switch back on creates it with mode 0600, and the idle
// file gets nothing.
TEST_F(LogTest, SwitchBackOnWithoutLogCreatesIt) {
  NameLog();
  SwitchOff();
  DebugClass log(2, DebugClass::Variant::Token, Now);
  log.LOG_EnterFunc("off");
  ASSERT_TRUE(Exists(IdleFile()));

  SwitchOn();
  LetASecondPass();
  log.LOG_EnterFunc("on");
  EXPECT_TRUE(log.IsEnabled());
  EXPECT_EQ(Read(IdleFile()), "");
  const std::string text = Read(LogFile());
  EXPECT_NE(text.find(": on"), std::string::npos);
  EXPECT_EQ(Mode(LogFile()), 0600u);
}

TEST_F(LogTest, EnableLogSwitchesWithinAnEntry) {
  NameLog();
  SwitchOn();
  DebugClass log(2);
  log.LOG_EnterFunc("enter");
  // EnableLog returns the state it leaves, which IsEnabled then reports.
  EXPECT_FALSE(log.EnableLog(false));
  EXPECT_FALSE(log.IsEnabled());
  log.LOG("not written");
  EXPECT_TRUE(log.EnableLog(true));
  EXPECT_TRUE(log.IsEnabled());
  log.LOG("written");
  const std::string text = Read(LogFile());
  EXPECT_EQ(text.find("not written"), std::string::npos);
  const unsigned start = StartTimeOf(text);
  EXPECT_NE(text.find(Line(start, 1) + "written"), std::string::npos);
}

// A symbolic link where the log should be leaves logging off and the link's target unwritten.
TEST_F(LogTest, SymlinkAtLogPathIsNotFollowed) {
  NameLog();
  SwitchOn();
  const std::string victim = root_ + "/victim";
  Write(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), LogFile().c_str()), 0);
  {
    DebugClass log(2);
    EXPECT_FALSE(log.IsEnabled());
    log.LOG_EnterFunc("enter");
    log.LOG("text");
    EXPECT_FALSE(log.IsEnabled());
  }
  EXPECT_EQ(Read(victim), "keep");
}

// A dangling link at the idle path: no file is created at its target.
TEST_F(LogTest, SymlinkAtIdlePathIsNotFollowed) {
  NameLog();
  SwitchOff();
  const std::string victim = root_ + "/victim";
  ASSERT_EQ(symlink(victim.c_str(), IdleFile().c_str()), 0);
  {
    DebugClass log(2);
    log.LOG_EnterFunc("enter");
  }
  EXPECT_FALSE(Exists(victim));
}

// The polling variant ignores the path file, writes to the fixed file in TMPDIR and prefixes each
// line with "POLL:".
TEST_F(LogTest, PollVariantUsesFixedFileAndPrefix) {
  Write(PathFile(), LogFile());  // not read by the polling variant
  SwitchOn();
  {
    DebugClass log(2, DebugClass::Variant::Poll);
    EXPECT_EQ(log.LogPath(), PollFile());
    log.LOG_EnterFunc("C_GetSlotList() Enter");
    log.LOG_ExitFunc("C_GetSlotList() Exit: OK - ", 0);
  }
  EXPECT_FALSE(Exists(LogFile()));
  const std::string text = Read(PollFile());
  const unsigned start = StartTimeOf(text);
  EXPECT_EQ(text, Header(start) + "\n" + kRule + Hex("\nPOLL:%04lX:%08lX: ", start, 0) + "C_GetSlotList() Enter" +
                      Hex("\nPOLL:%04lX:%08lX: ", start, 1) + "C_GetSlotList() Exit: OK - 00000000: 2\n" + "\n" +
                      kRule + "\n\n" + "\n" + kStars + Hex(" DEBUG CLOSE %lx***\n", start));
  EXPECT_EQ(Mode(PollFile()), 0600u);
}

// Unlike the token variant, a polling log that is switched off opens no idle file.
TEST_F(LogTest, PollVariantSwitchedOffOpensNoFile) {
  SwitchOff();
  {
    DebugClass log(2, DebugClass::Variant::Poll);
    log.LOG_EnterFunc("C_GetSlotList() Enter");
    log.LOG("text");
    log.LOG_ExitFunc("C_GetSlotList() Exit: OK - ", 0);
    EXPECT_FALSE(log.IsEnabled());
  }
  EXPECT_TRUE(List(root_ + "/tmp").empty());
}

// One dump case: the command and answer bytes, the transmit result, whether the dump runs inside a
// SecretScope, and the value given to SetKeyMasking.
struct ApduCase {
  const char* name;
  std::vector<unsigned char> command;
  std::vector<unsigned char> response;
  unsigned long result;
  bool secretScope;
  bool keyMasking;
  const char* send;  // expected dump line after "Send:"
  const char* recv;  // expected dump line after "Recv:", or null for none
};

void PrintTo(const ApduCase& c, std::ostream* os) { *os << c.name; }

class ApduDumpTest : public LogTest, public ::testing::WithParamInterface<ApduCase> {};

TEST_P(ApduDumpTest, DumpsCommandAndAnswer) {
  const ApduCase& c = GetParam();
  NameLog();
  SwitchOn();
  std::string tail;
  unsigned start = 0;
  {
    DebugClass log(2);
    log.LOG_EnterFunc("enter");
    start = StartTimeOf(Read(LogFile()));
    const size_t before = Read(LogFile()).size();
    log.SetKeyMasking(c.keyMasking);
    if (c.secretScope) {
      // SecretScope lasts for its block: InSecretScope is true inside and false again once the
      // block ends.
      DebugClass::SecretScope scope(log);
      EXPECT_TRUE(log.InSecretScope());
      log.LOGApdu("APDU", c.result, 0x1234, c.command.data(), c.command.size(), c.response.data(), c.response.size());
    } else {
      log.LOGApdu("APDU", c.result, 0x1234, c.command.data(), c.command.size(), c.response.data(), c.response.size());
    }
    EXPECT_FALSE(log.InSecretScope());
    tail = Read(LogFile()).substr(before);
  }
  std::string expected = Line(start, 1) + "APDU" + Hex(" Res: %lx hRdr: %lx\n", c.result, 0x1234) + Line(start, 2) +
                         "Send:" + c.send;
  // A null recv means no Recv line is expected, as when the transmit failed.
  if (c.recv != nullptr) expected += Line(start, 3) + "Recv:" + c.recv;
  EXPECT_EQ(tail, expected);
}

// Bytes that PinNeverReachesTheFile puts after the VERIFY header; the file must never hold their
// hex form.
const unsigned char kPin[] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};

// In each expected dump, every byte shown is followed by a space; hidden data follows the five
// header bytes as an extra space and " XX" per byte, with no trailing space. VERIFY and CHANGE
// REFERENCE DATA hide their data, as does a DA command with CLA 80, or with CLA 90 once key
// masking is on. The CA answer and any answer inside a SecretScope hide their data but keep the
// two status bytes; a failed transmit still masks its command.
INSTANTIATE_TEST_SUITE_P(
    Masking, ApduDumpTest,
    ::testing::Values(
        ApduCase{"Select",
                 {0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00},
                 {0x61, 0x1C},
                 0,
                 false,
                 false,
                 "\t00 A4 00 00 02 41 00 \n",
                 "\t61 1C \n"},
        ApduCase{"Verify",
                 {0x00, 0x20, 0x00, 0x81, 0x08, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38},
                 {0x90, 0x00},
                 0,
                 false,
                 false,
                 "\t00 20 00 81 08  XX XX XX XX XX XX XX XX\n",
                 "\t90 00 \n"},
        ApduCase{"ChangeReferenceData",
                 {0x00, 0x24, 0x00, 0x81, 0x08, 0x31, 0x32, 0x33, 0x34, 0x39, 0x39, 0x39, 0x39},
                 {0x63, 0xC2},
                 0,
                 false,
                 false,
                 "\t00 24 00 81 08  XX XX XX XX XX XX XX XX\n",
                 "\t63 C2 \n"},
        ApduCase{"PutKeyFirstChunk",
                 {0x80, 0xDA, 0x00, 0x00, 0x18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                  21, 22, 23, 24},
                 {0x90, 0x00},
                 0,
                 false,
                 false,
                 "\t80 DA 00 00 18  XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX\n",
                 "\t90 00 \n"},
        ApduCase{"PutKeyLaterChunk",
                 {0x90, 0xDA, 0x00, 0x80, 0x03, 0xAA, 0xBB, 0xCC},
                 {0x90, 0x00},
                 0,
                 false,
                 true,
                 "\t90 DA 00 80 03  XX XX XX\n",
                 "\t90 00 \n"},
        ApduCase{"GetKeyAnswer",
                 {0x80, 0xCA, 0x00, 0x05, 0x04},
                 {0x11, 0x22, 0x33, 0x44, 0x90, 0x00},
                 0,
                 false,
                 false,
                 "\t80 CA 00 05 04 \n",
                 "\t XX XX XX XX 90 00 \n"},
        ApduCase{"SecretScopeUpdateRecord",
                 {0x00, 0xDC, 0x01, 0x04, 0x03, 0xAA, 0xBB, 0xCC},
                 {0x11, 0x22, 0x90, 0x00},
                 0,
                 true,
                 false,
                 "\t00 DC 01 04 03  XX XX XX\n",
                 "\t XX XX 90 00 \n"},
        ApduCase{"SecretScopeStatusOnly",
                 {0x00, 0xC0, 0x00, 0x00, 0x00},
                 {0x6A, 0x82},
                 0,
                 true,
                 false,
                 "\t00 C0 00 00 00 \n",
                 "\t6A 82 \n"},
        ApduCase{"FailedTransmitHasNoAnswer",
                 {0x00, 0x20, 0x00, 0x81, 0x02, 0x31, 0x32},
                 {},
                 0x80100017UL,
                 false,
                 false,
                 "\t00 20 00 81 02  XX XX\n",
                 nullptr}),
    [](const ::testing::TestParamInfo<ApduCase>& info) { return std::string(info.param.name); });

TEST_F(LogTest, PinNeverReachesTheFile) {
  NameLog();
  SwitchOn();
  {
    DebugClass log(2);
    log.LOG_EnterFunc("C_Login() Enter");
    std::vector<unsigned char> verify = {0x00, 0x20, 0x00, 0x81, 0x08};
    verify.insert(verify.end(), std::begin(kPin), std::end(kPin));
    const unsigned char ok[] = {0x90, 0x00};
    // The PIN goes through both the APDU dump and LOGArrayHexXX; neither may write its bytes in
    // hex.
    log.LOGApdu("APDU", 0, 1, verify.data(), verify.size(), ok, sizeof ok);
    log.LOGArrayHexXX("Send:", verify.data(), verify.size());
    log.LOG_ExitFunc("C_Login() Exit: OK - ", 0);
  }
  const std::string text = Read(LogFile());
  // "31 32" is the start of the PIN in hex, while the header before the masked data still appears.
  EXPECT_EQ(text.find("31 32"), std::string::npos);
  EXPECT_NE(text.find("00 20 00 81 08  XX"), std::string::npos);
}

TEST_F(LogTest, HexAndAsciiDumps) {
  NameLog();
  SwitchOn();
  std::string tail;
  unsigned start = 0;
  {
    DebugClass log(2);
    log.LOG_EnterFunc("enter");
    start = StartTimeOf(Read(LogFile()));
    const size_t before = Read(LogFile()).size();
    const unsigned char bytes[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                                   'J', 'K', 'L', 'M', 'N', 'O', 'P', 0x01, 0xFF};
    // 18 bytes make a full row of 16 with its ASCII column, then a short row of two.
    log.LOGArrayHexAscii("dump", bytes, sizeof bytes);
    log.LOGArrayHex("hex", bytes + 14, 4);
    // A TLV with no value prints its tag and length in hex and V=0.
    log.LOGTLV("tlv", 0x83, 0, nullptr);
    log.LOGArrayXX("key", 3);
    tail = Read(LogFile()).substr(before);
  }
  // Pads the short row to a full one: "01 FF " plus 14 times three spaces is 48 characters, like a
  // row of 16, so the ASCII column lines up.
  std::string lastHex = "01 FF ";
  for (int i = 2; i < 16; ++i) lastHex += "   ";
  const std::string expected = Line(start, 1) + "dump" + "\t\t\n" +
                               "\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 \tABCDEFGHIJKLMNOP\n" + "\t" +
                               lastHex + "\t" + std::string(16, '.') + "\n" + Line(start, 2) + "hex" +
                               "\t4F 50 01 FF \n" + Line(start, 3) + "tlv" + "\tT=83 L=0 V=0" + Line(start, 4) + "key" +
                               "\t XX XX XX\n";
  EXPECT_EQ(tail, expected);
}

// A log that reaches its size limit at the end of an entry is copied to a
// time-stamped name and starts again empty; numbering goes on.
TEST_F(LogTest, RolloverCopiesAndEmptiesLog) {
  NameLog();
  SwitchOn();
  DebugClass log(1);  // limit 1,024,000 bytes
  const unsigned firstStart = StartTimeOf(Read(LogFile()));
  const std::string filler(1000, 'x');
  int rounds = 0;
  time_t before = 0;
  time_t after = 0;
  for (; rounds < 2000; ++rounds) {
    log.LOG_EnterFunc("C_Test() Enter");
    log.LOG(filler.c_str());
    // before and after bracket the exit that triggers the rollover, whose new start time must fall
    // between them.
    before = std::time(nullptr);
    log.LOG_ExitFunc("C_Test() Exit: OK - ", 0);
    after = std::time(nullptr);
    // An empty log means it was copied away and started again at this exit.
    if (Size(LogFile()) == 0) break;
  }
  ASSERT_LT(rounds, 2000) << "no rollover";
  const unsigned lastLine = 3 * rounds + 2;

  std::vector<std::string> copies;
  for (const std::string& n : List(root_ + "/logs")) {
    if (n != "pkcs.log") copies.push_back(n);
  }
  ASSERT_EQ(copies.size(), 1u);
  const std::string stampPrefix = "pkcs.log-";
  // Fifteen characters of stamp: %Y%m%d-%H%M%S is 8 digits, a dash and 6 digits.
  ASSERT_EQ(copies[0].size(), stampPrefix.size() + 15) << copies[0];
  ASSERT_EQ(copies[0].compare(0, stampPrefix.size(), stampPrefix), 0) << copies[0];
  const std::string copyStamp = copies[0].substr(stampPrefix.size());
  const std::string copyPath = root_ + "/logs/" + copies[0];
  EXPECT_EQ(Mode(copyPath), 0600u);
  EXPECT_EQ(Mode(LogFile()), 0600u);

  const std::string copy = Read(copyPath);
  EXPECT_GE(copy.size(), 1024000u);
  EXPECT_EQ(copy.substr(0, Header(firstStart).size()), Header(firstStart));
  // The copy ends with the last exit frame and a rule of 32 '=', "2MB SIZE REACH" and 39 '=', 85
  // characters like kRule.
  const std::string end = Line(firstStart, lastLine) + "C_Test() Exit: OK - 00000000: 2\n" + "\n" + kRule + "\n\n" +
                          "\n" + std::string(32, '=') + "2MB SIZE REACH" + std::string(39, '=');
  ASSERT_GE(copy.size(), end.size());
  EXPECT_EQ(copy.substr(copy.size() - end.size()), end);

  log.LOG_EnterFunc("C_Next() Enter");
  const std::string text = Read(LogFile());
  unsigned newStart = 0;
  unsigned number = 0;
  // Skips the leading line feed and kRule to read the new start and the line number from the first
  // line prefix.
  ASSERT_EQ(std::sscanf(text.c_str() + 1 + kRule.size(), "\n%x:%x:", &newStart, &number), 2) << text;
  // The new log carries a new start time, but numbering goes on from the copy's last line.
  EXPECT_EQ(text, "\n" + kRule + Line(newStart, lastLine + 1) + "C_Next() Enter");
  EXPECT_GE(static_cast<time_t>(newStart), before);
  EXPECT_LE(static_cast<time_t>(newStart), after);
  const time_t when = newStart;
  struct tm t {};
  localtime_r(&when, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
  // The copy's name is stamped with the new start time in local time.
  EXPECT_EQ(copyStamp, stamp);
}

// Something stands at the names a rollover copies the log to: a file of
// someone's, a link (to a file or to nothing), a folder.
enum class Planted { File, LinkToFile, DanglingLink, Folder };

std::string PlantedName(Planted kind) {
  switch (kind) {
    case Planted::File: return "File";
    case Planted::LinkToFile: return "LinkToFile";
    case Planted::DanglingLink: return "DanglingLink";
    case Planted::Folder: return "Folder";
  }
  return "";
}

void PrintTo(Planted kind, std::ostream* os) { *os << PlantedName(kind); }

class RolloverNameTaken : public LogTest, public ::testing::WithParamInterface<Planted> {
 protected:
  // The test must finish within kWindow seconds of planting, so that every copy name a rollover
  // can choose lies among the planted ones.
  static constexpr int kWindow = 120;  // seconds of rollover names planted
  // The rollover size these tests expect from DebugClass(1).
  static constexpr long kLimit = 1024000;

  // Plants at the copy names of every second from one before now for
  // kWindow seconds: the time-stamped name, and with `every` also its
  // "-1" to "-9" forms.
  void Plant(bool every) {
    // Covers 121 seconds, start_-1 to start_+119; with every, ten names per second (plain and "-1"
    // to "-9"), 1210 in all.
    start_ = std::time(nullptr);
    Write(Victim(), "victim");
    for (time_t when = start_ - 1; when < start_ + kWindow; ++when) {
      for (int i = 0; i < (every ? 10 : 1); ++i) {
        // i of 0 gives the plain stamped name; 1 to 9 add "-1" to "-9".
        const std::string name = Stamped(when) + (i ? "-" + std::to_string(i) : "");
        planted_.push_back(name);
        switch (GetParam()) {
          case Planted::File: Write(name, "planted"); break;
          case Planted::LinkToFile: ASSERT_EQ(symlink(Victim().c_str(), name.c_str()), 0); break;
          case Planted::DanglingLink: ASSERT_EQ(symlink(Nowhere().c_str(), name.c_str()), 0); break;
          case Planted::Folder: ASSERT_EQ(mkdir(name.c_str(), 0700), 0); break;
        }
      }
    }
  }
  // Everything planted is as it was, and nothing was made through it.
  void ExpectPlantedUntouched() {
    // lstat checks links as links; a folder must stay empty, the link target must keep its text
    // and the dangling target must stay absent.
    for (const std::string& name : planted_) {
      struct stat st {};
      ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
      switch (GetParam()) {
        case Planted::File: EXPECT_TRUE(Read(name) == "planted") << name << " was written over"; break;
        case Planted::LinkToFile:
        case Planted::DanglingLink: EXPECT_TRUE(S_ISLNK(st.st_mode)) << name; break;
        case Planted::Folder:
          EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
          EXPECT_TRUE(List(name).empty()) << name;
          break;
      }
    }
    EXPECT_EQ(Read(Victim()), "victim");
    EXPECT_FALSE(Exists(Nowhere()));
  }
  // Files in the log folder that are neither the log nor planted.
  std::vector<std::string> Copies() {
    // Full paths, compared with planted_, which also holds full paths.
    std::vector<std::string> out;
    for (const std::string& n : List(root_ + "/logs")) {
      const std::string path = root_ + "/logs/" + n;
      if (path != LogFile() && std::find(planted_.begin(), planted_.end(), path) == planted_.end())
        out.push_back(path);
    }
    return out;
  }
  // One entry frame with a line of 1000 bytes; the log's size after it.
  long Entry(DebugClass& log) const {
    // Built once for all calls; each frame writes the entry, filler and exit lines.
    static const std::string filler(1000, 'x');
    log.LOG_EnterFunc("C_Test() Enter");
    log.LOG(filler.c_str());
    log.LOG_ExitFunc("C_Test() Exit: OK - ", 0);
    return Size(LogFile());
  }
  void ExpectWithinWindow() { ASSERT_LT(std::time(nullptr), start_ + kWindow) << "ran past the planted names"; }

  // Appends "-%Y%m%d-%H%M%S" to the log path, the same form the copy name takes in
  // RolloverCopiesAndEmptiesLog.
  std::string Stamped(time_t when) const {
    struct tm t {};
    localtime_r(&when, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &t);
    return LogFile() + stamp;
  }
  std::string Victim() const { return root_ + "/victim"; }
  std::string Nowhere() const { return root_ + "/nowhere"; }

  time_t start_ = 0;
  std::vector<std::string> planted_;
};

TEST_P(RolloverNameTaken, CopyTakesTheNextFreeName) {
  NameLog();
  SwitchOn();
  Plant(false);
  DebugClass log(1);
  long size = 0;
  int rounds = 0;
  // A drop in size from one frame to the next marks the rollover.
  for (long last = 0; rounds < 2000; ++rounds, last = size) {
    size = Entry(log);
    if (size < last) break;
  }
  ASSERT_LT(rounds, 2000) << "no rollover";
  ExpectWithinWindow();
  ExpectPlantedUntouched();
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_GT(copies[0].size(), 2u);
  // The copy takes the taken plain name with "-1" added.
  EXPECT_EQ(copies[0].substr(copies[0].size() - 2), "-1");
  EXPECT_NE(std::find(planted_.begin(), planted_.end(), copies[0].substr(0, copies[0].size() - 2)),
            planted_.end());
  EXPECT_EQ(Mode(copies[0]), 0600u);
  const std::string copy = Read(copies[0]);
  EXPECT_GE(copy.size(), static_cast<size_t>(kLimit));
  const std::string header = "\n" + kStars + " LOG START ";
  EXPECT_EQ(copy.compare(0, header.size(), header), 0);
  const std::string reach = std::string(32, '=') + "2MB SIZE REACH" + std::string(39, '=');
  ASSERT_GE(copy.size(), reach.size());
  EXPECT_EQ(copy.substr(copy.size() - reach.size()), reach);
  // After the rollover the log started again instead of growing on.
  EXPECT_LT(size, 4096);
}

TEST_P(RolloverNameTaken, NoFreeNameStillKeepsTheLimit) {
  NameLog();
  SwitchOn();
  Plant(true);
  DebugClass log(1);
  long largest = 0;
  int rollovers = 0;
  long last = 0;
  // Three and a half times the limit written.
  for (int round = 0; round < 3500; ++round) {
    const long size = Entry(log);
    largest = std::max(largest, size);
    if (size < last) ++rollovers;
    last = size;
  }
  ExpectWithinWindow();
  // Rollovers still happen, each cutting the log back although no copy could be made.
  EXPECT_GE(rollovers, 3);
  // Never more than the limit and one entry frame.
  EXPECT_LT(largest, kLimit + 1400);
  ExpectPlantedUntouched();
  // No copy is made under any other name, and the live log carries no size-reach marker.
  EXPECT_TRUE(Copies().empty());
  EXPECT_TRUE(Read(LogFile()).find("2MB SIZE REACH") == std::string::npos);
}

// One run per kind of planted object, named after it.
INSTANTIATE_TEST_SUITE_P(Kinds, RolloverNameTaken,
                         ::testing::Values(Planted::File, Planted::LinkToFile, Planted::DanglingLink, Planted::Folder),
                         [](const auto& info) { return PlantedName(info.param); });

}  // namespace
