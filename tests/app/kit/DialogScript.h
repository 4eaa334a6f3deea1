// Drives modal dialogs of a window test. Our own dialogs are shown for real
// and filled by window name; native message boxes are answered without
// being shown; file dialogs are shown, then given a path and ended.
//
//   kit::DialogScript script;                       // registered until it goes away
//   script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
//     kit::Type(d, "ID_TXT_PIN", "12345678");
//     kit::Press(d, "ID_BTN_RIGHT");
//   });
//   script.AnswerMessageBox(wxID_YES);             // the next wxMessageBox says Yes
//   script.ChooseFile("/tmp/out/details.txt");     // the next file dialog returns this path
//   ... run the command ...
//   EXPECT_EQ(script.Names(), (std::vector<std::string>{"TOLMAR_LOGIN_DLG"}));
//   EXPECT_EQ(script.Pending(), 0u);
//
// Each showing of a dialog takes the next step queued for its window name;
// the step runs inside the dialog's modal loop (a re-shown dialog takes the
// following step). A step that leaves the dialog open (kit::Leave) lets the
// test go on with the dialog up, e.g. to pull a card under it. A dialog or
// message box without a step is recorded in Unexpected() and ended
// (dialogs closed, message boxes answered wxID_CANCEL, file dialogs
// cancelled), so a test fails instead of hanging. A step whose control is
// missing fails the test and closes the dialog.
//
// The hook registered last is asked first: make the script after the main
// window exists, or call Rearm() after building it.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>

namespace kit {

using DialogAction = std::function<void(wxDialog&)>;

// One dialog the script met, in order.
struct MetDialog {
  enum Kind { Own, MessageBox, FileDialog } kind;
  std::string name;     // window name
  std::string title;
  std::string message;  // message boxes: message, and extended message after a line feed when set
  std::string path;     // file dialogs: the path given
};

class DialogScript : public wxModalDialogHook {
 public:
  DialogScript();
  ~DialogScript() override;
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  // Queues a step for the next showing of a dialog with this window name.
  DialogScript& On(const wxString& windowName, DialogAction action);
  // Queues the answer (wxID_YES, wxID_NO, wxID_OK, wxID_CANCEL) of the next
  // native message box.
  DialogScript& AnswerMessageBox(int id);
  // Queues the path of the next file dialog; empty: cancel it. `whileShown`
  // runs inside the shown dialog's loop before the path is given or the
  // dialog cancelled (a card pulled under it, for example); without it an
  // empty path cancels the dialog unshown.
  DialogScript& ChooseFile(const wxString& path, std::function<void()> whileShown = nullptr);

  // Registers the script again so it is asked before later hooks.
  void Rearm();

  const std::vector<MetDialog>& Met() const { return m_met; }
  // Window names of the dialogs met, message boxes as "wxMessageBox",
  // file dialogs as "wxFileDialog".
  std::vector<std::string> Names() const;
  // Texts of the message boxes met.
  std::vector<std::string> MessageBoxTexts() const;
  const std::vector<std::string>& Unexpected() const { return m_unexpected; }
  // Steps, answers and paths not used yet.
  size_t Pending() const;
  // Dialogs shown right now (outermost first).
  const std::vector<wxDialog*>& Showing() const { return m_showing; }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  int EnterFileDialog(wxDialog* dialog);

  std::map<wxString, std::vector<DialogAction>> m_steps;
  std::vector<int> m_answers;
  struct FileChoice {
    wxString path;
    std::function<void()> whileShown;
  };
  std::vector<FileChoice> m_paths;
  std::vector<MetDialog> m_met;
  std::vector<std::string> m_unexpected;
  std::vector<wxDialog*> m_showing;
};

// Step helpers; each fails the test and throws when the control is missing
// (the script then closes the dialog).
wxWindow& Find(wxWindow& parent, const wxString& name);
// Sets a text field as typing does (wxEVT_TEXT is sent).
void Type(wxWindow& parent, const wxString& name, const wxString& text);
// Presses a button through its own handler (wxEVT_BUTTON).
void Press(wxWindow& parent, const wxString& name);
// Sets a check box, toggle button or radio button and sends its event.
void Tick(wxWindow& parent, const wxString& name, bool on = true);
// Chooses an entry of a wxChoice, wxComboBox or wxRadioBox and sends its event.
void Choose(wxWindow& parent, const wxString& name, int index);
// The text a control shows: label, value or selected entry.
wxString Text(wxWindow& parent, const wxString& name);
bool IsEnabled(wxWindow& parent, const wxString& name);
bool IsShown(wxWindow& parent, const wxString& name);

// Step that leaves the dialog open.
void Leave(wxDialog&);
// Step that closes the dialog through its close box (its close handler).
void CloseBox(wxDialog& dialog);

}  // namespace kit
