// Real key presses (XTest through wxUIActionSimulator) into shown dialogs.
#include <cstring>

#include <wx/uiaction.h>

#include "DialogTestSupport.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::FocusedName;

class TypingTest : public DialogTest {};

TEST_F(TypingTest, PinTypedThenReturnLogsIn) {
  LogInDlg d(Parent(), LogInDlg::kWindowId, LogInDlg::kWindowName, 0, "Work Token", 8);
  m_script.On(LogInDlg::kWindowName, [](wxDialog& shown) {
    ASSERT_EQ(FocusedName(shown, "ID_TXT_PIN"), "ID_TXT_PIN");
    wxUIActionSimulator keys;
    // Two characters more than the field takes.
    keys.Text("1357246899");
    EXPECT_TRUE(kit::PumpUntil([&] { return kit::Text(shown, "ID_TXT_PIN").length() == 8; }, 3000));
    kit::Pump(100);
    EXPECT_EQ(kit::Text(shown, "ID_TXT_PIN"), "13572468");
    keys.Char(WXK_RETURN);
    // Should Return not reach the default button, the dialog is closed so
    // the test fails instead of waiting.
    kit::After(5000, [&shown] {
      if (shown.IsModal()) shown.EndModal(wxID_ABORT);
    });
  });
  EXPECT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetPin(), "13572468");
}

TEST_F(TypingTest, MatchIndicatorFollowsWhatTheUserTypes) {
  STRUCT_PIN_SETTINGS manual;
  manual.intPinType = PIN_TYPE_MANUAL;
  manual.intPinMinLen = 4;
  manual.intPinMaxLen = 8;
  InitializeTokenDlg d(Parent(), InitializeTokenDlg::kWindowId, InitializeTokenDlg::kWindowName, "", manual, manual);
  m_script.On(InitializeTokenDlg::kWindowName, [](wxDialog& shown) {
    const auto indicatorShown = [&shown] { return kit::IsShown(shown, "ID_IMG_MANUAL_USER_PIN_CHECKER"); };
    const auto typeInto = [&shown](const char* field, const char* text) {
      auto& entry = dynamic_cast<wxTextCtrl&>(kit::Find(shown, field));
      entry.SetFocus();
      EXPECT_EQ(FocusedName(shown, field), field);
      entry.SetInsertionPointEnd();  // focusing selected the whole text
      wxUIActionSimulator keys;
      keys.Text(text);
      const size_t want = kit::Text(shown, field).length() + std::strlen(text);
      EXPECT_TRUE(kit::PumpUntil([&] { return kit::Text(shown, field).length() == want; }, 3000)) << field;
    };
    const auto keysBack = [&shown](const char* field) {
      auto& entry = dynamic_cast<wxTextCtrl&>(kit::Find(shown, field));
      entry.SetFocus();
      entry.SetInsertionPointEnd();
      wxUIActionSimulator keys;
      keys.Char(WXK_BACK);
      EXPECT_TRUE(kit::PumpUntil([&] { return entry.IsEmpty(); }, 3000)) << field;
    };
    // Text the program puts in is not an edit by the user.
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN", "1111");
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN_COPY", "1111");
    EXPECT_FALSE(indicatorShown());
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN", "");
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN_COPY", "");
    typeInto("ID_TXT_MANUAL_USER_PIN", "1234");
    EXPECT_FALSE(indicatorShown());  // the verification is still empty
    typeInto("ID_TXT_MANUAL_USER_PIN_COPY", "9");
    EXPECT_TRUE(indicatorShown());  // shown whether or not the two match
    keysBack("ID_TXT_MANUAL_USER_PIN_COPY");
    EXPECT_FALSE(indicatorShown());  // the verification is empty again
    typeInto("ID_TXT_MANUAL_USER_PIN_COPY", "1");
    EXPECT_TRUE(indicatorShown());
    typeInto("ID_TXT_MANUAL_USER_PIN", "5");
    EXPECT_TRUE(indicatorShown());
    kit::Type(shown, "ID_TXT_MANUAL_USER_PIN_COPY", "");
    typeInto("ID_TXT_MANUAL_USER_PIN", "6");
    EXPECT_FALSE(indicatorShown());  // the PIN field looks at both
    EXPECT_FALSE(kit::IsShown(shown, "ID_IMG_MANUAL_SO_PIN_CHECKER"));
    kit::Press(shown, "ID_BTN_LEFT");
  });
  EXPECT_EQ(d.ShowModal(), wxID_NO);
}

}  // namespace
