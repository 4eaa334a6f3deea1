// The settings dialog's frame: construction, the navigation between groups,
// the Application Settings page, Save and Cancel. The other pages are in
// SettingsDlgPinPages.cpp and SettingsDlgLoggingPages.cpp.
#include "SettingsDlg.h"

#include <wx/intl.h>
#include <wx/statbox.h>

#include "DialogKeys.h"
#include "MessageBoxDlg.h"
#include "SettingsDlgImages.h"
#include "SettingsDlgParts.h"
#include "TolmarApp.h"
#include "TolmarSettings.h"

// Each ID is taken from the toolkit's running counter during static initialisation. Bind and the
// page-building code match controls and handlers only through these values, so every control must
// be created with the ID its handler is bound to.
const long SettingsDlg::ID_BTN_GENERAL = wxNewId();
const long SettingsDlg::ID_BTN_INITIALIZATION = wxNewId();
const long SettingsDlg::ID_BTN_LOGGING_PREF = wxNewId();
const long SettingsDlg::ID_LBL_HEADER = wxNewId();
const long SettingsDlg::ID_PNL_HEADER = wxNewId();
const long SettingsDlg::ID_LBL_APP_SETTINGS_DESC = wxNewId();
const long SettingsDlg::ID_PNL_APP_SETTINGS_DESC = wxNewId();
const long SettingsDlg::ID_CHK_LAUNCH_AT_STARTUP = wxNewId();
const long SettingsDlg::ID_CHK_MINIMIZE_TO_TRAY = wxNewId();
const long SettingsDlg::ID_CHK_ASK_ON_EXIT = wxNewId();
const long SettingsDlg::ID_CHK_ASK_TO_CHANGE_PIN = wxNewId();
const long SettingsDlg::ID_CHK_AUTO_LOGOUT = wxNewId();
const long SettingsDlg::ID_SPN_LOGOUT_MINS = wxNewId();
const long SettingsDlg::ID_LBL_LOGOUT_MINS = wxNewId();
const long SettingsDlg::ID_CHK_INSTALL_CERTIFICATE = wxNewId();
const long SettingsDlg::ID_CHK_REMOVE_CERTIFICATE = wxNewId();
const long SettingsDlg::ID_CHK_ENABLE_PIN_CACHE = wxNewId();
const long SettingsDlg::ID_PNL_APP_SETTINGS = wxNewId();
const long SettingsDlg::ID_TOKEN_SETTINGS_LBL = wxNewId();
const long SettingsDlg::ID_PNL_TOKEN_SETTINGS_DESC = wxNewId();
const long SettingsDlg::ID_TXT_TOKEN_LABEL = wxNewId();
const long SettingsDlg::ID_CHK_TOKEN_LABEL_WITH_SN = wxNewId();
const long SettingsDlg::ID_CHK_DEFAULT_TOKEN_LABEL = wxNewId();
const long SettingsDlg::ID_SPN_MAX_KEY_PAIRS = wxNewId();
const long SettingsDlg::ID_STATICTEXT1 = wxNewId();
const long SettingsDlg::ID_PNL_TOKEN_SETTINGS = wxNewId();
const long SettingsDlg::ID_LBL_USER_PIN_SETTINGS_DESC = wxNewId();
const long SettingsDlg::ID_PNL_USER_PIN_DESC = wxNewId();
const long SettingsDlg::ID_LBL_USER_PIN_TYPE = wxNewId();
const long SettingsDlg::ID_CBX_USER_PIN_TYPE = wxNewId();
const long SettingsDlg::ID_LIN_USER_PIN_TYPE_VALUE = wxNewId();
const long SettingsDlg::ID_LBL_USER_PIN_TYPE_DESC = wxNewId();
const long SettingsDlg::ID_PNL_USER_PIN_TYPE_DESC = wxNewId();
const long SettingsDlg::ID_TXT_DEF_USER_PIN_CHAR = wxNewId();
const long SettingsDlg::ID_TXT_DEF_USER_PIN = wxNewId();
const long SettingsDlg::ID_LBL_USER_PIN_STR = wxNewId();
const long SettingsDlg::ID_CHK_SHOW_DEFAULT_USER_PIN_CHAR = wxNewId();
const long SettingsDlg::ID_CHK_USE_VEXA_DEFAULT_USER_PIN = wxNewId();
const long SettingsDlg::ID_SPN_USER_PIN_ERROR_LIMIT = wxNewId();
const long SettingsDlg::ID_SPN_USER_PIN_MIN_LEN = wxNewId();
const long SettingsDlg::ID_SPN_USER_PIN_MAX_LEN = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_USER_PIN_LETTERS = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_USER_PIN_UPPERCASE = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_USER_PIN_LOWERCASE = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_USER_PIN_NUMBERS = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_USER_PIN_SYMBOLS = wxNewId();
const long SettingsDlg::ID_STATICTEXT6 = wxNewId();
const long SettingsDlg::ID_PNL_USER_PIN = wxNewId();
const long SettingsDlg::ID_PNL_SO_PIN_DESC = wxNewId();
const long SettingsDlg::ID_CBX_SO_PIN_TYPE = wxNewId();
const long SettingsDlg::ID_LBL_SO_PIN_TYPE_DESC = wxNewId();
const long SettingsDlg::ID_PANEL11 = wxNewId();
// BindPageEvents ties ID_TEXTCTRL10 to the SO PIN value handler and ID_TEXTCTRL1 to the SO PIN
// character handler.
const long SettingsDlg::ID_TEXTCTRL10 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL1 = wxNewId();
const long SettingsDlg::ID_STATICTEXT32 = wxNewId();
const long SettingsDlg::ID_STATICTEXT33 = wxNewId();
const long SettingsDlg::ID_CHK_SHOW_DEFAULT_SO_PIN_CHAR = wxNewId();
const long SettingsDlg::ID_CHK_USE_VEXA_DEFAULT_SO_PIN = wxNewId();
const long SettingsDlg::ID_SPN_SO_PIN_ERROR_LIMIT = wxNewId();
const long SettingsDlg::ID_SPN_SO_PIN_MIN_LEN = wxNewId();
const long SettingsDlg::ID_SPN_SO_PIN_MAX_LEN = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_SO_PIN_LETTERS = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_SO_PIN_UPPERCASE = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_SO_PIN_LOWERCASE = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_SO_PIN_NUMBERS = wxNewId();
const long SettingsDlg::ID_CHK_RANDOM_SO_PIN_SYMBOLS = wxNewId();
const long SettingsDlg::ID_STATICTEXT7 = wxNewId();
const long SettingsDlg::ID_PNL_SO_PIN = wxNewId();
const long SettingsDlg::ID_PNL_CSP_LOG_DESC = wxNewId();
const long SettingsDlg::ID_LBL_ENABLE_CSP_LOG = wxNewId();
// ID_CHECKBOX8 and ID_CHECKBOX25 are bound to the 86 and 64 CSP log switches; 11/12 belong to
// PKCS#11 and 9/10 to KSP.
const long SettingsDlg::ID_CHECKBOX8 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL2 = wxNewId();
const long SettingsDlg::ID_BTN_BROWSE_CSP86_LOG_LOC = wxNewId();
const long SettingsDlg::ID_CHECKBOX25 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL4 = wxNewId();
const long SettingsDlg::ID_BTN_BROWSE_CSP64_LOG_LOC = wxNewId();
const long SettingsDlg::ID_STATICTEXT2 = wxNewId();
const long SettingsDlg::ID_STATICTEXT11 = wxNewId();
const long SettingsDlg::ID_PNL_CSP = wxNewId();
const long SettingsDlg::ID_PNL_PKCS_LOG_DESC = wxNewId();
const long SettingsDlg::ID_STATICTEXT25 = wxNewId();
const long SettingsDlg::ID_CHECKBOX11 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL7 = wxNewId();
const long SettingsDlg::ID_BTN_BROWSE_PKCS86_LOG_LOC = wxNewId();
const long SettingsDlg::ID_CHECKBOX12 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL8 = wxNewId();
const long SettingsDlg::ID_BTN_BROWSE_PKCS64_LOG_LOC = wxNewId();
const long SettingsDlg::ID_STATICTEXT26 = wxNewId();
const long SettingsDlg::ID_STATICTEXT27 = wxNewId();
const long SettingsDlg::ID_PNL_PKCS = wxNewId();
const long SettingsDlg::ID_PNL_KSP_LOG_DESC = wxNewId();
const long SettingsDlg::ID_STATICTEXT13 = wxNewId();
const long SettingsDlg::ID_CHECKBOX9 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL5 = wxNewId();
const long SettingsDlg::ID_BTN_BROWSE_KSP86_LOG_LOC = wxNewId();
const long SettingsDlg::ID_CHECKBOX10 = wxNewId();
const long SettingsDlg::ID_TEXTCTRL6 = wxNewId();
const long SettingsDlg::ID_BTN_BROWSE_KSP64_LOG_LOC = wxNewId();
const long SettingsDlg::ID_STATICTEXT21 = wxNewId();
const long SettingsDlg::ID_STATICTEXT22 = wxNewId();
const long SettingsDlg::ID_PNL_KSP = wxNewId();
const long SettingsDlg::ID_NB_SETTINGS = wxNewId();
const long SettingsDlg::ID_BTN_DEFAULT = wxNewId();
const long SettingsDlg::ID_BTN_LEFT = wxNewId();
const long SettingsDlg::ID_BTN_RIGHT = wxNewId();

