/*
 * Drives the application object's start and exit against fake token and polling modules. Each test
 * gets its own home, configuration folder and module folder, set through the environment. The fake
 * modules append every call they see to the file named by FAKE_P11_LOG, and tests compare that
 * call record and the app log written after a mark taken just before the step. The boxes list of
 * TestApp() holds the message boxes the app raised, each checked by text, caption and style.
 * Failed starts must leave no Cryptoki, poll or settings object behind, and successful starts end
 * with OnExit so both modules are finalised.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/defs.h>
#include <wx/snglinst.h>
#include <wx/translation.h>

#include "GuiSupport.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarPoll.h"
#include "TolmarSettings.h"

using testsupport::AppLogSince;
using testsupport::AppLogSize;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// Opening lines of every OnInit log. The refused second instance shows they are written before the
// instance check.
const char kBanner[] = "\n\n----------------------------------------------------\nTOLMAR is running...\t \n";
// Logged only after the instance check passes and before the Cryptoki step, so the
// refused-instance test expects none of it.
const char kSetup[] =
    "TolmarApp::OnInit() - Check system setup...\t \n"
    "\t\t>> For Mac OS X\t \n"
    "\t\t>> For 64-bit architecture\t \n"
    "TolmarApp::OnInit() - Check available translations...\t \n";

// A private home, configuration, module folder and call record per test.
class AppTest : public testing::Test {
 protected:
  // The app object is shared by all tests, so its box list must be cleared here for each test to
  // assert an exact count such as 1u.
  void SetUp() override { TestApp().boxes.clear(); }
  std::string Calls() { return ReadFile(m_calls); }
  // Declared first because the ScopedEnv members below build paths from it. Members are destroyed
  // in reverse order, so the environment is restored before the folder goes.
  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  std::string m_calls = m_dir / "calls.txt";
  // Must follow m_calls, which it is initialised from. The fake modules write the call record to
  // this path.
  ScopedEnv m_log{"FAKE_P11_LOG", m_calls};
  // The default module folder holds both the token module and the polling module.
  ScopedEnv m_modules{"QUENTA_MODULE_DIR", testsupport::FakeModulesDir() + "/modules"};
};

TEST_F(AppTest, MissingTokenModuleEndsTheStartWithItsMessage) {
  // Points the module folder at the empty temporary folder so no token module is found. This
  // overrides m_modules for this test only and restores its value at the end.
  ScopedEnv empty("QUENTA_MODULE_DIR", m_dir.path());
  // Log size before OnInit. AppLogSince returns only what was appended after this offset.
  const size_t mark = AppLogSize();
  EXPECT_FALSE(TestApp().OnInit());
  EXPECT_EQ(AppLogSince(mark),
            std::string(kBanner) + kSetup +
                "TolmarApp::OnInit() - Initialize Cryptoki...\t \n"
                "TolmarApp::OnInit() - ERROR: Cryptoki library has not been loaded.\t \n"
                "\t\t>> delete m_instChecker\t \n"
                "\t\t>> delete m_pCryptoki\t \n"
                "Tavu5Cryptoki::~Tavu5Cryptoki()\t \n"
                "Tavu5Cryptoki::~Tavu5Cryptoki() - Detach\t \n"
                "Tavu5Cryptoki::~Tavu5Cryptoki() - Unload\t \n");
  ASSERT_EQ(TestApp().boxes.size(), 1u);  // the polling module is not tried
  EXPECT_EQ(TestApp().boxes[0].text, "Unable to start application. Cryptoki library has not been loaded.");
  EXPECT_EQ(TestApp().boxes[0].caption, "Quenta Manager");
  EXPECT_EQ(TestApp().boxes[0].style, wxOK | wxICON_ERROR);
  // The destructor lines in the log show the Cryptoki object was released, and the getter shows
  // the app kept no pointer to it.
  EXPECT_EQ(TestApp().GetCryptoki(), nullptr);
  EXPECT_EQ(TestApp().GetMainFrame(), nullptr);
}

// One way the start can fail after the instance check: the fake module folder and optional fault
// switch to use, the one log line to look for, the box text, and the exact call record.
struct FailedStart {
  const char* name;
  const char* moduleDir;  // below the fake modules folder
  const char* envName;    // optional fault switch of a fake module
  const char* envValue;
  const char* logLine;
  const char* message;
  const char* calls;  // what the modules saw: no C_Finalize on this path
};

class FailedStartTest : public AppTest, public testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, LogsShowsAndReleases) {
  const FailedStart& c = GetParam();
  ScopedEnv dir("QUENTA_MODULE_DIR", testsupport::FakeModulesDir() + "/" + c.moduleDir);
  // With no fault switch, an unrelated variable is set instead, so every case can hold exactly one
  // ScopedEnv. A null value becomes the empty string.
  ScopedEnv fault(c.envName ? c.envName : "TOLMAR_UNUSED", c.envValue ? c.envValue : "");
  const size_t mark = AppLogSize();
  EXPECT_FALSE(TestApp().OnInit());
  const std::string log = AppLogSince(mark);
  // Only this one line, with its newline, is matched, since the rest of the log differs per step.
  // The whole log is printed on failure.
  EXPECT_NE(log.find(std::string(c.logLine) + "\n"), std::string::npos) << log;
  ASSERT_EQ(TestApp().boxes.size(), 1u);
  EXPECT_EQ(TestApp().boxes[0].text, c.message);
  // Matched exactly. For example, PollingInitialize expects the token's two calls and then the
  // poll's two, with no C_Finalize from either.
  EXPECT_EQ(Calls(), c.calls);
  EXPECT_EQ(TestApp().GetCryptoki(), nullptr);
  EXPECT_EQ(TestApp().GetPoll(), nullptr);
  EXPECT_EQ(TestApp().GetSettings(), nullptr);
}

// The cases follow the start order: token function list, token initialise, polling module load,
// polling function list and polling initialise, and the call records grow along that order. Fault
// values are given in hex and logged in decimal, so 0x30 shows as 48 and 0x190 as 400.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStartTest,
    testing::Values(
        FailedStart{"TokenWithoutFunctionList", "token-nolist", nullptr, nullptr,
                    "TolmarApp::OnInit() - ERROR: C_GetFunctionList = \t5",
                    "Failed to obtain entry points of Cryptoki library functions.", ""},
        FailedStart{"TokenEmptyTable", "modules", "FAKE_TOKEN_MODE", "nulltable",
                    "TolmarApp::OnInit() - ERROR: C_GetFunctionList = \t6",
                    "Failed to obtain entry points of Cryptoki library functions.", "token:C_GetFunctionList\n"},
        FailedStart{"TokenInitialize", "modules", "FAKE_TOKEN_RV_C_Initialize", "0x30",
                    "TolmarApp::OnInit() - ERROR: Initialize = \t48",
                    "Failed to obtain entry points of Cryptoki library functions.",
                    "token:C_GetFunctionList\ntoken:C_Initialize null\n"},
        FailedStart{"PollingMissing", "token-only", nullptr, nullptr,
                    "TolmarApp::OnInit() - ERROR: Polling library has not been loaded.\t ",
                    "Unable to start application. Polling library has not been loaded.",
                    "token:C_GetFunctionList\ntoken:C_Initialize null\n"},
        FailedStart{"PollingWithoutFunctionList", "poll-nolist", nullptr, nullptr,
                    "TolmarApp::OnInit() - ERROR: [Polling] C_GetFunctionList = \t5",
                    "Failed to obtain entry points of Polling library functions.",
                    "token:C_GetFunctionList\ntoken:C_Initialize null\n"},
        FailedStart{"PollingInitialize", "modules", "FAKE_POLL_RV_C_Initialize", "0x190",
                    "TolmarApp::OnInit() - ERROR: [Polling] Initialize = \t400",
                    "Failed to obtain entry points of Polling library functions.",
                    "token:C_GetFunctionList\ntoken:C_Initialize null\npoll:C_GetFunctionList\n"
                    "poll:C_Initialize null\n"}),
    [](const testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.name); });

// Runs the lock holder, which takes the single-instance lock of this user.
class LockHolder {
 public:
  // Forks and runs the helper with its stdin and stdout on two pipes, then blocks reading its
  // first line into m_state. If a pipe cannot be made, nothing starts, m_pid stays -1 and state()
  // is empty.
  LockHolder() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    m_pid = fork();
    // Child side: the pipe ends become stdin and stdout, and the parent's ends are closed. If
    // execl fails, _exit(127) ends the child without running the test process's atexit handlers or
    // flushing its stdio buffers.
    if (m_pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      const std::string path = testsupport::FakeModulesDir() + "/test_app_lock_holder";
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes the child's ends, so each side sees end of file once the other closes its
    // own end.
    close(toChild[0]);
    close(fromChild[1]);
    m_input = toChild[1];
    m_output = fdopen(fromChild[0], "r");
    // 16 bytes leave room for "locked\n" and its terminator. A helper that writes nothing leaves
    // state() empty.
    char line[16] = {};
    if (m_output && std::fgets(line, sizeof line, m_output)) m_state = line;
  }
  // Closing m_input first gives the helper end of input on its stdin. waitpid then waits for the
  // helper to exit, so the lock holder never outlives the test.
  ~LockHolder() {
    if (m_input >= 0) close(m_input);
    if (m_output) std::fclose(m_output);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }
  const std::string& state() const { return m_state; }
  // With WNOHANG, waitpid returns 0 while the child still runs. Once the child has ended, this
  // call reaps it and returns its pid, so running() is false.
  bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  FILE* m_output = nullptr;
  std::string m_state;
};

TEST_F(AppTest, SecondInstanceIsRefused) {
  // The home folder must exist before either side takes the lock, because wxSingleInstanceChecker
  // keeps its lock file in the home folder by default.
  mkdir((m_dir / "home").c_str(), 0700);
  LockHolder first;
  ASSERT_EQ(first.state(), "locked\n");
  const size_t mark = AppLogSize();
  EXPECT_FALSE(TestApp().OnInit());
  EXPECT_EQ(AppLogSince(mark), std::string(kBanner) +
                                   "TolmarApp::OnInit() - ERROR: Another instance is running.\t \n"
                                   "\t\t>> delete m_instChecker\t \n");
  ASSERT_EQ(TestApp().boxes.size(), 1u);
  EXPECT_EQ(TestApp().boxes[0].text, "Another program instance is already running.");
  EXPECT_EQ(Calls(), "");  // no module was touched
  // The first instance keeps running and keeps its lock.
  EXPECT_TRUE(first.running());
  // A fresh checker under the same name must still see the helper's lock, which shows the refused
  // start did not remove it.
  wxSingleInstanceChecker probe("DUNVAR-" + wxGetUserId());
  EXPECT_TRUE(probe.IsAnotherRunning());
}

TEST_F(AppTest, StartsPollsAndFinalisesBothModulesAtExit) {
  // One slot holding one token, so the first poll pass reports that the slot list was updated.
  ScopedEnv slots("FAKE_POLL_SLOTS", "1");
  ScopedEnv tokens("FAKE_POLL_TOKENS", "1");
  ASSERT_TRUE(TestApp().OnInit());
  TolmarFrame* frame = TestApp().GetMainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(TestApp().GetTopWindow(), frame);
  ASSERT_NE(TestApp().GetSettings(), nullptr);
  EXPECT_TRUE(TestApp().GetSettings()->IsConfigFileExisting());
  EXPECT_TRUE(PumpUntil([&] { return frame->MainStatusBar()->GetStatusText(1) == "Slot list has been updated."; }));

  // The system's quit request: with the question switched off the window
  // goes, and with it the polling thread.
  TestApp().GetSettings()->SetBoolAskOnExit(false);
  // Returning false means the app does not end here; the frame is scheduled for destruction
  // instead.
  EXPECT_FALSE(TestApp().OSXOnShouldTerminate());
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
  // Runs the scheduled destruction before OnExit, so the exit log below holds no window step.
  Pump(50);

  const size_t mark = AppLogSize();
  EXPECT_EQ(TestApp().OnExit(), 0);
  const std::string log = AppLogSince(mark);
  // Expected order: settings, instance checker and locale are released, then the token module is
  // finalised, deleted and unloaded, and then the polling module, whose release also logs "delete
  // m_pCryptoki".
  EXPECT_EQ(log,
            "TolmarApp::OnExit() - Exiting Application...\t \n"
            "\t\t>> delete m_pSettings\t \n"
            "\t\t>> delete m_instChecker\t \n"
            "\t\t>> delete m_locLanguage\t \n"
            "Tavu5Cryptoki::Finalize() - ENTER\t \n"
            "Tavu5Cryptoki::Finalize() - EXIT\t \n"
            "\t\t>> delete m_pCryptoki\t \n"
            "Tavu5Cryptoki::~Tavu5Cryptoki()\t \n"
            "Tavu5Cryptoki::~Tavu5Cryptoki() - Detach\t \n"
            "Tavu5Cryptoki::~Tavu5Cryptoki() - Unload\t \n"
            "TolmarPoll::Finalize() - ENTER\t \n"
            "TolmarPoll::Finalize() - EXIT\t \n"
            "\t\t>> delete m_pCryptoki\t \n"
            "TolmarPoll::~TolmarPoll()\t \n"
            "TolmarPoll::~TolmarPoll() - Detach\t \n"
            "TolmarPoll::~TolmarPoll() - Unload\t \n"
            "TOLMAR is terminated!\t \n");
  const std::string calls = Calls();
  EXPECT_NE(calls.find("token:C_Finalize null\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("poll:C_Finalize null\n"), std::string::npos) << calls;
  // A clean finalisation of both modules raises no message box.
  EXPECT_TRUE(TestApp().boxes.empty());
}

TEST_F(AppTest, FailedFinalisationIsReportedAndExitGoesOn) {
  ASSERT_TRUE(TestApp().OnInit());
  TestApp().GetMainFrame()->Destroy();
  Pump(50);
  // Set after OnInit, so only the token's C_Finalize at exit fails, with 0x190.
  ScopedEnv fail("FAKE_TOKEN_RV_C_Finalize", "0x190");
  EXPECT_EQ(TestApp().OnExit(), 0);
  ASSERT_EQ(TestApp().boxes.size(), 1u);
  EXPECT_EQ(TestApp().boxes[0].caption, "Message");
  EXPECT_EQ(TestApp().boxes[0].style, wxOK);
  // The failing return value appears in the box text as eight hex digits.
  EXPECT_NE(TestApp().boxes[0].text.find("00000190"), std::string::npos) << TestApp().boxes[0].text;
  // The polling module is still finalised after the token module's failure.
  EXPECT_NE(Calls().find("poll:C_Finalize null\n"), std::string::npos);
}

TEST_F(AppTest, QuitRequestIsIgnoredWhileTheWindowIsDisabled) {
  ASSERT_TRUE(TestApp().OnInit());
  TolmarFrame* frame = TestApp().GetMainFrame();
  TestApp().GetSettings()->SetBoolAskOnExit(false);
  // With the window disabled, the quit request neither ends the app nor schedules the window's
  // destruction. Re-enabling it afterwards lets the test destroy it normally.
  frame->Enable(false);
  EXPECT_FALSE(TestApp().OSXOnShouldTerminate());
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
  frame->Enable(true);
  frame->Destroy();
  Pump(50);
  TestApp().OnExit();
}

TEST_F(AppTest, LanguageChangeRebuildsTheWindowAndRestartsPolling) {
  ScopedEnv slots("FAKE_POLL_SLOTS", "1");
  ASSERT_TRUE(TestApp().OnInit());
  TolmarFrame* old = TestApp().GetMainFrame();
  TestApp().GetSettings()->SetStrDefaultLanguage("en");
  const size_t mark = AppLogSize();
  // Passing true deletes the old frame's polling thread, schedules the old frame for destruction,
  // and builds, shows and raises a new frame with a thread of its own.
  TestApp().CreateMainFrame(true);
  TolmarFrame* rebuilt = TestApp().GetMainFrame();
  ASSERT_NE(rebuilt, old);
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(old));
  EXPECT_EQ(old->PollingThread(), nullptr);  // the old thread is gone first
  EXPECT_NE(rebuilt->PollingThread(), nullptr);
  EXPECT_TRUE(rebuilt->IsShown());
  EXPECT_FALSE(rebuilt->IsIconized());
  EXPECT_EQ(TestApp().GetTopWindow(), rebuilt);
  // The old window's polling thread may still log a pass before it stops.
  EXPECT_NE(AppLogSince(mark).find("m_frmMain->Hide()\t \n"), std::string::npos);
  EXPECT_TRUE(PumpUntil([&] { return rebuilt->MainStatusBar()->GetStatusText(1) == "Slot list has been updated."; }));
  rebuilt->Destroy();
  Pump(50);
  TestApp().OnExit();
}

// Run in a process of its own: it adds a catalogue folder for good.
TEST(Catalogues, PresenceIsAskedOfTheToolkit) {
  // The catalogue folder comes from TOLMAR_TEST_LOCALE, and the test stops at once without it.
  const char* locale = std::getenv("TOLMAR_TEST_LOCALE");
  ASSERT_NE(locale, nullptr);
  // Before the prefix is added, the toolkit finds no "bg" catalogue. After it, the three
  // catalogues are found and "fr" still is not.
  EXPECT_FALSE(TolmarApp::IsMoFileExisting("bg"));
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(locale);
  EXPECT_TRUE(TolmarApp::IsMoFileExisting("pt_BR"));
  EXPECT_TRUE(TolmarApp::IsMoFileExisting("bg"));
  EXPECT_TRUE(TolmarApp::IsMoFileExisting("es"));
  EXPECT_FALSE(TolmarApp::IsMoFileExisting("fr"));
  // CheckAllMoFiles stores the same answers in the three flags that the frame's language menu
  // reads.
  TestApp().CheckAllMoFiles();
  EXPECT_TRUE(TestApp().m_hasPtBrCatalog && TestApp().m_hasBgCatalog && TestApp().m_hasEsCatalog);
}

}  // namespace
