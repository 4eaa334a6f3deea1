// Real key presses (XTest through wxUIActionSimulator) into shown dialogs.
#include <cstring>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "DialogTestSupport.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"
#include "RenameTokenDlg.h"
#include "UnlockPinDlg.h"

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
    // the test fails instead of waiting; by then it is usually long gone.
    wxWeakRef<wxDialog> weak(&shown);
    kit::After(5000, [weak] {
      if (weak && weak->IsModal()) weak->EndModal(wxID_ABORT);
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

// Puts text on the clipboard.
void Offer(const wxString& text) {
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
}

// Ctrl+V, then an x, into a focused field that holds `start` with the
// caret at its end; the text it then holds.
wxString PasteInto(wxDialog& shown, const char* name, const wxString& start, const wxString& offered) {
  auto& field = dlgtest::Field(shown, name);
  field.SetFocus();
  EXPECT_EQ(FocusedName(shown, name), name);
  field.ChangeValue(start);
  field.SetInsertionPointEnd();  // focusing may have selected the whole text
  Offer(offered);
  // The X server takes the new owner of the clipboard once the toolkit has
  // sent it; a key pressed before counts as older and is refused the text.
  kit::Pump(100);
  wxUIActionSimulator keys;
  keys.Char('v', wxMOD_CONTROL);
  keys.Char('x');
  EXPECT_TRUE(kit::PumpUntil([&] { return field.GetValue() != start; }, 3000)) << name;
  kit::Pump(100);  // the x after the paste
  return field.GetValue();
}

// Pasting into the rename and unblock dialogs' fields is the text field's
// own: the text as it is, and nothing of a text that would go past the
// field's input limit.
TEST_F(TypingTest, PasteIsTheFieldsOwnWithinItsLimit) {
  const wxString forty = "Label pasted from elsewhere, forty chars";
  ASSERT_EQ(forty.length(), 40u);
  RenameTokenDlg rename(Parent(), RenameTokenDlg::kWindowId, RenameTokenDlg::kWindowName, "Work Token");
  m_script.On(RenameTokenDlg::kWindowName, [&](wxDialog& shown) {
    EXPECT_EQ(PasteInto(shown, "ID_TXT_NEW_LABEL", "", "New label"), "New labelx");
    EXPECT_EQ(PasteInto(shown, "ID_TXT_NEW_LABEL", "", forty), "x");
    EXPECT_EQ(PasteInto(shown, "ID_TXT_NEW_LABEL", "New", forty.Left(29)), "New" + forty.Left(29));
    kit::Type(shown, "ID_TXT_NEW_LABEL", "New label");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(rename.ShowModal(), wxID_OK);
  EXPECT_EQ(rename.GetNewTokenLabel(), "New label");

  UnlockPinDlg unlock(Parent(), UnlockPinDlg::kWindowId, UnlockPinDlg::kWindowName, "Work Token");
  unlock.SetPinLenRange(4, 8, 16);
  m_script.On(UnlockPinDlg::kWindowName, [&](wxDialog& shown) {
    EXPECT_EQ(PasteInto(shown, "ID_TEXTCTRL3", "", "8765432"), "8765432x");
    EXPECT_EQ(PasteInto(shown, "ID_TEXTCTRL3", "87654321", "123456789"), "87654321x");
    EXPECT_EQ(PasteInto(shown, "ID_TXT_USER_PIN", "", "2468135"), "2468135x");
    EXPECT_EQ(PasteInto(shown, "ID_TXT_USER_PIN", "", "246813579"), "x");
    EXPECT_EQ(PasteInto(shown, "ID_TXT_USER_PIN_COPY", "", "24681357"), "24681357");
    kit::Type(shown, "ID_TXT_USER_PIN", "24681357");
    kit::Type(shown, "ID_TEXTCTRL3", "87654321");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(unlock.ShowModal(), wxID_OK);
  EXPECT_EQ(unlock.GetNewUserPin(), "24681357");
  EXPECT_EQ(unlock.GetCurrentSoPin(), "87654321");
}

}  // namespace
