// The PIN change dialog: its checks in order, the field each refusal goes
// back to, the SO captions, and the default-PIN invitation.
#include <fstream>
#include <sstream>

#include "ChangePinDlg.h"
#include "DialogTestSupport.h"
#include "Snapshot.h"
#include "TolmarDebug.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::FocusedName;
using dlgtest::Selection;
using dlgtest::Status;
using dlgtest::Utf8;

// Marks a Refusal whose selection is not checked; -2 can never be a text position.
constexpr long kNoCheck = -2;

// One rejected press of the right button. It holds the three texts typed, the status line
// expected, the control that must then hold the focus and, unless kNoCheck, that control's
// selection.
struct Refusal {
  const char* current;
  const char* pin;
  const char* verification;
  const char* message;
  const char* focus;
  long selFrom, selTo;  // kNoCheck: the selection is not looked at
};

class ChangePinDlgTest : public DialogTest {
 protected:
  // Runs the refusals one after another in one showing, then cancels.
  void ExpectRefusals(ChangePinDlg& d, std::vector<Refusal> cases, const char* png = nullptr) {
    // The cases are captured by value, so they still exist when the script runs the handler during
    // ShowModal, after this frame's locals would matter.
    m_script.On(ChangePinDlg::kWindowName, [cases, png](wxDialog& shown) {
      for (const Refusal& c : cases) {
        SCOPED_TRACE(c.message);
        // The current-PIN field is typed into only while shown, because the default-PIN mode hides
        // it.
        if (kit::IsShown(shown, "ID_TXT_CURRENT_PIN")) kit::Type(shown, "ID_TXT_CURRENT_PIN", c.current);
        kit::Type(shown, "ID_TXT_NEW_PIN", wxString::FromUTF8(c.pin));
        kit::Type(shown, "ID_TXT_NEW_PIN_COPY", wxString::FromUTF8(c.verification));
        // Each refusal must leave the dialog modal, so every later case types into the same
        // showing.
        kit::Press(shown, "ID_BTN_RIGHT");
        EXPECT_TRUE(shown.IsModal());
        EXPECT_EQ(Status(shown), c.message);
        EXPECT_EQ(FocusedName(shown, c.focus), c.focus);
        if (c.selFrom != kNoCheck) {
          EXPECT_EQ(Selection(shown, c.focus), std::make_pair(c.selFrom, c.selTo));
        }
      }
      if (png) {
        EXPECT_NE(kit::SavePng(shown, png), "");
      }
      // Cancel ends the showing with wxID_NO, and neither getter keeps any PIN typed in the
      // refused attempts.
      kit::Press(shown, "ID_BTN_LEFT");
    });
    EXPECT_EQ(d.ShowModal(), wxID_NO);
    EXPECT_EQ(d.GetCurrentPin(), "");
    EXPECT_EQ(d.GetNewPin(), "");
  }
};

TEST_F(ChangePinDlgTest, UserPinChecksInOrder) {
  // PIN type 0 gives the User captions, 4 is the minimum length the messages quote, and true asks
  // for the current PIN; no default PIN is passed.
  ChangePinDlg d(Parent(), ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Work Token", 0, 4, 8, 16, true, "");
  EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_HEADER")), "Change User PIN for \"Work Token\"");
  EXPECT_EQ(kit::Text(d, "ID_LBL_CURRENT_PIN"), "Current User PIN:");
  EXPECT_EQ(kit::Text(d, "ID_LBL_NEW_PIN"), "New User PIN:");
  EXPECT_EQ(kit::Text(d, "ID_LBL_NEW_PIN_COPY"), "Verify New User PIN:");
  // The rows follow the dialog's checks in order. First the current PIN must be present. Then the
  // new PIN must differ from it, be at least the minimum length and contain only valid characters.
  // Finally the verification must be present and equal. "5 6" fails on length before validity, so
  // length is checked first. A short PIN leaves the caret at its end (3, 3), while a same, invalid
  // or mismatched value is wholly selected. "abcd" against "ABCD" shows the comparison is
  // case-sensitive.
  ExpectRefusals(
      d,
      {
          {"", "", "", "Please input the current User PIN.", "ID_TXT_CURRENT_PIN", kNoCheck, kNoCheck},
          {"1234", "1234", "1234", "Please input a new User PIN.", "ID_TXT_NEW_PIN", 0, 4},
          {"1234", "", "", "Please input a new User PIN.", "ID_TXT_NEW_PIN", kNoCheck, kNoCheck},
          {"1234", "567", "567", "User PIN must be at least 4 characters long.", "ID_TXT_NEW_PIN", 3, 3},
          {"1234", "5 6", "", "User PIN must be at least 4 characters long.", "ID_TXT_NEW_PIN", 3, 3},
          {"1234", "56 78", "56 78", "Please input a valid User PIN value.", "ID_TXT_NEW_PIN", 0, 5},
          {"1234", "5678\xC3\xA9", "", "Please input a valid User PIN value.", "ID_TXT_NEW_PIN", 0, 5},
          {"1234", "5678", "", "Please verify the new User PIN.", "ID_TXT_NEW_PIN_COPY", kNoCheck, kNoCheck},
          {"1234", "5678", "56789", "Failed to verify the new User PIN.", "ID_TXT_NEW_PIN_COPY", 0, 5},
          {"1234", "abcd", "ABCD", "Failed to verify the new User PIN.", "ID_TXT_NEW_PIN_COPY", 0, 4},
      },
      "change-user-pin");
}

