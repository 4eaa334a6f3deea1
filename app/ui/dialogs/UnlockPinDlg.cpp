/*
 * Builds the unblock dialog on the TokenDlgBase frame: a header band, two masked fields for the
 * new User PIN, a note band and a masked field for the current SO PIN. SetPinLenRange must run
 * before showing, since it sets the minimum that ClickOk checks and the fields' input limits.
 * ClickOk checks all three entries with CheckUnlockPin; on refusal it focuses the field at fault,
 * and on acceptance it stores both PINs for the getters.
 */
#include "UnlockPinDlg.h"

#include <wx/intl.h>

namespace dlg = tolmar::tokendlg;

const long UnlockPinDlg::ID_PANEL1 = wxNewId();
const long UnlockPinDlg::ID_LBL_USER_PIN = wxNewId();
const long UnlockPinDlg::ID_TXT_USER_PIN = wxNewId();
const long UnlockPinDlg::ID_STATICBITMAP2 = wxNewId();
const long UnlockPinDlg::ID_STATICTEXT3 = wxNewId();
const long UnlockPinDlg::ID_TXT_USER_PIN_COPY = wxNewId();
const long UnlockPinDlg::ID_STATICBITMAP1 = wxNewId();
const long UnlockPinDlg::ID_STATICLINE1 = wxNewId();
const long UnlockPinDlg::ID_STATICTEXT2 = wxNewId();
const long UnlockPinDlg::ID_PANEL2 = wxNewId();
const long UnlockPinDlg::ID_STATICTEXT4 = wxNewId();
const long UnlockPinDlg::ID_TEXTCTRL3 = wxNewId();
const long UnlockPinDlg::ID_STATICBITMAP3 = wxNewId();
const long UnlockPinDlg::ID_LBL_STATUS = wxNewId();
const long UnlockPinDlg::ID_BTN_LEFT = wxNewId();
const long UnlockPinDlg::ID_BTN_RIGHT = wxNewId();

