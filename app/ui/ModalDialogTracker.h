// Keeps the stack of the application's shown modal dialogs, so that they
// can be closed from outside one at a time: on GTK a handler that ends two
// stacked modal loops at once leaves the outer one running for ever, so the
// innermost dialog is closed first and the next only after its ShowModal
// has returned.
#pragma once

#include <functional>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

class ModalDialogTracker : public wxModalDialogHook {
 public:
  ModalDialogTracker();
  ~ModalDialogTracker() override;
  ModalDialogTracker(const ModalDialogTracker&) = delete;
  ModalDialogTracker& operator=(const ModalDialogTracker&) = delete;

  // The dialogs whose modal loop runs now, outermost first.
  std::vector<wxDialog*> Shown() const;
  // Whether a dialog is entered whose ShowModal has not returned yet: one
  // shown, or one whose loop has been ended but whose caller has not gone
  // on yet.
  bool AnyEntered() const;
  // Whether a dialog's modal loop has been ended but its ShowModal has not
  // returned yet: its caller has yet to go on.
  bool AnyEnding() const;

  // Called on the main thread after a tracked dialog's ShowModal returned.
  void SetExitListener(std::function<void(wxDialog*)> listener) { m_onExit = std::move(listener); }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  // Weak: a dialog answered by a later hook is entered but never exited,
  // and goes away without telling us.
  std::vector<wxWeakRef<wxDialog>> m_stack;
  std::function<void(wxDialog*)> m_onExit;
};
