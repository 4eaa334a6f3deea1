// The rename dialog: each refusal's message and where the caret goes.
#include "DialogTestSupport.h"
#include "RenameTokenDlg.h"
#include "Snapshot.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::FocusedName;
using dlgtest::Selection;
using dlgtest::Status;

class RenameTokenDlgTest : public DialogTest {};

// Each refused entry keeps the dialog modal, gives its message, keeps focus in the field, sets the
// expected selection and leaves the typed text as it was.
TEST_F(RenameTokenDlgTest, RefusalsPlaceTheCaret) {
  RenameTokenDlg d(Parent(), RenameTokenDlg::kWindowId, RenameTokenDlg::kWindowName, "Work Token");
  EXPECT_EQ(kit::Text(d, "ID_TXT_CURRENT_LABEL"), "");  // filled when shown
  EXPECT_EQ(d.GetNewTokenLabel(), "");
  struct Case {
    const char* label;
    const char* message;
    long selFrom, selTo;
  };
  // The cases show the order of checks. The current label, "Work Token", selects all 10
  // characters. A leading blank beats a trailing one (" New "), and a trailing blank beats an
  // invalid character. Selections count characters, not bytes: "Ne\xC5\x81" is three characters,
  // so 0 to 3.
  const Case cases[] = {
      {"Work Token", "Please enter a new token label.", 0, 10},
      {"New ", "Token label should not end with a white-space.", 4, 4},
      {"New  ", "Token label should not end with white-spaces.", 5, 5},
      {" New", "Token label should not start with a white-space.", 0, 0},
      {"  New", "Token label should not start with white-spaces.", 0, 0},
      {" New ", "Token label should not start with white-spaces.", 0, 0},
      {"   ", "Token label should not start with white-spaces.", 0, 0},
      {"Ne\xC5\x81", "Please enter a valid token label.", 0, 3},
      {"Ne\x01w", "Please enter a valid token label.", 0, 4},
      {"Ne\xC5\x81 ", "Token label should not end with a white-space.", 4, 4},
  };
  // The current label is filled in only once the dialog is shown, as the check before showing
  // proves.
  m_script.On(RenameTokenDlg::kWindowName, [&](wxDialog& shown) {
    EXPECT_EQ(kit::Text(shown, "ID_TXT_CURRENT_LABEL"), "Work Token");
    EXPECT_EQ(FocusedName(shown, "ID_TXT_NEW_LABEL"), "ID_TXT_NEW_LABEL");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      // FromUTF8 turns the byte escapes into single characters, which is what the selection ranges
      // assume.
      kit::Type(shown, "ID_TXT_NEW_LABEL", wxString::FromUTF8(c.label));
      kit::Press(shown, "ID_BTN_RIGHT");
      EXPECT_TRUE(shown.IsModal());
      EXPECT_EQ(Status(shown), c.message);
      EXPECT_EQ(FocusedName(shown, "ID_TXT_NEW_LABEL"), "ID_TXT_NEW_LABEL");
      EXPECT_EQ(Selection(shown, "ID_TXT_NEW_LABEL"), std::make_pair(c.selFrom, c.selTo));
      EXPECT_EQ(kit::Text(shown, "ID_TXT_NEW_LABEL"), wxString::FromUTF8(c.label));
    }
    // Taken after the last refusal, so the picture shows a status message.
    EXPECT_NE(kit::SavePng(shown, "rename-token"), "");
    // Empty: the caret stays where it was.
    kit::Type(shown, "ID_TXT_NEW_LABEL", "");
    kit::Press(shown, "ID_BTN_RIGHT");
    EXPECT_EQ(Status(shown), "Please enter a valid token label.");
    // Letter case alone makes a new label; 0x80 to 0xFF and inner blanks pass.
    kit::Type(shown, "ID_TXT_NEW_LABEL", wxString::FromUTF8("work Caf\xC3\xA9 \xC2\xAE"));
    kit::Press(shown, "ID_BTN_RIGHT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  EXPECT_EQ(d.GetNewTokenLabel(), wxString::FromUTF8("work Caf\xC3\xA9 \xC2\xAE"));
}

}  // namespace
