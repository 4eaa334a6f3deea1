/*
 * Shows one certificate's details in a modal dialog with two notebook pages. The General page
 * holds the purposes and labelled rows for the subject, issuer, validity and fingerprints; the
 * Details page holds the formatted text. Either constructor builds the controls, sets the ID, name
 * and title, and then calls Fill with a CertificateFile made from a file path or from DER bytes.
 * Fill passes that file to the certview extractors, writes each result into its control and refits
 * the dialog. The OK button and the close box both end the modal loop with wxID_OK.
 */
#include "CertificateViewerDlg.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>

#include "CertificateDetails.h"
#include "DialogKeys.h"

using tolmar::certview::CertificateFile;

// Each control's ID is assigned by wxNewId during static initialisation.
const long CertificateViewerDlg::ID_TEXTCTRL1 = wxNewId();
const long CertificateViewerDlg::ID_LBL_SUBJECT_CN = wxNewId();
const long CertificateViewerDlg::ID_LBL_SUBJECT_O = wxNewId();
const long CertificateViewerDlg::ID_LBL_SUBJECT_OU = wxNewId();
const long CertificateViewerDlg::ID_LBL_SUBJECT_SN = wxNewId();
const long CertificateViewerDlg::ID_LBL_ISSUER_CN = wxNewId();
const long CertificateViewerDlg::ID_LBL_ISSUER_O = wxNewId();
const long CertificateViewerDlg::ID_LBL_ISSUER_OU = wxNewId();
const long CertificateViewerDlg::ID_LBL_ISSUED_ON = wxNewId();
const long CertificateViewerDlg::ID_LBL_EXPIRES_ON = wxNewId();
const long CertificateViewerDlg::ID_LBL_FINGERPRINTS_TITLE = wxNewId();
const long CertificateViewerDlg::ID_LBL_FINGERPRINTS = wxNewId();
const long CertificateViewerDlg::ID_PNL_GENERAL = wxNewId();
const long CertificateViewerDlg::ID_TXT_DETAILS = wxNewId();
const long CertificateViewerDlg::ID_PNL_DETAILS = wxNewId();
const long CertificateViewerDlg::ID_NB_CERTIFICATE_DETAILS = wxNewId();
const long CertificateViewerDlg::ID_BUTTON1 = wxNewId();

namespace {

// A plain text label, used for the captions and the colon cells, which are never updated.
wxStaticText* Caption(wxWindow* parent, const wxString& text) {
  return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "wxID_ANY");
}

}  // namespace

// fn_str converts the path to the file system's encoding before it becomes the std::string given
// to FromPath.
CertificateViewerDlg::CertificateViewerDlg(wxWindow* parent, wxWindowID id, const wxString& name, wxString path) {
  BuildControls(parent);
  SetId(id);
  SetName(name);
  SetTitle(wxString::Format("%s - %s", "Quenta Manager", _("Certificate Details")));
  Fill(CertificateFile::FromPath(std::string(path.fn_str())));
}

// FromDer reads the bytes; the manager's View passes the value it read from the token.
CertificateViewerDlg::CertificateViewerDlg(wxWindow* parent, wxWindowID id, const wxString& name,
                                           const std::vector<unsigned char>& der) {
  BuildControls(parent);
  SetId(id);
  SetName(name);
  SetTitle(wxString::Format("%s - %s", "Quenta Manager", _("Certificate Details")));
  Fill(CertificateFile::FromDer(der));
}

// Ends the modal loop, with the same code OK uses, if the dialog is destroyed while still shown.
CertificateViewerDlg::~CertificateViewerDlg() {
  if (IsModal()) EndModal(wxID_OK);
}

