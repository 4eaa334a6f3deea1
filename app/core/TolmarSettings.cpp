#include "TolmarSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "Paths.h"
#include "TolmarDebug.h"

namespace {

const wxString kKeyNames[] = {
#define TOLMAR_KEY_NAME(type, name) wxString(#type #name),
    TOLMAR_SETTINGS_KEYS(TOLMAR_KEY_NAME)
#undef TOLMAR_KEY_NAME
};
static_assert(sizeof kKeyNames / sizeof kKeyNames[0] == TolmarSettings::kKeyCount, "43 keys");

// Creates the folder (and missing parents) with owner-only permissions; the
// folder itself must then be a real directory of this user. The system's
// error number of what stands in the way, 0 when nothing does.
int MakeFolder(const std::string& folder) {
  int parentError = 0;
  for (size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1))
    if (mkdir(folder.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST && parentError == 0)
      parentError = errno;  // existing parents are fine
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return errno == ENOENT && parentError != 0 ? parentError : errno;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid()) return EACCES;
  return 0;
}

bool IsUsableFile(const std::string& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  return access(file.c_str(), R_OK | W_OK) == 0;
}

bool ReadWholeFile(const std::string& file, std::string& text) {
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  bool ok = true;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// The config's text, as its file holds it.
std::string TextOf(wxFileConfig& config) {
  wxMemoryOutputStream out;
  if (!config.Save(out, wxConvUTF8)) return std::string();
  std::string text(out.GetLength(), '\0');
  out.CopyTo(text.data(), text.size());
  return text;
}

// Writes `text` to a temporary file beside `file` (0600) and moves it to
// `file`'s name, so that the file holds the old text or the new one. A new
// file never takes the place of something that stands there. The system's
// error number of the step that failed, 0 when none did.
int PutFile(const std::string& file, const std::string& text, bool replace) {
  std::string temporary = file + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    const int moved = replace ? rename(temporary.c_str(), file.c_str())
                              : renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    if (moved != 0) error = errno;
  }
  if (error != 0) unlink(temporary.c_str());
  if (error == EEXIST) {
    // What stands there was no usable file at start-up: say why, where the
    // system can.
    const int existing = open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0)
      error = errno;
    else
      close(existing);
  }
  return error;
}

// A config that holds `text` and is bound to no file.
std::unique_ptr<wxFileConfig> ConfigOf(const std::string& text) {
  wxMemoryInputStream stream(text.data(), text.size());
  auto config = std::make_unique<wxFileConfig>(stream, wxConvUTF8);
  config->SetExpandEnvVars(false);
  return config;
}

void WriteDefault(wxFileConfig& config, const wxString& key, bool value) { config.Write(key, value); }
void WriteDefault(wxFileConfig& config, const wxString& key, int value) {
  config.Write(key, static_cast<long>(value));
}
void WriteDefault(wxFileConfig& config, const wxString& key, const wxString& value) { config.Write(key, value); }

}  // namespace

const wxString* TolmarSettings::GetKeyNames() { return kKeyNames; }

TolmarSettings::TolmarSettings(bool is64Bit) : m_bIs64Bit(is64Bit) {
  m_bExisting = false;
  // The getters fall back on these for a value they cannot take.
  SetupDefaultConfig();
  GetConfigFile();
  if (m_bExisting && !IsConfigFileValid()) {
    const int fd = open(m_strFile.fn_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      CreateDefaultConfigFile();
    }
  }
  OpenConfig();
  // A default that could not be written is not the failure of a save.
  m_writeError = 0;
}

TolmarSettings::~TolmarSettings() = default;

void TolmarSettings::GetConfigFile() {
  const std::string folder = tolmar::paths::SettingsFolder();
  const std::string file = tolmar::paths::SettingsFile();
  m_strFolder = wxString::FromUTF8(folder.c_str());
  m_strFile = wxString::FromUTF8(file.c_str());

  if (MakeFolder(folder) != 0) return;
  bool isNew = false;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    isNew = true;
  } else if (errno != EEXIST) {
    return;
  }
  if (!IsUsableFile(file)) return;
  if (isNew) CreateDefaultConfigFile();
  m_bExisting = true;
}

