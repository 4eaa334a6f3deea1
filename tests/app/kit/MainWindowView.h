// What a test reads off the main window, and a stand-in for a dialog of the
// close-all list.
//
//   EXPECT_EQ(kit::TreeTexts(frame), (std::vector<std::string>{"Tavu5 Virtual Reader 00 00 [Card Present]"}));
//   kit::SelectSlot(frame, 0);                           // as a click on the slot's item
//   EXPECT_EQ(kit::DetailColumn(frame, 1)[5], "TAVU5-64");
//   EXPECT_EQ(kit::ButtonStates(frame), (std::vector<bool>{false, true, false, false, true, false}));
//   kit::ListedDialog login(&frame, 0x1111, "TOLMAR_LOGIN_DLG");   // its close box ends it with wxID_NO
//   { kit::PassesHeld held(frame); Remove(0); Reinsert(0); }      // no pass sees the slot empty
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

class MainPollingThread;
class TolmarFrame;

namespace kit {

// Texts and picture indexes of the slot items, in tree order.
std::vector<std::string> TreeTexts(TolmarFrame& frame);
std::vector<int> TreePictures(TolmarFrame& frame);
// Whether the user sees a slot selected (the tree keeps a current item
// apart from its selection).
bool AnySlotSelected(TolmarFrame& frame);
// Selects the tree item of record `index` (the selection handler runs).
void SelectSlot(TolmarFrame& frame, int index);
// One column of the details list, row by row.
std::vector<std::string> DetailColumn(TolmarFrame& frame, int column);
// Enabled states of Initialize Token, Login, Change User PIN, Rename Token,
// Unlock User PIN and Change SO PIN, in that order.
std::vector<bool> ButtonStates(TolmarFrame& frame);

// A dialog with the window id and name of one in the close-all list, with
// a button; its close box ends it with wxID_NO, as the token dialogs do.
class ListedDialog : public wxDialog {
 public:
  ListedDialog(wxWindow* parent, int id, const wxString& name);
  ~ListedDialog() override;
};

// Holds the main window's polling thread between two of its passes, as it
// rests between two passes while it sleeps, so that a test can change the
// cards where no pass sees it. It is not a pause of the window's own
// (PausePoll), whose end makes the first pass after it ask the window to
// look at its slots again. A pause the window takes meanwhile ends the hold
// when that pause ends; otherwise the thread goes on when the object goes.
class PassesHeld {
 public:
  explicit PassesHeld(TolmarFrame& frame);
  ~PassesHeld();
  PassesHeld(const PassesHeld&) = delete;
  PassesHeld& operator=(const PassesHeld&) = delete;

 private:
  TolmarFrame& m_frame;
};

}  // namespace kit