TEST_F(ChangePinDlgTest, SoPinHasItsOwnCaptionsAndTexts) {
  // PIN type 1 switches every caption and message to SO wording, and the minimum of 6 is the
  // number quoted in the length message.
  ChangePinDlg d(Parent(), ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Work Token", 1, 6, 8, 8, true, "");
  EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_HEADER")), "Change SO PIN for \"Work Token\"");
  EXPECT_EQ(kit::Text(d, "ID_LBL_CURRENT_PIN"), "Current SO PIN:");
  EXPECT_EQ(kit::Text(d, "ID_LBL_NEW_PIN"), "New SO PIN:");
  EXPECT_EQ(kit::Text(d, "ID_LBL_NEW_PIN_COPY"), "Verify New SO PIN:");
  ExpectRefusals(d,
                 {
                     {"", "", "", "Please input the current SO PIN.", "ID_TXT_CURRENT_PIN", kNoCheck, kNoCheck},
                     {"87654321", "87654321", "", "Please input a new SO PIN.", "ID_TXT_NEW_PIN", 0, 8},
                     {"87654321", "12345", "", "SO PIN must be at least 6 characters long.", "ID_TXT_NEW_PIN", 5, 5},
                     {"87654321", "123 456", "", "Please input a valid SO PIN value.", "ID_TXT_NEW_PIN", 0, 7},
                     {"87654321", "123456", "", "Please verify the new SO PIN.", "ID_TXT_NEW_PIN_COPY", kNoCheck,
                      kNoCheck},
                     {"87654321", "123456", "123457", "Failed to verify the new SO PIN.", "ID_TXT_NEW_PIN_COPY", 0, 6},
                 },
                 "change-so-pin");
}

