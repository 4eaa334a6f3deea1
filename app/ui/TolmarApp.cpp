/*
 * Brings the application up and down around two loadable modules, both driven through the same
 * Cryptoki-style calls that return CK_RV. OnInit runs a fixed sequence: single-instance lock,
 * platform check, catalogue probe, Cryptoki module, polling module, settings, main frame, then the
 * polling thread. A step that fails throws a translated wxString, and the single catch shows it in
 * a box and lets go of whatever was created so far. CreateMainFrame reads the language from
 * settings, so settings must exist before it runs, and on a restart it first tears down the
 * previous frame and its thread. OnExit releases settings, lock and locale, then finalizes both
 * modules.
 */
#include "TolmarApp.h"

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "Paths.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarMain.h"
#include "TolmarPoll.h"
#include "TolmarSettings.h"

// Registers the class and defines wxGetApp() without generating a main() here.
wxIMPLEMENT_APP_NO_MAIN(TolmarApp);

namespace {

// The toolkit's own log messages stay silent while start-up runs.
class LoggingOff {
 public:
  // EnableLogging returns the previous state; the destructor restores exactly that state, so if
  // logging was already off it stays off.
  LoggingOff() : m_was(wxLog::EnableLogging(false)) {}
  ~LoggingOff() { wxLog::EnableLogging(m_was); }
  LoggingOff(const LoggingOff&) = delete;
  LoggingOff& operator=(const LoggingOff&) = delete;

 private:
  bool m_was;
};

// After start-up the toolkit's own messages go to the application log. Its
// default target would show them in modal boxes at idle time, over whatever
// the user is doing and, while one is up, with the slot list frozen.
class ApplicationLogTarget : public wxLog {
 protected:
  // Every level, errors included, becomes a line in the debug log; the level itself is discarded
  // and nothing is shown to the user.
  void DoLogTextAtLevel(wxLogLevel /*level*/, const wxString& text) override {
    dc.LOG("wxLog", text, true);
  }
};

// The pair handed to wxLocale: the locale to initialise and the language argument given to
// AddCatalog.
struct LanguageChoice {
  wxLanguage language;
  wxLanguage msgIdLanguage;
};

// Codes are compared exactly, so any other code, including a different letter case such as
// "PT_BR", gets English.
LanguageChoice ChooseLanguage(const wxString& code) {
  if (code == "pt_BR") return {wxLANGUAGE_PORTUGUESE_BRAZILIAN, wxLANGUAGE_PORTUGUESE_BRAZILIAN};
  if (code == "bg") return {wxLANGUAGE_BULGARIAN, wxLANGUAGE_BULGARIAN};
  if (code == "es") return {wxLANGUAGE_SPANISH, wxLANGUAGE_SPANISH};
  return {wxLANGUAGE_ENGLISH, wxLANGUAGE_DEFAULT};
}

}  // namespace

TolmarApp::TolmarApp() = default;

TolmarApp::~TolmarApp() = default;

// No parent window is passed, since at start-up and shut-down there may be no live frame; returns
// the button id from wxMessageBox.
int TolmarApp::ShowMessageBox(const wxString& text, const wxString& caption, long style) {
  return wxMessageBox(text, caption, style, nullptr);
}

