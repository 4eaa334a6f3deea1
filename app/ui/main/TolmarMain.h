// Quenta Manager's main window: the slot tree, the slot and token details,
// the token buttons, the menus and the two-field status bar, with the
// polling thread that follows readers and cards. The frame is split over
// files by responsibility:
//   TolmarMain.cpp            construction, menus, buttons, columns
//   TolmarMainSlots.cpp       slot records, the details list, the tree
//   TolmarMainControls.cpp    control states and the message line
//   TolmarMainPolling.cpp     the polling thread, the rebuild, pausing, closing dialogs
//   TolmarMainSecondLook.cpp  the look at the slots once a pause has ended
//   TolmarMainCardEvents.cpp  the look at a slot whose card went or came between two passes
//   TolmarMainMenu.cpp        Save Details, Settings, Language, About
//   TolmarMainWindowLife.cpp  close box, Quit, the exit question
//   TolmarMainInit.cpp        the token initialisation road (InitializationThread.h)
// Token commands live in files of their own beside these (declared in the
// "Commands" section below and bound in BindCommandEvents). What the window
// decides without a window lives in app/core/main (MainWindowPolling,
// MainWindowLife, TokenCommands, TokenInitialization, TokenDetails,
// DetailsFile).
//
// Threads: every window call runs on the main thread. The polling thread
// calls only the polling module and posts the changed counts; the rebuild
// (token module, records, tree) runs on the main thread, never while
// polling is paused or a token is being initialised. A rebuild can run
// inside any modal loop: a command re-checks its record against
// GetRebuildGeneration() after every dialog it shows. The first pass after
// a pause that finds the counts unchanged asks the window for a second
// look at the slots, which it takes only once no command runs and no
// dialog is shown. A pass that finds a card gone or come in a slot with the
// counts unchanged (one card took another's place between two passes) asks
// the window to read that slot again; when it holds another token, or the
// session the window kept went with its card, the open dialogs close first,
// as for a change of the counts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/treectrl.h>

#include "MainPollingThread.h"
#include "ModalDialogTracker.h"
#include "PollingPause.h"
#include "SlotRecord.h"

class ManagerDlg;
class Tavu5Cryptoki;
namespace tolmar::details {
struct Details;
}
class TolmarSettings;
class TolmarFrame;

// Posted by the token-initialisation thread: integer 0 and the success text.
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_UPDATE, wxCommandEvent);
// Posted by the polling thread: integer 0 and the error text of a pass;
// extra long 1 when the open dialogs are to be closed first (no reader).
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, wxCommandEvent);
// Posted by the polling thread when the slot or token count changed; the
// payload is the pair of counts.
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS, wxThreadEvent);
// Posted by the polling thread on a pass with the counts unchanged after a
// pause has ended: a card may have gone and come back meanwhile.
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_PAUSE_ENDED, wxThreadEvent);
// Posted by the polling thread on a pass with the counts unchanged that
// found a card gone or come in a slot; the thread keeps the slots
// (MainPollingThread::TakeCardEvents).
wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_CARD_EVENTS, wxThreadEvent);

class TolmarFrame : public wxFrame {
 public:
  static const long ID_TRE_SLOT_LIST;
  static const long ID_LST_SLOT_TOKEN_INFO;
  static const long ID_BTN_INITIALIZE_TOKEN;
  static const long ID_BTN_LOGIN;
  static const long ID_BTN_CHANGE_USER_PIN;
  static const long ID_BTN_RENAME_TOKEN;
  static const long ID_BTN_UNLOCK_USER_PIN;
  static const long ID_BTN_CHANGE_SO_PIN;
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

  // Construction and window life (TolmarMain.cpp).
  void UpdateMenuItems();
  long GetDefaultLanguage() const;
  void CheckLanguageMenu(long id);
  void ResetButtonLabels();
  void SetButtonIcons();
  void AdjustListCtrlColumns();
  void OnLstSlotTokenInfoColumnBeginDrag(wxListEvent& event);
  void OnLstSlotTokenInfoColumnDragging(wxListEvent& event);
  void OnTreSlotListSelectionChanging(wxTreeEvent& event);
  void OnResize(wxSizeEvent& event);

