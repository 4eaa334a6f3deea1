// The unblock dialog: its checks in order and SetStatus with the clear flag.
#include "DialogTestSupport.h"
#include "Snapshot.h"
#include "UnlockPinDlg.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::FocusedName;
using dlgtest::Status;
using dlgtest::Utf8;

// The fixture owns the dialog, so TearDown can destroy it before DialogTest::TearDown runs.
class UnlockPinDlgTest : public DialogTest {
 protected:
  // The PIN length range of 4, 8 and 16 is set before each showing; the messages below use the
  // minimum of 4.
  UnlockPinDlg& Make() {
    m_dialog = std::make_unique<UnlockPinDlg>(Parent(), UnlockPinDlg::kWindowId, UnlockPinDlg::kWindowName,
                                              "Work Token");
    m_dialog->SetPinLenRange(4, 8, 16);
    return *m_dialog;
  }
  void TearDown() override {
    m_dialog.reset();
    DialogTest::TearDown();
  }
  std::unique_ptr<UnlockPinDlg> m_dialog;
};

// Replaces all three fields. FromUTF8 makes each escape a single character, so "1234\xC2\x80" is
// five characters.
void Fill(wxDialog& d, const char* so, const char* pin, const char* verification) {
  kit::Type(d, "ID_TEXTCTRL3", wxString::FromUTF8(so));
  kit::Type(d, "ID_TXT_USER_PIN", wxString::FromUTF8(pin));
  kit::Type(d, "ID_TXT_USER_PIN_COPY", wxString::FromUTF8(verification));
}

// Checks the header and caption texts, then feeds entries that each fail at a later check. The SO
// PIN comes first, then an empty PIN, then length before content ("1 3" fails on length, not on
// the blank), then content, then an empty verification, then a case-sensitive comparison ("abcd"
// against "ABCD"). Focus goes to the field that failed.
TEST_F(UnlockPinDlgTest, ChecksInOrder) {
  UnlockPinDlg& d = Make();
  EXPECT_EQ(Utf8(kit::Find(kit::Find(d, "ID_PANEL1"), "wxID_ANY").GetLabel()), "Unlock User PIN for \"Work Token\"");
  EXPECT_EQ(kit::Text(d, "ID_STATICTEXT2"), "SO PIN is required to verify authorization.");
  // The SO PIN caption column is as wide as the User PIN captions'.
  EXPECT_EQ(kit::Find(d, "ID_STATICTEXT4").GetSize().GetWidth(), kit::Find(d, "ID_STATICTEXT3").GetSize().GetWidth());
  struct Case {
    const char *so, *pin, *verification, *message, *focus;
  };
  const Case cases[] = {
      {"", "", "", "Please input the current SO PIN.", "ID_TEXTCTRL3"},
      {"87654321", "", "", "Please input a new User PIN.", "ID_TXT_USER_PIN"},
      {"87654321", "123", "123", "User PIN must be at least 4 characters long.", "ID_TXT_USER_PIN"},
      {"87654321", "1 3", "", "User PIN must be at least 4 characters long.", "ID_TXT_USER_PIN"},
      {"87654321", "12 34", "12 34", "Please input a valid User PIN value.", "ID_TXT_USER_PIN"},
      {"87654321", "1234\xC2\x80", "1234\xC2\x80", "Please input a valid User PIN value.", "ID_TXT_USER_PIN"},
      {"87654321", "1234", "", "Please verify the new User PIN.", "ID_TXT_USER_PIN_COPY"},
      {"87654321", "abcd", "ABCD", "Failed to verify the new User PIN.", "ID_TXT_USER_PIN_COPY"},
  };
  m_script.On(UnlockPinDlg::kWindowName, [&](wxDialog& shown) {
    // Focus starts in the User PIN field, although the SO PIN field is checked first.
    EXPECT_EQ(FocusedName(shown, "ID_TXT_USER_PIN"), "ID_TXT_USER_PIN");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      Fill(shown, c.so, c.pin, c.verification);
      kit::Press(shown, "ID_BTN_RIGHT");
      EXPECT_TRUE(shown.IsModal());
      EXPECT_EQ(Status(shown), c.message);
      EXPECT_EQ(FocusedName(shown, c.focus), c.focus);
      // The fields keep what was typed.
      EXPECT_EQ(Utf8(kit::Text(shown, "ID_TXT_USER_PIN")), c.pin);
    }
    EXPECT_NE(kit::SavePng(shown, "unlock-user-pin"), "");
    // Exactly the minimum, 0x7F in the PIN, and an SO PIN of one blank pass.
    Fill(shown, " ", "abc\x7F", "abc\x7F");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetCurrentSoPin(), " ");
  EXPECT_EQ(d.GetNewUserPin(), "abc\x7F");
}

// The first showing leaves focus on the SO PIN field. SetStatus with the flag set must empty all
// three fields and return focus to the User PIN field. The getters still report the last accepted
// values until the next OK. SetStatus without the flag, called while shown, leaves typed text
// alone.
TEST_F(UnlockPinDlgTest, WrongSoPinShownAgainWithAllFieldsEmptied) {
  UnlockPinDlg& d = Make();
  EXPECT_EQ(d.GetNewUserPin(), "");
  EXPECT_EQ(d.GetCurrentSoPin(), "");
  m_script.On(UnlockPinDlg::kWindowName, [](wxDialog& shown) {
    Fill(shown, "11111111", "13572468", "13572468");
    kit::Find(shown, "ID_TEXTCTRL3").SetFocus();  // the next showing brings it back
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);

  d.SetStatus("Incorrect SO PIN. 2 attempts left.", true);
  m_script.On(UnlockPinDlg::kWindowName, [&](wxDialog& shown) {
    for (const char* field : {"ID_TXT_USER_PIN", "ID_TXT_USER_PIN_COPY", "ID_TEXTCTRL3"})
      EXPECT_EQ(kit::Text(shown, field), "") << field;
    EXPECT_EQ(Status(shown), "Incorrect SO PIN. 2 attempts left.");
    EXPECT_EQ(FocusedName(shown, "ID_TXT_USER_PIN"), "ID_TXT_USER_PIN");
    EXPECT_EQ(d.GetNewUserPin(), "13572468");
    EXPECT_EQ(d.GetCurrentSoPin(), "11111111");
    // Without the flag the fields keep their text.
    kit::Type(shown, "ID_TEXTCTRL3", "8765");
    d.SetStatus("Kept.", false);
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL3"), "8765");
    Fill(shown, "87654321", "24681357", "24681357");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetNewUserPin(), "24681357");
  EXPECT_EQ(d.GetCurrentSoPin(), "87654321");
}

}  // namespace
