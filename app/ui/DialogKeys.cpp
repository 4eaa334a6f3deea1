/*
 * Installs a key hook so that an unmodified Escape closes an enabled dialog, and passes every
 * other key on.
 */
#include "DialogKeys.h"

#include <wx/dialog.h>

void CloseOnEscape(wxDialog& dialog) {
  dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE && dialog.IsEnabled()) {
      dialog.Close();
      return;
    }
    event.Skip();
  });
}