using settingsdlg_parts::Band;
using settingsdlg_parts::CheckBox;

// The id and name arguments are ignored: Create always uses wxID_ANY. The order of the steps
// matters: pages before bindings' targets exist, the snapshot before the page is filled, and the
// navigation hidden before the final fit.
SettingsDlg::SettingsDlg(wxWindow* parent, int /*id*/, const wxString& /*name*/, TolmarSettings* settings)
    : m_pSettings(settings) {
  // The style has no resize border, so the dialog's size comes only from the sizer fits done
  // below.
  Create(parent, wxID_ANY, _("Settings"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
         "wxID_ANY");
  BuildFrame();

  // Toggle buttons raise wxEVT_TOGGLEBUTTON, not wxEVT_BUTTON, so the group buttons need this
  // event type.
  Bind(wxEVT_TOGGLEBUTTON, &SettingsDlg::OnBtnGeneralClick, this, ID_BTN_GENERAL);
  Bind(wxEVT_TOGGLEBUTTON, &SettingsDlg::OnBtnInitializationClick, this, ID_BTN_INITIALIZATION);
  Bind(wxEVT_TOGGLEBUTTON, &SettingsDlg::OnBtnLoggingPrefClick, this, ID_BTN_LOGGING_PREF);
  // This binds the controls that the Build*Page calls create on the notebook pages, so it runs
  // after BuildFrame.
  BindPageEvents();
  // OnNbSettingsPageChanged records which page the user picked for the current group. The changing
  // handler accepts every change.
  Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &SettingsDlg::OnNbSettingsPageChanged, this, ID_NB_SETTINGS);
  Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &SettingsDlg::OnNbSettingsPageChanging, this, ID_NB_SETTINGS);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnLeftClick, this, ID_BTN_LEFT);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnRightClick, this, ID_BTN_RIGHT);
  // OnInit centres again when the dialog is shown, after any resizing done since construction.
  Bind(wxEVT_INIT_DIALOG, &SettingsDlg::OnInit, this);
  Bind(wxEVT_CLOSE_WINDOW, &SettingsDlg::OnClose, this);
  CloseOnEscape(*this);

  // Only the two group buttons left visible by UpdateButtons get the bold 9 pt font.
  const wxFont bold(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
  m_btnGeneral->SetFont(bold);
  m_btnLoggingPref->SetFont(bold);
  // The title puts the fixed application name in front of the translated word.
  SetTitle(wxString::Format("%s - %s", "Quenta Manager", _("Settings")));

  // Created as "Save" | "Cancel"; the left one is Cancel.
  const wxString left = m_btnLeft->GetLabel();
  // Only the labels move. The IDs and their handlers stay, so ID_BTN_LEFT (now reading Cancel)
  // ends with wxID_CANCEL and ID_BTN_RIGHT (now reading Save) calls ClickOk. Changing the labels
  // in BuildFrame without this swap would give each button the other's meaning.
  m_btnLeft->SetLabel(m_btnRight->GetLabel());
  m_btnRight->SetLabel(left);

  // This must come before SetAppSettingsTab, which fills the checkboxes from m_snapshot.
  LoadCurrentSettings();
  // UpdateButtons shows the logging button, so hiding it below must come after this call.
  UpdateButtons();
  // The three toggles start with General pressed and the other two released.
  m_btnGeneral->SetValue(true);
  m_btnInitialization->SetValue(false);
  m_btnLoggingPref->SetValue(false);
  m_btnInitialization->Hide();
  m_btnLoggingPref->Hide();

  // UpdateTabs cuts the notebook down to one page for the current group. For General, page 0 is
  // already the application page and stays.
  UpdateTabs();
  SetAppSettingsTab();
  SetPkcsLoggingTab();

  // This edition offers the General group only.
  m_boxNavigation->ShowItems(false);
  m_boxNavigation->GetStaticBox()->Hide();

  // The dialog is refitted after hiding so it shrinks to the remaining content and its minimum
  // size follows.
  m_grdTop->Fit(this);
  m_grdTop->SetSizeHints(this);
  // The size changed, so the dialog is centred again over the parent.
  CentreOnParent(wxBOTH);

  // HideLoggingFor64Bit runs only when the application reports that it is not 64-bit.
  if (!wxGetApp().m_is64Bit) HideLoggingFor64Bit();
}

