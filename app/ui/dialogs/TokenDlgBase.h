// The frame the token and PIN dialogs share: two-step creation with the
// "TOLMAR" caption replaced by the product title, the grey header band, the
// red status line, the action button on the right with Cancel on its left,
// and the end codes: 5100 accepted, 5104 cancelled or closed (also from
// outside), 5117 destroyed while still modal.
//
// A caller builds the dialog on its stack with the fixed window id and name,
// shows it, reads its getters after 5100 and, when the token refuses what was
// typed, writes the reason with SetStatus and shows the same object again.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "TokenDlgRules.h"

class TokenDlgBase : public wxDialog {
 public:
  ~TokenDlgBase() override;

  // The status line shows the text; the input fields keep their contents.
  void SetStatus(const wxString& text);
  // The right button's action: check the input, then accept it (5100) or
  // say in the status line what is wrong.
  virtual void ClickOk() = 0;
  // Ends the modal loop with 5104, like the left button and the close box.
  void ClickCancel();

 protected:
  // The control identifiers of the bottom row, which every dialog declares
  // as its own class statics.
  struct FrameIds {
    long lblStatus;
    long btnLeft;
    long btnRight;
  };

  // A grey band with one text in it, centred by the band's sizer.
  struct Band {
    wxPanel* panel;
    wxStaticText* text;
    wxBoxSizer* sizer;
  };

  TokenDlgBase() = default;

  // Creates the window with the "TOLMAR" caption and returns the outer
  // one-column sizer, holding the spacer that sets the minimum width.
  wxFlexGridSizer* BeginFrame(wxWindow* parent, int minWidth);
  Band CreateBand(wxWindow* parent, long panelId, const wxString& panelName, long textId,
                  const wxString& textName, const wxString& text, long textStyle);
  // The status line, then the buttons: the left one created with the action,
  // the right one with "Cancel", until the labels are exchanged.
  void AddStatusRow(wxSizer* outer, const FrameIds& ids, const wxString& placeholder,
                    const wxString& actionLabel);
  // Sets the sizer, fits and centres the window and binds the frame's
  // handlers; then takes the caller's id and name and the product title.
  void EndFrame(wxSizer* outer, int id, const wxString& name);
  void SwapButtonLabels();
  // The status line's 10-point font; the line becomes empty.
  void UpdateStatusFontStyle();

  // Puts the focus into a field and places its caret.
  static void FocusField(wxTextCtrl* field, tolmar::tokendlg::Caret caret);
  // Refuses the input: the message in the status line, the field at fault
  // focused.
  void ShowRefusal(const tolmar::tokendlg::Verdict& verdict, wxTextCtrl* field);
  void EndWith(int code);
  // Empties a field that may hold a PIN.
  static void ClearSecretField(wxTextCtrl* field);

  // Runs each time the dialog is shown.
  virtual void OnInit(wxInitDialogEvent& event) = 0;
  void OnBtnLeftClick(wxCommandEvent& event);
  void OnBtnRightClick(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxButton* m_btnLeft = nullptr;
  wxStaticText* m_lblStatus = nullptr;
  wxButton* m_btnRight = nullptr;
};
