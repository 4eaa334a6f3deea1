// The modal "Certificate Details" dialog: a General page with the purposes,
// names, serial number, validity and fingerprint of one certificate and a
// Details page with the program's full text. Every value is gathered once,
// while the dialog is built; it touches no token and no setting, and ends
// with wxID_OK however it is closed.
#pragma once

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tolmar::certview {
class CertificateFile;
}

class CertificateViewerDlg : public wxDialog {
 public:
  static const long ID_TEXTCTRL1;
  static const long ID_LBL_SUBJECT_CN;
  static const long ID_LBL_SUBJECT_O;
  static const long ID_LBL_SUBJECT_OU;
  static const long ID_LBL_SUBJECT_SN;
  static const long ID_LBL_ISSUER_CN;
  static const long ID_LBL_ISSUER_O;
  static const long ID_LBL_ISSUER_OU;
  static const long ID_LBL_ISSUED_ON;
  static const long ID_LBL_EXPIRES_ON;
  static const long ID_LBL_FINGERPRINTS_TITLE;
  static const long ID_LBL_FINGERPRINTS;
  static const long ID_PNL_GENERAL;
  static const long ID_TXT_DETAILS;
  static const long ID_PNL_DETAILS;
  static const long ID_NB_CERTIFICATE_DETAILS;
  static const long ID_BUTTON1;

  // What the certificate manager passes.
  static constexpr wxWindowID kWindowId = 0x11;
  static constexpr const char* kWindowName = "TOLMAR_CERTIFICATE_DETAILS_DLG";

  // The certificate in a DER file, read once here; the path is not kept.
  CertificateViewerDlg(wxWindow* parent, wxWindowID id, const wxString& name, wxString path);
  // The certificate's DER bytes, as a token object holds them.
  CertificateViewerDlg(wxWindow* parent, wxWindowID id, const wxString& name,
                       const std::vector<unsigned char>& der);
  ~CertificateViewerDlg() override;

  wxNotebook* GetNotebook() const { return m_nbCertificateDetails; }
  wxButton* GetOkButton() const { return m_btnOk; }

 private:
  // The two failed-run messages: the toolkit's box, without parent.
  static void ShowMessage(const wxString& text);
  void BuildControls(wxWindow* parent);
  void Fill(const tolmar::certview::CertificateFile& file);
  wxStaticText* AddRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, long id,
                       const char* name, bool last);

  wxString ExtractPurpose(const tolmar::certview::CertificateFile& file);
  void ExtractSubject(const tolmar::certview::CertificateFile& file);
  wxString ExtractSerialNumber(const tolmar::certview::CertificateFile& file);
  void ExtractIssuer(const tolmar::certview::CertificateFile& file);
  wxString ExtractStartDate(const tolmar::certview::CertificateFile& file);
  wxString ExtractEndDate(const tolmar::certview::CertificateFile& file);
  void ExtractFingerPrint(const tolmar::certview::CertificateFile& file);
  wxString ExtractFormattedDetails(const tolmar::certview::CertificateFile& file);

  void OnInit(wxInitDialogEvent& event);
  void OnBtnOkClick(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxTextCtrl* m_txtPurpose = nullptr;
  wxStaticText* m_lblSubjectCn = nullptr;
  wxStaticText* m_lblSubjectO = nullptr;
  wxStaticText* m_lblSubjectOu = nullptr;
  wxStaticText* m_lblSubjectSn = nullptr;
  wxStaticText* m_lblIssuerCn = nullptr;
  wxStaticText* m_lblIssuerO = nullptr;
  wxStaticText* m_lblIssuerOu = nullptr;
  wxStaticText* m_lblIssuedOn = nullptr;
  wxStaticText* m_lblExpiresOn = nullptr;
  wxStaticText* m_lblFingerprintsTitle = nullptr;
  wxStaticText* m_lblFingerprints = nullptr;
  wxTextCtrl* m_txtDetails = nullptr;
  wxNotebook* m_nbCertificateDetails = nullptr;
  wxButton* m_btnOk = nullptr;
  wxStaticBoxSizer* m_boxPurpose = nullptr;
  wxFlexGridSizer* m_grdMain = nullptr;
};
