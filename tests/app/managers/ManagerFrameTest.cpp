// The frame the token object managers share, on a manager of the test's
// own over the fake modules: construction, the polling pause, the PIN
// status question, the failure pattern with its end codes, the busy flag
// against closing, and the confirmation box.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>

#include "DialogScript.h"
#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "ManagerDlg.h"
#include "MessageBoxDlg.h"
#include "Snapshot.h"
#include "TestSupport.h"
#include "TolmarMain.h"

namespace {

// Ids for the test manager's controls, drawn from wxNewId when the file loads. The tests never use
// these numbers; they find each control by the string name passed beside its id.
const long ID_CBX_SLOT_LIST = wxNewId();
const long ID_LST_ITEMS = wxNewId();
const long ID_BTN_ACT = wxNewId();
const long ID_LIN_DIV = wxNewId();
const long ID_LBL_STATUS = wxNewId();

// A manager with a list and one action button.
class TestManagerDlg : public ManagerDlg {
 public:
  // Builds the frame in the order the base class expects: BeginFrame, then this manager's own
  // button added to the column it returns, then EndFrame, and last FinishFrame with the window id
  // and name. LooksAsTheManagersDo checks the result: the title becomes "Quenta Manager - Test
  // Manager", the id is 0x7777 and the name is the one given to FinishFrame.
  TestManagerDlg(wxWindow* parent, MainPollingThread* thread, Tavu5Cryptoki* cryptoki,
                 const STRUCT_TOLMAR_TREE_ITEM& record, wxStatusBar* statusBar)
      : ManagerDlg(parent, "Test Manager", thread, cryptoki, record, statusBar) {
    // BeginFrame takes the slot combo id and a callback. The callback gets the parent to create
    // the content control under and must return that control.
    wxFlexGridSizer* column = BeginFrame(ID_CBX_SLOT_LIST, [&](wxWindow* parent) {
      m_list = new wxListCtrl(parent, ID_LST_ITEMS, wxDefaultPosition, wxSize(-1, 186), wxLC_REPORT,
                              wxDefaultValidator, "ID_LST_ITEMS");
      return m_list;
    });
    m_button = new wxButton(this, ID_BTN_ACT, "Act", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                            "ID_BTN_ACT");
    column->Add(m_button, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 7);
    EndFrame(column, {ID_LIN_DIV, "ID_LIN_DIV", ID_LBL_STATUS, "ID_LBL_STATUS"}, "There is nothing in the token.");
    // A click runs whatever `action` holds through RunCardOperation. FailuresShownInTheStatusLine
    // shows what that wrapper does around it: the controls are disabled and then enabled again,
    // and the status line is cleared and then set to any failure text.
    m_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RunCardOperation(action); });
    FinishFrame(0x7777, "TOLMAR_TEST_MANAGER_DLG");
  }
  // Records every call in order, so a test can check the sequence of disabling and enabling that
  // RunCardOperation drives.
  void EnableAllControls(bool enable) override {
    m_list->Enable(enable);
    m_button->Enable(enable);
    enabled.push_back(enable);
  }

  std::function<void()> action;
  std::vector<bool> enabled;
  wxListCtrl* m_list = nullptr;
  wxButton* m_button = nullptr;
};

