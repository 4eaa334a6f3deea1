// The modal preferences dialog over the settings model: a navigation column
// of three groups, a header band and a notebook of the group's pages. Seven
// pages are built (Application Settings, Token Settings, User PIN, SO PIN,
// CSP, PKCS#11, KSP); this edition hides the navigation, so only the
// Application Settings page is seen. Save writes that page's keys; Cancel
// and the close box write nothing.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "PkcsLogging.h"
#include "SettingsPages.h"

// The settings model; this header uses it only through the pointer m_pSettings, so a declaration
// is enough.
class TolmarSettings;
// Defined in the PIN pages' source file; BuildPinPage takes it by const reference, which needs
// only this declaration.
struct PinPageSpec;
// Defined in the logging pages' source file and taken by const reference by BuildLoggingPage.
struct LoggingPageSpec;

// The SETTINGS_ID macro turns each ID_ constant below into a pair of the identifier and its own
// spelled name, and that name becomes the control's window name, so renaming a constant also
// renames the window built with it.
class SettingsDlg : public wxDialog {
 public:
  // Frame.
  static const long ID_BTN_GENERAL;
  static const long ID_BTN_INITIALIZATION;
  static const long ID_BTN_LOGGING_PREF;
  static const long ID_LBL_HEADER;
  static const long ID_PNL_HEADER;
  // Application Settings.
  static const long ID_LBL_APP_SETTINGS_DESC;
  static const long ID_PNL_APP_SETTINGS_DESC;
  static const long ID_CHK_LAUNCH_AT_STARTUP;
  static const long ID_CHK_MINIMIZE_TO_TRAY;
  static const long ID_CHK_ASK_ON_EXIT;
  static const long ID_CHK_ASK_TO_CHANGE_PIN;
  static const long ID_CHK_AUTO_LOGOUT;
  static const long ID_SPN_LOGOUT_MINS;
  static const long ID_LBL_LOGOUT_MINS;
  static const long ID_CHK_INSTALL_CERTIFICATE;
  static const long ID_CHK_REMOVE_CERTIFICATE;
  static const long ID_CHK_ENABLE_PIN_CACHE;
  static const long ID_PNL_APP_SETTINGS;
  // Token Settings.
  static const long ID_TOKEN_SETTINGS_LBL;
  static const long ID_PNL_TOKEN_SETTINGS_DESC;
  static const long ID_TXT_TOKEN_LABEL;
  static const long ID_CHK_TOKEN_LABEL_WITH_SN;
  static const long ID_CHK_DEFAULT_TOKEN_LABEL;
  static const long ID_SPN_MAX_KEY_PAIRS;
  // The red italic "Invalid token label." text at the foot of the Token Settings page.
  static const long ID_STATICTEXT1;
  static const long ID_PNL_TOKEN_SETTINGS;
  // User PIN.
  static const long ID_LBL_USER_PIN_SETTINGS_DESC;
  static const long ID_PNL_USER_PIN_DESC;
  static const long ID_LBL_USER_PIN_TYPE;
  static const long ID_CBX_USER_PIN_TYPE;
  static const long ID_LIN_USER_PIN_TYPE_VALUE;
  static const long ID_LBL_USER_PIN_TYPE_DESC;
  static const long ID_PNL_USER_PIN_TYPE_DESC;
  static const long ID_TXT_DEF_USER_PIN_CHAR;
  static const long ID_TXT_DEF_USER_PIN;
  static const long ID_LBL_USER_PIN_STR;
  static const long ID_CHK_SHOW_DEFAULT_USER_PIN_CHAR;
  static const long ID_CHK_USE_VEXA_DEFAULT_USER_PIN;
  static const long ID_SPN_USER_PIN_ERROR_LIMIT;
  static const long ID_SPN_USER_PIN_MIN_LEN;
  static const long ID_SPN_USER_PIN_MAX_LEN;
  static const long ID_CHK_RANDOM_USER_PIN_LETTERS;
  static const long ID_CHK_RANDOM_USER_PIN_UPPERCASE;
  static const long ID_CHK_RANDOM_USER_PIN_LOWERCASE;
  static const long ID_CHK_RANDOM_USER_PIN_NUMBERS;
  static const long ID_CHK_RANDOM_USER_PIN_SYMBOLS;
  // The User PIN page's red note asking for a valid User PIN value.
  static const long ID_STATICTEXT6;
  static const long ID_PNL_USER_PIN;
  // SO PIN.
  static const long ID_PNL_SO_PIN_DESC;
  static const long ID_CBX_SO_PIN_TYPE;
  static const long ID_LBL_SO_PIN_TYPE_DESC;
  // The SO PIN page's type-description band; its text is ID_LBL_SO_PIN_TYPE_DESC.
  static const long ID_PANEL11;
  // The SO PIN masked value field; ID_TEXTCTRL1 below is its plain twin, and the SO page creates
  // the masked one first.
  static const long ID_TEXTCTRL10;
  static const long ID_TEXTCTRL1;
  // The SO page's "Strength:" caption; ID_STATICTEXT33 is the rating next to it.
  static const long ID_STATICTEXT32;
  static const long ID_STATICTEXT33;
  static const long ID_CHK_SHOW_DEFAULT_SO_PIN_CHAR;
  static const long ID_CHK_USE_VEXA_DEFAULT_SO_PIN;
  static const long ID_SPN_SO_PIN_ERROR_LIMIT;
  static const long ID_SPN_SO_PIN_MIN_LEN;
  static const long ID_SPN_SO_PIN_MAX_LEN;
  static const long ID_CHK_RANDOM_SO_PIN_LETTERS;
  static const long ID_CHK_RANDOM_SO_PIN_UPPERCASE;
  static const long ID_CHK_RANDOM_SO_PIN_LOWERCASE;
  static const long ID_CHK_RANDOM_SO_PIN_NUMBERS;
  static const long ID_CHK_RANDOM_SO_PIN_SYMBOLS;
  // The SO PIN page's red note asking for a valid SO PIN value.
  static const long ID_STATICTEXT7;
  static const long ID_PNL_SO_PIN;
  // CSP.
  static const long ID_PNL_CSP_LOG_DESC;
  static const long ID_LBL_ENABLE_CSP_LOG;
  // Each logging page follows one pattern: a 32-bit check box with its location field and Browse
  // button, the same three for 64-bit, then a "NOTE:" label and the admin note. On the CSP page
  // ID_CHECKBOX8 and ID_TEXTCTRL2 are the 32-bit pair, ID_CHECKBOX25 and ID_TEXTCTRL4 the 64-bit
  // pair, and ID_STATICTEXT2 and ID_STATICTEXT11 the note label and text.
  static const long ID_CHECKBOX8;
  static const long ID_TEXTCTRL2;
  static const long ID_BTN_BROWSE_CSP86_LOG_LOC;
  static const long ID_CHECKBOX25;
  static const long ID_TEXTCTRL4;
  static const long ID_BTN_BROWSE_CSP64_LOG_LOC;
  static const long ID_STATICTEXT2;
  static const long ID_STATICTEXT11;
  static const long ID_PNL_CSP;
  // PKCS#11.
  static const long ID_PNL_PKCS_LOG_DESC;
  // The PKCS#11 page's switch caption; ID_CHECKBOX11 and ID_TEXTCTRL7 are its 32-bit switch and
  // field, ID_CHECKBOX12 and ID_TEXTCTRL8 the 64-bit ones, and ID_STATICTEXT26 and ID_STATICTEXT27
  // the note label and text.
  static const long ID_STATICTEXT25;
  static const long ID_CHECKBOX11;
  static const long ID_TEXTCTRL7;
  static const long ID_BTN_BROWSE_PKCS86_LOG_LOC;
  static const long ID_CHECKBOX12;
  static const long ID_TEXTCTRL8;
  static const long ID_BTN_BROWSE_PKCS64_LOG_LOC;
  static const long ID_STATICTEXT26;
  static const long ID_STATICTEXT27;
  static const long ID_PNL_PKCS;
  // KSP.
  static const long ID_PNL_KSP_LOG_DESC;
  // The KSP page's switch caption; ID_CHECKBOX9 and ID_TEXTCTRL5 are the 32-bit switch and field,
  // ID_CHECKBOX10 and ID_TEXTCTRL6 the 64-bit ones, and ID_STATICTEXT21 and ID_STATICTEXT22 the
  // note label and text.
  static const long ID_STATICTEXT13;
  static const long ID_CHECKBOX9;
  static const long ID_TEXTCTRL5;
  static const long ID_BTN_BROWSE_KSP86_LOG_LOC;
  static const long ID_CHECKBOX10;
  static const long ID_TEXTCTRL6;
  static const long ID_BTN_BROWSE_KSP64_LOG_LOC;
  static const long ID_STATICTEXT21;
  static const long ID_STATICTEXT22;
  static const long ID_PNL_KSP;
  // Frame again.
  static const long ID_NB_SETTINGS;
  static const long ID_BTN_DEFAULT;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;

