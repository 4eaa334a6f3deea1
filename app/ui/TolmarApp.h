// The application object: start-up in a fixed order (single instance,
// translations, both modules, settings, main window, polling) and an orderly
// shut-down that finalises both modules.
#pragma once

#include <memory>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

class Tavu5Cryptoki;
class TolmarFrame;
class TolmarPoll;
class TolmarSettings;

class TolmarApp : public wxApp {
 public:
  TolmarApp();
  ~TolmarApp() override;

  bool OnInit() override;
  int OnExit() override;
  // The system's request to quit; Linux has none, so File > Quit is the way
  // in. Acts only while the main window is enabled and no dialog is open.
  bool OSXOnShouldTerminate();

  void CreateMainFrame(bool restart);
  void StartPolling();
  void CheckSystemSetup();
  void CheckAllMoFiles();
  static bool IsMoFileExisting(const wxString& language);

  // Read by the main window and the settings dialog.
  bool m_is64Bit = false;
  bool m_hasPtBrCatalog = false;
  bool m_hasBgCatalog = false;
  bool m_hasEsCatalog = false;

  TolmarFrame* GetMainFrame() const { return m_frmMain; }
  Tavu5Cryptoki* GetCryptoki() const { return m_pCryptoki.get(); }
  TolmarPoll* GetPoll() const { return m_pPoll.get(); }
  TolmarSettings* GetSettings() const { return m_pSettings.get(); }

 protected:
  // Message boxes of start-up and shut-down (no parent); a seam for tests.
  virtual int ShowMessageBox(const wxString& text, const wxString& caption, long style);

 private:
  void ReleaseAll();
  void FinalizeModules();

  std::unique_ptr<wxLocale> m_locLanguage;
  std::unique_ptr<wxSingleInstanceChecker> m_instChecker;
  TolmarFrame* m_frmMain = nullptr;  // destroyed only through Destroy()
  std::unique_ptr<Tavu5Cryptoki> m_pCryptoki;
  std::unique_ptr<TolmarSettings> m_pSettings;
  std::unique_ptr<TolmarPoll> m_pPoll;
};

wxDECLARE_APP(TolmarApp);
