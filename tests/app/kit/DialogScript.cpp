/*
 * Drives modal dialogs through wxModalDialogHook: Enter runs before each modal showing and records
 * the dialog in m_met. It either answers the dialog at once (any id other than wxID_NONE keeps it
 * from being shown) or lets it show and queues the next step with CallAfter. Queues filled by On,
 * AnswerMessageBox and ChooseFile are used front first, and Pending counts what is left. m_showing
 * holds the dialogs between Enter and Exit. Step helpers find controls by window name, set them
 * and send their command event; on a problem they call Fail, whose StepFailed RunStep catches to
 * close the dialog.
 */
#include "DialogScript.h"

#include "GuiApp.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

namespace kit {
namespace {

// A step met a missing or unsuitable control; the test has already failed.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const wxString& what) {
  // The failure is recorded before the throw, so the test fails even though RunStep swallows the
  // exception.
  ADD_FAILURE() << what.ToStdString();
  throw StepFailed(what.ToStdString());
}

void Send(wxWindow& control, wxEventType type, int value, const wxString& text = wxString()) {
  wxCommandEvent event(type, control.GetId());
  event.SetEventObject(&control);
  event.SetInt(value);
  event.SetString(text);
  // ProcessEvent runs the handlers at once, and command events travel on to the parents, so
  // handlers bound on the dialog see it too.
  control.GetEventHandler()->ProcessEvent(event);
}

// Gives a shown file dialog its path and ends it once the dialog reports
// that path: GTK changes the folder of a shown chooser in its own time.
void FinishFileDialog(wxFileDialog* files, const wxString& path, int triesLeft) {
  if (files->GetPath() != path) files->SetPath(path);
  // With no tries left the dialog is ended with OK whatever path it reports; EnterFileDialog
  // starts at 100 tries.
  if (files->GetPath() == path || triesLeft == 0) {
    files->EndModal(wxID_OK);
    return;
  }
  After(20, [files, path, triesLeft] { FinishFileDialog(files, path, triesLeft - 1); });
}

// Runs a step inside the dialog's loop; a failed step ends the dialog.
void RunStep(wxDialog* dialog, const DialogAction& action) {
  // Queued rather than run now: at Enter the dialog is not shown yet, and CallAfter runs the step
  // once the modal loop handles events.
  dialog->CallAfter([dialog, action] {
    try {
      action(*dialog);
    } catch (const StepFailed&) {
      // Close(true) forces the close, so a handler vetoing it cannot leave the test hanging.
      dialog->Close(true);
    }
  });
}

}  // namespace

DialogScript::DialogScript() { Register(); }

// Unregistering stops wx from calling into a destroyed script.
DialogScript::~DialogScript() { Unregister(); }

void DialogScript::Rearm() {
  // Unregister then Register puts this hook at the front, as the last registered hook is asked
  // first.
  Unregister();
  Register();
}

DialogScript& DialogScript::On(const wxString& windowName, DialogAction action) {
  // operator[] creates the queue for a new name; steps for one name are taken in the order queued.
  m_steps[windowName].push_back(std::move(action));
  return *this;
}

DialogScript& DialogScript::AnswerMessageBox(int id) {
  m_answers.push_back(id);
  return *this;
}

DialogScript& DialogScript::ChooseFile(const wxString& path, std::function<void()> whileShown) {
  m_paths.push_back({path, std::move(whileShown)});
  return *this;
}

std::vector<std::string> DialogScript::Names() const {
  std::vector<std::string> names;
  for (const MetDialog& met : m_met)
    names.push_back(met.kind == MetDialog::MessageBox   ? "wxMessageBox"
                    : met.kind == MetDialog::FileDialog ? "wxFileDialog"
                                                        : met.name);
  return names;
}

std::vector<std::string> DialogScript::MessageBoxTexts() const {
  std::vector<std::string> texts;
  for (const MetDialog& met : m_met)
    if (met.kind == MetDialog::MessageBox) texts.push_back(met.message);
  return texts;
}

size_t DialogScript::Pending() const {
  // Example: one answer, one path and two steps queued for a name give 4.
  size_t count = m_answers.size() + m_paths.size();
  for (const auto& steps : m_steps) count += steps.second.size();
  return count;
}