SettingsDlg::~SettingsDlg() {
  // If the dialog is destroyed while still modal, the modal loop is ended first, and ShowModal
  // returns wxID_IGNORE to its caller.
  if (IsModal()) EndModal(wxID_IGNORE);
}

// ---------------------------------------------------------------------------
// Construction

void SettingsDlg::BuildFrame() {
  // The outer grid has one column. Its first row is a 600 by 5 spacer that holds the dialog at
  // least 600 pixels wide.
  m_grdTop = new wxFlexGridSizer(0, 1, 0, 0);
  m_grdTop->AddGrowableCol(0);
  m_grdTop->Add(600, 5, 1, wxEXPAND, 0);

  // The three body columns are navigation, a spacer and the page box. Only the page column and the
  // single row grow.
  auto* body = new wxFlexGridSizer(0, 3, 0, 0);
  body->AddGrowableCol(2);
  body->AddGrowableRow(0);

  m_boxNavigation = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  m_sizerNavigationButtons = new wxBoxSizer(wxVERTICAL);
  m_btnGeneral = new wxToggleButton(this, ID_BTN_GENERAL, _("General"), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "ID_BTN_GENERAL");
  m_sizerNavigationButtons->Add(m_btnGeneral, 0, wxALL | wxEXPAND, 5);
  m_btnInitialization = new wxToggleButton(this, ID_BTN_INITIALIZATION, _("Initialization"), wxDefaultPosition,
                                           wxDefaultSize, 0, wxDefaultValidator, "ID_BTN_INITIALIZATION");
  m_sizerNavigationButtons->Add(m_btnInitialization, 0, wxALL | wxEXPAND, 5);
  m_btnLoggingPref = new wxToggleButton(this, ID_BTN_LOGGING_PREF, _("Logging\nPreference"), wxDefaultPosition,
                                        wxDefaultSize, 0, wxDefaultValidator, "ID_BTN_LOGGING_PREF");
  m_sizerNavigationButtons->Add(m_btnLoggingPref, 0, wxALL | wxEXPAND, 5);
  m_boxNavigation->Add(m_sizerNavigationButtons, 0, wxEXPAND, 0);
  body->Add(m_boxNavigation, 1, wxALL | wxEXPAND, 5);
  // The spacer is 5 by 482, so the body row is at least 482 pixels tall even after the navigation
  // box is hidden.
  body->Add(5, 482, 1, wxEXPAND, 0);

  auto* pageBox = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  // The rows are the header band, the notebook (the one growable row) and the button row.
  auto* pageGrid = new wxFlexGridSizer(3, 1, 0, 0);
  pageGrid->AddGrowableCol(0);
  pageGrid->AddGrowableRow(1);

  m_pnlHeader = new wxPanel(this, ID_PNL_HEADER, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PNL_HEADER");
  m_pnlHeader->SetBackgroundColour(settingsdlg_parts::BandColour());
  auto* headerSizer = new wxBoxSizer(wxHORIZONTAL);
  m_lblHeader = new wxStaticText(m_pnlHeader, ID_LBL_HEADER, _("GENERAL"), wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_CENTRE, "ID_LBL_HEADER");
  wxFont headerFont = m_lblHeader->GetFont();
  headerFont.SetWeight(wxFONTWEIGHT_BOLD);
  m_lblHeader->SetFont(headerFont);
  headerSizer->Add(m_lblHeader, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_pnlHeader->SetSizer(headerSizer);
  headerSizer->Fit(m_pnlHeader);
  headerSizer->SetSizeHints(m_pnlHeader);
  pageGrid->Add(m_pnlHeader, 1, wxALL | wxEXPAND, 5);

  // The notebook must exist before the page builders run, because each page panel is created with
  // m_nbSettings as its parent.
  m_nbSettings = new wxNotebook(this, ID_NB_SETTINGS, wxDefaultPosition, wxDefaultSize, 0, "ID_NB_SETTINGS");
  // BuildAppSettingsPage already stores the panel in m_pnlAppSettings; assigning its return value
  // again leaves the same pointer there.
  m_pnlAppSettings = BuildAppSettingsPage();
  m_pnlTokenSettings = BuildTokenSettingsPage();
  m_pnlUserPin = BuildUserPinPage();
  m_pnlSoPin = BuildSoPinPage();
  m_pnlCsp = BuildCspPage();
  m_pnlPkcs = BuildPkcsPage();
  m_pnlKsp = BuildKspPage();
  // The application page must be added first. UpdateTabs keeps only page 0, and ShowOnlyPage
  // relies on that page already being there when General is shown.
  m_nbSettings->AddPage(m_pnlAppSettings, _("Application Settings"), false);
  m_nbSettings->AddPage(m_pnlTokenSettings, _("Token Settings"), false);
  m_nbSettings->AddPage(m_pnlUserPin, _("User PIN"), false);
  m_nbSettings->AddPage(m_pnlSoPin, _("SO PIN"), false);
  m_nbSettings->AddPage(m_pnlCsp, _("CSP"), false);
  m_nbSettings->AddPage(m_pnlPkcs, _("PKCS#11"), false);
  m_nbSettings->AddPage(m_pnlKsp, _("KSP"), false);
  pageGrid->Add(m_nbSettings, 1, wxALL | wxEXPAND, 5);

  // Column 1 grows, which pushes the Save/Cancel pair to the right edge while the hidden Default
  // button stays left.
  auto* buttonRow = new wxFlexGridSizer(0, 2, 0, 0);
  buttonRow->AddGrowableCol(1);
  // TRANSLATORS: button that restores the default values.
  m_btnDefault = new wxButton(this, ID_BTN_DEFAULT, _("Default"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "ID_BTN_DEFAULT");
  m_btnDefault->Hide();
  buttonRow->Add(m_btnDefault, 1, wxALL | wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL, 5);
  auto* leftRight = new wxBoxSizer(wxHORIZONTAL);
  m_btnLeft = new wxButton(this, ID_BTN_LEFT, _("Save"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                           "ID_BTN_LEFT");
  leftRight->Add(m_btnLeft, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_btnRight = new wxButton(this, ID_BTN_RIGHT, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "ID_BTN_RIGHT");
  // This button has no left border, so the gap between the pair is only the left button's 5-pixel
  // border.
  leftRight->Add(m_btnRight, 0, wxTOP | wxBOTTOM | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  buttonRow->Add(leftRight, 1, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 0);
  pageGrid->Add(buttonRow, 1, wxEXPAND, 0);

  pageBox->Add(pageGrid, 1, wxEXPAND, 0);
  body->Add(pageBox, 1, wxALL | wxEXPAND, 5);
  m_grdTop->Add(body, 1, wxEXPAND, 0);
  SetSizer(m_grdTop);
  // This first fit sizes the dialog with every part visible. The constructor fits again after
  // hiding parts.
  m_grdTop->Fit(this);
  m_grdTop->SetSizeHints(this);
  Centre();
}

// The page is a five-row grid: the description band followed by four static boxes. The returned
// panel is also kept in m_pnlAppSettings.
wxPanel* SettingsDlg::BuildAppSettingsPage() {
  m_pnlAppSettings = new wxPanel(m_nbSettings, ID_PNL_APP_SETTINGS, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, "ID_PNL_APP_SETTINGS");
  wxPanel* page = m_pnlAppSettings;
  m_grdAppSettings = new wxFlexGridSizer(5, 1, 0, 0);
  m_grdAppSettings->AddGrowableCol(0);
  m_grdAppSettings->Add(Band(page, SETTINGS_ID(ID_PNL_APP_SETTINGS_DESC), SETTINGS_ID(ID_LBL_APP_SETTINGS_DESC),
                             _("Set up all the basic utility operations")),
                        1, wxALL | wxEXPAND, 5);
  const int boxFlags = wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND;
  const int checkFlags = wxBOTTOM | wxALIGN_LEFT;

  auto* general = new wxStaticBoxSizer(wxVERTICAL, page, _("General"));
  m_chkLaunchAtStartup = CheckBox(page, SETTINGS_ID(ID_CHK_LAUNCH_AT_STARTUP),
                                  _("Automatically launch this utility on system start-up"));
  // The checkbox is hidden from the start but still filled by SetAppSettingsTab and read by
  // SaveAppSettings, so its stored value survives a save.
  m_chkLaunchAtStartup->Hide();
  general->Add(m_chkLaunchAtStartup, 0, checkFlags, 7);
  m_chkMinimizeToTray = CheckBox(page, SETTINGS_ID(ID_CHK_MINIMIZE_TO_TRAY),
                                 _("Minimize this utility to system tray"));
  general->Add(m_chkMinimizeToTray, 0, checkFlags, 7);
  m_chkAskOnExit =
      CheckBox(page, SETTINGS_ID(ID_CHK_ASK_ON_EXIT), _("Always notify upon closing this utility"));
  general->Add(m_chkAskOnExit, 0, checkFlags, 7);
  m_grdAppSettings->Add(general, 1, boxFlags, 5);

  m_boxLoginLogout = new wxStaticBoxSizer(wxVERTICAL, page, _("Login and Logout"));
  m_chkAskToChangePin = CheckBox(page, SETTINGS_ID(ID_CHK_ASK_TO_CHANGE_PIN),
                                 _("Always ask to change default User PIN upon login (Recommended)"));
  m_boxLoginLogout->Add(m_chkAskToChangePin, 0, checkFlags, 7);
  // One row of three cells, checkbox, minute field and unit label, with 7 pixels between them.
  auto* logoutRow = new wxFlexGridSizer(1, 3, 0, 7);
  // TRANSLATORS: followed by a number field and "minutes".
  m_chkAutoLogout = CheckBox(page, SETTINGS_ID(ID_CHK_AUTO_LOGOUT), _("Automatically logout after"));
  logoutRow->Add(m_chkAutoLogout, 0, wxALIGN_CENTER_VERTICAL, 0);
  // The field allows 0 to 100 minutes and starts at 100. SaveAppSettings reads it even while it is
  // hidden.
  m_spnLogoutMins = new wxSpinCtrl(page, ID_SPN_LOGOUT_MINS, "100", wxDefaultPosition, wxSize(50, -1), 0, 0, 100,
                                   100, "ID_SPN_LOGOUT_MINS");
  m_spnLogoutMins->SetValue(100);
  logoutRow->Add(m_spnLogoutMins, 0, wxALIGN_CENTER_VERTICAL, 0);
  // TRANSLATORS: after "Automatically logout after" and a number field.
  m_lblLogoutMins = new wxStaticText(page, ID_LBL_LOGOUT_MINS, _("minutes"), wxDefaultPosition, wxDefaultSize, 0,
                                     "ID_LBL_LOGOUT_MINS");
  logoutRow->Add(m_lblLogoutMins, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_boxLoginLogout->Add(logoutRow, 0, wxBOTTOM | wxEXPAND, 7);
  m_grdAppSettings->Add(m_boxLoginLogout, 1, boxFlags, 5);

  m_boxCertificate = new wxStaticBoxSizer(wxVERTICAL, page, _("Certificate"));
  m_chkInstallCertificate =
      CheckBox(page, SETTINGS_ID(ID_CHK_INSTALL_CERTIFICATE),
               _("Install certificates to certificate store upon inserting the card/token"));
  m_boxCertificate->Add(m_chkInstallCertificate, 0, checkFlags, 7);
  m_chkRemoveCertificate =
      CheckBox(page, SETTINGS_ID(ID_CHK_REMOVE_CERTIFICATE),
               _("Remove certificates from certificate store upon unplugging the card/token"));
  m_boxCertificate->Add(m_chkRemoveCertificate, 0, checkFlags, 7);
  m_grdAppSettings->Add(m_boxCertificate, 1, boxFlags, 5);

  m_boxPinCache = new wxStaticBoxSizer(wxVERTICAL, page, _("PIN Cache"));
  m_chkEnablePinCache =
      CheckBox(page, SETTINGS_ID(ID_CHK_ENABLE_PIN_CACHE), _("Enable PIN caching for CSP"));
  m_boxPinCache->Add(m_chkEnablePinCache, 0, checkFlags, 7);
  m_grdAppSettings->Add(m_boxPinCache, 1, boxFlags, 5);

  page->SetSizer(m_grdAppSettings);
  m_grdAppSettings->Fit(page);
  m_grdAppSettings->SetSizeHints(page);
  return page;
}

// Each binding is matched by control ID. A page control created with a different ID would get no
// handler and raise no error.
void SettingsDlg::BindPageEvents() {
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkTokenLabelWithSnClick, this, ID_CHK_TOKEN_LABEL_WITH_SN);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkDefaultTokenLabelClick, this, ID_CHK_DEFAULT_TOKEN_LABEL);

  Bind(wxEVT_CHOICE, &SettingsDlg::OnCbxUserPinTypeSelect, this, ID_CBX_USER_PIN_TYPE);
  Bind(wxEVT_TEXT, &SettingsDlg::OnTxtDefaultUserPinValueCharText, this, ID_TXT_DEF_USER_PIN_CHAR);
  Bind(wxEVT_TEXT, &SettingsDlg::OnTxtDefaultUserPinValueText, this, ID_TXT_DEF_USER_PIN);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnCbxShowDefaultUserPinValueClick, this, ID_CHK_SHOW_DEFAULT_USER_PIN_CHAR);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnCbxUseVexaDefaultUserPinClick, this, ID_CHK_USE_VEXA_DEFAULT_USER_PIN);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomUserPinUseLettersClick, this, ID_CHK_RANDOM_USER_PIN_LETTERS);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomUserPinUseUcLettersClick, this, ID_CHK_RANDOM_USER_PIN_UPPERCASE);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomUserPinUseLcLettersClick, this, ID_CHK_RANDOM_USER_PIN_LOWERCASE);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomUserPinUseNumbersClick, this, ID_CHK_RANDOM_USER_PIN_NUMBERS);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomUserPinUseSymbolsClick, this, ID_CHK_RANDOM_USER_PIN_SYMBOLS);
  Bind(wxEVT_CHOICE, &SettingsDlg::OnCbxSoPinTypeSelect, this, ID_CBX_SO_PIN_TYPE);
  Bind(wxEVT_TEXT, &SettingsDlg::OnTxtDefaultSoPinValueCharText, this, ID_TEXTCTRL1);
  Bind(wxEVT_TEXT, &SettingsDlg::OnTxtDefaultSoPinValueText, this, ID_TEXTCTRL10);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkShowDefaultSoPinClick, this, ID_CHK_SHOW_DEFAULT_SO_PIN_CHAR);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkUseVexaDefaultSoPinClick, this, ID_CHK_USE_VEXA_DEFAULT_SO_PIN);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomSoPinUseLettersClick, this, ID_CHK_RANDOM_SO_PIN_LETTERS);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomSoPinUseUcLettersClick, this, ID_CHK_RANDOM_SO_PIN_UPPERCASE);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomSoPinUseLcLettersClick, this, ID_CHK_RANDOM_SO_PIN_LOWERCASE);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomSoPinUseNumbersClick, this, ID_CHK_RANDOM_SO_PIN_NUMBERS);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkRandomSoPinUseSymbolsClick, this, ID_CHK_RANDOM_SO_PIN_SYMBOLS);

  // The six log switches and the six browse buttons come in pairs: 86 and 64 for CSP, PKCS#11 and
  // KSP.
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkEnableCsp86LogClick, this, ID_CHECKBOX8);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkEnableCsp64LogClick, this, ID_CHECKBOX25);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkEnablePkcs86LogClick, this, ID_CHECKBOX11);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkEnablePkcs64LogClick, this, ID_CHECKBOX12);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkEnableKsp86LogClick, this, ID_CHECKBOX9);
  Bind(wxEVT_CHECKBOX, &SettingsDlg::OnChkEnableKsp64LogClick, this, ID_CHECKBOX10);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnBrowseCsp86LogLocClick, this, ID_BTN_BROWSE_CSP86_LOG_LOC);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnBrowseCsp64LogLocClick, this, ID_BTN_BROWSE_CSP64_LOG_LOC);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnBrowsePkcs86LogLocClick, this, ID_BTN_BROWSE_PKCS86_LOG_LOC);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnBrowsePkcs64LogLocClick, this, ID_BTN_BROWSE_PKCS64_LOG_LOC);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnBrowseKsp86LogLocClick, this, ID_BTN_BROWSE_KSP86_LOG_LOC);
  Bind(wxEVT_BUTTON, &SettingsDlg::OnBtnBrowseKsp64LogLocClick, this, ID_BTN_BROWSE_KSP64_LOG_LOC);
}

