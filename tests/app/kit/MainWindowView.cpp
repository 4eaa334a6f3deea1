/*
 * Reads the main window's slot tree, details list and buttons into plain values for test
 * expectations, and supplies two helper objects tied to the window. Each tree reader walks only
 * the root's direct children, in tree order. ListedDialog is a one-button dialog with a chosen id
 * and name. PassesHeld pauses the polling thread in its constructor, and its destructor resumes
 * the thread only when the thread is still paused and IsHeld reports false.
 */
#include "MainWindowView.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/sizer.h>

#include "TolmarMain.h"

namespace kit {
namespace {

std::vector<wxTreeItemId> SlotItems(wxTreeCtrl* tree) {
  std::vector<wxTreeItemId> items;
  wxTreeItemIdValue cookie;
  const wxTreeItemId root = tree->GetRootItem();
  // Only the root's direct children are listed; deeper items are never visited.
  for (wxTreeItemId item = tree->GetFirstChild(root, cookie); item.IsOk(); item = tree->GetNextChild(root, cookie))
    items.push_back(item);
  return items;
}

}  // namespace

std::vector<std::string> TreeTexts(TolmarFrame& frame) {
  std::vector<std::string> texts;
  for (const wxTreeItemId& item : SlotItems(frame.SlotTree()))
    texts.push_back(frame.SlotTree()->GetItemText(item).ToStdString(wxConvUTF8));
  return texts;
}

std::vector<int> TreePictures(TolmarFrame& frame) {
  std::vector<int> pictures;
  for (const wxTreeItemId& item : SlotItems(frame.SlotTree()))
    pictures.push_back(frame.SlotTree()->GetItemImage(item));
  return pictures;
}

bool AnySlotSelected(TolmarFrame& frame) {
  for (const wxTreeItemId& item : SlotItems(frame.SlotTree()))
    if (frame.SlotTree()->IsSelected(item)) return true;
  return false;
}

void SelectSlot(TolmarFrame& frame, int index) {
  // The item is found through the record's stored tree id, not by its position in the tree.
  frame.SlotTree()->SelectItem(frame.Record(index).idTreeItem.GetID());
}

std::vector<std::string> DetailColumn(TolmarFrame& frame, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < frame.DetailsList()->GetItemCount(); ++row)
    cells.push_back(frame.StringifiedCellContent(row, column).ToStdString(wxConvUTF8));
  return cells;
}

std::vector<bool> ButtonStates(TolmarFrame& frame) {
  std::vector<bool> enabled;
  for (wxButton* button : {frame.Button(TolmarFrame::ID_BTN_INITIALIZE_TOKEN), frame.Button(TolmarFrame::ID_BTN_LOGIN), frame.Button(TolmarFrame::ID_BTN_CHANGE_USER_PIN),
                           frame.Button(TolmarFrame::ID_BTN_RENAME_TOKEN), frame.Button(TolmarFrame::ID_BTN_UNLOCK_USER_PIN), frame.Button(TolmarFrame::ID_BTN_CHANGE_SO_PIN)})
    enabled.push_back(button->IsEnabled());
  return enabled;
}

ListedDialog::ListedDialog(wxWindow* parent, int id, const wxString& name) {
  Create(parent, id, "Quenta Manager", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX, name);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxButton(this, wxID_ANY, "OK"), 0, wxALL, 20);
  SetSizerAndFit(sizer);
  // The close box ends the modal loop with wxID_NO instead of destroying the dialog.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_NO); });
}

ListedDialog::~ListedDialog() {
  // A dialog destroyed while still modal first ends its loop with wxID_IGNORE.
  if (IsModal()) EndModal(wxID_IGNORE);
}

PassesHeld::PassesHeld(TolmarFrame& frame) : m_frame(frame) {
  MainPollingThread* thread = frame.PollingThread();
  if (thread == nullptr || !thread->IsRunning()) {
    // The failure is recorded without aborting, and the destructor then finds no paused thread to
    // resume.
    ADD_FAILURE() << "no running polling thread to hold";
    return;
  }
  // Takes effect between two passes; a pass under way ends first.
  thread->Pause();
  // Waits for a pass under way to finish, so no pass is running when the constructor returns.
  thread->WaitForPassEnd();
}

PassesHeld::~PassesHeld() {
  MainPollingThread* thread = m_frame.PollingThread();
  if (thread != nullptr && thread->IsPaused() && !thread->IsHeld()) thread->Resume();
}

}  // namespace kit
