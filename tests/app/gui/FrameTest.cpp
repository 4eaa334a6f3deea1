/*
 * Builds the main frame directly, without the app's start, using the fake token module and a
 * settings object in a private configuration folder. It checks the frame's menus, list column
 * sizing, quit handling and polling thread. TestFrame replaces the exit question, so tests can set
 * its answer and count how often it was asked. The catalogue flags on TestApp() decide which
 * language items the frame offers, so SetUp and TearDown reset them to false around every test.
 * PollingTest adds the fake polling module and counts lines in the call record to tell whether
 * polling passes still run.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuiSupport.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarPoll.h"
#include "TolmarSettings.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// Separators come out as "-", so a test can compare a menu's whole layout as one vector.
std::vector<std::string> Labels(wxMenu* menu) {
  std::vector<std::string> labels;
  for (wxMenuItem* item : menu->GetMenuItems())
    labels.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().ToStdString());
  return labels;
}

// Joins the labels of all checked items. With a single checked language the result is that one
// label, and with none it is empty.
std::string Checked(wxMenu* menu) {
  std::string checked;
  for (wxMenuItem* item : menu->GetMenuItems())
    if (item->IsChecked()) checked += item->GetItemLabelText().ToStdString();
  return checked;
}

// A frame whose exit question answers as told.
class TestFrame : public TolmarFrame {
 public:
  using TolmarFrame::TolmarFrame;
  int answer = wxNO;
  int asked = 0;
  // Stands in for the real question: it counts each call and returns the preset answer.
  int NotifyOnApplicationExit() override {
    ++asked;
    return answer;
  }
};

class FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every frame is built on this Cryptoki object, so setup stops unless its function-list check
    // returns 0.
    ASSERT_EQ(m_cryptoki.CheckFunctionList(), 0u);
    // The flags live on the shared app object and would otherwise leak between tests.
    TestApp().m_hasPtBrCatalog = TestApp().m_hasBgCatalog = TestApp().m_hasEsCatalog = false;
  }
  void TearDown() override {
    if (m_frame) m_frame->Destroy();  // a second Destroy is harmless
    Pump(20);
    TestApp().m_hasPtBrCatalog = TestApp().m_hasBgCatalog = TestApp().m_hasEsCatalog = false;
  }
  TestFrame* Build() {
    // Called only after a test has changed settings or catalogue flags, because the menus are
    // filled from them when the frame is built.
    m_frame = new TestFrame(nullptr, &m_cryptoki, m_settings.get());
    return m_frame;
  }
  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  // Held through a unique_ptr so a test can replace it with settings read from a different
  // configuration folder.
  std::unique_ptr<TolmarSettings> m_settings = std::make_unique<TolmarSettings>(true);
  TestFrame* m_frame = nullptr;
  Tavu5Cryptoki m_cryptoki{testsupport::FakeModulesDir() + "/modules/libtavu5pkcs11.so"};
};

TEST_F(FrameTest, MenusOfThisEditionWithoutCatalogues) {
  // Stored language "bg" (the default) but no "bg" catalogue: no check mark.
  TestFrame* frame = Build();
  EXPECT_EQ(frame->GetTitle(), "Quenta Manager");
  EXPECT_EQ(Labels(frame->FileMenu()), (std::vector<std::string>{"Save Details", "-", "Quit"}));
  EXPECT_EQ(Labels(frame->ActionsMenu()), (std::vector<std::string>{"Certificate Manager"}));
  EXPECT_EQ(Labels(frame->OptionsMenu()), (std::vector<std::string>{"Settings", "-", "Language"}));
  EXPECT_EQ(Labels(frame->LanguageMenu()), (std::vector<std::string>{"English"}));
  EXPECT_EQ(Labels(frame->HelpMenu()), (std::vector<std::string>{"About..."}));
  EXPECT_EQ(Checked(frame->LanguageMenu()), "");
  EXPECT_EQ(frame->MainStatusBar()->GetFieldsCount(), 2);
}

TEST_F(FrameTest, LanguageItemsFollowTheCatalogues) {
  TestApp().m_hasBgCatalog = true;
  TestApp().m_hasEsCatalog = true;
  m_settings->SetStrDefaultLanguage("es");
  TestFrame* frame = Build();
  EXPECT_EQ(Labels(frame->LanguageMenu()), (std::vector<std::string>{"English", "Bulgarian", "Spanish"}));
  EXPECT_EQ(Checked(frame->LanguageMenu()), "Spanish");
}

TEST_F(FrameTest, UnknownLanguageChecksEnglish) {
  m_settings->SetStrDefaultLanguage("ES");  // case matters
  EXPECT_EQ(Checked(Build()->LanguageMenu()), "English");
}

TEST_F(FrameTest, UnusableSettingsFileLeavesOnlyEnglish) {
  // A plain file where the configuration folder should be means no settings file can be created.
  testsupport::WriteFile(m_dir / "blocker", "x");
  ScopedEnv config("XDG_CONFIG_HOME", m_dir / "blocker");
  m_settings = std::make_unique<TolmarSettings>(true);
  ASSERT_FALSE(m_settings->IsConfigFileExisting());
  // Even with every catalogue flag set, an unusable settings file leaves only English and removes
  // the Settings item.
  TestApp().m_hasPtBrCatalog = TestApp().m_hasBgCatalog = TestApp().m_hasEsCatalog = true;
  TestFrame* frame = Build();
  EXPECT_EQ(Labels(frame->OptionsMenu()), (std::vector<std::string>{"Language"}));
  EXPECT_EQ(Labels(frame->LanguageMenu()), (std::vector<std::string>{"English"}));
  EXPECT_EQ(Checked(frame->LanguageMenu()), "English");
}

TEST_F(FrameTest, EmptyListColumnsFillTheWidth) {
  TestFrame* frame = Build();
  frame->Show();
  Pump(50);
  frame->AdjustListCtrlColumns();
  wxListCtrl* list = frame->DetailsList();
  list->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
  const int header = list->GetColumnWidth(0);
  frame->AdjustListCtrlColumns();
  // The first column gets its header width plus 30 pixels.
  EXPECT_EQ(list->GetColumnWidth(0), header + 30);
  // Column 1 takes the rest of the control's whole width (not its client width), less 4.
  EXPECT_EQ(list->GetColumnWidth(1), list->GetSize().GetWidth() - (header + 30) - 4);
}

TEST_F(FrameTest, ListColumnsWithRowsKeepWideContent) {
  TestFrame* frame = Build();
  frame->Show();
  Pump(50);
  wxListCtrl* list = frame->DetailsList();
  list->InsertItem(0, "Token Name");
  // 400 'W' characters make the second column's content far wider than the list.
  list->SetItem(0, 1, wxString('W', 400));
  frame->AdjustListCtrlColumns();
  const int first = list->GetColumnWidth(0);
  list->SetColumnWidth(1, wxLIST_AUTOSIZE);
  const int content = list->GetColumnWidth(1);
  frame->AdjustListCtrlColumns();
  // When the content is wider than the space left, column 1 keeps its content width rather than
  // shrinking to fit.
  EXPECT_GT(content, list->GetSize().GetWidth() - first - 4);
  EXPECT_EQ(list->GetColumnWidth(1), content);
}

TEST_F(FrameTest, QuitAsksWhenTheSettingSaysSo) {
  TestFrame* frame = Build();
  wxCommandEvent quit;
  // With the default setting the question is asked: wxNO keeps the frame, and wxYES schedules its
  // destruction.
  frame->answer = wxNO;
  frame->OnMnuQuitSelected(quit);
  EXPECT_EQ(frame->asked, 1);
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
  frame->answer = wxYES;
  frame->OnMnuQuitSelected(quit);
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

TEST_F(FrameTest, QuitWithoutTheQuestion) {
  m_settings->SetBoolAskOnExit(false);
  TestFrame* frame = Build();
  wxCommandEvent quit;
  frame->OnMnuQuitSelected(quit);
  EXPECT_EQ(frame->asked, 0);
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

// The polling thread against the fake polling module.
class PollingTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_TRUE(m_poll.CheckCryptokiLibrary());
    ASSERT_EQ(m_poll.CheckFunctionList(), 0u);
  }
  // Number of lines in the call record, each one call that one of the fake modules saw.
  size_t Calls() { return testsupport::Lines(testsupport::ReadFile(m_calls)).size(); }
  std::string Status() { return m_frame->MainStatusBar()->GetStatusText(1).ToStdString(); }
  std::string m_calls = m_dir / "calls.txt";
  ScopedEnv m_log{"FAKE_P11_LOG", m_calls};
  TolmarPoll m_poll{testsupport::FakeModulesDir() + "/modules/libtolmarpoll.so"};
};

TEST_F(PollingTest, CountChangesReachTheWindowAndDeleteStopsThePasses) {
  ScopedEnv slots("FAKE_POLL_SLOTS", "2");
  ScopedEnv tokens("FAKE_POLL_TOKENS", "1");
  TestFrame* frame = Build();
  EXPECT_EQ(frame->StartPollingThread(&m_poll), wxTHREAD_NO_ERROR);
  ASSERT_NE(frame->PollingThread(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return Status() == "Slot list has been updated."; }));
  EXPECT_TRUE(PumpUntil([&] { return Calls() >= 4; }));  // a second pass: two counts each

  frame->PausePoll();
  frame->PausePoll();  // the second one finds the thread not running
  frame->ResumePoll();  // the first still holds it
  EXPECT_TRUE(frame->IsPollPaused());
  frame->ResumePoll();
  EXPECT_FALSE(frame->IsPollPaused());
  frame->ResumePoll();  // not paused: nothing to do
  frame->DeletePollingThread2();
  EXPECT_EQ(frame->PollingThread(), nullptr);
  const size_t after = Calls();
  // 1.5 seconds of pumping must add no call lines, which shows no pass runs after the delete.
  Pump(1500);
  EXPECT_EQ(Calls(), after);
  frame->DeletePollingThread2();  // without a thread it does nothing
}

TEST_F(PollingTest, FailedCountIsShown) {
  // Every slot count fails with 0x30, and the status bar shows the failure text.
  ScopedEnv fail("FAKE_POLL_RV_C_GetSlotList", "0x30");
  TestFrame* frame = Build();
  ASSERT_EQ(frame->StartPollingThread(&m_poll), wxTHREAD_NO_ERROR);
  EXPECT_TRUE(PumpUntil([&] {
    return Status() == "Failed to get total number of slots. Some problem has occurred with the token and/or slot.";
  }));
  frame->DeletePollingThread2();
}

TEST_F(PollingTest, NoReaderIsReported) {
  ScopedEnv slots("FAKE_POLL_SLOTS", "0");
  TestFrame* frame = Build();
  ASSERT_EQ(frame->StartPollingThread(&m_poll), wxTHREAD_NO_ERROR);
  EXPECT_TRUE(PumpUntil(
      [&] { return Status() == "No smart card reader has been detected. Please plug in the device properly."; }));
  // Destroying the window stops the thread itself.
  frame->Destroy();
  Pump(50);
  // The pump has already deleted the frame, so the fixture forgets it before TearDown.
  m_frame = nullptr;
  const size_t after = Calls();
  Pump(1500);
  EXPECT_EQ(Calls(), after);
}

}  // namespace