class ManagerFrame : public kit::FakeMainWindow<>, public testing::Test {
 protected:
  // Creates one slot holding a token, opens the main window and pumps events. It then opens a
  // session and logs the User in directly through the cryptoki wrapper, with no dialog. The padded
  // slot description and the state fill the record, so the slot combo reads "Tavu5 Virtual Reader
  // 00 00 <Card is Present>".
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Prepare(
        {kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00", kit::FakeToken("Token", "TAVU5-64", "0102030405C1"))}));
    Open();
    kit::Pump(50);
    ASSERT_EQ(m_cryptoki.OpenSession(0, &m_record.hSession), 0u);
    ASSERT_EQ(m_cryptoki.LogIn(CKU_USER, m_record.hSession, "13572468"), 0u);
    kit::Pad(m_record.sSlotInfo.slotDescription, sizeof m_record.sSlotInfo.slotDescription,
             "Tavu5 Virtual Reader 00 00");
    m_record.strSlotState = "Card is Present";
    // The listener is set on ManagerDlg itself and not on one dialog, so TearDown must clear it.
    // Otherwise a later test would push into the m_lines of a fixture that no longer exists.
    ManagerDlg::SetStatusLineListener([this](const wxString& text) { m_lines.push_back(text.ToStdString()); });
  }
  void TearDown() override { ManagerDlg::SetStatusLineListener(nullptr); }
  // With no thread given, PausePoll and ResumePoll only write log lines. Each call builds a new
  // dialog over the same m_record.
  std::unique_ptr<TestManagerDlg> Make(MainPollingThread* thread = nullptr) {
    return std::make_unique<TestManagerDlg>(m_frame, thread, &m_cryptoki, m_record, m_frame->MainStatusBar());
  }

  STRUCT_TOLMAR_TREE_ITEM m_record;
  std::vector<std::string> m_lines;
};

TEST_F(ManagerFrame, LooksAsTheManagersDo) {
  auto dialog = Make();
  EXPECT_EQ(dialog->GetTitle(), "Quenta Manager - Test Manager");
  EXPECT_EQ(dialog->GetId(), 0x7777);
  EXPECT_EQ(dialog->GetName(), "TOLMAR_TEST_MANAGER_DLG");
  EXPECT_EQ(kit::Text(*dialog, "ID_CBX_SLOT_LIST"), "Tavu5 Virtual Reader 00 00 <Card is Present>");
  EXPECT_FALSE(kit::IsEnabled(*dialog, "ID_CBX_SLOT_LIST"));
  EXPECT_EQ(kit::Text(*dialog, "ID_LBL_STATUS"), "");
  EXPECT_EQ(dialog->GetStatus(), "");
  auto& label = dynamic_cast<wxStaticText&>(kit::Find(*dialog, "ID_LBL_STATUS"));
  EXPECT_EQ(label.GetFont().GetPointSize(), 10);
  EXPECT_NO_THROW(kit::Find(*dialog, "ID_LIN_DIV"));
  EXPECT_GE(dialog->GetSize().GetWidth(), 526);
  EXPECT_FALSE(dialog->HasFlag(wxRESIZE_BORDER));
  EXPECT_TRUE(dialog->HasFlag(wxCLOSE_BOX));
  EXPECT_FALSE(dialog->IsBusy());
  // The record is a copy.
  m_record.hSession = 999;
  // The record was changed after construction, yet the dialog still reports the old session
  // handle.
  EXPECT_NE(dialog->GetSession(), 999u);

  kit::DialogScript script;
  script.On("TOLMAR_TEST_MANAGER_DLG", [](wxDialog& d) {
    EXPECT_FALSE(kit::SavePng(d, "manager-frame").empty());
    kit::CloseBox(d);
  });
  // Closing with the box's close button ends the modal loop with wxID_CANCEL.
  EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(script.Unexpected().empty());
}

// With no polling thread, each of the two calls writes exactly three lines: ENTER, the NULL notice
// and EXIT.
TEST_F(ManagerFrame, PauseAndResumeWithoutAThreadOnlyLog) {
  auto dialog = Make();
  const size_t mark = testsupport::AppLogSize();
  dialog->PausePoll();
  dialog->ResumePoll();
  EXPECT_EQ(testsupport::Lines(testsupport::AppLogSince(mark)),
            (std::vector<std::string>{"TolmarFrame::PausePoll - ENTER\t ",
                                      "TolmarFrame::PausePollingThread() - m_pThrPolling == NULL\t ",
                                      "TolmarFrame::PausePollingThread() - EXIT\t ",
                                      "TolmarFrame::ResumePoll() - ENTER\t ",
                                      "TolmarFrame::ResumePoll() - m_pThrPolling == NULL\t ",
                                      "TolmarFrame::ResumePoll() - EXIT\t "}));
}

// Pauses nest. Two PausePoll calls need two ResumePoll calls before the thread runs again. A third
// ResumePoll, with no pause left, changes nothing.
TEST_F(ManagerFrame, PausesAreCounted) {
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  MainPollingThread* thread = m_frame->PollingThread();
  ASSERT_NE(thread, nullptr);
  auto dialog = Make(thread);
  const size_t mark = testsupport::AppLogSize();
  dialog->PausePoll();
  EXPECT_TRUE(thread->IsPaused());
  dialog->PausePoll();
  EXPECT_TRUE(thread->IsPaused());
  // The inner pause ends: the outer one still holds the thread.
  dialog->ResumePoll();
  EXPECT_TRUE(thread->IsPaused());
  dialog->ResumePoll();
  EXPECT_TRUE(thread->IsRunning());
  dialog->ResumePoll();  // without a pause: nothing to do
  EXPECT_TRUE(thread->IsRunning());
  const std::string log = testsupport::AppLogSince(mark);
  EXPECT_NE(log.find("TolmarFrame::PausePollingThread() - m_pThrPolling->Pause() == wxTHREAD_NO_ERROR"),
            std::string::npos);
  EXPECT_NE(log.find("TolmarFrame::PausePollingThread() - m_pThrPolling->IsRunning() == false"), std::string::npos);
  EXPECT_NE(log.find("TolmarFrame::ResumePoll() - m_pThrPolling->Resume() == wxTHREAD_NO_ERROR"), std::string::npos);
  EXPECT_NE(log.find("TolmarFrame::ResumePoll() - m_pThrPolling->IsPaused() == false"), std::string::npos);
  // Polling goes on: a new slot shows.
  const size_t statusMark = status.Size();
  m_world.Set({kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00", kit::FakeToken("Token", "TAVU5-64", "0102030405C1")),
               kit::FakeSlotOf(1, "Tavu5 Virtual Reader 00 01")});
  // The wait only counts status messages made after statusMark. This proves the thread polls again
  // after the last resume, rather than matching an older message.
  EXPECT_TRUE(status.WaitFor("Slot list has been updated.", 10000, statusMark));
}

TEST_F(ManagerFrame, PinStatusQuestion) {
  auto dialog = Make();
  // The three scripted answers are used one per call, in order. Answer 1 means the PIN is still
  // verified, so the check returns false. Answer 0 means it is not, so the check returns true. The
  // session error is thrown as a Failure whose text is the context plus the module's description,
  // with logInOver set.
  Token()->Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 1}, {CKR_OK, 0}, {CKR_SESSION_HANDLE_INVALID}});
  EXPECT_FALSE(dialog->IsAutoLoggedOut("Context."));
  EXPECT_TRUE(dialog->IsAutoLoggedOut("Context."));
  try {
    dialog->IsAutoLoggedOut("Failed to export the certificate.");
    ADD_FAILURE() << "no failure";
  } catch (const ManagerDlg::Failure& failure) {
    EXPECT_EQ(failure.text, "Failed to export the certificate. The specified session handle was invalid.");
    // The session is gone, and the log-in with it.
    EXPECT_TRUE(failure.logInOver);
  }
  const auto calls = kit::CallsOf(Token()->Calls(), "C_VEXA_PINVerificationStatus");
  ASSERT_EQ(calls.size(), 3u);
  // The first query is made on the session opened in SetUp.
  EXPECT_EQ(calls[0].args, "session=" + std::to_string(m_record.hSession));
}

