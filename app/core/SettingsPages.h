// What the settings dialog reads from and writes to the settings model, kept
// apart from its windows: the snapshot taken when the dialog is built, the
// Application Settings page's save, the PIN policy pages' saves and the
// strength rating they show.
#pragma once

#include <wx/string.h>

#include "TolmarSettings.h"

// Every key but StrDefaultLanguage, in the order the dialog reads them.
#define TOLMAR_SETTINGS_DLG_KEYS(X)         \
  X(Bool, LaunchAtStartup)                  \
  X(Bool, MinimizeToTray)                   \
  X(Bool, AskOnExit)                        \
  X(Bool, AskToChangeDefaultPin)            \
  X(Bool, AutoLogout)                       \
  X(Int, AutoLogoutTime)                    \
  X(Bool, InstallCertificate)               \
  X(Bool, RemoveCertificate)                \
  X(Bool, EnablePinCache)                   \
  X(Str, TokenLabel)                        \
  X(Bool, AppendSerialNumberToLabel)        \
  X(Int, MaxRsaKeyPairs)                    \
  X(Int, UserPinType)                       \
  X(Int, UserPinErrorLimit)                 \
  X(Str, DefaultUserPinValue)               \
  X(Int, UserPinMinLen)                     \
  X(Int, UserPinMaxLen)                     \
  X(Bool, RandomUserPinUseNumbers)          \
  X(Bool, RandomUserPinUseUppercaseLetters) \
  X(Bool, RandomUserPinUseLowercaseLetters) \
  X(Bool, RandomUserPinUseSymbols)          \
  X(Int, SoPinType)                         \
  X(Int, SoPinErrorLimit)                   \
  X(Str, DefaultSoPinValue)                 \
  X(Int, SoPinMinLen)                       \
  X(Int, SoPinMaxLen)                       \
  X(Bool, RandomSoPinUseNumbers)            \
  X(Bool, RandomSoPinUseUppercaseLetters)   \
  X(Bool, RandomSoPinUseLowercaseLetters)   \
  X(Bool, RandomSoPinUseSymbols)            \
  X(Bool, EnableCsp86Log)                   \
  X(Str, Csp86LogLocation)                  \
  X(Bool, EnablePkcs86Log)                  \
  X(Str, Pkcs86LogLocation)                 \
  X(Bool, EnableKsp86Log)                   \
  X(Str, Ksp86LogLocation)                  \
  X(Bool, EnableCsp64Log)                   \
  X(Str, Csp64LogLocation)                  \
  X(Bool, EnablePkcs64Log)                  \
  X(Str, Pkcs64LogLocation)                 \
  X(Bool, EnableKsp64Log)                   \
  X(Str, Ksp64LogLocation)

// The settings as they were when the dialog was built; never written back.
struct STRUCT_SETTINGS_SNAPSHOT {
#define TOLMAR_SNAPSHOT_FIELD(type, name) tolmar::settings_detail::type##Type type##name{};
  TOLMAR_SETTINGS_DLG_KEYS(TOLMAR_SNAPSHOT_FIELD)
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

// Writes the page's keys through the setters, each flushed at once.
void SaveAppSettings(TolmarSettings& settings, const AppSettingsPage& page);

// Put the factory value back into StrDefaultUserPinValue / StrDefaultSoPinValue.
void SaveUserPinSettings(TolmarSettings& settings);
void SaveSoPinSettings(TolmarSettings& settings);

// The translated rating ("VERY WEAK" to "VERY STRONG") of a PIN.
wxString GetPasswordStrength(const wxString& pin);

}  // namespace tolmar::settingsdlg