// ---------------------------------------------------------------------------
// Settings in and out

void SettingsDlg::LoadCurrentSettings() { m_snapshot = tolmar::settingsdlg::LoadCurrentSettings(*m_pSettings); }

// Runs at construction and again after a failed save. Hiding is repeated harmlessly each time, and
// the values are refilled from the snapshot.
void SettingsDlg::SetAppSettingsTab() {
  m_chkMinimizeToTray->SetLabel(_("Minimize this utility to dock on window close"));

  m_chkAutoLogout->Hide();
  m_spnLogoutMins->Hide();
  m_lblLogoutMins->Hide();
  // The login box is laid out again and the dialog refitted, so the hidden auto-logout row leaves
  // no gap.
  m_boxLoginLogout->Layout();
  m_grdTop->Fit(this);
  m_grdTop->SetSizeHints(this);

  // Hiding through the grid hides each whole static box with its checkboxes. Their values are
  // still loaded below.
  m_grdAppSettings->Show(m_boxCertificate, false);
  m_grdAppSettings->Show(m_boxPinCache, false);
  // The page keeps the widths of its first layout until it is laid out
  // again: the longer minimise label would stay squeezed into the old one.
  m_pnlAppSettings->Layout();

  // Each checkbox takes the matching field of the snapshot filled by LoadCurrentSettings.
  m_chkLaunchAtStartup->SetValue(m_snapshot.BoolLaunchAtStartup);
  m_chkMinimizeToTray->SetValue(m_snapshot.BoolMinimizeToTray);
  m_chkAskOnExit->SetValue(m_snapshot.BoolAskOnExit);
  m_chkAskToChangePin->SetValue(m_snapshot.BoolAskToChangeDefaultPin);
  // The auto-logout values are loaded only while both controls are shown. SaveAppSettings passes
  // the same shown test with them, so loading and saving agree.
  if (m_chkAutoLogout->IsShown() && m_spnLogoutMins->IsShown()) {
    m_chkAutoLogout->SetValue(m_snapshot.BoolAutoLogout);
    m_spnLogoutMins->SetValue(m_snapshot.IntAutoLogoutTime);
  }
  // Hidden, but loaded so that Save writes the stored values back.
  m_chkInstallCertificate->SetValue(m_snapshot.BoolInstallCertificate);
  m_chkRemoveCertificate->SetValue(m_snapshot.BoolRemoveCertificate);
  m_chkEnablePinCache->SetValue(m_snapshot.BoolEnablePinCache);
}