  // Navigation groups.
  enum { kGroupGeneral = 0, kGroupInitialization = 1, kGroupLoggingPreference = 2 };

  // The dialog is always made with wxID_ANY and the name "wxID_ANY"; `id`
  // and `name` are not used. The settings model is not owned.
  SettingsDlg(wxWindow* parent, int id, const wxString& name, TolmarSettings* settings);
  ~SettingsDlg() override;

  void ClickOk();
  void ClickCancel();
  bool IsSettingsInputOk() const;

  // Savers of the hidden pages; the dialog's Save runs none of them.
  void SaveTokenSettings();
  // Like the SO PIN saver, it hands only the settings model to a function outside the class and
  // reads no control of its page. SavePkcsLogging instead copies the PKCS#11 page's two switches
  // and two locations, while the CSP and KSP savers leave the model untouched.
  void SaveUserPinSettings();
  void SaveSoPinSettings();
  void SaveCspLogging();
  void SavePkcsLogging();
  void SaveKspLogging();

  // The translated strength rating of a PIN text.
  wxString GetPasswordStrength(const wxString& pin) const;

  // One of the three group values; it starts at kGroupGeneral.
  int GetCurrentGroup() const { return m_nCurrentGroup; }
  // SetPkcsLoggingTab reads the PKCS#11 switches and locations it puts on the page from this
  // snapshot.
  const STRUCT_SETTINGS_SNAPSHOT& GetSnapshot() const { return m_snapshot; }
  wxNotebook* GetNotebook() const { return m_nbSettings; }
  // The pages, whether or not the notebook holds them now.
  wxPanel* GetAppSettingsPage() const { return m_pnlAppSettings; }
  wxPanel* GetTokenSettingsPage() const { return m_pnlTokenSettings; }
  // Returns m_pnlUserPin, a field apart from m_userPin.page, which is the one BuildUserPinPage
  // fills and returns; the SO PIN and logging pages have the same split.
  wxPanel* GetUserPinPage() const { return m_pnlUserPin; }
  wxPanel* GetSoPinPage() const { return m_pnlSoPin; }
  wxPanel* GetCspPage() const { return m_pnlCsp; }
  wxPanel* GetPkcsPage() const { return m_pnlPkcs; }
  wxPanel* GetKspPage() const { return m_pnlKsp; }
  // The navigation column's box, hidden in this edition.
  wxStaticBoxSizer* GetNavigationBox() const { return m_boxNavigation; }

