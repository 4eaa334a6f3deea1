#include "SettingsPages.h"

#include <cstring>
#include <memory>
#include <string>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include "TolmarPasswordChecker.h"

namespace {

// The checker's ratings, named here so that the catalogue carries them.
// TRANSLATORS: PIN strength ratings; they stay in English: copy each unchanged.
[[maybe_unused]] const char* const kRatings[] = {wxTRANSLATE("VERY WEAK"), wxTRANSLATE("WEAK"), wxTRANSLATE("GOOD"),
                                                 wxTRANSLATE("STRONG"), wxTRANSLATE("VERY STRONG")};

}  // namespace

namespace tolmar::settingsdlg {

STRUCT_SETTINGS_SNAPSHOT LoadCurrentSettings(const TolmarSettings& settings) {
  STRUCT_SETTINGS_SNAPSHOT snapshot;
#define TOLMAR_SNAPSHOT_READ(type, name) \
  if (std::strcmp(#name, "DefaultLanguage") != 0) snapshot.type##name = settings.Get##type##name();
  TOLMAR_SETTINGS_KEYS(TOLMAR_SNAPSHOT_READ)
#undef TOLMAR_SNAPSHOT_READ
  return snapshot;
}

int SaveAppSettings(TolmarSettings& settings, const AppSettingsPage& page) {
  settings.TakeWriteError();
  settings.SetBoolLaunchAtStartup(page.launchAtStartup);
  settings.SetBoolMinimizeToTray(page.minimizeToTray);
  settings.SetBoolAskOnExit(page.askOnExit);
  settings.SetBoolAskToChangeDefaultPin(page.askToChangeDefaultPin);
  if (page.autoLogoutShown) {
    settings.SetBoolAutoLogout(page.autoLogout);
    settings.SetIntAutoLogoutTime(page.autoLogoutTime);
  }
  settings.SetBoolInstallCertificate(page.installCertificate);
  settings.SetBoolRemoveCertificate(page.removeCertificate);
  settings.SetBoolEnablePinCache(page.enablePinCache);
  return settings.TakeWriteError();
}

wxString SaveFailureText(const wxString& file, int error) {
  // TRANSLATORS: the first %s is the settings file's path, the second the
  // system's reason (for example "Permission denied").
  return wxString::Format(_("The settings could not be saved to \"%s\". %s"), file, wxSysErrorMsgStr(error));
}

void SaveUserPinSettings(TolmarSettings& settings) {
  settings.SetStrDefaultUserPinValue(TolmarSettings::kDefaultPinValue);
}

void SaveSoPinSettings(TolmarSettings& settings) {
  settings.SetStrDefaultSoPinValue(TolmarSettings::kDefaultPinValue);
}

wxString GetPasswordStrength(const wxString& pin) {
  const auto checker = std::make_unique<PasswordChecker>();
  // The checker rates bytes in the C library's multibyte encoding; a text
  // that encoding cannot hold (the "C" locale) is rated as UTF-8.
  wxCharBuffer bytes = pin.mb_str(wxConvLibc);
  if (bytes.length() == 0 && !pin.empty()) bytes = pin.utf8_str();
  const std::string rating = checker->getStrengthRating(std::string(bytes.data(), bytes.length()));
  return wxGetTranslation(wxString::FromUTF8(rating.c_str()));
}

}  // namespace tolmar::settingsdlg