bool TolmarApp::OnInit() {
  // Making the process a foreground application is a macOS step; nothing
  // to do here.
  dc.LOG("\n\n----------------------------------------------------\nTOLMAR is running...", true);
  // Every member is set back to its empty state, so the failure path and ReleaseAll see only what
  // this call creates.
  m_is64Bit = m_hasPtBrCatalog = m_hasBgCatalog = m_hasEsCatalog = false;
  m_locLanguage.reset();
  m_instChecker.reset();
  m_frmMain = nullptr;
  m_pCryptoki.reset();
  m_pSettings.reset();
  m_pPoll.reset();

  try {
    SetAppName("Quenta Manager");
    // Held until the try block ends: toolkit log messages from the steps below are dropped, and
    // the previous state returns as quiet leaves scope, before the catch runs.
    LoggingOff quiet;

    m_instChecker = std::make_unique<wxSingleInstanceChecker>();
    // The lock name includes the user id, so one instance is allowed per user rather than per
    // machine.
    m_instChecker->Create("DUNVAR-" + wxGetUserId());
    if (m_instChecker->IsAnotherRunning()) {
      dc.LOG("TolmarApp::OnInit() - ERROR: Another instance is running.", true);
      // A thrown wxString is the failure signal of every step; the catch shows it and returns
      // false, so the application stops before any window exists.
      throw _("Another program instance is already running.");
    }

    dc.LOG("TolmarApp::OnInit() - Check system setup...", true);
    CheckSystemSetup();
    dc.LOG("TolmarApp::OnInit() - Check available translations...", true);
    CheckAllMoFiles();

    dc.LOG("TolmarApp::OnInit() - Initialize Cryptoki...", true);
    // Each module goes through three stages in order: library loaded, function list obtained, then
    // Initialize, and any stage that fails ends start-up.
    m_pCryptoki = std::make_unique<Tavu5Cryptoki>();
    if (!m_pCryptoki->CheckCryptokiLibrary()) {
      dc.LOG("TolmarApp::OnInit() - ERROR: Cryptoki library has not been loaded.", true);
      throw _("Unable to start application. Cryptoki library has not been loaded.");
    }
    CK_RV rv = m_pCryptoki->CheckFunctionList();
    if (rv != CKR_OK) {
      // The return code goes only to the debug log; the user sees just the generic message.
      dc.LOG("TolmarApp::OnInit() - ERROR: C_GetFunctionList = ", rv, false, true);
      throw _("Failed to obtain entry points of Cryptoki library functions.");
    }
    rv = m_pCryptoki->Initialize();
    if (rv != CKR_OK) {
      dc.LOG("TolmarApp::OnInit() - ERROR: Initialize = ", rv, false, true);
      throw _("Failed to obtain entry points of Cryptoki library functions.");
    }

    dc.LOG("TolmarApp::OnInit() - Initialize TolmarPoll...", true);
    m_pPoll = std::make_unique<TolmarPoll>();
    if (!m_pPoll->CheckCryptokiLibrary()) {
      dc.LOG("TolmarApp::OnInit() - ERROR: Polling library has not been loaded.", true);
      throw _("Unable to start application. Polling library has not been loaded.");
    }
    rv = m_pPoll->CheckFunctionList();
    if (rv != CKR_OK) {
      dc.LOG("TolmarApp::OnInit() - ERROR: [Polling] C_GetFunctionList = ", rv, false, true);
      throw _("Failed to obtain entry points of Polling library functions.");
    }
    rv = m_pPoll->Initialize();
    if (rv != CKR_OK) {
      dc.LOG("TolmarApp::OnInit() - ERROR: [Polling] Initialize = ", rv, false, true);
      throw _("Failed to obtain entry points of Polling library functions.");
    }

    // Settings come after CheckSystemSetup, which fills m_is64Bit, and before CreateMainFrame,
    // which reads the language from them.
    m_pSettings = std::make_unique<TolmarSettings>(m_is64Bit);
    // false means a first build: the frame is not iconized, and the column fit and polling thread
    // are started here below rather than inside CreateMainFrame.
    CreateMainFrame(false);
    m_frmMain->AdjustListCtrlColumns();
    m_frmMain->StartPollingThread(m_pPoll.get());
    // The log target is replaced only once start-up has succeeded; SetActiveTarget returns the
    // previous target, which is deleted here, and on the failure path the default target stays.
    delete wxLog::SetActiveTarget(new ApplicationLogTarget);

    // Re-showing and raising the top window puts it in front once everything is built.
    if (wxWindow* top = GetTopWindow()) {
      top->Hide();
      top->Show();
      top->Raise();
    }
    return true;
  } catch (const wxString& text) {
    ShowMessageBox(text, "Quenta Manager", wxOK | wxICON_ERROR);
    // Modules are not finalised on this path; they are only let go.
    ReleaseAll();
    return false;
  }
}

// Drops each owned object that exists, in the order settings, lock, locale, Cryptoki, polling,
// without calling Finalize on either module; the frame pointer is left as it is.
void TolmarApp::ReleaseAll() {
  if (m_pSettings) {
    dc.LOG("\t\t>> delete m_pSettings", true);
    m_pSettings.reset();
  }
  if (m_instChecker) {
    dc.LOG("\t\t>> delete m_instChecker", true);
    m_instChecker.reset();
  }
  if (m_locLanguage) {
    dc.LOG("\t\t>> delete m_locLanguage", true);
    m_locLanguage.reset();
  }
  if (m_pCryptoki) {
    dc.LOG("\t\t>> delete m_pCryptoki", true);
    m_pCryptoki.reset();
  }
  if (m_pPoll) {
    dc.LOG("\t\t>> delete m_pCryptoki", true);
    m_pPoll.reset();
  }
}

// Fills m_is64Bit, which OnInit passes on to TolmarSettings.
void TolmarApp::CheckSystemSetup() {
  dc.LOG("\t\t>> For Mac OS X", true);
  m_is64Bit = wxIsPlatform64Bit();
  dc.LOG(m_is64Bit ? "\t\t>> For 64-bit architecture" : "\t\t>> For 32-bit architecture", true);
}

bool TolmarApp::IsMoFileExisting(const wxString& language) {
  // Ask the toolkit's catalogue loader, so the answer matches where it
  // will look when the language is chosen.
  wxFileTranslationsLoader loader;
  // Index is an exact match against the language codes the loader finds for the catalogue domain.
  return loader.GetAvailableTranslations(tolmar::paths::CatalogDomain()).Index(language) != wxNOT_FOUND;
}

// Only ever sets flags to true; OnInit has reset them to false before this runs, and the frame's
// UpdateMenuItems reads them to drop languages with no catalogue.
void TolmarApp::CheckAllMoFiles() {
  if (IsMoFileExisting("pt_BR")) {
    m_hasPtBrCatalog = true;
    dc.LOG("\t\t>>pt_BR is available", true);
  }
  if (IsMoFileExisting("bg")) {
    m_hasBgCatalog = true;
    dc.LOG("\t\t>>BG is available", true);
  }
  if (IsMoFileExisting("es")) {
    m_hasEsCatalog = true;
    dc.LOG("\t\t>>ES is available", true);
  }
}