TEST_F(ChangePinDlgTest, AcceptedPinsAndTheDialogShownAgain) {
  ChangePinDlg d(Parent(), ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Work Token", 0, 4, 8, 16, true, "");
  m_script.On(ChangePinDlg::kWindowName, [](wxDialog& shown) {
    EXPECT_EQ(FocusedName(shown, "ID_TXT_CURRENT_PIN"), "ID_TXT_CURRENT_PIN");
    // The current PIN is tested for nothing but being there.
    kit::Type(shown, "ID_TXT_CURRENT_PIN", " ");
    kit::Type(shown, "ID_TXT_NEW_PIN", "5678\x7F");
    kit::Type(shown, "ID_TXT_NEW_PIN_COPY", "5678\x7F");
    // Focus is moved off the current field before OK, so the later check that a new showing puts
    // it back on ID_TXT_CURRENT_PIN proves something.
    kit::Find(shown, "ID_TXT_NEW_PIN_COPY").SetFocus();  // the next showing brings it back
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetCurrentPin(), " ");
  EXPECT_EQ(d.GetNewPin(), "5678\x7F");

  // A status set between showings is still on the line in the next showing, while all three fields
  // start empty.
  d.SetStatus("Incorrect User PIN. 2 attempts left.\nToken has been automatically logged out.");
  m_script.On(ChangePinDlg::kWindowName, [&](wxDialog& shown) {
    for (const char* field : {"ID_TXT_CURRENT_PIN", "ID_TXT_NEW_PIN", "ID_TXT_NEW_PIN_COPY"})
      EXPECT_EQ(kit::Text(shown, field), "") << field;
    EXPECT_EQ(Status(shown), "Incorrect User PIN. 2 attempts left.\nToken has been automatically logged out.");
    EXPECT_EQ(FocusedName(shown, "ID_TXT_CURRENT_PIN"), "ID_TXT_CURRENT_PIN");
    // The PIN accepted in the first showing stays readable while the dialog is shown again.
    EXPECT_EQ(d.GetNewPin(), "5678\x7F");
    kit::Press(shown, "ID_BTN_LEFT");
  });
  EXPECT_EQ(d.ShowModal(), wxID_NO);
  // Cancelling the second showing does not clear the current PIN accepted by the first one; only a
  // dialog that never accepted reads back empty.
  EXPECT_EQ(d.GetCurrentPin(), " ");
}

TEST_F(ChangePinDlgTest, DefaultPinInvitationUsesTheKnownPin) {
  // With false and a known default, the dialog hides the current-PIN row and uses the given
  // default as the current PIN.
  ChangePinDlg d(Parent(), ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Work Token", 0, 4, 8, 16, false,
                 "29470381");
  EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_HEADER")),
            "This application detected your token with a default User PIN.\n"
            "To make your token more secure, please change your User PIN now.");
  m_script.On(ChangePinDlg::kWindowName, [](wxDialog& shown) {
    EXPECT_FALSE(kit::IsShown(shown, "ID_TXT_CURRENT_PIN"));
    EXPECT_FALSE(kit::IsShown(shown, "ID_LBL_CURRENT_PIN"));
    EXPECT_EQ(FocusedName(shown, "ID_TXT_NEW_PIN"), "ID_TXT_NEW_PIN");
    EXPECT_NE(kit::SavePng(shown, "change-default-user-pin"), "");
    // Retyping the default counts as no new PIN, and all 8 characters are selected.
    kit::Type(shown, "ID_TXT_NEW_PIN", "29470381");
    kit::Type(shown, "ID_TXT_NEW_PIN_COPY", "29470381");
    kit::Press(shown, "ID_BTN_RIGHT");
    EXPECT_EQ(Status(shown), "Please input a new User PIN.");
    EXPECT_EQ(Selection(shown, "ID_TXT_NEW_PIN"), std::make_pair(0L, 8L));
    kit::Type(shown, "ID_TXT_NEW_PIN", "13572468");
    kit::Type(shown, "ID_TXT_NEW_PIN_COPY", "13572468");
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  // The current PIN returned is the default passed in, though it was never typed.
  EXPECT_EQ(d.GetCurrentPin(), "29470381");
  EXPECT_EQ(d.GetNewPin(), "13572468");
  // The hidden row takes no room.
  ChangePinDlg asked(Parent(), wxID_ANY, "asked", "Work Token", 0, 4, 8, 16, true, "");
  // The default-mode dialog is shorter than one showing the current-PIN row, so the hidden row is
  // dropped from the layout and not just blanked.
  EXPECT_LT(d.GetSize().GetHeight(), asked.GetSize().GetHeight());
}

TEST_F(ChangePinDlgTest, DestructionIsLogged) {
  const std::string log = dc.GetPath();
  auto size = [&log] {
    std::ifstream in(log, std::ios::binary | std::ios::ate);
    // A missing log counts as size 0, so everything written later is read.
    return in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff(0);
  };
  // Only bytes appended after this point are searched, so entries left by earlier tests cannot
  // satisfy the check.
  const std::streamoff before = size();
  { ChangePinDlg d(Parent(), ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "T", 0, 4, 8, 16, true, ""); }
  std::ifstream in(log, std::ios::binary);
  ASSERT_TRUE(in);
  in.seekg(before);
  std::stringstream added;
  added << in.rdbuf();
  EXPECT_NE(added.str().find("ChangePinDlg::~ChangePinDlg()"), std::string::npos) << added.str();
}

}  // namespace