// Failures of an operation, shown while the dialog is up.
TEST_F(ManagerFrame, FailuresShownInTheStatusLine) {
  // FailMessage adds one space after its text. FailModule adds the description of the result code.
  // A code with no known description, such as 0x12345, gets a generic sentence with the code as
  // eight hex digits in brackets.
  auto dialog = Make();
  const struct {
    std::function<void()> action;
    const char* text;
  } cases[] = {
      {[] { ManagerDlg::FailMessage("Please select an item."); }, "Please select an item. "},
      {[] { ManagerDlg::FailModule(CKR_DEVICE_ERROR, "Failed to act."); },
       "Failed to act. Some problem has occurred with the token and/or slot."},
      {[] { ManagerDlg::FailModule(0x12345, "Failed to act."); },
       "Failed to act. An unknown Cryptoki error has occurred. [0x00012345]"},
  };
  kit::DialogScript script;
  script.On("TOLMAR_TEST_MANAGER_DLG", [&](wxDialog& d) {
    for (const auto& c : cases) {
      dialog->enabled.clear();
      m_lines.clear();
      dialog->action = c.action;
      kit::Press(d, "ID_BTN_ACT");
      EXPECT_EQ(dialog->GetStatus(), c.text);
      // The listener first sees the empty line from clearing at the start of the operation, then
      // the failure text. The dialog stays modal after each failure.
      EXPECT_EQ(m_lines, (std::vector<std::string>{"", c.text}));
      EXPECT_EQ(dialog->enabled, (std::vector<bool>{false, true}));
      EXPECT_TRUE(d.IsModal());
    }
    kit::CloseBox(d);
  });
  EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
}

