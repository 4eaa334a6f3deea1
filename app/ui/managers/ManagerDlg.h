// The frame the token object managers share (certificates, secret keys,
// data objects): the slot box, the items box, the action rows, a divider
// and a status line under the title "Quenta Manager - <dialog name>"; the
// pause of the main window's polling thread around every group of card
// calls; the question whether the User PIN is still verified; failures
// thrown as texts and shown in the status line, except the automatic
// log-out, which ends the dialog with 5115; a busy flag that keeps the
// dialog open while card calls run. End codes: 5101 closed, 5115 logged out
// automatically, 5117 destroyed while still modal.
//
// A manager derives from it:
//   MyManagerDlg(parent, id, name, thread, cryptoki, record, statusBar)
//       : ManagerDlg(parent, _("My Manager"), thread, cryptoki, record, statusBar) {
//     wxFlexGridSizer* column = BeginFrame(ID_CBX_SLOT_LIST, [&](wxWindow* parent) { return MakeList(parent); });
//     column->Add(buttonRow, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 7);
//     EndFrame(column, {ID_LIN_DIV, "ID_LIN_DIV", ID_STATICTEXT1, "ID_STATICTEXT1"}, _("Nothing found."));
//     ... bind handlers ...
//     FinishFrame(id, name);
//   }
//   void MyManagerDlg::OnBtnDeleteClick(wxCommandEvent&) {
//     RunCardOperation([&] {
//       CheckLoggedIn(_("Failed to delete."));            // 5115 when logged out
//       SetStatus(_("Deleting . . ."));
//       CardCalls calls(*this);                           // busy, polling paused
//       const CK_RV rv = GetCryptoki()->DestroyObject(GetSession(), handle);
//       if (rv != CKR_OK) FailModule(rv, _("Failed to delete."));
//       calls.End();
//       EnableAllControls(true);
//       SetStatus(_("Deleted."));
//     });
//   }
#pragma once

#include <functional>
#include <optional>

#include <p11-kit/pkcs11.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "CommandFailure.h"
#include "PollingPause.h"
#include "SlotRecord.h"

class MainPollingThread;
class Tavu5Cryptoki;

class ManagerDlg : public wxDialog {
 public:
  // A failure of a handler: the main window's commands throw the same type.
  using Failure = tolmar::CommandFailure;

  // How the dialog ends its modal loop: as the other managers, or also
  // disabling itself and enabling its parent around the end (the
  // certificate manager).
  enum class ParentOnEnd { Untouched, Enabled };

  // Creates the window (fixed size, title the dialog name until
  // FinishFrame) and keeps the arguments; makes no card call. `record` is
  // copied and never written back.
  ManagerDlg(wxWindow* parent, const wxString& dialogName, MainPollingThread* pollingThread, Tavu5Cryptoki* cryptoki,
             const STRUCT_TOLMAR_TREE_ITEM& record, wxStatusBar* statusBar,
             ParentOnEnd parentOnEnd = ParentOnEnd::Untouched);
  // Ends a still running modal loop with 5117.
  ~ManagerDlg() override;

  // One counted pause of the main window's polling thread by the shared
  // protocol (MainPollingThread.h), without the frame mutex, and its end;
  // code holds a pause through PollingPause (PollingPause.h).
  void PausePoll();
  void ResumePoll();
  // True when the User PIN of the session is no longer verified; a failed
  // question throws a Failure with the context and the module's text.
  bool IsAutoLoggedOut(const wxString& context);
  // The dialog's own rules for its item view and action buttons.
  virtual void EnableAllControls(bool enable) = 0;

  bool IsBusy() const { return m_bIsBusy; }
  void SetStatus(const wxString& text);
  wxString GetStatus() const;
  // Field 1 of the main window's status bar.
  void SetMainStatus(const wxString& text);

  Tavu5Cryptoki* GetCryptoki() const { return m_pCryptoki; }
  CK_SESSION_HANDLE GetSession() const { return m_treeItem.hSession; }
  const STRUCT_TOLMAR_TREE_ITEM& GetTreeItem() const { return m_treeItem; }

  // Told every text of any manager's status line, in order; window tests
  // record with it. Main thread only.
  static void SetStatusLineListener(std::function<void(const wxString&)> listener);

  // Sets the busy flag and holds a pause of polling; undone by EndBusy. For
  // work that outlives one handler (a worker thread).
  void BeginBusy();
  void EndBusy();

  // A group of card calls: busy and polling paused for its life, or until
  // End(), on every way out.
  class CardCalls {
   public:
    explicit CardCalls(ManagerDlg& dialog) : m_dialog(dialog) { m_dialog.BeginBusy(); }
    ~CardCalls() { End(); }
    CardCalls(const CardCalls&) = delete;
    CardCalls& operator=(const CardCalls&) = delete;
    void End() {
      if (m_active) m_dialog.EndBusy();
      m_active = false;
    }