// Adds one row of three cells (caption, colon and value) to a three-column grid and returns the
// value label for Fill; the last row of a group gets no bottom border. Example: Issued To holds
// four rows, so its grid is made with four rows and only Serial Number passes last as true.
wxStaticText* CertificateViewerDlg::AddRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, long id,
                                           const char* name, bool last) {
  const int bottom = last ? 0 : wxBOTTOM;
  grid->Add(Caption(parent, caption), 1, wxLEFT | wxRIGHT | bottom | wxALIGN_CENTER_VERTICAL, 5);
  grid->Add(Caption(parent, ":"), 1, bottom | wxALIGN_CENTER, 5);
  // Each value starts as its caption and is overwritten when filled.
  auto* value = new wxStaticText(parent, id, caption, wxDefaultPosition, wxDefaultSize, 0, name);
  grid->Add(value, 1, wxLEFT | wxRIGHT | bottom | wxALIGN_CENTER_VERTICAL, 5);
  return value;
}

// Create must come first, because every child below is made with this dialog or one of its pages
// as parent.
void CertificateViewerDlg::BuildControls(wxWindow* parent) {
  Create(parent, wxID_ANY, _("TOLMAR - Certificate Details"), wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "wxID_ANY");

  m_grdMain = new wxFlexGridSizer(0, 1, 0, 0);
  m_grdMain->AddGrowableCol(0);
  // The 400 by 5 spacer gives the column a minimum width of 400 pixels.
  m_grdMain->Add(400, 5, 1, wxEXPAND, 0);
  m_nbCertificateDetails = new wxNotebook(this, ID_NB_CERTIFICATE_DETAILS, wxDefaultPosition, wxDefaultSize, 0,
                                          "ID_NB_CERTIFICATE_DETAILS");

  // General page.
  auto* general = new wxPanel(m_nbCertificateDetails, ID_PNL_GENERAL, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, "ID_PNL_GENERAL");
  auto* generalGrid = new wxFlexGridSizer(0, 1, 0, 0);
  generalGrid->AddGrowableCol(0);
  generalGrid->Add(400, 5, 1, wxEXPAND, 0);
  // The shared border flags for every group box on the General page.
  const int groupFlags = wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND;

  m_boxPurpose = new wxStaticBoxSizer(wxHORIZONTAL, general, _("Purpose(s)"));
  m_txtPurpose = new wxTextCtrl(general, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP, wxDefaultValidator, "ID_TEXTCTRL1");
  m_boxPurpose->Add(m_txtPurpose, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 3);
  generalGrid->Add(m_boxPurpose, 1, groupFlags, 5);

  // Each group is a static box around a three-column grid with the given row count, appended to
  // the General page.
  const auto addGroup = [&](const wxString& title, int rows) {
    auto* box = new wxStaticBoxSizer(wxHORIZONTAL, general, title);
    auto* grid = new wxFlexGridSizer(rows, 3, 0, 0);
    box->Add(grid, 1, wxALIGN_CENTER_VERTICAL, 0);
    generalGrid->Add(box, 1, groupFlags, 5);
    return grid;
  };
  wxFlexGridSizer* issuedTo = addGroup(_("Issued To"), 4);
  m_lblSubjectCn = AddRow(general, issuedTo, _("Common Name (CN)"), ID_LBL_SUBJECT_CN, "ID_LBL_SUBJECT_CN", false);
  m_lblSubjectO = AddRow(general, issuedTo, _("Organization (O)"), ID_LBL_SUBJECT_O, "ID_LBL_SUBJECT_O", false);
  m_lblSubjectOu = AddRow(general, issuedTo, _("Organization Unit (OU)"), ID_LBL_SUBJECT_OU, "ID_LBL_SUBJECT_OU", false);
  m_lblSubjectSn = AddRow(general, issuedTo, _("Serial Number"), ID_LBL_SUBJECT_SN, "ID_LBL_SUBJECT_SN", true);
  wxFlexGridSizer* issuedBy = addGroup(_("Issued By"), 3);
  m_lblIssuerCn = AddRow(general, issuedBy, _("Common Name (CN)"), ID_LBL_ISSUER_CN, "ID_LBL_ISSUER_CN", false);
  m_lblIssuerO = AddRow(general, issuedBy, _("Organization (O)"), ID_LBL_ISSUER_O, "ID_LBL_ISSUER_O", false);
  m_lblIssuerOu = AddRow(general, issuedBy, _("Organization Unit (OU)"), ID_LBL_ISSUER_OU, "ID_LBL_ISSUER_OU", true);
  wxFlexGridSizer* validity = addGroup(_("Validity"), 2);
  m_lblIssuedOn = AddRow(general, validity, _("Issued On"), ID_LBL_ISSUED_ON, "ID_LBL_ISSUED_ON", false);
  m_lblExpiresOn = AddRow(general, validity, _("Expires On"), ID_LBL_EXPIRES_ON, "ID_LBL_EXPIRES_ON", true);

  // The fingerprint row's caption is a value label of its own.
  wxFlexGridSizer* fingerprint = addGroup(_("Fingerprint(s)"), 1);
  m_lblFingerprintsTitle = new wxStaticText(general, ID_LBL_FINGERPRINTS_TITLE, _("Fingerprint(s)"),
                                            wxDefaultPosition, wxDefaultSize, 0, "ID_LBL_FINGERPRINTS_TITLE");
  fingerprint->Add(m_lblFingerprintsTitle, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  fingerprint->Add(Caption(general, ":"), 1, wxALIGN_CENTER, 5);
  m_lblFingerprints = new wxStaticText(general, ID_LBL_FINGERPRINTS, _("Fingerprint(s)"), wxDefaultPosition,
                                       wxDefaultSize, 0, "ID_LBL_FINGERPRINTS");
  fingerprint->Add(m_lblFingerprints, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  general->SetSizer(generalGrid);
  // Fit and SetSizeHints give each page a minimum size taken from its contents, so the notebook is
  // big enough for both pages.
  generalGrid->Fit(general);
  generalGrid->SetSizeHints(general);

  // Details page.
  auto* details = new wxPanel(m_nbCertificateDetails, ID_PNL_DETAILS, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, "ID_PNL_DETAILS");
  auto* detailsGrid = new wxFlexGridSizer(1, 1, 0, 0);
  detailsGrid->AddGrowableCol(0);
  detailsGrid->AddGrowableRow(0);
  auto* detailsBox = new wxStaticBoxSizer(wxHORIZONTAL, details, _("Details"));
  m_txtDetails = new wxTextCtrl(details, ID_TXT_DETAILS, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL, wxDefaultValidator, "ID_TXT_DETAILS");
  detailsBox->Add(m_txtDetails, 1, wxALL | wxEXPAND, 3);
  detailsGrid->Add(detailsBox, 1, wxALL | wxEXPAND, 5);
  details->SetSizer(detailsGrid);
  detailsGrid->Fit(details);
  detailsGrid->SetSizeHints(details);

  // General is the page shown first.
  m_nbCertificateDetails->AddPage(general, _("General"), true);
  m_nbCertificateDetails->AddPage(details, _("Details"), false);
  m_grdMain->Add(m_nbCertificateDetails, 1, wxALL | wxEXPAND, 5);

  auto* buttonGrid = new wxFlexGridSizer(0, 1, 0, 0);
  buttonGrid->AddGrowableCol(0);
  m_btnOk = new wxButton(this, ID_BUTTON1, _("OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                         "ID_BUTTON1");
  buttonGrid->Add(m_btnOk, 1, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 0);
  m_grdMain->Add(buttonGrid, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);
  SetSizer(m_grdMain);
  // The dialog is fitted to its contents once here, and again in Fill after the values are known.
  m_grdMain->Fit(this);
  m_grdMain->SetSizeHints(this);
  Centre();

  // The OK button calls Close, so OK and the close box both go through OnClose.
  Bind(wxEVT_BUTTON, &CertificateViewerDlg::OnBtnOkClick, this, ID_BUTTON1);
  Bind(wxEVT_INIT_DIALOG, &CertificateViewerDlg::OnInit, this);
  Bind(wxEVT_CLOSE_WINDOW, &CertificateViewerDlg::OnClose, this);
  CloseOnEscape(*this);
}

// Each field is set from its extractor: the subject, issuer and fingerprint wrappers set their
// labels themselves, and the other extractors return text that is set here.
void CertificateViewerDlg::Fill(const CertificateFile& file) {
  m_txtPurpose->SetValue(ExtractPurpose(file));
  ExtractSubject(file);
  m_lblSubjectSn->SetLabelText(ExtractSerialNumber(file));
  ExtractIssuer(file);
  m_lblIssuedOn->SetLabelText(ExtractStartDate(file));
  m_lblExpiresOn->SetLabelText(ExtractEndDate(file));
  ExtractFingerPrint(file);
  m_txtDetails->SetValue(ExtractFormattedDetails(file));

  // Grow to show the longest value; the purposes get a few lines.
  if (!m_txtPurpose->IsEmpty()) m_txtPurpose->SetMinSize(wxSize(-1, 4 * m_txtPurpose->GetCharHeight()));
  m_boxPurpose->Layout();
  m_grdMain->Fit(this);
}

// The box has no parent window and is centred.
void CertificateViewerDlg::ShowMessage(const wxString& text) {
  wxMessageBox(text, wxMessageBoxCaptionStr, wxOK | wxCENTRE, nullptr);
}

// The certview extractor reports trouble through failed; a message is then shown, but the purposes
// text is still returned and shown.
wxString CertificateViewerDlg::ExtractPurpose(const CertificateFile& file) {
  bool failed = false;
  const wxString purposes = tolmar::certview::ExtractPurpose(file, failed);
  if (failed) ShowMessage("wxExecute failed again!");
  return purposes;
}

// The subject's common name, organization unit and organization go to the Issued To labels.
void CertificateViewerDlg::ExtractSubject(const CertificateFile& file) {
  const tolmar::certview::NameFields names = tolmar::certview::ExtractSubject(file);
  m_lblSubjectCn->SetLabelText(names.commonName);
  m_lblSubjectOu->SetLabelText(names.organizationUnit);
  m_lblSubjectO->SetLabelText(names.organization);
}

wxString CertificateViewerDlg::ExtractSerialNumber(const CertificateFile& file) {
  bool failed = false;
  const wxString serial = tolmar::certview::ExtractSerialNumber(file, failed);
  if (failed) ShowMessage("serial failed again");
  return serial;
}

// The same three fields of the issuer go to the Issued By labels.
void CertificateViewerDlg::ExtractIssuer(const CertificateFile& file) {
  const tolmar::certview::NameFields names = tolmar::certview::ExtractIssuer(file);
  m_lblIssuerCn->SetLabelText(names.commonName);
  m_lblIssuerOu->SetLabelText(names.organizationUnit);
  m_lblIssuerO->SetLabelText(names.organization);
}

wxString CertificateViewerDlg::ExtractStartDate(const CertificateFile& file) {
  return tolmar::certview::ExtractStartDate(file);
}

wxString CertificateViewerDlg::ExtractEndDate(const CertificateFile& file) {
  return tolmar::certview::ExtractEndDate(file);
}

// The extractor fills one text for the caption column and one for the value column, so the row's
// caption comes from the certificate rather than being fixed.
void CertificateViewerDlg::ExtractFingerPrint(const CertificateFile& file) {
  wxString titles;
  wxString values;
  tolmar::certview::ExtractFingerPrint(file, titles, values);
  m_lblFingerprintsTitle->SetLabelText(titles);
  m_lblFingerprints->SetLabelText(values);
}

wxString CertificateViewerDlg::ExtractFormattedDetails(const CertificateFile& file) {
  return tolmar::certview::ExtractFormattedDetails(file);
}

// SetDefault makes Enter press OK, and Skip lets the default handling of the event run as well.
void CertificateViewerDlg::OnInit(wxInitDialogEvent& event) {
  m_btnOk->SetDefault();
  event.Skip();
}

void CertificateViewerDlg::OnBtnOkClick(wxCommandEvent& /*event*/) { Close(); }

// The event is neither skipped nor followed by Destroy, so the window is not destroyed here; its
// owner keeps it, as the manager's View does on its stack.
void CertificateViewerDlg::OnClose(wxCloseEvent& /*event*/) {
  if (IsModal()) EndModal(wxID_OK);
}
