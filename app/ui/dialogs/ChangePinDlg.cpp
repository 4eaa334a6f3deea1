/*
 * Builds a PIN change dialog with a header band, three masked rows (current, new and verification)
 * and a status row with two buttons. ClickOk checks the entries and keeps the accepted PINs. The
 * row captions and the header depend on the PIN type. When the current PIN is not asked for, its
 * row is hidden and the PIN given to the constructor is used in its place. The fields are wiped
 * when the dialog is built, when it opens and when it is destroyed, and the kept PINs live only in
 * secret strings.
 */
#include "ChangePinDlg.h"

#include <wx/intl.h>

#include "TolmarDebug.h"

namespace dlg = tolmar::tokendlg;

const long ChangePinDlg::ID_LBL_HEADER = wxNewId();
const long ChangePinDlg::ID_PNL_HEADER = wxNewId();
const long ChangePinDlg::ID_LBL_CURRENT_PIN = wxNewId();
const long ChangePinDlg::ID_TXT_CURRENT_PIN = wxNewId();
const long ChangePinDlg::ID_IMG_CURRENT_PIN_CHECKER = wxNewId();
const long ChangePinDlg::ID_LBL_NEW_PIN = wxNewId();
const long ChangePinDlg::ID_TXT_NEW_PIN = wxNewId();
const long ChangePinDlg::ID_IMG_NEW_PIN_CHECKER = wxNewId();
const long ChangePinDlg::ID_LBL_NEW_PIN_COPY = wxNewId();
const long ChangePinDlg::ID_TXT_NEW_PIN_COPY = wxNewId();
const long ChangePinDlg::ID_IMG_NEW_PIN_COPY_CHECKER = wxNewId();
const long ChangePinDlg::ID_LBL_STATUS = wxNewId();
const long ChangePinDlg::ID_BTN_LEFT = wxNewId();
const long ChangePinDlg::ID_BTN_RIGHT = wxNewId();

