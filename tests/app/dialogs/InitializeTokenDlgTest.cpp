// The initialisation dialog: pages by PIN type, default, manual and random
// PINs, Show Characters and the clear-card question.
#include <wx/notebook.h>

#include "DialogTestSupport.h"
#include "InitializeTokenDlg.h"
#include "Snapshot.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::FocusedName;
using dlgtest::Selection;
using dlgtest::Status;
using dlgtest::Utf8;

// Builds a PIN policy with an error limit of 3 and digits allowed. For random policies the tests
// below show the generated length following maxLength, capped at 16.
STRUCT_PIN_SETTINGS Policy(int type, int minLength = 4, int maxLength = 8, const char* defaultPin = "") {
  STRUCT_PIN_SETTINGS s;
  s.intPinType = type;
  s.intPinErrorLimit = 3;
  s.strDefaultPinValue = defaultPin;
  s.intPinMinLen = minLength;
  s.intPinMaxLen = maxLength;
  s.bUseNumbers = true;
  return s;
}

class InitializeTokenDlgTest : public DialogTest {
 protected:
  // Each call replaces the held dialog, destroying any earlier one. The slot description set here
  // shows up bracketed in ID_LBE_SLOT_DESC.
  InitializeTokenDlg& Make(const STRUCT_PIN_SETTINGS& user, const STRUCT_PIN_SETTINGS& so) {
    m_dialog = std::make_unique<InitializeTokenDlg>(Parent(), InitializeTokenDlg::kWindowId,
                                                    InitializeTokenDlg::kWindowName, "", user, so);
    m_dialog->SetSlotDescription("Tavu5 Virtual Reader 00 00");
    return *m_dialog;
  }
  void TearDown() override {
    // The dialog is destroyed before the base class checks the script and destroys the frame, so
    // it never outlives its parent.
    m_dialog.reset();
    DialogTest::TearDown();
  }
  std::unique_ptr<InitializeTokenDlg> m_dialog;
};

// Returns a notebook's page captions, and also checks that the first page is selected whenever
// there is one.
std::vector<std::string> Tabs(wxDialog& d, const char* notebook) {
  auto& book = dynamic_cast<wxNotebook&>(kit::Find(d, notebook));
  std::vector<std::string> tabs;
  for (size_t i = 0; i < book.GetPageCount(); ++i) tabs.push_back(Utf8(book.GetPageText(i)));
  if (book.GetPageCount() > 0) {
    EXPECT_EQ(book.GetSelection(), 0);
  }
  return tabs;
}

TEST_F(InitializeTokenDlgTest, DefaultPinsAreShownMaskedAndReturnedUnchanged) {
  // The User policy has a real default while the SO default is empty, to show an empty default is
  // returned as it is.
  InitializeTokenDlg& d = Make(Policy(PIN_TYPE_DEFAULT, 4, 8, "29470381"), Policy(PIN_TYPE_DEFAULT, 4, 8, ""));
  EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_HEADER")),
            "The initialization process will irreversibly delete ALL the contents of your card/token.");
  EXPECT_EQ(kit::Text(d, "ID_LBE_SLOT_DESC"), "[Tavu5 Virtual Reader 00 00]");
  EXPECT_EQ(Tabs(d, "ID_NB_USER_PIN"), (std::vector<std::string>{"User PIN - Default Value"}));
  EXPECT_EQ(Tabs(d, "ID_NB_SO_PIN"), (std::vector<std::string>{"SO PIN - Default Value"}));
  EXPECT_EQ(kit::Text(d, "ID_TXT_DEFAULT_USER_PIN"), "29470381");
  // The default is shown in a masked field; ticking Show Characters swaps in a second, unmasked
  // field holding the same text.
  EXPECT_TRUE(kit::Find(d, "ID_TXT_DEFAULT_USER_PIN").GetWindowStyleFlag() & wxTE_PASSWORD);
  EXPECT_TRUE(kit::IsShown(d, "ID_TXT_DEFAULT_USER_PIN"));
  EXPECT_FALSE(kit::IsShown(d, "ID_TXT_DEFAULT_USER_PIN_CHAR"));
  // Clear Card starts checked.
  EXPECT_TRUE(dynamic_cast<wxCheckBox&>(kit::Find(d, "ID_CHK_ENABLE_CC")).GetValue());
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) {
    kit::Tick(shown, "ID_CHK_DEFAULT_USER_PIN", true);
    EXPECT_TRUE(kit::IsShown(shown, "ID_TXT_DEFAULT_USER_PIN_CHAR"));
    EXPECT_FALSE(kit::IsShown(shown, "ID_TXT_DEFAULT_USER_PIN"));
    EXPECT_EQ(kit::Text(shown, "ID_TXT_DEFAULT_USER_PIN_CHAR"), "29470381");
    EXPECT_NE(kit::SavePng(shown, "initialize-token-default"), "");
    kit::Tick(shown, "ID_CHK_DEFAULT_USER_PIN", false);
    EXPECT_FALSE(kit::IsShown(shown, "ID_TXT_DEFAULT_USER_PIN_CHAR"));
    EXPECT_TRUE(kit::IsShown(shown, "ID_TXT_DEFAULT_USER_PIN"));
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetUserPin(), "29470381");
  EXPECT_EQ(d.GetSoPin(), "");  // an empty default too
  EXPECT_TRUE(d.EnableCC());
}

