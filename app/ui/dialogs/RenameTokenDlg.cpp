/*
 * Builds the rename dialog on the TokenDlgBase frame: a read-only field with the current label and
 * an editable one for the new label, both limited to kMaxLabelChars. The current label is stored
 * at construction and copied into its field by OnInit at each showing. ClickOk checks the new
 * label against the current one with CheckRenameLabel and records it for GetNewTokenLabel only
 * when accepted.
 */
#include "RenameTokenDlg.h"

#include <wx/intl.h>

namespace dlg = tolmar::tokendlg;

const long RenameTokenDlg::ID_LBL_CURRENT_LABEL = wxNewId();
const long RenameTokenDlg::ID_TXT_CURRENT_LABEL = wxNewId();
const long RenameTokenDlg::ID_LBL_NEW_LABEL = wxNewId();
const long RenameTokenDlg::ID_TXT_NEW_LABEL = wxNewId();
const long RenameTokenDlg::ID_LBL_STATUS = wxNewId();
const long RenameTokenDlg::ID_BTN_LEFT = wxNewId();
const long RenameTokenDlg::ID_BTN_RIGHT = wxNewId();

RenameTokenDlg::RenameTokenDlg(wxWindow* parent, int id, const wxString& name, wxString currentLabel)
    : m_strCurrentLabel(std::move(currentLabel)) {
  wxFlexGridSizer* outer = BeginFrame(parent, 476);
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, wxEmptyString);
  // There are two columns, captions and fields; only column 1 grows, so any extra width goes to
  // the text fields.
  auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
  grid->AddGrowableCol(1);

  grid->Add(new wxStaticText(this, ID_LBL_CURRENT_LABEL, _("Current Token Label:"), wxDefaultPosition,
                             wxDefaultSize, wxALIGN_RIGHT, "ID_LBL_CURRENT_LABEL"),
            1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_txtCurrentLabel = new wxTextCtrl(this, ID_TXT_CURRENT_LABEL, wxEmptyString, wxDefaultPosition, wxSize(334, -1),
                                     wxTE_READONLY, wxDefaultValidator, "ID_TXT_CURRENT_LABEL");
  m_txtCurrentLabel->SetMaxLength(kMaxLabelChars);
  m_txtCurrentLabel->SetBackgroundColour(wxColour(255, 255, 255));
  grid->Add(m_txtCurrentLabel, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);

  grid->Add(new wxStaticText(this, ID_LBL_NEW_LABEL, _("New Token Label:"), wxDefaultPosition, wxDefaultSize,
                             wxALIGN_RIGHT, "ID_LBL_NEW_LABEL"),
            1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_txtNewLabel = new wxTextCtrl(this, ID_TXT_NEW_LABEL, wxEmptyString, wxDefaultPosition, wxSize(334, -1), 0,
                                 wxDefaultValidator, "ID_TXT_NEW_LABEL");
  m_txtNewLabel->SetMaxLength(kMaxLabelChars);
  // OnInit sets this focus again each time the dialog is shown.
  m_txtNewLabel->SetFocus();
  grid->Add(m_txtNewLabel, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);

  box->Add(grid, 1, wxEXPAND, 0);
  outer->Add(box, 1, wxLEFT | wxRIGHT | wxEXPAND, 5);

  // The left button is created with "Save" and the right one with "Cancel", until SwapButtonLabels
  // exchanges the labels.
  AddStatusRow(outer, {ID_LBL_STATUS, ID_BTN_LEFT, ID_BTN_RIGHT}, _("Rename Token"), _("Save"));
  EndFrame(outer, id, name);
  UpdateStatusFontStyle();
  SwapButtonLabels();
}

void RenameTokenDlg::OnInit(wxInitDialogEvent& /*event*/) {
  // ChangeValue fills the field without sending a text-changed event.
  m_txtCurrentLabel->ChangeValue(m_strCurrentLabel);
  m_txtNewLabel->SetFocus();
  m_btnRight->SetDefault();
}

void RenameTokenDlg::OnTextPaste(wxClipboardTextEvent& /*event*/) {}

void RenameTokenDlg::ClickOk() {
  const wxString label = m_txtNewLabel->GetValue();
  const dlg::Verdict verdict = dlg::CheckRenameLabel(label, m_strCurrentLabel);
  if (!verdict.Accepted()) {
    ShowRefusal(verdict, m_txtNewLabel);
    return;
  }
  // Reached only after CheckRenameLabel accepts, so a refused label leaves the previous value in
  // place.
  m_strNewLabel = label;
  EndWith(wxID_OK);
}