// Copies every checkbox and the minute field into one page record and hands it to the saving
// helper. The helper's return code is passed on; ClickOk treats 0 as success.
int SettingsDlg::SaveAppSettings() {
  tolmar::settingsdlg::AppSettingsPage page;
  page.launchAtStartup = m_chkLaunchAtStartup->GetValue();
  page.minimizeToTray = m_chkMinimizeToTray->GetValue();
  page.askOnExit = m_chkAskOnExit->GetValue();
  page.askToChangeDefaultPin = m_chkAskToChangePin->GetValue();
  // This is the same test as in SetAppSettingsTab, sent together with the values it governs.
  page.autoLogoutShown = m_chkAutoLogout->IsShown() && m_spnLogoutMins->IsShown();
  page.autoLogout = m_chkAutoLogout->GetValue();
  page.autoLogoutTime = m_spnLogoutMins->GetValue();
  page.installCertificate = m_chkInstallCertificate->GetValue();
  page.removeCertificate = m_chkRemoveCertificate->GetValue();
  page.enablePinCache = m_chkEnablePinCache->GetValue();
  return tolmar::settingsdlg::SaveAppSettings(*m_pSettings, page);
}

void SettingsDlg::SaveTokenSettings() {}

void SettingsDlg::SetTokenSettingsTab() {}