TEST_F(InitializeTokenDlgTest, ManualPinsAreCheckedUserFirst) {
  // The SO minimum of 6 differs from the User minimum of 4, so each length message shows which
  // policy was applied.
  InitializeTokenDlg& d = Make(Policy(PIN_TYPE_MANUAL, 4, 8), Policy(PIN_TYPE_MANUAL, 6, 8));
  EXPECT_EQ(Tabs(d, "ID_NB_USER_PIN"), (std::vector<std::string>{"User PIN - Manual Input"}));
  EXPECT_EQ(Tabs(d, "ID_NB_SO_PIN"), (std::vector<std::string>{"SO PIN - Manual Input"}));
  struct Case {
    const char *user, *userCopy, *so, *soCopy, *message, *focus;
    long selFrom, selTo;
  };
  // All four fields are retyped for every row, and the first failing check is the one reported, so
  // a User PIN fault hides any SO fault. An empty field leaves the insertion point at 0 and a
  // short one leaves the caret at its end. An invalid or mismatched value is wholly selected.
  const Case cases[] = {
      // Both wrong: the User PIN is reported.
      {"", "", "", "", "Please input a User PIN.", "ID_TXT_MANUAL_USER_PIN", 0, 0},
      {"123", "", "", "", "User PIN must be at least 4 characters long.", "ID_TXT_MANUAL_USER_PIN", 3, 3},
      {"12 34", "", "", "", "Please input a valid User PIN value.", "ID_TXT_MANUAL_USER_PIN", 0, 5},
      {"1234", "", "", "", "Please verify the User PIN.", "ID_TXT_MANUAL_USER_PIN_COPY", 0, 0},
      {"1234", "1235", "", "", "Failed to verify the User PIN.", "ID_TXT_MANUAL_USER_PIN_COPY", 0, 4},
      {"1234", "1234", "", "", "Please input an SO PIN.", "ID_TXT_MANUAL_SO_PIN", 0, 0},
      {"1234", "1234", "12345", "", "SO PIN must be at least 6 characters long.", "ID_TXT_MANUAL_SO_PIN", 5, 5},
      {"1234", "1234", "123 456", "", "Please input a valid SO PIN value.", "ID_TXT_MANUAL_SO_PIN", 0, 7},
      {"1234", "1234", "123456", "", "Please verify the SO PIN.", "ID_TXT_MANUAL_SO_PIN_COPY", 0, 0},
      {"1234", "1234", "123456", "654321", "Failed to verify the SO PIN.", "ID_TXT_MANUAL_SO_PIN_COPY", 0, 6},
  };
  m_script.On(InitializeTokenDlg::kWindowName, [&](wxDialog& shown) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      kit::Type(shown, "ID_TXT_MANUAL_USER_PIN", c.user);
      kit::Type(shown, "ID_TXT_MANUAL_USER_PIN_COPY", c.userCopy);
      kit::Type(shown, "ID_TXT_MANUAL_SO_PIN", c.so);
      kit::Type(shown, "ID_TXT_MANUAL_SO_PIN_COPY", c.soCopy);
      kit::Press(shown, "ID_BTN_RIGHT");
      EXPECT_TRUE(shown.IsModal());
      EXPECT_EQ(Status(shown), c.message);
      EXPECT_EQ(FocusedName(shown, c.focus), c.focus);
      // Unlike the PIN change tests, the selection is checked on every row here.
      EXPECT_EQ(Selection(shown, c.focus), std::make_pair(c.selFrom, c.selTo));
    }
    // Nothing is kept from a refused OK.
    EXPECT_EQ(Utf8(static_cast<InitializeTokenDlg&>(shown).GetUserPin()), "");
    EXPECT_NE(kit::SavePng(shown, "initialize-token-manual"), "");
    // Only the SO verification is retyped on top of the last row's values, so this press passes
    // every check.
    kit::Type(shown, "ID_TXT_MANUAL_SO_PIN_COPY", "123456");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetUserPin(), "1234");
  EXPECT_EQ(d.GetSoPin(), "123456");
}

