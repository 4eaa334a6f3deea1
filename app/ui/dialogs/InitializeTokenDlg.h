// The initialisation dialog: names the slot, warns that everything on the
// card goes, offers the clear-card option and obtains the new User PIN and SO
// PIN, each as its policy record says: the configured default, typed twice,
// or drawn at random.
#pragma once

#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/statline.h>

#include "PinSettings.h"
#include "SecretString.h"
#include "TokenDlgBase.h"

class InitializeTokenDlg : public TokenDlgBase {
 public:
  static const long ID_LBL_HEADER;
  static const long ID_PNL_HEADER;
  static const long ID_LBE_SLOT_DESC;
  static const long ID_CHK_ENABLE_CC;
  static const long ID_LIN_INIT;
  static const long ID_LBL_DEFAULT_USER_PIN;
  static const long ID_TXT_DEFAULT_USER_PIN_CHAR;
  static const long ID_TXT_DEFAULT_USER_PIN;
  static const long ID_CHK_DEFAULT_USER_PIN;
  static const long ID_PNL_DEFAULT_USER_PIN;
  static const long ID_LBL_MANUAL_USER_PIN;
  static const long ID_TXT_MANUAL_USER_PIN;
  static const long ID_LBL_MANUAL_USER_PIN_COPY;
  static const long ID_TXT_MANUAL_USER_PIN_COPY;
  static const long ID_IMG_MANUAL_USER_PIN_CHECKER;
  static const long ID_PNL_MANUAL_USER_PIN;
  static const long ID_LBL_RANDOM_USER_PIN;
  static const long ID_TXT_RANDOM_USER_PIN;
  static const long ID_BTN_RANDOMIZE_USER_PIN;
  static const long ID_LBL_RANDOM_USER_PIN_NOTE;
  static const long ID_PNL_RANDOM_USER_PIN;
  static const long ID_NB_USER_PIN;
  static const long ID_LBL_DEFAULT_SO_PIN;
  static const long ID_TXT_DEFAULT_SO_PIN_CHAR;
  static const long ID_TXT_DEFAULT_SO_PIN;
  static const long ID_CHK_DEFAULT_SO_PIN;
  static const long ID_PNL_DEFAULT_SO_PIN;
  static const long ID_LBL_MANUAL_SO_PIN;
  static const long ID_TXT_MANUAL_SO_PIN;
  static const long ID_LBL_MANUAL_SO_PIN_COPY;
  static const long ID_TXT_MANUAL_SO_PIN_COPY;
  static const long ID_IMG_MANUAL_SO_PIN_CHECKER;
  static const long ID_PNL_MANUAL_SO_PIN;
  static const long ID_LBL_RANDOM_SO_PIN;
  static const long ID_TXT_RANDOM_SO_PIN;
  static const long ID_BTN_RANDOMIZE_SO_PIN;
  static const long ID_LBL_RANDOM_SO_NOTE;
  static const long ID_PNL_RANDOM_SO_PIN;
  static const long ID_NB_SO_PIN;
  static const long ID_LBL_STATUS;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;

  static constexpr int kWindowId = 0x2222;
  static constexpr const char* kWindowName = "TOLMAR_INITIALIZE_TOKEN_DLG";

  // `reserved` is kept and not used.
  InitializeTokenDlg(wxWindow* parent, int id, const wxString& name, const wxString& reserved,
                     STRUCT_PIN_SETTINGS userPinSettings, STRUCT_PIN_SETTINGS soPinSettings);
  ~InitializeTokenDlg() override;

  // Called once before the dialog is shown.
  void SetSlotDescription(wxString description);

  // Meaningful after 5100; before, the PINs are empty and the option is on.
  wxString GetUserPin() const { return m_strUserPin.Get(); }
  wxString GetSoPin() const { return m_strSoPin.Get(); }
  bool EnableCC() const { return m_bEnableCC; }

  void ClickOk() override;

 protected:
  void OnInit(wxInitDialogEvent& event) override;

 private:
  // The controls of one PIN's three pages; those of a removed page are gone.
  struct PinPages {
    wxNotebook* notebook = nullptr;
    wxPanel* pnlDefault = nullptr;
    wxFlexGridSizer* grdDefault = nullptr;
    wxTextCtrl* txtDefaultChar = nullptr;
    wxTextCtrl* txtDefault = nullptr;
    wxCheckBox* chkDefault = nullptr;
    wxPanel* pnlManual = nullptr;
    wxTextCtrl* txtManual = nullptr;
    wxTextCtrl* txtManualCopy = nullptr;
    wxStaticBitmap* imgManualChecker = nullptr;
    wxPanel* pnlRandom = nullptr;
    wxTextCtrl* txtRandom = nullptr;
    wxButton* btnRandomize = nullptr;
    wxStaticText* lblRandomNote = nullptr;
  };
  void CreatePinPages(PinPages& pages, bool so);
  void LoadSettings();
  void ShowPinSettings(PinPages& pages, int pinType);
  void UpdateRandomPinSettings(PinPages& pages);
  void ShowDefaultPin(PinPages& pages);
  void CheckManualPinInput(PinPages& pages);
  void CheckManualPinCopyInput(PinPages& pages);
  // Takes one PIN from the page of its type (a type without a page leaves
  // `pin` as it is); false when a typed PIN was refused, with the reason
  // shown.
  bool TakePin(PinPages& pages, const STRUCT_PIN_SETTINGS& settings, bool so, SecretString& pin);

  void OnChkEnableCCClick(wxCommandEvent& event);
  void OnChkShowDefaultUserPinClick(wxCommandEvent& event);
  void OnTxtManualUserPinText(wxCommandEvent& event);
  void OnTxtManualUserPinCopyText(wxCommandEvent& event);
  void OnBtnRandomizeUserPinClick(wxCommandEvent& event);
  void OnChkShowDefaultSoPinClick(wxCommandEvent& event);
  void OnTxtManualSoPinText(wxCommandEvent& event);
  void OnTxtManualSoPinCopyText(wxCommandEvent& event);
  void OnBtnRandomizeSoPinClick(wxCommandEvent& event);

  wxStaticText* m_lblHeader = nullptr;
  wxStaticText* m_lbeSlotDesc = nullptr;
  wxCheckBox* m_chkEnableCC = nullptr;
  wxStaticLine* m_linInit = nullptr;
  PinPages m_user;
  PinPages m_so;

  wxString m_strReserved;
  STRUCT_PIN_SETTINGS m_sUserPinSettings;
  STRUCT_PIN_SETTINGS m_sSoPinSettings;
  SecretString m_strUserPin;
  SecretString m_strSoPin;
  bool m_bEnableCC = true;
};