namespace {

// One row: right-aligned caption, masked field, an empty image cell.
wxFlexGridSizer* PinRow(wxWindow* parent, long captionId, const char* captionName, const wxString& caption,
                        wxStaticText*& label, long fieldId, const char* fieldName, wxTextCtrl*& field, long imageId,
                        const char* imageName, const wxSize& imageSize, wxStaticBitmap*& image) {
  // Three columns: the caption, a 174 pixel wide password field and an image cell created with no
  // bitmap. The three controls come back through the reference parameters.
  auto* row = new wxFlexGridSizer(0, 3, 0, 0);
  label = new wxStaticText(parent, captionId, caption, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT, captionName);
  row->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  field = new wxTextCtrl(parent, fieldId, wxEmptyString, wxDefaultPosition, wxSize(174, -1), wxTE_PASSWORD,
                         wxDefaultValidator, fieldName);
  row->Add(field, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  image = new wxStaticBitmap(parent, imageId, wxNullBitmap, wxDefaultPosition, imageSize, 0, imageName);
  row->Add(image, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  return row;
}

}  // namespace

ChangePinDlg::ChangePinDlg(wxWindow* parent, int id, const wxString& name, wxString tokenLabel, int pinType,
                           int minLength, int maxLength, int maxCurrentLength, bool askCurrentPin,
                           wxString knownCurrentPin)
    : m_intPinType(pinType),
      m_bAskCurrentPin(askCurrentPin),
      m_intMinPinLen(minLength),
      m_intMaxPinLen(maxLength),
      m_intMaxCurrentPinLen(maxCurrentLength) {
  // The moved string goes into secret storage; ClickOk reads it when askCurrentPin is false.
  m_strKnownCurrentPin.Take(std::move(knownCurrentPin));

  wxFlexGridSizer* outer = BeginFrame(parent, 536);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  auto* column = new wxFlexGridSizer(0, 1, 0, 0);
  column->AddGrowableCol(0);
  const Band band = CreateBand(this, ID_PNL_HEADER, "ID_PNL_HEADER", ID_LBL_HEADER, "ID_LBL_HEADER",
                               _("Change User PIN"), wxALIGN_CENTRE);
  m_lblHeader = band.text;
  column->Add(band.panel, 1, wxALL | wxEXPAND, 5);

  auto* rows = new wxFlexGridSizer(0, 1, 0, 0);
  m_grdCurrentPin = PinRow(this, ID_LBL_CURRENT_PIN, "ID_LBL_CURRENT_PIN", _("Current User PIN:"), m_lblCurrentPin,
                           ID_TXT_CURRENT_PIN, "ID_TXT_CURRENT_PIN", m_txtCurrentPin, ID_IMG_CURRENT_PIN_CHECKER,
                           "ID_IMG_CURRENT_PIN_CHECKER", wxSize(16, 16), m_imgCurrentPinChecker);
  rows->Add(m_grdCurrentPin, 1, wxALL | wxALIGN_RIGHT, 5);
  rows->Add(PinRow(this, ID_LBL_NEW_PIN, "ID_LBL_NEW_PIN", _("New User PIN:"), m_lblNewPin, ID_TXT_NEW_PIN,
                   "ID_TXT_NEW_PIN", m_txtNewPin, ID_IMG_NEW_PIN_CHECKER, "ID_IMG_NEW_PIN_CHECKER", wxSize(16, 16),
                   m_imgNewPinChecker),
            1, wxALL | wxALIGN_RIGHT, 5);
  rows->Add(PinRow(this, ID_LBL_NEW_PIN_COPY, "ID_LBL_NEW_PIN_COPY", _("Verify New User PIN:"), m_lblNewPinCopy,
                   ID_TXT_NEW_PIN_COPY, "ID_TXT_NEW_PIN_COPY", m_txtNewPinCopy, ID_IMG_NEW_PIN_COPY_CHECKER,
                   "ID_IMG_NEW_PIN_COPY_CHECKER", wxSize(16, 16), m_imgNewPinCopyChecker),
            1, wxALL | wxALIGN_RIGHT, 5);
  column->Add(rows, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 5);
  box->Add(column, 1, wxEXPAND, 0);
  outer->Add(box, 1, wxLEFT | wxRIGHT | wxEXPAND, 5);

  AddStatusRow(outer, {ID_LBL_STATUS, ID_BTN_LEFT, ID_BTN_RIGHT}, _("Change User PIN"), _("Save"));
  EndFrame(outer, id, name);
  SwapButtonLabels();

  // For pin type 1 the three captions are replaced; every other type keeps the captions set above.
  if (pinType == 1) {
    const dlg::ChangePinCaptions captions = dlg::GetChangePinCaptions(pinType);
    m_lblCurrentPin->SetLabel(captions.current);
    m_lblNewPin->SetLabel(captions.fresh);
    m_lblNewPinCopy->SetLabel(captions.verify);
  }
  // Hiding the whole row before Fit below lets the dialog size itself without it.
  if (!askCurrentPin) m_grdCurrentPin->ShowItems(false);
  m_lblHeader->SetLabel(dlg::ChangePinHeader(pinType, askCurrentPin, tokenLabel));

  ClearSecretField(m_txtCurrentPin);
  ClearSecretField(m_txtNewPin);
  ClearSecretField(m_txtNewPinCopy);
  // The current field takes its own limit, while the new and verification fields share one, so
  // both can hold the same PIN length.
  m_txtCurrentPin->SetMaxLength(dlg::CappedPinLength(m_intMaxCurrentPinLen));
  m_txtNewPin->SetMaxLength(dlg::CappedPinLength(m_intMaxPinLen));
  m_txtNewPinCopy->SetMaxLength(dlg::CappedPinLength(m_intMaxPinLen));
  UpdateStatusFontStyle();

  // The header panel is fitted first, so the dialog's Fit sees its final size; SetSizeHints then
  // makes that fitted size the dialog's minimum.
  band.sizer->Layout();
  band.sizer->Fit(band.panel);
  band.sizer->SetSizeHints(band.panel);
  Fit();
  GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);
}

ChangePinDlg::~ChangePinDlg() {
  dc.LOG("ChangePinDlg::~ChangePinDlg()", true);
  // The fields are wiped again even after a successful ClickOk, since the accepted PINs were
  // already copied to members.
  ClearSecretField(m_txtCurrentPin);
  ClearSecretField(m_txtNewPin);
  ClearSecretField(m_txtNewPinCopy);
}

// Runs when the dialog opens: it wipes any text left from an earlier showing and focuses the first
// visible field, which is the new PIN when the current row is hidden.
void ChangePinDlg::OnInit(wxInitDialogEvent& /*event*/) {
  ClearSecretField(m_txtCurrentPin);
  ClearSecretField(m_txtNewPin);
  ClearSecretField(m_txtNewPinCopy);
  (m_bAskCurrentPin ? m_txtCurrentPin : m_txtNewPin)->SetFocus();
  m_btnRight->SetDefault();
}

// All three message helpers pass the stored minimum length along with the code.
wxString ChangePinDlg::GetPinErrorMessage(int pinType, int code) const {
  return dlg::ChangePinMessage(pinType, code, m_intMinPinLen);
}

wxString ChangePinDlg::GetUserPinErrorMessage(int code) const {
  return dlg::ChangePinUserMessage(code, m_intMinPinLen);
}

wxString ChangePinDlg::GetSoPinErrorMessage(int code) const { return dlg::ChangePinSoMessage(code, m_intMinPinLen); }

void ChangePinDlg::ClickOk() {
  // These locals hold the entries only for this call; the members below are filled only after the
  // check accepts.
  SecretString current, fresh, verification;
  if (m_bAskCurrentPin)
    current.Take(m_txtCurrentPin->GetValue());
  else
    current.Assign(m_strKnownCurrentPin.Get());
  fresh.Take(m_txtNewPin->GetValue());
  verification.Take(m_txtNewPinCopy->GetValue());

  const dlg::Verdict verdict =
      dlg::CheckChangePin(m_intPinType, current.Get(), fresh.Get(), verification.Get(), m_intMinPinLen);
  if (!verdict.Accepted()) {
    wxTextCtrl* field = nullptr;
    // The verdict names the field to point at; Keep leaves field null, and ShowRefusal receives it
    // as is.
    switch (verdict.field) {
      case dlg::Field::Current:
        field = m_txtCurrentPin;
        break;
      case dlg::Field::New:
        field = m_txtNewPin;
        break;
      case dlg::Field::Verify:
        field = m_txtNewPinCopy;
        break;
      case dlg::Field::Keep:
        break;
    }
    ShowRefusal(verdict, field);
    return;
  }
  // Only the current and new PIN are kept; the verification entry is dropped with the locals.
  m_strCurrentPin.Assign(current.Get());
  m_strNewPin.Assign(fresh.Get());
  EndWith(wxID_OK);
}