TEST_F(InitializeTokenDlgTest, RandomPinsDifferFromEachOther) {
  STRUCT_PIN_SETTINGS user = Policy(PIN_TYPE_RANDOM, 4, 2);
  STRUCT_PIN_SETTINGS so = Policy(PIN_TYPE_RANDOM, 4, 2);  // 90 two-digit PINs: clashes would be frequent
  InitializeTokenDlg& d = Make(user, so);
  EXPECT_EQ(Tabs(d, "ID_NB_USER_PIN"), (std::vector<std::string>{"User PIN - Randomly Generated"}));
  EXPECT_EQ(Tabs(d, "ID_NB_SO_PIN"), (std::vector<std::string>{"SO PIN - Randomly Generated"}));
  // Wrapped onto more than one line.
  wxString note = kit::Text(d, "ID_LBL_RANDOM_USER_PIN_NOTE");
  EXPECT_TRUE(note.Contains("\n"));
  note.Replace("\n", " ");
  EXPECT_EQ(note, "Make sure to copy and save this randomly generated User PIN in a safe place.");
  EXPECT_TRUE(kit::Text(d, "ID_LBL_RANDOM_SO_NOTE").Contains("\n"));
  wxString userPin, soPin;
  m_script.On(InitializeTokenDlg::kWindowName, [&](wxDialog& shown) {
    // The User and SO PINs are regenerated in turn 200 times. At every step the two shown PINs
    // must differ, so regenerating one must avoid the other's current value.
    for (int i = 0; i < 200; ++i) {
      const wxString u = kit::Text(shown, "ID_TXT_RANDOM_USER_PIN"), s = kit::Text(shown, "ID_TXT_RANDOM_SO_PIN");
      ASSERT_EQ(u.length(), 2u);
      ASSERT_EQ(s.length(), 2u);
      ASSERT_TRUE(u.IsNumber() && s.IsNumber());
      ASSERT_NE(u, s) << i;
      kit::Press(shown, i % 2 == 0 ? "ID_BTN_RANDOMIZE_USER_PIN" : "ID_BTN_RANDOMIZE_SO_PIN");
    }
    userPin = kit::Text(shown, "ID_TXT_RANDOM_USER_PIN");
    soPin = kit::Text(shown, "ID_TXT_RANDOM_SO_PIN");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetUserPin(), userPin);
  EXPECT_EQ(d.GetSoPin(), soPin);
}

TEST_F(InitializeTokenDlgTest, RandomPinsOfTheConfiguredLength) {
  // Uppercase letters only, so every character of the 12-character PIN must fall in A to Z.
  STRUCT_PIN_SETTINGS user = Policy(PIN_TYPE_RANDOM, 4, 12);  // longer than the fields start with
  user.bUseNumbers = false;
  user.bUseUppercaseLetters = true;
  STRUCT_PIN_SETTINGS so = Policy(PIN_TYPE_RANDOM, 4, 24);    // longer than a log-in carries
  so.bUseSymbols = true;
  InitializeTokenDlg& d = Make(user, so);
  const wxString u = kit::Text(d, "ID_TXT_RANDOM_USER_PIN");
  EXPECT_EQ(u.length(), 12u);
  for (wxUniChar c : u) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  // 24 was asked for, but the SO PIN comes out 16 long.
  EXPECT_EQ(kit::Text(d, "ID_TXT_RANDOM_SO_PIN").length(), 16u);
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) {
    EXPECT_NE(kit::SavePng(shown, "initialize-token-random"), "");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetUserPin(), u);
}