int DialogScript::Enter(wxDialog* dialog) {
  // Such a repeat records nothing and takes no step.
  for (wxDialog* shown : m_showing)
    if (shown == dialog) return wxID_NONE;  // the second Enter of one showing
  // File dialogs are matched before message boxes and get their own handling.
  if (dynamic_cast<wxFileDialog*>(dialog)) return EnterFileDialog(dialog);
  if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
    std::string text = box->GetMessage().ToStdString();
    if (!box->GetExtendedMessage().empty()) text += "\n" + box->GetExtendedMessage().ToStdString();
    m_met.push_back({MetDialog::MessageBox, dialog->GetName().ToStdString(), box->GetCaption().ToStdString(), text, ""});
    // Without a queued answer the box is never shown: it is recorded as unexpected and gets
    // wxID_CANCEL.
    if (m_answers.empty()) {
      m_unexpected.push_back("wxMessageBox: " + text);
      return wxID_CANCEL;
    }
    // Answers go in queue order: AnswerMessageBox(wxID_YES) then AnswerMessageBox(wxID_NO) answer
    // the first box Yes and the second No.
    const int answer = m_answers.front();
    m_answers.erase(m_answers.begin());
    return answer;
  }
  const wxString name = dialog->GetName();
  m_met.push_back({MetDialog::Own, name.ToStdString(), dialog->GetTitle().ToStdString(), "", ""});
  // Pushed before the step is queued, so Showing() lists the dialog while its step runs; Exit
  // removes it.
  m_showing.push_back(dialog);
  auto steps = m_steps.find(name);
  if (steps == m_steps.end() || steps->second.empty()) {
    m_unexpected.push_back(name.ToStdString());
    // An unscripted dialog is closed through its close handler, as a user would.
    RunStep(dialog, CloseBox);
    return wxID_NONE;
  }
  DialogAction action = steps->second.front();
  steps->second.erase(steps->second.begin());
  RunStep(dialog, action);
  return wxID_NONE;
}

int DialogScript::EnterFileDialog(wxDialog* dialog) {
  // Enter calls this only after the dynamic_cast to wxFileDialog succeeded.
  auto* files = static_cast<wxFileDialog*>(dialog);
  // The front is read before erasing it below; with an empty queue the record carries an empty
  // path.
  const wxString path = m_paths.empty() ? wxString() : m_paths.front().path;
  const std::function<void()> whileShown = m_paths.empty() ? nullptr : m_paths.front().whileShown;
  m_met.push_back({MetDialog::FileDialog, dialog->GetName().ToStdString(), dialog->GetTitle().ToStdString(), "",
                   path.ToStdString()});
  if (m_paths.empty()) {
    m_unexpected.push_back("wxFileDialog: " + dialog->GetTitle().ToStdString());
    return wxID_CANCEL;
  }
  m_paths.erase(m_paths.begin());
  // Matches ChooseFile("") with no callback: the dialog is cancelled without being shown, and it
  // never enters m_showing.
  if (path.empty() && !whileShown) return wxID_CANCEL;
  // Answered unshown, GTK's file dialog keeps an empty path: show it, then
  // set the path and end it (or cancel it, as its Cancel button does).
  m_showing.push_back(dialog);
  files->CallAfter([files, path, whileShown] {
    // whileShown runs first, inside the shown dialog's loop, before the path is set or the dialog
    // cancelled.
    if (whileShown) whileShown();
    if (path.empty())
      files->EndModal(wxID_CANCEL);
    else
      FinishFileDialog(files, path, 100);
  });
  return wxID_NONE;
}

void DialogScript::Exit(wxDialog* dialog) {
  // Searches from the back so the innermost entry for this dialog goes; std::next(it).base() is
  // the forward iterator to the same element. Dialogs answered unshown were never pushed, so
  // nothing is found for them.
  for (auto it = m_showing.rbegin(); it != m_showing.rend(); ++it)
    if (*it == dialog) {
      m_showing.erase(std::next(it).base());
      return;
    }
}