 private:
  // The controls of one PIN policy page.
  struct PinPage {
    // Created by BuildPinPage with m_nbSettings as parent.
    wxPanel* page = nullptr;
    wxChoice* type = nullptr;
    // Plain and masked share one cell of fieldStack; the plain field is hidden at build, and
    // ShowCharacters swaps which one shows, carrying the text across.
    wxTextCtrl* plain = nullptr;
    wxTextCtrl* masked = nullptr;
    // The strength value beside the field, built as a bold, underlined "WEAK".
    wxStaticText* rating = nullptr;
    wxCheckBox* showCharacters = nullptr;
    wxCheckBox* useDefault = nullptr;
    // fieldStack, valueLine and valueGrid are kept so ShowCharacters can lay them out again,
    // innermost first, after a swap.
    wxBoxSizer* fieldStack = nullptr;
    wxBoxSizer* valueLine = nullptr;
    wxFlexGridSizer* valueGrid = nullptr;
  };
  // The controls of one logging page.
  struct LoggingPage {
    wxPanel* page = nullptr;
    // The location fields are read-only; only Browse, EnableLogging's reset and SetPkcsLoggingTab
    // change their text.
    wxCheckBox* enable86 = nullptr;
    wxTextCtrl* location86 = nullptr;
    wxButton* browse86 = nullptr;
    wxCheckBox* enable64 = nullptr;
    wxTextCtrl* location64 = nullptr;
    wxButton* browse64 = nullptr;
    // block64 holds the 64-bit switch and location line; HideLoggingFor64Bit hides it and then
    // lays out blocks and switchGroup again.
    wxBoxSizer* block64 = nullptr;
    wxBoxSizer* blocks = nullptr;
    wxStaticBoxSizer* switchGroup = nullptr;
  };