UnlockPinDlg::UnlockPinDlg(wxWindow* parent, int id, const wxString& name, wxString tokenLabel) {
  wxFlexGridSizer* outer = BeginFrame(parent, 536);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  auto* column = new wxFlexGridSizer(0, 1, 0, 0);
  column->AddGrowableCol(0);

  // The title band's text has no identifier of its own.
  const Band header = CreateBand(this, ID_PANEL1, "ID_PANEL1", wxID_ANY, "wxID_ANY", _("Unlock User PIN"), 0);
  m_pnlHeader = header.panel;
  m_lblHeader = header.text;
  column->Add(m_pnlHeader, 1, wxALL | wxEXPAND, 5);

  // Each row has three columns: a right-aligned caption, a masked field, and a 16 by 16 image that
  // starts with no bitmap.
  auto* userRows = new wxFlexGridSizer(0, 3, 0, 0);
  auto* userPinLabel = new wxStaticText(this, ID_LBL_USER_PIN, _("New User PIN:"), wxDefaultPosition, wxDefaultSize,
                                        wxALIGN_RIGHT, "ID_LBL_USER_PIN");
  userRows->Add(userPinLabel, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_txtUserPin = new wxTextCtrl(this, ID_TXT_USER_PIN, wxEmptyString, wxDefaultPosition, wxSize(174, -1),
                                wxTE_PASSWORD, wxDefaultValidator, "ID_TXT_USER_PIN");
  m_txtUserPin->SetFocus();
  userRows->Add(m_txtUserPin, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_imgUserPin = new wxStaticBitmap(this, ID_STATICBITMAP2, wxNullBitmap, wxDefaultPosition, wxSize(16, 16), 0,
                                    "ID_STATICBITMAP2");
  userRows->Add(m_imgUserPin, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_lblUserPinCopy = new wxStaticText(this, ID_STATICTEXT3, _("Verify New User PIN:"), wxDefaultPosition,
                                      wxDefaultSize, wxALIGN_RIGHT, "ID_STATICTEXT3");
  userRows->Add(m_lblUserPinCopy, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_txtUserPinCopy = new wxTextCtrl(this, ID_TXT_USER_PIN_COPY, wxEmptyString, wxDefaultPosition, wxSize(174, -1),
                                    wxTE_PASSWORD, wxDefaultValidator, "ID_TXT_USER_PIN_COPY");
  userRows->Add(m_txtUserPinCopy, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_imgUserPinCopy = new wxStaticBitmap(this, ID_STATICBITMAP1, wxNullBitmap, wxDefaultPosition, wxSize(16, 16), 0,
                                        "ID_STATICBITMAP1");
  userRows->Add(m_imgUserPinCopy, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  column->Add(userRows, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

  m_linSeparator = new wxStaticLine(this, ID_STATICLINE1, wxDefaultPosition, wxSize(10, -1), wxLI_HORIZONTAL,
                                    "ID_STATICLINE1");
  column->Add(m_linSeparator, 1, wxALL | wxEXPAND, 5);

  const Band note = CreateBand(this, ID_PANEL2, "ID_PANEL2", ID_STATICTEXT2, "ID_STATICTEXT2",
                               _("SO PIN is required to verify authorization."), wxALIGN_CENTRE);
  m_pnlSoNote = note.panel;
  m_lblSoNote = note.text;
  column->Add(m_pnlSoNote, 1, wxALL | wxEXPAND, 5);

  m_grdSoPin = new wxFlexGridSizer(0, 3, 0, 0);
  m_grdSoPin->AddGrowableCol(1);
  // The caption does not resize itself to its text, so the width copied from the User PIN caption
  // below holds.
  m_lblSoPin = new wxStaticText(this, ID_STATICTEXT4, _("Current SO PIN:"), wxDefaultPosition, wxDefaultSize,
                                wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "ID_STATICTEXT4");
  m_grdSoPin->Add(m_lblSoPin, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_txtSoPin = new wxTextCtrl(this, ID_TEXTCTRL3, wxEmptyString, wxDefaultPosition, wxSize(174, -1), wxTE_PASSWORD,
                              wxDefaultValidator, "ID_TEXTCTRL3");
  m_grdSoPin->Add(m_txtSoPin, 1, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
  m_imgSoPin = new wxStaticBitmap(this, ID_STATICBITMAP3, wxNullBitmap, wxDefaultPosition, wxSize(16, 16), 0,
                                  "ID_STATICBITMAP3");
  m_grdSoPin->Add(m_imgSoPin, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  column->Add(m_grdSoPin, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

  box->Add(column, 1, wxEXPAND, 0);
  outer->Add(box, 1, wxLEFT | wxRIGHT | wxEXPAND, 5);

  AddStatusRow(outer, {ID_LBL_STATUS, ID_BTN_LEFT, ID_BTN_RIGHT}, _("Unlock User PIN"), _("Save"));
  EndFrame(outer, id, name);
  UpdateStatusFontStyle();
  SwapButtonLabels();

  // The header text depends on the token label and is set once the frame exists; the band's sizer
  // is then laid out again for the new text.
  m_lblHeader->SetLabel(dlg::UnlockHeader(tokenLabel));
  header.sizer->Layout();
  // The SO PIN row's captions line up with those of the User PIN rows.
  m_lblSoPin->SetMinSize(m_lblUserPinCopy->GetSize());
  // Layout applies the new minimum width. The caption size read above is meaningful only because
  // EndFrame has already fitted the window.
  Layout();
}

// Any of the three fields may hold a PIN, so each one is emptied when the dialog is destroyed.
UnlockPinDlg::~UnlockPinDlg() {
  ClearSecretField(m_txtUserPin);
  ClearSecretField(m_txtUserPinCopy);
  ClearSecretField(m_txtSoPin);
}

// The minimum is only stored for ClickOk. The input limits come from CappedPinLength: the two User
// PIN fields share maxLength, and the SO PIN field uses soMaxLength.
void UnlockPinDlg::SetPinLenRange(int minLength, int maxLength, int soMaxLength) {
  m_intMinPinLen = minLength;
  m_intMaxPinLen = maxLength;
  m_txtSoPin->SetMaxLength(dlg::CappedPinLength(soMaxLength));
  m_txtUserPin->SetMaxLength(dlg::CappedPinLength(maxLength));
  m_txtUserPinCopy->SetMaxLength(dlg::CappedPinLength(maxLength));
}

// This two-argument SetStatus hides the base's one-argument version for calls made through
// UnlockPinDlg, so those calls must pass clear.
void UnlockPinDlg::SetStatus(const wxString& text, bool clear) {
  TokenDlgBase::SetStatus(text);
  if (!clear) return;
  ClearSecretField(m_txtUserPin);
  ClearSecretField(m_txtUserPinCopy);
  ClearSecretField(m_txtSoPin);
  m_txtUserPin->SetFocus();
}

// Unlike in the log-in dialog, nothing is emptied here: a dialog shown again keeps its fields
// unless SetStatus cleared them.
void UnlockPinDlg::OnInit(wxInitDialogEvent& /*event*/) {
  m_txtUserPin->SetFocus();
  m_btnRight->SetDefault();
}

void UnlockPinDlg::OnTextPaste(wxClipboardTextEvent& /*event*/) {}

void UnlockPinDlg::ClickOk() {
  // The values go into SecretString holders while the fields are left as typed, so after a refusal
  // only the field at fault needs correcting.
  SecretString soPin, userPin, verification;
  soPin.Take(m_txtSoPin->GetValue());
  userPin.Take(m_txtUserPin->GetValue());
  verification.Take(m_txtUserPinCopy->GetValue());

  // The minimum length is the one given to SetPinLenRange, or 0 if it was never called.
  const dlg::Verdict verdict = dlg::CheckUnlockPin(soPin.Get(), userPin.Get(), verification.Get(), m_intMinPinLen);
  if (!verdict.Accepted()) {
    // Current selects the SO PIN field and Verify the repeated User PIN field; any other value
    // falls back to the new User PIN field.
    wxTextCtrl* field = verdict.field == dlg::Field::Current  ? m_txtSoPin
                        : verdict.field == dlg::Field::Verify ? m_txtUserPinCopy
                                                               : m_txtUserPin;
    ShowRefusal(verdict, field);
    return;
  }
  // Reached only on acceptance, so the getters return the last accepted pair.
  m_strNewUserPin.Assign(userPin.Get());
  m_strCurrentSoPin.Assign(soPin.Get());
  EndWith(wxID_OK);
}