// Each case ends the modal dialog with wxID_ABORT and leaves its status empty. The cases are: the
// PIN query answering 0; CKR_USER_NOT_LOGGED_IN after a verified PIN; the query failing with an
// invalid session; CKR_DEVICE_REMOVED through FailModule; and CKR_SESSION_CLOSED through
// FailResult. Each case needs a dialog of its own because the earlier one has ended.
TEST_F(ManagerFrame, AutomaticLogOutEndsTheDialog) {
  const struct {
    std::function<void(TestManagerDlg&)> action;
  } cases[] = {
      // The PIN no longer verified.
      {[](TestManagerDlg& d) {
        kit::FakeModule::Token()->Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 0}});
        d.CheckLoggedIn("Failed to export the certificate.");
      }},
      // A module call answering CKR_USER_NOT_LOGGED_IN after a verified PIN.
      {[](TestManagerDlg& d) {
        kit::FakeModule::Token()->Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 1}});
        d.CheckLoggedIn("Failed to export the certificate.");
        ManagerDlg::FailModule(CKR_USER_NOT_LOGGED_IN, "Failed to export the certificate.");
      }},
      // The session gone: the question fails, or a card call.
      {[](TestManagerDlg& d) {
        kit::FakeModule::Token()->Script("C_VEXA_PINVerificationStatus", {{CKR_SESSION_HANDLE_INVALID}});
        d.CheckLoggedIn("Failed to export the certificate.");
      }},
      {[](TestManagerDlg&) { ManagerDlg::FailModule(CKR_DEVICE_REMOVED, "Failed to act."); }},
      {[](TestManagerDlg&) { ManagerDlg::FailResult(CKR_SESSION_CLOSED, "Failed to act."); }},
  };
  for (const auto& c : cases) {
    auto dialog = Make();
    // Captures c and dialog by reference. Both outlive the ShowModal call that runs the action.
    dialog->action = [&] { c.action(*dialog); };
    kit::DialogScript script;
    script.On("TOLMAR_TEST_MANAGER_DLG", [](wxDialog& d) { kit::Press(d, "ID_BTN_ACT"); });
    EXPECT_EQ(dialog->ShowModal(), wxID_ABORT);
    EXPECT_EQ(dialog->GetStatus(), "");
  }
  // Not modal: the text is only shown.
  auto dialog = Make();
  // Outside a modal loop, the log-out failure cannot end the dialog. It only sets the text, with
  // "Token has been automatically logged out." appended.
  dialog->action = [] { ManagerDlg::FailLoggedOut("Failed to export the certificate."); };
  kit::Press(*dialog, "ID_BTN_ACT");
  EXPECT_EQ(dialog->GetStatus(), "Failed to export the certificate. Token has been automatically logged out.");
}