  // Construction.
  void BuildFrame();
  // Each page builder parents its panel to m_nbSettings, so the notebook must exist before any of
  // them runs; the builders return the panel without adding it to the notebook.
  wxPanel* BuildAppSettingsPage();
  wxPanel* BuildTokenSettingsPage();
  wxPanel* BuildUserPinPage();
  wxPanel* BuildSoPinPage();
  // Creates the page's controls into controls, taking every identifier and text from spec.
  void BuildPinPage(const PinPageSpec& spec, PinPage& controls);
  wxPanel* BuildCspPage();
  wxPanel* BuildPkcsPage();
  wxPanel* BuildKspPage();
  void BuildLoggingPage(const LoggingPageSpec& spec, LoggingPage& controls);
  void BindPageEvents();

  void LoadCurrentSettings();
  void UpdateButtons();
  void ToggleGeneralButton(bool pressed);
  void ToggleInitializationButton(bool pressed);
  void ToggleLoggingPreferenceButton(bool pressed);
  void UpdateTabs();
  void DisplayGeneralTabs();
  void DisplayInitializationTabs();
  void DisplayLoggingPreferenceTabs();

  void SetAppSettingsTab();
  void SetTokenSettingsTab();
  // The User PIN, SO PIN, CSP and KSP fillers leave their pages as built; only SetPkcsLoggingTab
  // copies values from m_snapshot.
  void SetUserPinSettingsTab();
  void SetSoPinSettingsTab();
  void SetCspLoggingTab();
  void SetPkcsLoggingTab();
  void SetKspLoggingTab();
  // Hides the 64-bit block on the CSP, PKCS#11 and KSP pages alike.
  void HideLoggingFor64Bit();
  // The system's error number of a write that failed, 0 when none did.
  int SaveAppSettings();

  // Makes the visible PIN field match the page's show-characters box.
  void ShowCharacters(PinPage& page);
  // Enables or disables one location line; on disabling it also puts defaultLocation back into the
  // field.
  void EnableLogging(bool on, wxTextCtrl* field, wxButton* browse, wxString defaultLocation);
  // kind is cast to tolmar::pkcslog::LogKind; the Browse handlers pass kCsp, kPkcs or kKsp.
  void BrowseLogLocation(int kind, wxTextCtrl* field, bool is64Bit);

  // Frame handlers.
  void OnBtnGeneralClick(wxCommandEvent& event);
  void OnBtnInitializationClick(wxCommandEvent& event);
  void OnBtnLoggingPrefClick(wxCommandEvent& event);
  void OnNbSettingsPageChanged(wxBookCtrlEvent& event);
  void OnNbSettingsPageChanging(wxBookCtrlEvent& event);
  void OnBtnLeftClick(wxCommandEvent& event);
  void OnBtnRightClick(wxCommandEvent& event);
  void OnInit(wxInitDialogEvent& event);
  void OnClose(wxCloseEvent& event);
  // Page handlers.
  void OnChkTokenLabelWithSnClick(wxCommandEvent& event);
  void OnChkDefaultTokenLabelClick(wxCommandEvent& event);
  void OnCbxUserPinTypeSelect(wxCommandEvent& event);
  void OnTxtDefaultUserPinValueCharText(wxCommandEvent& event);
  void OnTxtDefaultUserPinValueText(wxCommandEvent& event);
  void OnCbxShowDefaultUserPinValueClick(wxCommandEvent& event);
  void OnCbxUseVexaDefaultUserPinClick(wxCommandEvent& event);
  void OnChkRandomUserPinUseLettersClick(wxCommandEvent& event);
  void OnChkRandomUserPinUseUcLettersClick(wxCommandEvent& event);
  void OnChkRandomUserPinUseLcLettersClick(wxCommandEvent& event);
  void OnChkRandomUserPinUseNumbersClick(wxCommandEvent& event);
  void OnChkRandomUserPinUseSymbolsClick(wxCommandEvent& event);
  void OnCbxSoPinTypeSelect(wxCommandEvent& event);
  void OnTxtDefaultSoPinValueCharText(wxCommandEvent& event);
  void OnTxtDefaultSoPinValueText(wxCommandEvent& event);
  void OnChkShowDefaultSoPinClick(wxCommandEvent& event);
  void OnChkUseVexaDefaultSoPinClick(wxCommandEvent& event);
  void OnChkRandomSoPinUseLettersClick(wxCommandEvent& event);
  void OnChkRandomSoPinUseUcLettersClick(wxCommandEvent& event);
  void OnChkRandomSoPinUseLcLettersClick(wxCommandEvent& event);
  void OnChkRandomSoPinUseNumbersClick(wxCommandEvent& event);
  void OnChkRandomSoPinUseSymbolsClick(wxCommandEvent& event);
  void OnChkEnableCsp86LogClick(wxCommandEvent& event);
  void OnChkEnableCsp64LogClick(wxCommandEvent& event);
  void OnChkEnablePkcs86LogClick(wxCommandEvent& event);
  void OnChkEnablePkcs64LogClick(wxCommandEvent& event);
  void OnChkEnableKsp86LogClick(wxCommandEvent& event);
  void OnChkEnableKsp64LogClick(wxCommandEvent& event);
  void OnBtnBrowseCsp86LogLocClick(wxCommandEvent& event);
  void OnBtnBrowseCsp64LogLocClick(wxCommandEvent& event);
  void OnBtnBrowsePkcs86LogLocClick(wxCommandEvent& event);
  void OnBtnBrowsePkcs64LogLocClick(wxCommandEvent& event);
  void OnBtnBrowseKsp86LogLocClick(wxCommandEvent& event);
  void OnBtnBrowseKsp64LogLocClick(wxCommandEvent& event);

