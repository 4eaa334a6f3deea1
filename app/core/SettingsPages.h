// What the settings dialog reads from and writes to the settings model, kept
// apart from its windows: the snapshot taken when the dialog is built, the
// Application Settings page's save, the PIN policy pages' saves and the
// strength rating they show.
#pragma once

#include <wx/string.h>

#include "TolmarSettings.h"

// The settings as they were when the dialog was built; never written back.
// The dialog does not read the language: StrDefaultLanguage stays empty.
struct STRUCT_SETTINGS_SNAPSHOT {
#define TOLMAR_SNAPSHOT_FIELD(type, name) tolmar::settings_detail::type##Type type##name{};
  TOLMAR_SETTINGS_KEYS(TOLMAR_SNAPSHOT_FIELD)
#undef TOLMAR_SNAPSHOT_FIELD
};

namespace tolmar::settingsdlg {

STRUCT_SETTINGS_SNAPSHOT LoadCurrentSettings(const TolmarSettings& settings);

// The Application Settings page as its controls show it.
struct AppSettingsPage {
  bool launchAtStartup = false;
  bool minimizeToTray = false;
  bool askOnExit = false;
  bool askToChangeDefaultPin = false;
  // The automatic log-out keys are written only while their row is shown.
  bool autoLogoutShown = false;
  bool autoLogout = false;
  int autoLogoutTime = 0;
  bool installCertificate = false;
  bool removeCertificate = false;
  bool enablePinCache = false;
};

// Writes the page's keys through the setters, each written at once. The
// system's error number of the first write that did not reach the file (0:
// every one did); the model then answers what the file holds.
int SaveAppSettings(TolmarSettings& settings, const AppSettingsPage& page);

// The message of a save that did not reach the file: its path and the
// system's reason.
wxString SaveFailureText(const wxString& file, int error);

// Put the factory value back into StrDefaultUserPinValue / StrDefaultSoPinValue.
void SaveUserPinSettings(TolmarSettings& settings);
void SaveSoPinSettings(TolmarSettings& settings);

// The translated rating ("VERY WEAK" to "VERY STRONG") of a PIN.
wxString GetPasswordStrength(const wxString& pin);

}  // namespace tolmar::settingsdlg