  // Slot records and the details list (TolmarMainSlots.cpp).
  void InitializeTreeItems();
  int GetSlotTreeIndex(const wxTreeItemId& item) const;
  int GetCurrentSlotTreeIndex() const;
  void OnTreSlotListSelectionChanged(wxTreeEvent& event);
  // Re-reads the token information after a log-in (with polling paused for
  // the call); the module's result.
  CK_RV UpdateTokenInfo(int index);
  int GetDefaultMaxPinLen(int index) const;
  wxString StringifiedCellContent(int row, int column) const;
  void ClearLstSlotTokenInfo();
  void ClearTreSlotList();
  unsigned long GetSlotCount() const { return m_nSlotCount; }
  unsigned long GetTokenCount() const { return m_nTokenCount; }
  void SetSlotCount(unsigned long count) { m_nSlotCount = count; }
  void SetTokentCount(unsigned long count) { m_nTokenCount = count; }

  // Control states and the message line (TolmarMainControls.cpp).
  void SetStatus(wxString text);
  void DisableMainControls();
  void EnableAllControls(bool enable);
  void EnableAllControls(bool enable, STRUCT_TOLMAR_TREE_ITEM record);

  // Polling (TolmarMainPolling.cpp).
  int StartPollingThread(TolmarPoll* poll);
  // One counted pause of the polling thread and its end; code holds a pause
  // through PollingPause (PollingPause.h).
  void PausePoll();
  void ResumePoll();
  void DeletePollingThread2();
  void OnGuiUpdateOnChangeSlot(wxCommandEvent& event);
  void OnSlotCountsChanged(wxThreadEvent& event);
  // Closes the open dialogs of the close-all list, innermost first; then
  // enables the frame and calls `whenClosed` (on the main thread).
  void CloseAllChildrenDialogs(std::function<void()> whenClosed = nullptr);
  void CloseChildDialog(int id, const wxString& name);
  // Counts every rebuild and reset of the records, and every look that
  // found another card in a slot.
  unsigned long GetRebuildGeneration() const { return m_nRebuildGeneration; }
  bool IsPollPaused();

  // The second look at the slots after a pause (TolmarMainSecondLook.cpp):
  // a kept session gone with its card ends its log-in, and the slot is read
  // again; after a pause held across a dialog, which a card can outlast,
  // the selected slot's token is read again too. The records changed are
  // shown anew, with the automatic log-out text when a log-in ended.
  void OnPauseEnded(wxThreadEvent& event);
  void LookAtSlotsAgain();

  // The look at the slots whose card went or came between two passes
  // (TolmarMainCardEvents.cpp): each is read again, and a kept session
  // asked whether it went with its card. Another token, or a session gone,
  // closes the open dialogs first (their commands end as when the counts
  // change); then the records are taken anew and shown, and a log-in that
  // went with its card ends. The same card back with nothing gone changes
  // nothing.
  void OnCardEvents(wxThreadEvent& event);
  void LookAtCards(const std::vector<CK_SLOT_ID>& slots);

  // Commands: the handlers of the token buttons and menu items live in
  // files of their own beside these and are bound here.
  void BindCommandEvents();
  // Binds a token button's handler so that a click is taken only when no
  // command runs: clicks that arrived while one ran, and the second click
  // of a double click, are dropped (TolmarMainToken.cpp).
  void BindCommandButton(long id, void (TolmarFrame::*handler)(wxCommandEvent&));
  bool BeginCommandClick();
  void EndCommandClick();

  // The Actions menu's managers (TolmarMainManagers.cpp): the PIN status
  // checked, the manager of the type shown modally for the selected slot,
  // its end code acted on.
  void OnMnuCertificateManagerSelected(wxCommandEvent& event);
  void OnMnuDataObjectManagerSelected(wxCommandEvent& event);
  void OnMnuSecretKeyManagerSelected(wxCommandEvent& event);
  void OpenCryptoManager(int type);