TEST_F(InitializeTokenDlgTest, UncheckingClearCardAsksFirst) {
  InitializeTokenDlg& d = Make(Policy(PIN_TYPE_DEFAULT, 4, 8, "1234"), Policy(PIN_TYPE_DEFAULT, 4, 8, "87654321"));
  // Answers are queued in order: the first question gets No, the second Yes.
  m_script.AnswerMessageBox(wxID_NO).AnswerMessageBox(wxID_YES);
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) {
    // Unticking asks the question, and the No answer ticks the box again.
    kit::Tick(shown, "ID_CHK_ENABLE_CC", false);  // answered No: checked again
    EXPECT_EQ(kit::Text(shown, "ID_CHK_ENABLE_CC"), "Enable Clear Card after Initialization");
    EXPECT_TRUE(dynamic_cast<wxCheckBox&>(kit::Find(shown, "ID_CHK_ENABLE_CC")).GetValue());
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_TRUE(d.EnableCC());
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) {
    kit::Tick(shown, "ID_CHK_ENABLE_CC", false);  // answered Yes: stays unchecked
    EXPECT_FALSE(dynamic_cast<wxCheckBox&>(kit::Find(shown, "ID_CHK_ENABLE_CC")).GetValue());
    kit::Tick(shown, "ID_CHK_ENABLE_CC", true);  // checking asks nothing
    kit::Tick(shown, "ID_CHK_ENABLE_CC", false);
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  // This third Yes answers the second untick of this showing; ticking asks nothing, so three
  // questions are asked in all.
  m_script.AnswerMessageBox(wxID_YES);
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_FALSE(d.EnableCC());
  const std::string question =
      "This action will disable further card data clearing function to your card/token after initialization. Do "
      "you still want to uncheck this option?";
  EXPECT_EQ(m_script.MessageBoxTexts(), (std::vector<std::string>{question, question, question}));
  // Every message box met must carry the application title.
  for (const kit::MetDialog& met : m_script.Met())
    if (met.kind == kit::MetDialog::MessageBox) {
      EXPECT_EQ(met.title, "Quenta Manager");
    }
}

TEST_F(InitializeTokenDlgTest, UnknownPinTypeKeepsAllPagesAndGivesNoPin) {
  // A default longer than the fields start with is shown and returned whole.
  InitializeTokenDlg& d = Make(Policy(5), Policy(PIN_TYPE_DEFAULT, 4, 12, "876543210987"));
  EXPECT_EQ(Tabs(d, "ID_NB_USER_PIN"), (std::vector<std::string>{"User PIN - Default Value", "User PIN - Manual Input",
                                                                 "User PIN - Randomly Generated"}));
  EXPECT_EQ(kit::Text(d, "ID_TXT_DEFAULT_USER_PIN"), "12345678");  // the placeholder
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) { kit::Press(shown, "ID_BTN_RIGHT"); });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetUserPin(), "");
  EXPECT_EQ(d.GetSoPin(), "876543210987");
}

TEST_F(InitializeTokenDlgTest, CancelledKeepsNothing) {
  // The SO policy is random, yet after a cancel GetSoPin is still empty, so a generated PIN is
  // only returned on OK.
  InitializeTokenDlg& d = Make(Policy(PIN_TYPE_MANUAL), Policy(PIN_TYPE_RANDOM));
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) {
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN", "1234");
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN_COPY", "1234");
    kit::Tick(shown, "ID_CHK_ENABLE_CC", false);
    // The close box discards the typed PINs and the untick, even though the clear-card question
    // was answered Yes.
    kit::CloseBox(shown);
  });
  m_script.AnswerMessageBox(wxID_YES);
  EXPECT_EQ(d.ShowModal(), wxID_NO);
  EXPECT_EQ(d.GetUserPin(), "");
  EXPECT_EQ(d.GetSoPin(), "");
  EXPECT_TRUE(d.EnableCC());
}

}  // namespace