wxWindow& Find(wxWindow& parent, const wxString& name) {
  // The parent matches itself when its own name is asked for; otherwise its children are searched.
  wxWindow* window = parent.GetName() == name ? &parent : wxWindow::FindWindowByName(name, &parent);
  if (!window) Fail("no control named " + name + " in " + parent.GetName());
  return *window;
}

void Type(wxWindow& parent, const wxString& name, const wxString& text) {
  wxWindow& control = Find(parent, name);
  // Spin controls are tested first; SetValue sends no event there, so wxEVT_SPINCTRL is sent by
  // hand. Example: text "abc" fails the step.
  if (auto* spin = dynamic_cast<wxSpinCtrl*>(&control)) {
    long value = 0;
    if (!text.ToLong(&value)) Fail("not a number for " + name + ": " + text);
    spin->SetValue(static_cast<int>(value));
    Send(control, wxEVT_SPINCTRL, static_cast<int>(value));
    return;
  }
  auto* entry = dynamic_cast<wxTextEntry*>(&control);
  if (!entry) Fail(name + " takes no text");
  entry->SetValue(text);
}

void Press(wxWindow& parent, const wxString& name) {
  wxWindow& control = Find(parent, name);
  if (!dynamic_cast<wxAnyButton*>(&control)) Fail(name + " is not a button");
  // Send would still deliver to a disabled button, so the check stands in for the click a user
  // could not make.
  if (!control.IsEnabled()) Fail(name + " is disabled");
  Send(control, wxEVT_BUTTON, 0);
}

void Tick(wxWindow& parent, const wxString& name, bool on) {
  wxWindow& control = Find(parent, name);
  // SetValue on these controls sends no event, so Send supplies it with `on` as the event's int.
  if (auto* check = dynamic_cast<wxCheckBox*>(&control)) {
    check->SetValue(on);
    Send(control, wxEVT_CHECKBOX, on);
  } else if (auto* radio = dynamic_cast<wxRadioButton*>(&control)) {
    radio->SetValue(on);
    Send(control, wxEVT_RADIOBUTTON, on);
  } else if (auto* toggle = dynamic_cast<wxToggleButton*>(&control)) {
    toggle->SetValue(on);
    Send(control, wxEVT_TOGGLEBUTTON, on);
  } else {
    Fail(name + " cannot be ticked");
  }
}

void Choose(wxWindow& parent, const wxString& name, int index) {
  wxWindow& control = Find(parent, name);
  if (auto* combo = dynamic_cast<wxComboBox*>(&control)) {
    combo->SetSelection(index);
    // The event carries both the index and the entry's string, as a user's choice would.
    Send(control, wxEVT_COMBOBOX, index, combo->GetString(index));
  } else if (auto* choice = dynamic_cast<wxChoice*>(&control)) {
    choice->SetSelection(index);
    Send(control, wxEVT_CHOICE, index, choice->GetString(index));
  } else if (auto* box = dynamic_cast<wxRadioBox*>(&control)) {
    box->SetSelection(index);
    Send(control, wxEVT_RADIOBOX, index, box->GetString(index));
  } else {
    Fail(name + " offers no choice");
  }
}

wxString Text(wxWindow& parent, const wxString& name) {
  wxWindow& control = Find(parent, name);
  // Order sets what is read: a choice's selected entry, then a text value, then a spin value in
  // decimal, else the label (buttons, static texts).
  if (auto* choice = dynamic_cast<wxChoice*>(&control)) return choice->GetStringSelection();
  if (auto* entry = dynamic_cast<wxTextEntry*>(&control)) return entry->GetValue();
  if (auto* spin = dynamic_cast<wxSpinCtrl*>(&control)) return wxString::Format("%d", spin->GetValue());
  return control.GetLabel();
}

bool IsEnabled(wxWindow& parent, const wxString& name) { return Find(parent, name).IsEnabled(); }

bool IsShown(wxWindow& parent, const wxString& name) { return Find(parent, name).IsShown(); }

// Does nothing, so the dialog stays up and the test goes on under it.
void Leave(wxDialog&) {}

// Close() is not forced, so the dialog's close handler can still veto it.
void CloseBox(wxDialog& dialog) { dialog.Close(); }

}  // namespace kit
