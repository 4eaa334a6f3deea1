// The log-in dialog in its three modes.
#include "DialogTestSupport.h"
#include "LogInDlg.h"
#include "Snapshot.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::FocusedName;
using dlgtest::Status;
using dlgtest::Utf8;

class LogInDlgTest : public DialogTest {};

// One mode's expected texts. png is null for modes whose look needs no snapshot of its own.
struct ModeCase {
  int mode;
  const char* label;
  const char* header;
  const char* action;
  const char* prompt;
  const char* png;  // modes that look different
};

// For each mode, the texts and the PIN field's password and centred styles are checked before
// showing. While shown, OK with an empty field must keep the dialog modal, show the mode's prompt
// and leave focus in the PIN field. The left button then ends it with wxID_NO and no PIN.
TEST_F(LogInDlgTest, EachModeHasItsHeaderActionAndPrompt) {
  const ModeCase cases[] = {
      {0, "Work Token", "Enter User PIN for \"Work Token\".", "Login", "Please input the User PIN.", "login-user-pin"},
      {1, "",
       "Re-initializing this token will permanently remove all the information currently saved in the token.\n"
       "If you would like to continue, please enter SO PIN for the token.",
       "Continue", "Please input the SO PIN.", "login-so-pin"},
      {2, "", "P12/PFX Password Required\nPlease enter the password used to protect the certificate.", "OK",
       "Please input the password.", "login-p12-password"},
      {5, "Work Token", "", "Login", "Please input the User PIN.", nullptr},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // The maximum length is 100 for the password mode and 16 otherwise.
    LogInDlg d(Parent(), LogInDlg::kWindowId, LogInDlg::kWindowName, c.mode, c.label, c.mode == 2 ? 100 : 16);
    EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_HEADER")), c.header);
    EXPECT_EQ(Utf8(kit::Text(d, "ID_BTN_RIGHT")), c.action);
    const long style = kit::Find(d, "ID_TXT_PIN").GetWindowStyleFlag();
    EXPECT_TRUE(style & wxTE_PASSWORD);
    EXPECT_TRUE(style & wxTE_CENTRE);
    // Captures c by reference; the handler runs inside ShowModal within the same iteration.
    m_script.On(LogInDlg::kWindowName, [&](wxDialog& shown) {
      EXPECT_EQ(FocusedName(shown, "ID_TXT_PIN"), "ID_TXT_PIN");
      if (c.png) {
        EXPECT_NE(kit::SavePng(shown, c.png), "");
      }
      kit::Press(shown, "ID_BTN_RIGHT");  // nothing typed
      EXPECT_EQ(Status(shown), c.prompt);
      EXPECT_EQ(FocusedName(shown, "ID_TXT_PIN"), "ID_TXT_PIN");
      EXPECT_TRUE(shown.IsModal());
      kit::Press(shown, "ID_BTN_LEFT");
    });
    EXPECT_EQ(d.ShowModal(), wxID_NO);
    EXPECT_EQ(d.GetPin(), "");
  }
}

// The first showing accepts a PIN and moves focus away from the field. After SetStatus, the second
// showing must start with an empty field, the caller's status and focus back in the field. An OK
// with an empty field is refused and GetPin still returns the earlier entry; a single blank is
// accepted as a PIN.
TEST_F(LogInDlgTest, ShownAgainAfterAWrongPinStartsEmptyWithTheCallersText) {
  LogInDlg d(Parent(), LogInDlg::kWindowId, LogInDlg::kWindowName, 0, "Work Token", 8);
  m_script.On(LogInDlg::kWindowName, [](wxDialog& shown) {
    kit::Type(shown, "ID_TXT_PIN", "11112222");
    kit::Find(shown, "ID_BTN_LEFT").SetFocus();  // the next showing brings it back
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetPin(), "11112222");

  d.SetStatus("Incorrect User PIN. 2 attempts left.\nToken has been automatically logged out.");
  m_script.On(LogInDlg::kWindowName, [&](wxDialog& shown) {
    EXPECT_EQ(kit::Text(shown, "ID_TXT_PIN"), "");
    EXPECT_EQ(Status(shown), "Incorrect User PIN. 2 attempts left.\nToken has been automatically logged out.");
    EXPECT_EQ(FocusedName(shown, "ID_TXT_PIN"), "ID_TXT_PIN");
    EXPECT_NE(kit::SavePng(shown, "login-user-pin-retry"), "");
    // Until the next OK the previous entry stays readable; a blank is input.
    kit::Press(shown, "ID_BTN_RIGHT");
    EXPECT_EQ(d.GetPin(), "11112222");
    kit::Type(shown, "ID_TXT_PIN", " ");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetPin(), " ");
}

}  // namespace
