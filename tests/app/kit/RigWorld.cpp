/*
 * Runs the real application against virtual cards. SetUp prepares a folder for each test and turns
 * on module logging, Insert, Remove and Move keep one rig::VirtualCard per slot, and StartApp and
 * StopApp bring the application object up and down. The module and application logs are read as
 * whole files: a caller takes a Mark, which is the file's current size, and later reads only what
 * was appended after it. TearDown stops the application before it drops the cards.
 */
#include "RigWorld.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "GuiApp.h"
#include "Paths.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

namespace kit {
namespace {

// The most of the path file's first line the token module takes as its log
// path.
constexpr size_t kLongestLogPath = 99;

std::string ReadFile(const std::string& path, size_t from) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // A start at or past the end, or a file that cannot be read, gives an empty string.
  return from < all.size() ? all.substr(from) : std::string();
}

std::string TokenLogFile() { return ModuleLogFolder() + "/pkcs.log"; }

std::string PollLogFile() {
  const char* tmp = std::getenv("TMPDIR");
  // Follows TMPDIR the same way main() does, falling back to /tmp.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/PKCS_X64_POLL.LOG";
}

// The switch and path files the modules read when they load.
void SwitchModuleLogsOn() {
  // The static flag writes the switch files only once per process, because the modules read them
  // only when they load.
  static bool done = false;
  if (done) return;
  done = true;
  const std::string folder = tolmar::paths::ConfigHome() + "/Vexa PKCS";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/config64.txt") << '1';
  std::ofstream(folder + "/path64.txt") << TokenLogFile();
  // A path of 99 characters passes this check, and one of 100 fails.
  EXPECT_LE(TokenLogFile().size(), kLongestLogPath) << "the token module would log elsewhere: " << TokenLogFile();
}

}  // namespace

