// Shared by the dialog tests: a parent window, and what a test reads of a
// shown dialog (where the focus is, what is selected, the status line).
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "DialogScript.h"
#include "GuiApp.h"

namespace dlgtest {

// A plain frame as the dialogs' parent, standing in for the main window.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    m_frame = new wxFrame(nullptr, wxID_ANY, "dialog tests");
    m_frame->Show();
  }
  void TearDown() override {
    EXPECT_TRUE(m_script.Unexpected().empty());
    m_frame->Destroy();
    kit::Pump(20);
  }
  wxFrame* Parent() { return m_frame; }

  kit::DialogScript m_script;

 private:
  wxFrame* m_frame = nullptr;
};

inline std::string Utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The status line's text.
inline std::string Status(wxDialog& d) { return Utf8(kit::Text(d, "ID_LBL_STATUS")); }

// The name of the control that has the keyboard focus once the toolkit has
// delivered it (a shown dialog gets the focus a moment after it appears).
// Without a window manager nothing activates a dialog shown a second time:
// it is raised as a window manager would.
inline std::string FocusedName(wxDialog& d, const wxString& expected) {
  const auto arrived = [&] {
    wxWindow* focus = wxWindow::FindFocus();
    return focus != nullptr && focus->GetName() == expected;
  };
  if (!kit::PumpUntil(arrived, 500) && wxWindow::FindFocus() == nullptr) {
    d.Raise();
    kit::PumpUntil(arrived, 2500);
  }
  wxWindow* focus = wxWindow::FindFocus();
  if (focus == nullptr) return "(none)";
  return focus == &d || d.IsDescendant(focus) ? Utf8(focus->GetName()) : "(another window)";
}

// Selection of a field as (from, to); an insertion point p is (p, p).
inline std::pair<long, long> Selection(wxDialog& d, const wxString& name) {
  auto& field = dynamic_cast<wxTextCtrl&>(kit::Find(d, name));
  long from = 0, to = 0;
  field.GetSelection(&from, &to);
  return {from, to};
}

inline wxTextCtrl& Field(wxDialog& d, const wxString& name) {
  return dynamic_cast<wxTextCtrl&>(kit::Find(d, name));
}

}  // namespace dlgtest