// On success the dialog ends with wxID_OK, but only while modal. On failure it stays open and
// shows the settings file's path and the error code.
void SettingsDlg::ClickOk() {
  const int error = SaveAppSettings();
  if (error != 0) {
    // The dialog stays, showing what the file holds: a value that did not
    // reach it is not kept.
    {
      // The inner scope destroys the message box as soon as its ShowModal returns, before the page
      // is refilled.
      MessageBoxDlg box(this, GetTitle(), tolmar::settingsdlg::SaveFailureText(m_pSettings->GetConfigFilePath(), error),
                        false);
      box.ShowModal();
    }
    // For example, if the user clears "Minimize" and the save returns a nonzero code, this reload
    // and refill put back the stored tick.
    LoadCurrentSettings();
    SetAppSettingsTab();
    return;
  }
  if (IsModal()) EndModal(wxID_OK);
}

void SettingsDlg::ClickCancel() {
  // When the dialog is not modal, this does nothing.
  if (IsModal()) EndModal(wxID_CANCEL);
}

bool SettingsDlg::IsSettingsInputOk() const { return true; }

// ---------------------------------------------------------------------------
// Navigation

void SettingsDlg::UpdateButtons() {
  // General is pressed and Logging released, each with its bitmap, and both are shown. The
  // navigation sizer is laid out again so the shown buttons get their space.
  ToggleGeneralButton(true);
  ToggleLoggingPreferenceButton(false);
  m_btnGeneral->Show();
  m_btnLoggingPref->Show();
  m_sizerNavigationButtons->Layout();
}

