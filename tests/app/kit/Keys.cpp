#include "Keys.h"

#include <wx/dialog.h>
#include <wx/weakref.h>

#include "GuiApp.h"

namespace kit {

bool ActivateForKeys(wxTopLevelWindow& window) {
  if (!PumpUntil([&] { return window.IsActive(); }, 500)) {
    window.Raise();
    PumpUntil([&] { return window.IsActive(); }, 2500);
  }
  // What the window does on its activation runs first.
  Pump(50);
  return window.IsActive();
}

void EndIfStillUp(wxDialog& dialog) {
  wxWeakRef<wxDialog> weak(&dialog);
  After(4000, [weak] {
    if (weak && weak->IsModal()) weak->EndModal(wxID_ABORT);
  });
}

}  // namespace kit
