// The main window as far as the application object needs it: built with its
// slot tree, details list, menus and status bar; the polling thread with its
// pause protocol; quitting. The full window replaces the inside later.
#pragma once

#include <atomic>

#include <p11-kit/pkcs11.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/treectrl.h>

class Tavu5Cryptoki;
class TolmarPoll;
class TolmarSettings;
class TolmarFrame;

// Posted by the polling thread: integer 0 and the error text of a pass.
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, wxCommandEvent);
// Posted by the polling thread when the slot or token count changed.
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS, wxThreadEvent);

class MainPollingThread : public wxThread {
 public:
  MainPollingThread(TolmarFrame* frame, TolmarPoll* poll);
  ~MainPollingThread() override;

  bool IsBusy() const { return m_bBusy; }
  // Ends the thread after its current step; wakes it from its sleep and
  // from a pause.
  void RequestStop();

 protected:
  ExitCode Entry() override;

 private:
  void OnPoll();
  void PostError(const wxString& text);
  CK_RV CountSlots(CK_BBOOL tokenPresent, CK_ULONG& count);

  std::atomic<bool> m_bBusy{false};
  std::atomic<bool> m_bStop{false};
  wxSemaphore m_semWake;
  CK_ULONG m_ulSlotCount = 0;
  CK_ULONG m_ulTokenCount = 0;
  CK_ULONG m_ulLastSlotCount = ~CK_ULONG{0};  // all bits set: no pass yet
  CK_ULONG m_ulLastTokenCount = ~CK_ULONG{0};
  TolmarFrame* m_pFrame;
  TolmarPoll* m_pPoll;
};

class TolmarFrame : public wxFrame {
 public:
  static const long ID_TRE_SLOT_LIST;
  static const long ID_LST_SLOT_TOKEN_INFO;
  static const long ID_PNL_MAIN;
  static const long ID_MNU_SAVE_DETAILS;
  static const long ID_MNU_QUIT;
  static const long ID_MNU_CERTIFICATE_MANAGER;
  static const long ID_MNU_DATA_OBJECT_MANAGER;
  static const long ID_MNU_SECRET_KEY_MANAGER;
  static const long ID_MNU_SETTINGS;
  static const long ID_MNU_LANGUAGE_EN;
  static const long ID_MNU_LANGUAGE_PT_BR;
  static const long ID_MNU_LANGUAGE_BG;
  static const long ID_MNU_LANGUAGE_ES;
  static const long ID_MNU_LANGUAGE;
  static const long ID_MNU_HELP_TOPICS;
  static const long ID_MNU_ABOUT;
  static const long ID_STA_MAIN;

  TolmarFrame(wxWindow* parent, Tavu5Cryptoki* cryptoki, TolmarSettings* settings);
  ~TolmarFrame() override;

  void OnMnuQuitSelected(wxCommandEvent& event);
  // The exit question; wxYES or wxNO.
  virtual int NotifyOnApplicationExit();

  int StartPollingThread(TolmarPoll* poll);
  void PausePoll();
  void ResumePoll();
  void DeletePollingThread2();
  void AdjustListCtrlColumns();
  void SetStatus(const wxString& text);

  // Guards m_pThrPolling; the thread clears the pointer under it when it ends.
  wxMutex m_mtxFrame{wxMUTEX_RECURSIVE};
  MainPollingThread* m_pThrPolling = nullptr;

  wxTreeCtrl* m_treSlotList = nullptr;
  wxListCtrl* m_lstSlotTokenInfo = nullptr;
  wxStatusBar* m_staMain = nullptr;
  wxMenuBar* m_mnbMain = nullptr;
  wxMenu* m_mnuFile = nullptr;
  wxMenu* m_mnuActions = nullptr;
  wxMenu* m_mnuOptions = nullptr;
  wxMenu* m_mnuLanguage = nullptr;
  wxMenu* m_mnuHelp = nullptr;

 private:
  void UpdateMenuItems();
  long GetDefaultLanguage() const;
  void CheckLanguageMenu(long id);
  void OnLstSlotTokenInfoColumnBeginDrag(wxListEvent& event);
  void OnLstSlotTokenInfoColumnDragging(wxListEvent& event);
  void OnGuiUpdateOnChangeSlot(wxCommandEvent& event);
  void OnSlotCountsChanged(wxThreadEvent& event);

  bool m_bAdjustingColumns = false;
  long m_nSelectedLanguage = 0;
  Tavu5Cryptoki* m_pCryptoki;
  TolmarSettings* m_pSettings;
};
