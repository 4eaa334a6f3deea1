/*
 * Builds a confirmation dialog with a message label and two buttons, then adapts the buttons to
 * the yes/no or single-OK form. The right button always ends with wxID_OK; the left button, the
 * close box and Escape end with wxID_NO. EndWith ends the modal loop when one runs and otherwise
 * only hides the dialog, so the same dialog can be shown modally or modelessly.
 */
#include "MessageBoxDlg.h"

#include <wx/intl.h>
#include <wx/statbox.h>

#include "DialogKeys.h"

const long MessageBoxDlg::ID_LBL_CAPTION = wxNewId();
const long MessageBoxDlg::ID_BTN_LEFT = wxNewId();
const long MessageBoxDlg::ID_BTN_RIGHT = wxNewId();

MessageBoxDlg::MessageBoxDlg(wxWindow* parent, const wxString& /*title*/, const wxString& message, bool yesNo) {
  Create(parent, wxID_ANY, _("TOLMAR"), wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

  auto* grid = new wxFlexGridSizer(0, 1, 0, 0);
  grid->Add(400, 5, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, wxEmptyString);
  m_grdMessage = new wxFlexGridSizer(0, 1, 0, 0);
  m_grdMessage->AddGrowableCol(0);
  m_lblCaption = new wxStaticText(this, ID_LBL_CAPTION, _("Do you want to continue?"), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE);
  m_grdMessage->Add(m_lblCaption, 1, wxALL | wxEXPAND, 5);
  box->Add(m_grdMessage, 1, wxEXPAND, 0);
  grid->Add(box, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  m_btnLeft = new wxButton(this, ID_BTN_LEFT, _("Yes"));
  row->Add(m_btnLeft, 1, wxLEFT | wxALIGN_CENTER_VERTICAL, 7);
  m_btnRight = new wxButton(this, ID_BTN_RIGHT, _("No"));
  row->Add(m_btnRight, 1, wxLEFT | wxALIGN_CENTER_VERTICAL, 7);
  grid->Add(row, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 5);
  SetSizer(grid);
  grid->Fit(this);
  grid->SetSizeHints(this);
  Centre();

  // The left button says No once the labels are exchanged below.
  m_btnLeft->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(wxID_NO); });
  m_btnRight->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(wxID_OK); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndWith(wxID_NO); });
  CloseOnEscape(*this);
  Bind(wxEVT_INIT_DIALOG, [](wxInitDialogEvent& event) { event.Skip(); });

  m_lblCaption->SetLabel(message);
  // Wrapped to a fixed width before the refit below, so a long message grows the dialog downwards,
  // not sideways.
  m_lblCaption->Wrap(510);
  SetId(kWindowId);
  SetName("TOLMAR_MESSAGE_BOX_DLG");
  SetTitle("Quenta Manager");

  // After the exchange, a yes/no box reads No on the left and Yes on the right; the single form
  // puts OK on the right and hides the left button.
  if (!yesNo) m_btnLeft->SetLabel(_("OK"));
  const wxString left = m_btnLeft->GetLabel();
  m_btnLeft->SetLabel(m_btnRight->GetLabel());
  m_btnRight->SetLabel(left);
  if (!yesNo) m_btnLeft->Hide();

  m_grdMessage->Layout();
  grid->SetSizeHints(this);
  Fit();
  Centre();
}

MessageBoxDlg::~MessageBoxDlg() {
  // A dialog destroyed while still modal ends its loop with wxID_IGNORE, so its ShowModal caller
  // can tell it apart from an answer.
  if (IsModal()) EndModal(wxID_IGNORE);
}

void MessageBoxDlg::EndWith(int code) {
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void MessageBoxDlg::ClickOk() { EndWith(wxID_OK); }

void MessageBoxDlg::ClickCancel() { EndWith(wxID_NO); }
