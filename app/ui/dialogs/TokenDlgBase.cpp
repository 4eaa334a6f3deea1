/*
 * Supplies the frame shared by the token dialogs. A subclass constructor calls BeginFrame, adds
 * its own rows, then calls AddStatusRow and EndFrame, in that order, because EndFrame binds the
 * buttons that AddStatusRow creates. The right button then runs the subclass's ClickOk. The left
 * button, the close box and ClickCancel all end through EndWith with wxID_NO, which either leaves
 * the modal loop or hides the window, so the same object can be shown again.
 */
#include "TokenDlgBase.h"

#include <wx/intl.h>

#include "DialogKeys.h"
#include "TolmarFunction.h"

using tolmar::tokendlg::Caret;
using tolmar::tokendlg::Verdict;

TokenDlgBase::~TokenDlgBase() {
  // A dialog destroyed while inside its own modal loop first ends that loop, with wxID_IGNORE.
  if (IsModal()) EndModal(wxID_IGNORE);
}

wxFlexGridSizer* TokenDlgBase::BeginFrame(wxWindow* parent, int minWidth) {
  // The caption is replaced by the product title once the window stands.
  Create(parent, wxID_ANY, _("TOLMAR"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
         "wxID_ANY");
  auto* outer = new wxFlexGridSizer(0, 1, 0, 0);
  outer->AddGrowableCol(0);
  // This is a spacer of minWidth by 5 pixels, so the single column, and with it the window, is
  // never narrower than minWidth.
  outer->Add(minWidth, 5, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 0);
  return outer;
}

TokenDlgBase::Band TokenDlgBase::CreateBand(wxWindow* parent, long panelId, const wxString& panelName, long textId,
                                            const wxString& textName, const wxString& text, long textStyle) {
  Band band{};
  band.panel = new wxPanel(parent, panelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, panelName);
  band.panel->SetBackgroundColour(wxColour(192, 192, 192));
  band.sizer = new wxBoxSizer(wxVERTICAL);
  band.text = new wxStaticText(band.panel, textId, text, wxDefaultPosition, wxDefaultSize, textStyle, textName);
  band.sizer->Add(band.text, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  band.panel->SetSizer(band.sizer);
  // Fit and the size hints make the panel exactly as large as its one text plus the 5-pixel
  // border.
  band.sizer->Fit(band.panel);
  band.sizer->SetSizeHints(band.panel);
  return band;
}

void TokenDlgBase::AddStatusRow(wxSizer* outer, const FrameIds& ids, const wxString& placeholder,
                                const wxString& actionLabel) {
  auto* row = new wxFlexGridSizer(0, 3, 0, 0);
  // Column 0 holds the status text and is the only growable column, so the buttons keep their
  // natural width and the text takes the rest.
  row->AddGrowableCol(0);
  row->AddGrowableRow(0);
  m_lblStatus = new wxStaticText(this, ids.lblStatus, placeholder, wxDefaultPosition, wxDefaultSize, 0,
                                 "ID_LBL_STATUS");
  m_lblStatus->SetForegroundColour(wxColour(255, 0, 0));
  row->Add(m_lblStatus, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_btnLeft = new wxButton(this, ids.btnLeft, actionLabel, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                           "ID_BTN_LEFT");
  row->Add(m_btnLeft, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_btnRight = new wxButton(this, ids.btnRight, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "ID_BTN_RIGHT");
  row->Add(m_btnRight, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  outer->Add(row, 1, wxALL | wxEXPAND, 5);
}

void TokenDlgBase::EndFrame(wxSizer* outer, int id, const wxString& name) {
  SetSizer(outer);
  outer->Fit(this);
  outer->SetSizeHints(this);
  Centre(wxBOTH);

  // The handlers are bound by the buttons' own ids, so AddStatusRow must already have created both
  // buttons.
  Bind(wxEVT_BUTTON, &TokenDlgBase::OnBtnLeftClick, this, m_btnLeft->GetId());
  Bind(wxEVT_BUTTON, &TokenDlgBase::OnBtnRightClick, this, m_btnRight->GetId());
  // OnInit is pure virtual; binding it through the member pointer still calls the subclass's
  // override.
  Bind(wxEVT_INIT_DIALOG, &TokenDlgBase::OnInit, this);
  Bind(wxEVT_CLOSE_WINDOW, &TokenDlgBase::OnClose, this);
  CloseOnEscape(*this);

  // Create ran with wxID_ANY, so the caller's id and name are applied only at this point.
  SetId(id);
  SetName(name);
  SetTitle("Quenta Manager");
}

void TokenDlgBase::SwapButtonLabels() { TolmarFunction::SwapButtonLabels(m_btnLeft, m_btnRight); }

void TokenDlgBase::UpdateStatusFontStyle() {
  TolmarFunction::UpdateStatusFontStyle(m_lblStatus);
  m_lblStatus->SetLabel(wxEmptyString);
}

void TokenDlgBase::SetStatus(const wxString& text) {
  m_lblStatus->SetLabel(text);
  // A text of two lines, or wider than the free room, makes the window grow
  // rather than being cut off; the window never becomes smaller than built.
  Layout();
  if (GetSizer() != nullptr) {
    const wxSize need = GetSizer()->GetMinSize();
    const wxSize have = GetClientSize();
    // For example, a status that needs 560 pixels in a 540-pixel client area makes need.x exceed
    // have.x, so the window is refitted; a text that fits changes nothing.
    if (need.x > have.x || need.y > have.y) Fit();
  }
}

void TokenDlgBase::ClickCancel() { EndWith(wxID_NO); }

void TokenDlgBase::FocusField(wxTextCtrl* field, Caret caret) {
  // Focusing an entry selects all its text on GTK, so the caret is placed
  // (or put back) afterwards.
  long from = 0, to = 0;
  // The selection is read before SetFocus can change it, because the Keep case restores it.
  field->GetSelection(&from, &to);
  field->SetFocus();
  switch (caret) {
    case Caret::SelectAll:
      // The range (-1, -1) selects all of the text.
      field->SetSelection(-1, -1);
      break;
    case Caret::End:
      field->SetInsertionPointEnd();
      break;
    case Caret::Start:
      field->SetInsertionPoint(0);
      break;
    case Caret::Keep:
      field->SetSelection(from, to);
      break;
  }
}

void TokenDlgBase::ShowRefusal(const Verdict& verdict, wxTextCtrl* field) {
  SetStatus(verdict.message);
  if (field != nullptr) FocusField(field, verdict.caret);
}

void TokenDlgBase::EndWith(int code) {
  if (IsModal()) {
    EndModal(code);
  } else {
    // When the dialog is not modal, it is only hidden and the code is kept as its return code, so
    // the owner can still read it.
    SetReturnCode(code);
    Hide();
  }
}

void TokenDlgBase::ClearSecretField(wxTextCtrl* field) {
  // The toolkit's entry buffer overwrites the text it drops.
  if (field != nullptr) field->ChangeValue(wxEmptyString);
}

void TokenDlgBase::OnBtnLeftClick(wxCommandEvent& /*event*/) { EndWith(wxID_NO); }

void TokenDlgBase::OnBtnRightClick(wxCommandEvent& /*event*/) { ClickOk(); }

void TokenDlgBase::OnClose(wxCloseEvent& /*event*/) {
  // Neither vetoed nor destroyed: the owner destroys the object.
  EndWith(wxID_NO);
}