void SettingsDlg::ToggleGeneralButton(bool pressed) {
  m_btnGeneral->SetValue(pressed);
  // The pressed state uses the colour bitmap and the released state the black-and-white one, both
  // placed with wxBOTTOM.
  m_btnGeneral->SetBitmap(pressed ? SettingsDlgImages::General() : SettingsDlgImages::GeneralBw(), wxBOTTOM);
}

void SettingsDlg::ToggleInitializationButton(bool /*pressed*/) {}

void SettingsDlg::ToggleLoggingPreferenceButton(bool pressed) {
  m_btnLoggingPref->SetValue(pressed);
  m_btnLoggingPref->SetBitmap(pressed ? SettingsDlgImages::Logging() : SettingsDlgImages::LoggingBw(), wxBOTTOM);
}

void SettingsDlg::UpdateTabs() {
  // The flag stops OnNbSettingsPageChanged from storing the selection changes that removing and
  // adding pages raise here. It is cleared only after the new page is in place.
  m_bUpdatingPages = true;
  while (m_nbSettings->GetPageCount() > 1) m_nbSettings->RemovePage(m_nbSettings->GetPageCount() - 1);
  // Any group other than Logging Preference or General falls to the initialization branch.
  switch (m_nCurrentGroup) {
    case kGroupLoggingPreference:
      DisplayLoggingPreferenceTabs();
      break;
    case kGroupGeneral:
      DisplayGeneralTabs();
      break;
    default:
      DisplayInitializationTabs();
      break;
  }
  m_bUpdatingPages = false;
}

