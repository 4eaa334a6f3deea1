// Images of the settings dialog's navigation buttons (36 x 36 pixels).
#pragma once

#include <wx/bitmap.h>

namespace SettingsDlgImages {

wxBitmap General();
wxBitmap GeneralBw();
wxBitmap Logging();
wxBitmap LoggingBw();

}  // namespace SettingsDlgImages
