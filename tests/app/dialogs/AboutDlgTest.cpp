// The About box: its size, title, labels and end code.
#include "AboutDlg.h"
#include "DialogTestSupport.h"
#include "Snapshot.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::Utf8;

class AboutDlgTest : public DialogTest {};

TEST_F(AboutDlgTest, PictureSizedBoxWithItsLabels) {
  AboutDlg d(Parent(), 123, "ignored");
  EXPECT_LT(d.GetId(), 0);  // always wxID_ANY, for which the toolkit hands out a negative id
  EXPECT_EQ(d.GetName(), "wxID_ANY");
  EXPECT_EQ(d.GetTitle(), "About Quenta Manager...");
  EXPECT_EQ(d.GetClientSize(), wxSize(547, 319));
  EXPECT_FALSE(d.GetWindowStyleFlag() & wxRESIZE_BORDER);
  EXPECT_FALSE(kit::IsShown(d, "ID_LBL_APP_NAME"));
  EXPECT_FALSE(kit::IsShown(d, "ID_LBL_APP_VER"));
  EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_COPYRIGHT_SYMBOL")), "\xC2\xA9");
  EXPECT_EQ(kit::Text(d, "ID_STATICTEXT5"), "Localization:");
  // The support address of the credits stands again in the bottom band.
  wxWindow* supportEmail = nullptr;
  for (wxWindow* child : d.GetChildren())
    if (child->GetName() == "wxID_ANY" && child->GetForegroundColour() == wxColour(0, 0, 255) &&
        child->GetLabel().Contains("@"))
      supportEmail = child;
  ASSERT_NE(supportEmail, nullptr);
  EXPECT_TRUE(supportEmail->GetFont().GetUnderlined());
  EXPECT_EQ(kit::Text(d, "ID_LBL_VEXA_SITE"), supportEmail->GetLabel());
  for (const char* name : {"ID_LBL_COPYRIGHT", "ID_LBL_COPYRIGHT_SYMBOL", "ID_LBL_COPYRIGHT_CO", "ID_LBL_VEXA_EMAIL",
                           "ID_LBL_COPYRIGHT_NOTE", "ID_LBL_VEXA_SITE"}) {
    wxWindow& label = kit::Find(d, name);
    EXPECT_EQ(label.GetForegroundColour(), wxColour(255, 255, 255)) << name;
    EXPECT_EQ(label.GetFont().GetPointSize(), 10) << name;
    // On the red strip of the picture's bottom 43 rows.
    EXPECT_GE(label.GetPosition().y, 319 - 43) << name;
  }
}

TEST_F(AboutDlgTest, CloseBoxEndsWith5100) {
  AboutDlg d(Parent(), wxID_ANY, "");
  m_script.On("wxID_ANY", [](wxDialog& shown) {
    // A click on a blue label does nothing.
    for (wxWindow* child : shown.GetChildren()) {
      wxMouseEvent click(wxEVT_LEFT_DOWN);
      click.SetEventObject(child);
      child->GetEventHandler()->ProcessEvent(click);
    }
    EXPECT_TRUE(shown.IsModal());
    EXPECT_NE(kit::SavePng(shown, "about-box"), "");
    kit::CloseBox(shown);
  });
  EXPECT_EQ(d.ShowModal(), wxID_OK);
}

}  // namespace