// Puts `page` into the notebook as its only page. A page that already is
// the only one stays: the toolkit cannot hold one page twice.
static void ShowOnlyPage(wxNotebook* notebook, wxWindow* page, const wxString& text) {
  // For example, switching from General to Logging adds the PKCS#11 panel as page 1 and removes
  // page 0. Switching back adds the application panel and removes the PKCS#11 one.
  if (notebook->GetPageCount() == 1 && notebook->GetPage(0) == page) {
    notebook->SetPageText(0, text);
    return;
  }
  // Adding before removing leaves the new page alone at index 0 once the old one is gone.
  notebook->AddPage(page, text, false);
  notebook->RemovePage(0);
}

void SettingsDlg::DisplayGeneralTabs() {
  // The header label changes width, so the header panel is laid out again to keep it centred.
  m_lblHeader->SetLabel(_("GENERAL"));
  m_pnlHeader->Layout();
  ShowOnlyPage(m_nbSettings, m_pnlAppSettings, _("Application Settings"));
}

void SettingsDlg::DisplayInitializationTabs() {}

void SettingsDlg::DisplayLoggingPreferenceTabs() {
  m_lblHeader->SetLabel(_("LOGGING PREFERENCE"));
  m_pnlHeader->Layout();
  ShowOnlyPage(m_nbSettings, m_pnlPkcs, _("PKCS#11"));
  // The stored selection is the one that OnNbSettingsPageChanged last recorded for this group.
  m_nbSettings->SetSelection(static_cast<size_t>(m_nLoggingPreferencePage));
}

// ---------------------------------------------------------------------------
// Frame handlers

void SettingsDlg::OnBtnGeneralClick(wxCommandEvent& /*event*/) {
  // The toggles are set before the early return. Clicking the already pressed button would
  // otherwise leave it released while its group is still shown.
  ToggleGeneralButton(true);
  ToggleLoggingPreferenceButton(false);
  // Clicking the current group does not rebuild the notebook.
  if (m_nCurrentGroup == kGroupGeneral) return;
  m_nCurrentGroup = kGroupGeneral;
  UpdateTabs();
}

void SettingsDlg::OnBtnInitializationClick(wxCommandEvent& /*event*/) {}

void SettingsDlg::OnBtnLoggingPrefClick(wxCommandEvent& /*event*/) {
  ToggleGeneralButton(false);
  ToggleLoggingPreferenceButton(true);
  if (m_nCurrentGroup == kGroupLoggingPreference) return;
  m_nCurrentGroup = kGroupLoggingPreference;
  UpdateTabs();
}

void SettingsDlg::OnNbSettingsPageChanged(wxBookCtrlEvent& event) {
  // Selections raised by UpdateTabs's own page changes are ignored. Otherwise, only the logging
  // and initialization groups keep a remembered page.
  if (m_bUpdatingPages) return;
  if (m_nCurrentGroup == kGroupLoggingPreference)
    m_nLoggingPreferencePage = event.GetSelection();
  else if (m_nCurrentGroup == kGroupInitialization)
    m_nInitializationPage = event.GetSelection();
}

void SettingsDlg::OnNbSettingsPageChanging(wxBookCtrlEvent& /*event*/) {}

void SettingsDlg::OnBtnLeftClick(wxCommandEvent& /*event*/) {
  // After the label swap in the constructor this button reads Cancel.
  if (IsModal()) EndModal(wxID_CANCEL);
}

// After the label swap this button reads Save.
void SettingsDlg::OnBtnRightClick(wxCommandEvent& /*event*/) { ClickOk(); }

void SettingsDlg::OnInit(wxInitDialogEvent& event) {
  CentreOnParent(wxBOTH);
  // Skip lets the dialog's default init handling still run after centring.
  event.Skip();
}

void SettingsDlg::OnClose(wxCloseEvent& /*event*/) {
  // The close box ends a modal dialog with wxID_CANCEL. The event is neither skipped nor vetoed
  // and the window is not destroyed, so closing a modeless instance does nothing.
  if (IsModal()) EndModal(wxID_CANCEL);
}