namespace {

// A run folder deep in a build tree can make the log path longer than the
// token module takes; then the log goes to a short folder of its own,
// removed when the run ends.
class ShortLogFolder {
 public:
  ShortLogFolder() {
    std::string folder = "/tmp/tolmar-log-XXXXXX";
    if (::mkdtemp(folder.data()) != nullptr) m_path = folder;
  }
  ~ShortLogFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

std::string ModuleLogFolder() {
  // A 91-character run folder plus "/pkcs.log" (9 characters) makes 100, which is over 99, so the
  // short folder is used.
  if (RunFolder().size() + std::string("/pkcs.log").size() <= kLongestLogPath) return RunFolder();
  // The function-local static is created on first need, and its folder is removed when the process
  // exits.
  static const ShortLogFolder folder;
  return folder.Path();
}

void RigWorld::SetUp() {
  ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world (the kit's CMake helper with RIG)";
  SwitchModuleLogsOn();
  // Each test gets a folder named after the test, and it is emptied first so nothing from an
  // earlier run of that test remains.
  m_folder = RunFolder() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(m_folder);
  std::filesystem::create_directories(m_folder);
  // Each test starts from the settings' defaults.
  std::filesystem::remove(tolmar::paths::SettingsFile());
}

void RigWorld::TearDown() {
  StopApp();
  // The application is stopped before the cards are dropped.
  for (auto& card : m_cards) card.reset();
}

rig::VirtualCard& RigWorld::Insert(int slot, CardState state) {
  // The card's file is placed in this test's folder and named after the slot and the state's file.
  const std::string file = m_folder + "/slot" + std::to_string(slot) + "-" + Card(state).file;
  CopyState(state, file);
  m_cards[slot] = std::make_unique<rig::VirtualCard>(slot, file, file + ".trace");
  m_cards[slot]->Insert();
  return *m_cards[slot];
}

rig::VirtualCard& RigWorld::Reinsert(int slot) {
  // Reinsert, Remove and CardIn use the card already in that slot, so Insert must have been called
  // for that slot first.
  m_cards[slot]->Insert();
  return *m_cards[slot];
}

void RigWorld::Remove(int slot) { m_cards[slot]->Remove(); }

rig::VirtualCard& RigWorld::CardIn(int slot) { return *m_cards[slot]; }

rig::VirtualCard& RigWorld::Move(int from, int to) {
  // The moved card keeps the same state file, so whatever it stored carries over to the new slot.
  const std::string state = m_cards[from]->StateFile();
  m_cards[from]->Remove();
  m_cards[from].reset();
  m_cards[to] = std::make_unique<rig::VirtualCard>(to, state, state + ".trace");
  m_cards[to]->Insert();
  return *m_cards[to];
}

TolmarFrame& RigWorld::StartApp(const std::string& moduleFolder) {
  // This is set before OnInit, so the application loads its modules from this folder.
  setenv("QUENTA_MODULE_DIR", moduleFolder.c_str(), 1);
  App().boxes.clear();
  const bool started = App().OnInit();
  // When start-up fails, the first recorded box text is given as the reason.
  EXPECT_TRUE(started) << (App().boxes.empty() ? std::string() : App().boxes.front().text);
  m_frame = started ? App().GetMainFrame() : nullptr;
  if (!m_frame) throw std::runtime_error("Quenta Manager did not start");
  return *m_frame;
}

void RigWorld::LogInRecord(int index, const char* pin) {
  ASSERT_NE(m_frame, nullptr);
  STRUCT_TOLMAR_TREE_ITEM& record = m_frame->Record(index);
  Tavu5Cryptoki& cryptoki = *App().GetCryptoki();
  // The session is opened and the user logged in while polling is paused. The poll resumes before
  // the assertions, so an assertion that fails does not leave it paused.
  m_frame->PausePoll();
  const CK_RV opened = cryptoki.OpenSession(record.ulSlotID, &record.hSession);
  // When the session fails to open, the login is skipped and the open's code is carried into
  // loggedIn, so both assertions report it.
  const CK_RV loggedIn = opened == CKR_OK ? cryptoki.LogIn(CKU_USER, record.hSession, pin) : opened;
  if (loggedIn == CKR_OK) {
    record.bIsLoggedIn = true;
    // The PIN is kept in the record only in the form that EncryptDecryptString gives.
    record.strUserPin = TolmarFunction::EncryptDecryptString(pin);
  }
  m_frame->ResumePoll();
  ASSERT_EQ(opened, 0u);
  ASSERT_EQ(loggedIn, 0u);
}

void RigWorld::StopApp() {
  if (!m_frame) return;
  m_frame->Destroy();  // the window stops its polling thread
  // Pumping lets the window's destruction finish before OnExit runs.
  Pump(50);
  App().OnExit();
  m_frame = nullptr;
  // The variable is unset so that the next StartApp sets it anew.
  unsetenv("QUENTA_MODULE_DIR");
}

std::string RigWorld::RealModules() { return TOLMAR_KIT_REAL_MODULES; }

std::string RigWorld::TokenLog(size_t from) { return ReadFile(TokenLogFile(), from); }

std::string RigWorld::PollLog(size_t from) { return ReadFile(PollLogFile(), from); }

size_t RigWorld::TokenLogMark() { return ReadFile(TokenLogFile(), 0).size(); }

size_t RigWorld::PollLogMark() { return ReadFile(PollLogFile(), 0).size(); }

std::string RigWorld::AppLog(size_t from) { return ReadFile(dc.GetPath(), from); }

size_t RigWorld::AppLogMark() { return ReadFile(dc.GetPath(), 0).size(); }

size_t RigWorld::PollSlotListCalls(size_t from) {
  const std::string text = PollLog(from);
  size_t count = 0;
  // Counts every occurrence of the entry marker in the log after `from`. Because each search
  // starts at at+1, overlapping matches would be counted too.
  for (size_t at = text.find("C_GetSlotList() Enter"); at != std::string::npos;
       at = text.find("C_GetSlotList() Enter", at + 1))
    ++count;
  return count;
}

}  // namespace kit
