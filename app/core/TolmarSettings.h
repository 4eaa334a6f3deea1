// The preferences file: exactly 43 "key=value" lines in a fixed order,
// rewritten with defaults when missing or invalid. One getter and one setter
// per key; a setter reaches the disk before it returns, or leaves its
// failure for TakeWriteError and the model answering what the file holds.
#pragma once

#include <memory>
#include <string>

#include <wx/string.h>
#include <wx/utils.h>

class wxFileConfig;

// The keys in file order: type prefix, name.
#define TOLMAR_SETTINGS_KEYS(X)             \
  X(Str, DefaultLanguage)                   \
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
  X(Bool, EnableCsp64Log)                   \
  X(Str, Csp64LogLocation)                  \
  X(Bool, EnableKsp86Log)                   \
  X(Str, Ksp86LogLocation)                  \
  X(Bool, EnableKsp64Log)                   \
  X(Str, Ksp64LogLocation)                  \
  X(Bool, EnablePkcs86Log)                  \
  X(Str, Pkcs86LogLocation)                 \
  X(Bool, EnablePkcs64Log)                  \
  X(Str, Pkcs64LogLocation)

namespace tolmar::settings_detail {
using BoolType = bool;
using IntType = int;
using StrType = wxString;
}  // namespace tolmar::settings_detail

class TolmarSettings {
 public:
  static constexpr size_t kKeyCount = 43;
  // The factory value of StrDefaultUserPinValue and StrDefaultSoPinValue.
  static constexpr const char* kDefaultPinValue = "29470381";

  // is64Bit selects the default of StrPkcs64LogLocation; the application
  // passes its own platform check.
  explicit TolmarSettings(bool is64Bit = wxIsPlatform64Bit());
  virtual ~TolmarSettings();
  TolmarSettings(const TolmarSettings&) = delete;
  TolmarSettings& operator=(const TolmarSettings&) = delete;

  // Whether a usable file was there at construction; a later write that
  // makes the file does not change the answer.
  bool IsConfigFileExisting() const { return m_bExisting; }

#define TOLMAR_DECLARE_ACCESSORS(type, name)                       \
  tolmar::settings_detail::type##Type Get##type##name() const;     \
  void Set##type##name(const tolmar::settings_detail::type##Type& value);
  TOLMAR_SETTINGS_KEYS(TOLMAR_DECLARE_ACCESSORS)
#undef TOLMAR_DECLARE_ACCESSORS

  // Key names in file order.
  static const wxString* GetKeyNames();

  const wxString& GetConfigFilePath() const { return m_strFile; }

  // The system's error number of the first write of the file that failed
  // since the last call (0: every one reached the file), which clears it.
  // A failed write leaves the model answering what the file holds.
  int TakeWriteError();

 private:
  void GetConfigFile();
  bool IsConfigFileValid() const;
  void CreateDefaultConfigFile();
  void SetupDefaultConfig();
  void OpenConfig();

  // A key missing from the file reads false, 0 or the empty text; a value
  // that is none of its type reads `fallback`, the key's default.
  bool ReadValue(const wxString& key, long& value) const;
  bool ReadBool(const wxString& key, bool fallback) const;
  int ReadInt(const wxString& key, int fallback) const;
  wxString ReadStr(const wxString& key, const wxString& fallback) const;
  void WriteValue(const wxString& key, bool value);
  void WriteValue(const wxString& key, int value);
  void WriteValue(const wxString& key, const wxString& value);
  // Writes the file anew when the config's text differs from it; without a
  // usable file, makes it.
  void Store();
  // A new file's text: every key in file order, with the model's value
  // where it holds one and the key's default elsewhere.
  std::string NewFileText() const;

  std::unique_ptr<wxFileConfig> m_pConfig;
  // Whether a usable file holds the config's values (else a write has to
  // make it first), and its text as the file last held it.
  bool m_bToFile = false;
  std::string m_stored;
  int m_writeError = 0;
  wxString m_strFolder;
  wxString m_strFile;
  bool m_bExisting = false;
  bool m_bIs64Bit;

  struct Defaults {
#define TOLMAR_DECLARE_DEFAULT(type, name) tolmar::settings_detail::type##Type type##name{};
    TOLMAR_SETTINGS_KEYS(TOLMAR_DECLARE_DEFAULT)
#undef TOLMAR_DECLARE_DEFAULT
  } m_defaults;
};