bool TolmarSettings::IsConfigFileValid() const {
  std::string text;
  if (!ReadWholeFile(std::string(m_strFile.fn_str()), text)) return false;
  for (const wxString& key : kKeyNames) {
    const std::string name(key.ToStdString());
    const size_t end = text.find('\n');
    const std::string line = text.substr(0, end);
    if (line.compare(0, name.size(), name) != 0 || line.find('=') == std::string::npos) return false;
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  const size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return last == std::string::npos;
}

void TolmarSettings::SetupDefaultConfig() {
  const wxString logs = wxString::FromUTF8(tolmar::paths::PublicLogFolder().c_str());
  Defaults& d = m_defaults;
  d = Defaults();
  d.StrDefaultLanguage = "bg";
  d.BoolAskOnExit = true;
  d.BoolAskToChangeDefaultPin = true;
  d.IntAutoLogoutTime = 1;
  d.StrTokenLabel = "Vexa Card OS 5";
  d.IntMaxRsaKeyPairs = 10;
  d.IntUserPinErrorLimit = 8;
  d.StrDefaultUserPinValue = kDefaultPinValue;
  d.IntUserPinMinLen = 4;
  d.IntUserPinMaxLen = 8;
  d.BoolRandomUserPinUseNumbers = true;
  d.BoolRandomUserPinUseUppercaseLetters = true;
  d.BoolRandomUserPinUseLowercaseLetters = true;
  d.BoolRandomUserPinUseSymbols = true;
  d.IntSoPinErrorLimit = 8;
  d.StrDefaultSoPinValue = kDefaultPinValue;
  d.IntSoPinMinLen = 4;
  d.IntSoPinMaxLen = 8;
  d.BoolRandomSoPinUseNumbers = true;
  d.BoolRandomSoPinUseUppercaseLetters = true;
  d.BoolRandomSoPinUseLowercaseLetters = true;
  d.BoolRandomSoPinUseSymbols = true;
  d.StrPkcs86LogLocation = logs + "/PKCS_X86.LOG";
  d.StrPkcs64LogLocation = m_bIs64Bit ? logs + "/PKCS_X64.LOG" : wxString();
}

void TolmarSettings::CreateDefaultConfigFile() {
  SetupDefaultConfig();
  m_pConfig.reset();
  m_pConfig = std::make_unique<wxFileConfig>(wxString(), wxString(), m_strFile, wxString(),
                                             wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
  m_pConfig->SetExpandEnvVars(false);
  m_bToFile = true;
  m_stored.clear();
  // Each setter appends its line and writes the file, so the keys land in
  // order.
#define TOLMAR_WRITE_DEFAULT(type, name) Set##type##name(m_defaults.type##name);
  TOLMAR_SETTINGS_KEYS(TOLMAR_WRITE_DEFAULT)
#undef TOLMAR_WRITE_DEFAULT
  m_pConfig.reset();
}

void TolmarSettings::OpenConfig() {
  if (m_bExisting) {
    m_pConfig = std::make_unique<wxFileConfig>(wxString(), wxString(), m_strFile, wxString(),
                                               wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
    m_pConfig->SetExpandEnvVars(false);
    m_bToFile = true;
    m_stored = TextOf(*m_pConfig);
  } else {
    // Without a usable file the model answers nothing stored until a write
    // makes the file.
    m_stored.clear();
    m_pConfig = ConfigOf(m_stored);
    m_bToFile = false;
  }
}

// A value the file holds but that is no value of its key's type (a hand
// edit, "BoolAskOnExit=2") gives the key's default; the line goes to the
// application log. Nothing is shown: the toolkit's own reading would put up
// a warning box at every read.
bool TolmarSettings::ReadValue(const wxString& key, long& value) const {
  wxString text;
  if (!m_pConfig || !m_pConfig->Read(key, &text)) return false;
  text.Trim(true).Trim(false);
  long number = 0;
  if (text.ToLong(&number) && number >= INT_MIN && number <= INT_MAX &&
      (!key.StartsWith("Bool") || number == 0 || number == 1)) {
    value = number;
    return true;
  }
  dc.LOG("TolmarSettings - invalid value, default used:", key + "=" + m_pConfig->Read(key, wxString()), true);
  return false;
}

bool TolmarSettings::ReadBool(const wxString& key, bool fallback) const {
  if (!m_pConfig || !m_pConfig->HasEntry(key)) return false;
  long value = 0;
  return ReadValue(key, value) ? value != 0 : fallback;
}

int TolmarSettings::ReadInt(const wxString& key, int fallback) const {
  if (!m_pConfig || !m_pConfig->HasEntry(key)) return 0;
  long value = 0;
  return ReadValue(key, value) ? static_cast<int>(value) : fallback;
}

wxString TolmarSettings::ReadStr(const wxString& key, const wxString& /*fallback*/) const {
  wxString value;
  return m_pConfig && m_pConfig->Read(key, &value) ? value : wxString();
}

void TolmarSettings::WriteValue(const wxString& key, bool value) {
  if (!m_pConfig) return;
  m_pConfig->Write(key, value);
  Store();
}

void TolmarSettings::WriteValue(const wxString& key, int value) {
  if (!m_pConfig) return;
  m_pConfig->Write(key, static_cast<long>(value));
  Store();
}

void TolmarSettings::WriteValue(const wxString& key, const wxString& value) {
  if (!m_pConfig) return;
  m_pConfig->Write(key, value);
  Store();
}

std::string TolmarSettings::NewFileText() const {
  const std::unique_ptr<wxFileConfig> config = ConfigOf(std::string());
#define TOLMAR_NEW_FILE_LINE(type, name)                                  \
  {                                                                       \
    wxString value;                                                       \
    if (m_pConfig->Read(#type #name, &value))                             \
      config->Write(#type #name, value);                                  \
    else                                                                  \
      WriteDefault(*config, #type #name, m_defaults.type##name);          \
  }
  TOLMAR_SETTINGS_KEYS(TOLMAR_NEW_FILE_LINE)
#undef TOLMAR_NEW_FILE_LINE
  return TextOf(*config);
}

void TolmarSettings::Store() {
  const std::string file(m_strFile.fn_str());
  std::string text;
  int error = 0;
  if (m_bToFile) {
    text = TextOf(*m_pConfig);
    if (text == m_stored) return;
    error = PutFile(file, text, true);
  } else {
    // No usable file at start-up: this write makes it, as a first run
    // would, holding what the model was told.
    text = NewFileText();
    error = MakeFolder(std::string(m_strFolder.fn_str()));
    if (error == 0) error = PutFile(file, text, false);
  }
  if (error == 0) {
    if (!m_bToFile) m_pConfig = ConfigOf(text);
    m_bToFile = true;
    m_stored = text;
    return;
  }
  dc.LOG("TolmarSettings - the file could not be written:", m_strFile + " " + wxSysErrorMsgStr(error), true);
  if (m_writeError == 0) m_writeError = error;
  // The value never reached the file, which still holds the text it was last
  // known to hold (the new one goes in whole or not at all; nothing, when
  // there is no file): the model answers that, and a later write does not
  // lose what the file holds should it have been unreadable meanwhile.
  m_pConfig = ConfigOf(m_stored);
}

int TolmarSettings::TakeWriteError() {
  const int error = m_writeError;
  m_writeError = 0;
  return error;
}

#define TOLMAR_DEFINE_ACCESSORS(type, name)                                                            \
  tolmar::settings_detail::type##Type TolmarSettings::Get##type##name() const {                        \
    return Read##type(#type #name, m_defaults.type##name);                                             \
  }                                                                                                    \
  void TolmarSettings::Set##type##name(const tolmar::settings_detail::type##Type& value) {             \
    WriteValue(#type #name, value);                                                                    \
  }
TOLMAR_SETTINGS_KEYS(TOLMAR_DEFINE_ACCESSORS)
#undef TOLMAR_DEFINE_ACCESSORS