// CardCalls holds the dialog busy and the polling thread paused for as long as it lives. While
// busy, Close(true) is ignored and the dialog stays modal. Once the guard's scope ends, the dialog
// is idle and the thread runs again, so the second Close ends the dialog with wxID_CANCEL.
TEST_F(ManagerFrame, BusyDialogStaysOpen) {
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  MainPollingThread* thread = m_frame->PollingThread();
  auto dialog = Make(thread);
  kit::DialogScript script;
  script.On("TOLMAR_TEST_MANAGER_DLG", [&](wxDialog& d) {
    {
      ManagerDlg::CardCalls calls(*dialog);
      EXPECT_TRUE(dialog->IsBusy());
      EXPECT_TRUE(thread->IsPaused());
      d.Close(true);  // as the main window's close-all does
      kit::Pump(50);
      EXPECT_TRUE(d.IsModal());
    }
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_TRUE(thread->IsRunning());
    d.Close(true);
  });
  EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
  // A failure thrown inside the card calls leaves the dialog idle again.
  dialog->action = [&] {
    // The failure thrown here unwinds through the guard. Its destructor still clears the busy flag
    // and resumes the thread.
    ManagerDlg::CardCalls calls(*dialog);
    ManagerDlg::FailModule(CKR_DEVICE_ERROR, "Failed.");
  };
  kit::Press(*dialog, "ID_BTN_ACT");
  EXPECT_FALSE(dialog->IsBusy());
  EXPECT_FALSE(thread->IsPaused());
}

// The three scripted boxes are used in order. OK gives wxID_OK; both Cancel and the close button
// give wxID_NO. The question gets " Do you still want to continue?" appended, with No on the left
// and Yes on the right. The manager is disabled while the box is up and enabled again afterwards.
TEST_F(ManagerFrame, ConfirmationBox) {
  auto dialog = Make();
  kit::DialogScript script;
  script.On("TOLMAR_MESSAGE_BOX_DLG", [&](wxDialog& d) {
    auto& box = dynamic_cast<MessageBoxDlg&>(d);
    EXPECT_FALSE(dialog->IsEnabled());
    EXPECT_EQ(box.GetMessageLabel()->GetLabel(), "This removes everything. Do you still want to continue?");
    EXPECT_EQ(box.GetLeftButton()->GetLabel(), "No");
    EXPECT_EQ(box.GetRightButton()->GetLabel(), "Yes");
    box.ClickOk();
  });
  script.On("TOLMAR_MESSAGE_BOX_DLG", [](wxDialog& d) { dynamic_cast<MessageBoxDlg&>(d).ClickCancel(); });
  script.On("TOLMAR_MESSAGE_BOX_DLG", [](wxDialog& d) { kit::CloseBox(d); });
  EXPECT_EQ(dialog->Confirm("Delete", "This removes everything."), wxID_OK);
  EXPECT_TRUE(dialog->IsEnabled());
  EXPECT_EQ(dialog->Confirm("Delete", "This removes everything."), wxID_NO);
  EXPECT_EQ(dialog->Confirm("Delete", "This removes everything."), wxID_NO);
  EXPECT_EQ(script.Pending(), 0u);
}

// SetMainStatus writes field 1 of the main window's status bar, and the status recorder sees it as
// its latest message.
TEST_F(ManagerFrame, MainStatusFieldOne) {
  auto dialog = Make();
  dialog->SetMainStatus("Test Manager is currently active . . .");
  EXPECT_EQ(m_frame->MainStatusBar()->GetStatusText(1), "Test Manager is currently active . . .");
  EXPECT_EQ(status.Last(), "Test Manager is currently active . . .");
}

}  // namespace