  // Not owned; SavePkcsLogging and the PIN savers dereference it, so it must point at a live model
  // whenever they run.
  TolmarSettings* m_pSettings;
  int m_nCurrentGroup = kGroupGeneral;
  int m_nInitializationPage = 0;
  int m_nLoggingPreferencePage = 0;
  bool m_bUpdatingPages = false;
  // The source SetPkcsLoggingTab reads when it fills the PKCS#11 page.
  STRUCT_SETTINGS_SNAPSHOT m_snapshot;

  // Frame.
  wxFlexGridSizer* m_grdTop = nullptr;
  wxStaticBoxSizer* m_boxNavigation = nullptr;
  wxBoxSizer* m_sizerNavigationButtons = nullptr;
  wxToggleButton* m_btnGeneral = nullptr;
  wxToggleButton* m_btnInitialization = nullptr;
  wxToggleButton* m_btnLoggingPref = nullptr;
  wxPanel* m_pnlHeader = nullptr;
  wxStaticText* m_lblHeader = nullptr;
  wxNotebook* m_nbSettings = nullptr;
  wxButton* m_btnDefault = nullptr;
  wxButton* m_btnLeft = nullptr;
  wxButton* m_btnRight = nullptr;

  // Application Settings.
  wxPanel* m_pnlAppSettings = nullptr;
  wxFlexGridSizer* m_grdAppSettings = nullptr;
  wxStaticBoxSizer* m_boxLoginLogout = nullptr;
  wxStaticBoxSizer* m_boxCertificate = nullptr;
  wxStaticBoxSizer* m_boxPinCache = nullptr;
  wxCheckBox* m_chkLaunchAtStartup = nullptr;
  wxCheckBox* m_chkMinimizeToTray = nullptr;
  wxCheckBox* m_chkAskOnExit = nullptr;
  wxCheckBox* m_chkAskToChangePin = nullptr;
  wxCheckBox* m_chkAutoLogout = nullptr;
  wxSpinCtrl* m_spnLogoutMins = nullptr;
  wxStaticText* m_lblLogoutMins = nullptr;
  wxCheckBox* m_chkInstallCertificate = nullptr;
  wxCheckBox* m_chkRemoveCertificate = nullptr;
  wxCheckBox* m_chkEnablePinCache = nullptr;

  // Token Settings.
  wxPanel* m_pnlTokenSettings = nullptr;

  // PIN policy and logging pages.
  PinPage m_userPin;
  PinPage m_soPin;
  wxPanel* m_pnlUserPin = nullptr;
  wxPanel* m_pnlSoPin = nullptr;
  LoggingPage m_csp;
  LoggingPage m_pkcs;
  LoggingPage m_ksp;
  wxPanel* m_pnlCsp = nullptr;
  wxPanel* m_pnlPkcs = nullptr;
  wxPanel* m_pnlKsp = nullptr;
};
