// The window helpers of TolmarFunction, kept apart from the core library.
#include <wx/button.h>
#include <wx/font.h>
#include <wx/stattext.h>

#include "TolmarFunction.h"

void TolmarFunction::SwapButtonLabels(wxButton* first, wxButton* second) {
  const wxString label = first->GetLabel();
  first->SetLabel(second->GetLabel());
  second->SetLabel(label);
}

void TolmarFunction::UpdateStatusFontStyle(wxStaticText* label) {
  label->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
}
