/*
 * Builds and runs the single-entry PIN or password dialog on the shared TokenDlgBase frame. The
 * constructor lays out a header band and one masked field, then sets the header text and the
 * field's input limit from the mode. OnInit empties the field at each showing, and ClickOk checks
 * the entry with CheckLogIn and keeps it only when accepted.
 */
#include "LogInDlg.h"

#include <wx/intl.h>

namespace dlg = tolmar::tokendlg;

const long LogInDlg::ID_LBL_HEADER = wxNewId();
const long LogInDlg::ID_PNL_LOGIN_HEADER = wxNewId();
const long LogInDlg::ID_TXT_PIN = wxNewId();
const long LogInDlg::ID_LBL_STATUS = wxNewId();
const long LogInDlg::ID_BTN_LEFT = wxNewId();
const long LogInDlg::ID_BTN_RIGHT = wxNewId();

// The mode is stored because ClickOk checks with it; UpdateHeader changes only the header text, so
// ClickOk keeps checking with the mode given here.
LogInDlg::LogInDlg(wxWindow* parent, int id, const wxString& name, int mode, wxString tokenLabel, int maxLength)
    : m_intMode(mode) {
  wxFlexGridSizer* outer = BeginFrame(parent, 540);

  m_boxInput = new wxStaticBoxSizer(wxHORIZONTAL, this, wxEmptyString);
  m_grdInput = new wxFlexGridSizer(2, 1, 0, 0);
  m_grdInput->AddGrowableCol(0);
  const Band band = CreateBand(this, ID_PNL_LOGIN_HEADER, "ID_PNL_LOGIN_HEADER", ID_LBL_HEADER, "ID_LBL_HEADER",
                               _("Login"), wxALIGN_CENTRE);
  m_pnlHeader = band.panel;
  m_lblHeader = band.text;
  m_szrHeader = band.sizer;
  m_grdInput->Add(m_pnlHeader, 1, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 5);
  m_txtPin = new wxTextCtrl(this, ID_TXT_PIN, wxEmptyString, wxDefaultPosition, wxSize(300, -1),
                            wxTE_PASSWORD | wxTE_CENTRE, wxDefaultValidator, "ID_TXT_PIN");
  m_grdInput->Add(m_txtPin, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
  m_boxInput->Add(m_grdInput, 1, wxEXPAND, 0);
  outer->Add(m_boxInput, 1, wxLEFT | wxRIGHT | wxEXPAND, 5);

  AddStatusRow(outer, {ID_LBL_STATUS, ID_BTN_LEFT, ID_BTN_RIGHT}, _("Login"), _("Login"));
  EndFrame(outer, id, name);

  // The mode's action goes on the left button, which then becomes the
  // right one.
  m_btnLeft->SetLabel(dlg::LogInActionLabel(mode));
  SwapButtonLabels();
  UpdateStatusFontStyle();
  // Needs m_lblHeader, m_szrHeader and m_pnlHeader, so it must come after the band is created.
  UpdateHeader(mode, tokenLabel);
  m_txtPin->ChangeValue(wxEmptyString);
  m_txtPin->SetMaxLength(dlg::LogInMaxLength(mode, maxLength));

  // Fitting again is needed because the header text set above can be wider than the text the frame
  // was first fitted to.
  Fit();
  GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);
}

LogInDlg::~LogInDlg() { ClearSecretField(m_txtPin); }

void LogInDlg::UpdateHeader(int mode, wxString tokenLabel) {
  m_lblHeader->SetLabel(dlg::LogInHeader(mode, tokenLabel));
  m_szrHeader->Fit(m_pnlHeader);
  m_szrHeader->SetSizeHints(m_pnlHeader);
  m_grdInput->Layout();
  m_boxInput->Layout();
}

// Emptying the field here means a dialog shown again after the token refused the PIN starts blank.
// The right button becomes the default, so Enter runs ClickOk.
void LogInDlg::OnInit(wxInitDialogEvent& /*event*/) {
  ClearSecretField(m_txtPin);
  m_txtPin->SetFocus();
  m_btnRight->SetDefault();
}

void LogInDlg::ClickOk() {
  wxString entry = m_txtPin->GetValue();
  const dlg::Verdict verdict = dlg::CheckLogIn(m_intMode, entry);
  if (!verdict.Accepted()) {
    ShowRefusal(verdict, m_txtPin);
    return;
  }
  m_strPin.Take(std::move(entry));
  EndWith(wxID_OK);
}