// An existing frame is torn down first: its polling thread is stopped and waited for before it is
// hidden and destroyed, so the thread posts no more events to it.
void TolmarApp::CreateMainFrame(bool restart) {
  if (m_frmMain) {
    dc.LOG("m_frmMain->Hide()", true);
    m_frmMain->DeletePollingThread2();
    m_frmMain->Hide();
    dc.LOG("SetTopWindow(NULL)", true);
    // Clears the application's top-window pointer before the frame goes, so it never points at a
    // frame being destroyed.
    SetTopWindow(nullptr);
    dc.LOG("m_frmMain->Destroy()", true);
    m_frmMain->Destroy();
    dc.LOG("m_frmMain = NULL", true);
    m_frmMain = nullptr;
    dc.LOG("m_frmMain = NULL1", true);
  }

  // m_pSettings must already exist; for example a stored "es" gives a Spanish locale and the
  // Spanish catalogue.
  const LanguageChoice choice = ChooseLanguage(m_pSettings->GetStrDefaultLanguage());
  // The old locale is deleted before the new one is made, so at most one wxLocale object created
  // here is alive.
  m_locLanguage.reset();
  {
    // A language whose system locale is missing still gets its catalogue,
    // without a warning box.
    wxLogNull quiet;
    m_locLanguage = std::make_unique<wxLocale>();
    m_locLanguage->Init(choice.language, wxLOCALE_LOAD_DEFAULT);
    m_locLanguage->AddCatalog(tolmar::paths::CatalogDomain(), choice.msgIdLanguage);
  }

  // The frame gets non-owning pointers to the Cryptoki module and settings; the application object
  // keeps ownership.
  m_frmMain = new TolmarFrame(nullptr, m_pCryptoki.get(), m_pSettings.get());
  m_frmMain->Centre(wxBOTH);
  // On a restart the frame is shown minimised and restored after SetTopWindow, and the column fit
  // and polling thread start here because OnInit does them only for the first build.
  if (restart) m_frmMain->Iconize(true);
  m_frmMain->Show();
  SetTopWindow(m_frmMain);
  if (restart) {
    m_frmMain->Iconize(false);
    m_frmMain->AdjustListCtrlColumns();
    m_frmMain->StartPollingThread(m_pPoll.get());
  }
}

// Does nothing when no frame exists; otherwise each call starts a new thread.
void TolmarApp::StartPolling() {
  if (m_frmMain) m_frmMain->StartPollingThread(m_pPoll.get());
}

bool TolmarApp::OSXOnShouldTerminate() {
  if (m_frmMain && m_frmMain->IsEnabled()) {
    // Any visible wxDialog among the top-level windows blocks the quit.
    bool dialogOpen = false;
    for (wxWindow* top : wxTopLevelWindows)
      if (dynamic_cast<wxDialog*>(top) && top->IsShown()) dialogOpen = true;
    if (!dialogOpen) {
      wxCommandEvent event;
      m_frmMain->OnMnuQuitSelected(event);
    }
  }
  // Always false: quitting, if any, goes through the frame's handler above.
  return false;
}

// Each existing module is finalized, a failure is reported in a box, and the module is dropped
// either way. rv is masked to its low 32 bits for %08X, so for example rv 5 prints as 00000005.
void TolmarApp::FinalizeModules() {
  if (m_pCryptoki) {
    const CK_RV rv = m_pCryptoki->Finalize();
    if (rv != CKR_OK)
      ShowMessageBox(wxString::Format(_("Failed to finalize the Cryptoki library. Error: %08X"),
                                      static_cast<unsigned>(rv & 0xFFFFFFFFUL)),
                     "Message", wxOK);
    dc.LOG("\t\t>> delete m_pCryptoki", true);
    m_pCryptoki.reset();
  }
  if (m_pPoll) {
    const CK_RV rv = m_pPoll->Finalize();
    if (rv != CKR_OK)
      ShowMessageBox(wxString::Format(_("Failed to finalize the Polling library. Error: %08X"),
                                      static_cast<unsigned>(rv & 0xFFFFFFFFUL)),
                     "Message", wxOK);
    dc.LOG("\t\t>> delete m_pCryptoki", true);
    m_pPoll.reset();
  }
}

// The frame is not deleted here; its pointer is only cleared.
int TolmarApp::OnExit() {
  dc.LOG("TolmarApp::OnExit() - Exiting Application...", true);
  if (m_pSettings) {
    dc.LOG("\t\t>> delete m_pSettings", true);
    m_pSettings.reset();
  }
  if (m_instChecker) {
    dc.LOG("\t\t>> delete m_instChecker", true);
    m_instChecker.reset();
  }
  if (m_locLanguage) {
    dc.LOG("\t\t>> delete m_locLanguage", true);
    m_locLanguage.reset();
  }
  FinalizeModules();
  m_frmMain = nullptr;
  dc.LOG("TOLMAR is terminated!", true);
  return 0;
}
