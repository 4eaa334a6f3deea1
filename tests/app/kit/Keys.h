// Real keys and clicks for window tests (XTest through wxUIActionSimulator):
// they reach the window that has the X focus, as the user's do.
//
//   kit::ActivateForKeys(dialog);       // the dialog is the active window
//   wxUIActionSimulator().Char(WXK_ESCAPE);
//   kit::EndIfStillUp(dialog);          // a dialog that ignored the key ends
//                                       // with wxID_ABORT 4 s later
#pragma once

class wxDialog;
class wxTopLevelWindow;

namespace kit {

// Waits until the window is the active one, raising it when it does not
// become so by itself (without a window manager nothing activates a window
// but itself); false when it did not.
bool ActivateForKeys(wxTopLevelWindow& window);

// Ends the dialog with wxID_ABORT a while later when it is still shown
// modally then (it may be gone by then), so a test of a key the dialog
// ignores fails instead of waiting.
void EndIfStillUp(wxDialog& dialog);

}  // namespace kit