  // Token commands (TolmarMainLogin.cpp, TolmarMainPin.cpp,
  // TolmarMainToken.cpp). Each runs on the main thread, calls the token
  // module with polling paused and shows its dialogs with polling running.
  // The log-in of record `index` is over (the User was found logged out
  // automatically, or its session is gone): the record is logged out, and
  // the slot is read again into the record (the card may have left and come
  // back, or another may be there now), its tree item and, when selected,
  // the details list. The status line and the controls are the caller's.
  void EndLogIn(int index);
  // Record `index` shown as it stands: its tree item and, when it is the
  // selected one, the details list. Returns the details' status text then,
  // else an empty text.
  wxString ShowRecordAgain(int index);
  void BindTokenCommandEvents();
  void OnBtnLoginClick(wxCommandEvent& event);
  void OnBtnChangeUserPinClick(wxCommandEvent& event);
  // Its button stays hidden in this edition; the command is bound all the same.
  void OnBtnChangeSoPinClick(wxCommandEvent& event);
  void OnBtnRenameTokenClick(wxCommandEvent& event);
  void OnBtnUnlockUserPinClick(wxCommandEvent& event);
  // Menu commands (TolmarMainMenu.cpp): Save Details, Settings, Language,
  // Help.
  void BindMenuEvents();
  void OnMnuSaveDetailsSelected(wxCommandEvent& event);
  void OnMnuSettingsSelected(wxCommandEvent& event);
  void OnMnuLanguageEnSelected(wxCommandEvent& event);
  void OnMnuLanguagePtBrSelected(wxCommandEvent& event);
  void OnMnuLanguageBgSelected(wxCommandEvent& event);
  void OnMnuLanguageSpSelected(wxCommandEvent& event);
  void OnMnuHelpTopicsSelected(wxCommandEvent& event);
  void OnMnuAboutSelected(wxCommandEvent& event);
  void SetSelectedLanguage(long id);
  // The system's error number of a write that did not reach the settings
  // file, 0 when it did.
  int SaveNewLanguage(long id);

  // Window life (TolmarMainWindowLife.cpp): close box, Quit, the exit
  // question; the log-ins a language change ends.
  void BindWindowLifeEvents();
  void OnClose(wxCloseEvent& event);
  void OnMnuQuitSelected(wxCommandEvent& event);
  // The exit question; wxYES or wxNO.
  virtual int NotifyOnApplicationExit();
  // Minimises the window to the dock (needs a window manager; a seam for
  // tests).
  virtual void IconizeFrame();
  // Logs out and closes every session the records hold, dropping the kept
  // PINs.
  void EndAllLogIns();

  // Token initialisation (TolmarMainInit.cpp): the SO PIN check, the
  // initialisation dialog, the worker thread and its outcome.
  void BindInitializationEvents();
  void OnBtnInitializeTokenClick(wxCommandEvent& event);
  bool VerifySoPin(int index);
  void OnGuiUpdateOnReinitialize(wxCommandEvent& event);
  void OnInitializationFailed(wxThreadEvent& event);
  bool IsInitializing() const { return m_bInitializing; }

  // The frame's state for the token commands, the application and the
  // tests: the module and settings, the records, the controls.
  Tavu5Cryptoki& Cryptoki() const { return *m_pCryptoki; }
  const TolmarSettings& Settings() const { return *m_pSettings; }
  STRUCT_TOLMAR_TREE_ITEM& Record(int index) { return m_pTreeItem[index]; }
  const STRUCT_TOLMAR_TREE_ITEM& Record(int index) const { return m_pTreeItem[index]; }
  const std::vector<CK_SLOT_ID>& SlotList() const { return m_pSlotList; }
  const wxString& RowLabel(int row) const { return m_strRowLabel[row]; }
  // The running polling thread, or null (read under the frame mutex).
  MainPollingThread* PollingThread() const;
  long SelectedLanguage() const { return m_nSelectedLanguage; }
  bool IsAskingOnExit() const { return m_bAskingOnExit; }
  wxTreeCtrl* SlotTree() const { return m_treSlotList; }
  wxListCtrl* DetailsList() const { return m_lstSlotTokenInfo; }
  wxStatusBar* MainStatusBar() const { return m_staMain; }
  wxMenuBar* MainMenuBar() const { return m_mnbMain; }
  wxMenu* FileMenu() const { return m_mnuFile; }
  wxMenu* ActionsMenu() const { return m_mnuActions; }
  wxMenu* OptionsMenu() const { return m_mnuOptions; }
  wxMenu* LanguageMenu() const { return m_mnuLanguage; }
  wxMenu* HelpMenu() const { return m_mnuHelp; }
  // The token button of an ID_BTN_ id; nullptr for another id.
  wxButton* Button(long id) const;
  // The details list shows the record's 15 rows again (the column widths
  // stay).
  void RefillDetails(const STRUCT_TOLMAR_TREE_ITEM& record);
  void FocusSlotTree() { m_treSlotList->SetFocus(); }

 protected:
  // Set while a token is being initialised, and while the exit question is
  // open (a seam for tests, which stand in for both).
  bool m_bInitializing = false;
  bool m_bAskingOnExit = false;

