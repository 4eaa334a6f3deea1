/*
 * Registers itself as a modal dialog hook for its lifetime; Enter pushes each dialog about to be
 * shown modally, and Exit removes it and tells the listener once ShowModal has returned.
 */
#include "ModalDialogTracker.h"

#include <algorithm>

ModalDialogTracker::ModalDialogTracker() { Register(); }

ModalDialogTracker::~ModalDialogTracker() { Unregister(); }

std::vector<wxDialog*> ModalDialogTracker::Shown() const {
  std::vector<wxDialog*> shown;
  for (const wxWeakRef<wxDialog>& dialog : m_stack)
    if (dialog && dialog->IsModal()) shown.push_back(dialog.get());
  return shown;
}

bool ModalDialogTracker::AnyEntered() const {
  return std::any_of(m_stack.begin(), m_stack.end(), [](const wxWeakRef<wxDialog>& d) { return d.get() != nullptr; });
}

bool ModalDialogTracker::AnyEnding() const {
  return std::any_of(m_stack.begin(), m_stack.end(),
                     [](const wxWeakRef<wxDialog>& d) { return d.get() != nullptr && !d->IsModal(); });
}

int ModalDialogTracker::Enter(wxDialog* dialog) {
  // Drops entries whose dialogs were already destroyed.
  m_stack.erase(std::remove_if(m_stack.begin(), m_stack.end(), [](const wxWeakRef<wxDialog>& d) { return !d; }),
                m_stack.end());
  // A file dialog enters twice for one showing.
  if (m_stack.empty() || m_stack.back() != dialog) m_stack.emplace_back(dialog);
  // wxID_NONE lets the dialog go on to show.
  return wxID_NONE;
}

void ModalDialogTracker::Exit(wxDialog* dialog) {
  for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
    if (*it == dialog) {
      // Searching from the top removes the innermost entry for that dialog.
      m_stack.erase(std::next(it).base());
      // Called after the removal, so a listener that queries Shown or AnyEntered no longer sees
      // this dialog.
      if (m_onExit) m_onExit(dialog);
      return;
    }
  }
}