   private:
    ManagerDlg& m_dialog;
    bool m_active = true;
  };

  // Failures a handler throws, caught by RunCardOperation.
  [[noreturn]] static void Fail(const wxString& text);
  // The message followed by one blank.
  [[noreturn]] static void FailMessage(const wxString& message);
  // The context and the module's description of the result; a result that
  // ends the log-in (tolmar::EndsLogIn) ends the dialog like an automatic
  // log-out.
  [[noreturn]] static void FailModule(CK_RV rv, const wxString& context);
  // A text of its own for a module result, which may end the log-in as
  // above.
  [[noreturn]] static void FailResult(CK_RV rv, const wxString& text);
  // The automatic log-out text after the context, marked as such.
  [[noreturn]] static void FailLoggedOut(const wxString& context);

  // Runs a handler's body: the controls disabled and the status line
  // emptied first; a thrown Failure then ends a modal dialog with 5115 when
  // it is the automatic log-out, and otherwise re-enables the controls and
  // shows its text.
  void RunCardOperation(const std::function<void()>& body);
  // The failure pattern alone, for work that ends outside a handler.
  void HandleFailure(const Failure& failure);
  // Ends a modal dialog with 5115 when a result of a worker ends the log-in
  // (tolmar::EndsLogIn), or when the work failed and its session went with
  // its card (tolmar::slots::IsSessionGone); true when it did.
  bool EndIfLogInOver(CK_RV rv);
  // The first load runs as the dialog is shown, before its modal loop: when
  // its failure ends the log-in, the dialog ends with 5115 once the loop
  // runs.
  void EndFirstLoadIfLogInOver(bool logInOver);
  // IsAutoLoggedOut, failing with the automatic log-out text when true.
  void CheckLoggedIn(const wxString& context);

  // Yes/No question in the application's message box, the dialog disabled
  // while it shows: wxID_OK (Yes), wxID_NO, or wxID_IGNORE when the box was
  // destroyed while still shown.
  int Confirm(const wxString& title, const wxString& warning);
  // The message box with a single OK.
  void ShowMessage(const wxString& title, const wxString& message);

 protected:
  // Window names and ids of the divider and the status line, which differ
  // between the managers.
  struct FrameIds {
    long dividerId;
    const char* dividerName;
    long statusId;
    const char* statusName;
  };

  // The top of the column: the spacer that sets the minimum width, the
  // "Slot" box with the disabled slot choice, the "Items" box with the item
  // view that `makeItemView` creates with the given parent (the dialog). The
  // caller adds its button rows to the returned column.
  wxFlexGridSizer* BeginFrame(long slotListId, const std::function<wxWindow*(wxWindow*)>& makeItemView);
  // The divider and the status line, created with the nothing-found text;
  // the dialog is fitted and centred.
  void EndFrame(wxFlexGridSizer* column, const FrameIds& ids, const wxString& nothingFound);
  // Takes the id and window name, the title "Quenta Manager - <dialog
  // name>", the one slot entry ("<slot description> <<state>>"), and the
  // status line's font with an empty label; fits again.
  void FinishFrame(int id, const wxString& name);

  // The close request: ignored while busy, else the modal loop ends with
  // 5101.
  void OnClose(wxCloseEvent& event);
  // Ends the modal loop, enabling the parent around it when asked.
  void EndManager(int code);

  // Keys reach a dialog only through the window that has the keyboard
  // focus. Disabling the control that has it (every card phase, the first
  // load) leaves the focus nowhere, and Escape would do nothing. When the
  // dialog has opened, when it becomes active and when a handler ends, the
  // focus goes back to `previous` when it can take it, else to the first
  // control that can (the item view), else, with every control disabled,
  // to the dialog itself. Without a window manager nothing activates a new
  // dialog: taking the focus on opening is what gives it the keys then.
  void OnShow(wxShowEvent& event);
  void OnActivate(wxActivateEvent& event);
  void KeepKeyboardFocus(wxWindow* previous);

  wxWindow* m_pParentWindow;
  MainPollingThread* m_pThrPolling;
  Tavu5Cryptoki* m_pCryptoki;
  STRUCT_TOLMAR_TREE_ITEM m_treeItem;
  wxStatusBar* m_pStatusBar;
  bool m_bIsBusy = false;
  // Held while busy.
  std::optional<PollingPause<ManagerDlg>> m_busyPause;

  wxChoice* m_cbxSlotList = nullptr;
  wxStaticLine* m_linDivider = nullptr;
  wxStaticText* m_lblStatus = nullptr;

 private:
  wxString m_strDialogName;
  ParentOnEnd m_parentOnEnd;
  // The dialog itself can take the keyboard focus (no control can).
  bool m_bFocusItself = false;
};