 private:
  void BuildControls();
  void BuildMenus();
  void BindEvents();
  // The rebuild of the records and the tree for the polling module's counts.
  void RebuildSlotList(CK_ULONG slots, CK_ULONG tokens);
  // The window reset of a polling error.
  void ShowPollingError(const wxString& text);
  // False while polling is paused or a token is being initialised.
  bool MayRebuild();
  // Whether a pause of polling is held now (main thread).
  bool IsPollHeld() const;
  // The window is idle: it may rebuild, and no command runs, and no dialog
  // is shown or ending (whose caller has yet to go on).
  bool MayLookAgain();
  // The window may read slots for a card event: it may rebuild, no rebuild
  // or close-all is under way, and no dialog is ending (dialogs may be up).
  bool MayLookAtCards();
  // The record of the token module's slot; -1 when none shows it.
  int RecordOfSlot(CK_SLOT_ID slot) const;
  void AcknowledgePollEvent();
  void ContinueClosingDialogs();
  void ShowDetails(const STRUCT_TOLMAR_TREE_ITEM& record, const tolmar::details::Details& details);
  // Rows 0, 1, 2, ... of the values, each with its label.
  void InsertDetailsRows(const std::vector<wxString>& values);
  // The manager dialog of a type for a copy of the record; nullptr for a
  // type that has none.
  std::unique_ptr<ManagerDlg> CreateCryptoManager(int type, const STRUCT_TOLMAR_TREE_ITEM& record);

  // Starts the worker for the record at `index` with polling paused.
  void StartInitialization(int index, const wxString& userPin, const wxString& soPin, bool clearCard,
                           bool reinitialise, bool wasLoggedIn);
  // Gives the window back after an initialisation.
  void EndInitialization(STRUCT_TOLMAR_TREE_ITEM& record);

  // The polling thread clears m_pThrPolling when it ends and reads the
  // known counts.
  friend class MainPollingThread;

  // Guards m_pThrPolling; the thread clears the pointer under it when it ends.
  mutable wxMutex m_mtxFrame{wxMUTEX_RECURSIVE};
  MainPollingThread* m_pThrPolling = nullptr;

  bool m_bAdjustingColumns = false;
  wxString m_strRowLabel[15];
  wxButton* m_btnChangeUserPin = nullptr;
  wxButton* m_btnUnlockUserPin = nullptr;
  wxStatusBar* m_staMain = nullptr;
  wxButton* m_btnChangeSoPin = nullptr;
  wxMenu* m_mnuActions = nullptr;
  wxListCtrl* m_lstSlotTokenInfo = nullptr;
  wxMenu* m_mnuFile = nullptr;
  wxButton* m_btnLogin = nullptr;
  wxButton* m_btnInitializeToken = nullptr;
  wxMenuBar* m_mnbMain = nullptr;
  wxButton* m_btnRenameToken = nullptr;
  wxMenu* m_mnuHelp = nullptr;
  wxTreeCtrl* m_treSlotList = nullptr;
  wxMenu* m_mnuLanguage = nullptr;
  wxMenu* m_mnuOptions = nullptr;
  TolmarSettings* m_pSettings;
  long m_nSelectedLanguage = 0;
  Tavu5Cryptoki* m_pCryptoki;
  // Counts of the last rebuild or shown error, read by the polling thread;
  // all bits set until the first pass.
  std::atomic<unsigned long> m_nSlotCount{~0UL};
  std::atomic<unsigned long> m_nTokenCount{~0UL};
  std::vector<CK_SLOT_ID> m_pSlotList;
  STRUCT_TOLMAR_TREE_ITEM m_pTreeItem[kMaxSlotRecords];

  ModalDialogTracker m_dialogs;
  // The icons of the Login, Change User PIN, Rename Token and Unlock User
  // PIN buttons.
  static constexpr size_t kButtonIconCount = 4;
  wxBitmap m_bmpButtonIcons[kButtonIconCount];
  bool m_bCommandRunning = false;
  bool m_bDropQueuedClicks = false;
  bool m_bSecondClickOfDouble = false;
  bool m_bClickFromInput = false;
  bool m_bClosingDialogs = false;
  std::vector<std::function<void()>> m_whenDialogsClosed;
  bool m_bRebuilding = false;
  unsigned long m_nRebuildGeneration = 0;
  // A dialog was shown while polling was held: that pause lasted as long as
  // the user wished, long enough for a card to go and another to come.
  bool m_bDialogWhilePaused = false;
  // The record being initialised (-1: none), whether it is a
  // re-initialisation and whether the SO PIN check logged the User out.
  int m_intInitIndex = -1;
  bool m_bInitReinitialise = false;
  bool m_bInitWasLoggedIn = false;
  // Held from the start of an initialisation to its outcome.
  std::optional<PollingPause<TolmarFrame>> m_initPause;
};
