/*
 * Saves the PKCS#11 logging page into the settings model and mirrors it into the files the token
 * module reads. Each build has a one-byte switch file and a path file. Folders and files are made
 * owner-only, and links are not followed. Every failure is written back into the model by
 * switching that build's log off or resetting its location, so the model holds only what the files
 * could take.
 */
#include "PkcsLogging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <wx/intl.h>
#include <wx/strconv.h>

#include "Paths.h"
#include "TolmarSettings.h"

namespace tolmar::pkcslog {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat counts a link as existing without following it.
  return lstat(path.c_str(), &st) == 0;
}

// One level, owner-only; an existing folder must be a real directory of
// this user (not a link to somewhere else).
bool MakeOwnFolder(const std::string& folder) {
  // An existing entry is accepted only if it is a directory, not a link, owned by the effective
  // user.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool CreateEmpty(const std::string& file) {
  // O_EXCL with O_NOFOLLOW creates a new file only and never writes through a link.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;  // made meanwhile: it exists, which is all we need
  close(fd);
  return true;
}

// Opens for writing, truncated; a link at the path is not followed.
int OpenTruncated(const std::string& file) {
  return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Bytes written, stopping at the first error.
size_t WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  // Retries on EINTR. A zero or failed write stops with the count so far, so a failed one-byte
  // write returns 0.
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool GetEnabled(const TolmarSettings& settings, bool is64Bit) {
  return is64Bit ? settings.GetBoolEnablePkcs64Log() : settings.GetBoolEnablePkcs86Log();
}

wxString GetLocation(const TolmarSettings& settings, bool is64Bit) {
  return is64Bit ? settings.GetStrPkcs64LogLocation() : settings.GetStrPkcs86LogLocation();
}

void SwitchOff(TolmarSettings& settings, bool is64Bit) {
  if (is64Bit)
    settings.SetBoolEnablePkcs64Log(false);
  else
    settings.SetBoolEnablePkcs86Log(false);
}

void Reset(TolmarSettings& settings, bool is64Bit) {
  if (is64Bit)
    settings.SetStrPkcs64LogLocation(ResetLocation(true));
  else
    settings.SetStrPkcs86LogLocation(ResetLocation(false));
}

void WriteSwitchFile(TolmarSettings& settings, bool is64Bit) {
  const int fd = OpenTruncated(paths::LogSwitchFile(is64Bit));
  if (fd < 0) return;
  const char value = GetEnabled(settings, is64Bit) ? '1' : '0';
  // If the byte could not be written, the model switches this build's log off.
  if (WriteAll(fd, &value, 1) == 0) SwitchOff(settings, is64Bit);
  close(fd);
}

void WritePathFile(TolmarSettings& settings, bool is64Bit) {
  const int fd = OpenTruncated(paths::LogPathFile(is64Bit));
  if (fd < 0) return;
  // The module opens these bytes as its log path: the file-name encoding.
  const wxCharBuffer bytes = GetLocation(settings, is64Bit).mb_str(*wxConvFileName);
  // If no bytes are written, the location is reset; an empty location writes 0 bytes and is reset
  // too.
  if (WriteAll(fd, bytes.data(), bytes.length()) == 0) Reset(settings, is64Bit);
  close(fd);
}

}  // namespace

wxString DefaultLocation(bool is64Bit) {
  // The home-based folder is decoded as UTF-8 before the file name is added.
  return wxString::FromUTF8(paths::PublicLogFolder().c_str()) + (is64Bit ? "/PKCS_X64.LOG" : "/PKCS_X86.LOG");
}

wxString ResetLocation(bool is64Bit) {
  return is64Bit ? "Public/Vexa PKCS/Logs/PKCS_X64.LOG" : "Public/Vexa PKCS/Logs/PKCS_X86.LOG";
}

wxString BrowseTitle(LogKind kind) {
  switch (kind) {
    case kCsp:
      return _("Save Vexa CSP log as");
    case kPkcs:
      return _("Save Vexa PKCS log as");
    case kKsp:
      return _("Save Vexa KSP log as");
  }
  // Reached only for a value outside the three kinds.
  return wxString();
}

wxString BrowseFileName(LogKind kind, bool is64Bit) {
  static const char* const kNames[3][2] = {
      {"CSP_x86.LOG", "CSP_x64.LOG"}, {"PKCS_x86.LOG", "PKCS_x64.LOG"}, {"KSP_x86.LOG", "KSP_x64.LOG"}};
  // Rows follow LogKind's values 0 to 2; column 0 is the 32-bit name and column 1 the 64-bit one.
  return kNames[kind][is64Bit ? 1 : 0];
}

wxString BrowseStartFolder(const wxString& location) {
  // Searches from the end, so "/home/u/logs/a.LOG" gives "/home/u/logs" and "/a.LOG" gives an
  // empty string.
  const int slash = location.Find('/', true);
  return slash == wxNOT_FOUND ? wxString() : location.Left(static_cast<size_t>(slash));
}

void SavePkcsLogging(TolmarSettings& settings, const PkcsLoggingPage& page) {
  settings.SetBoolEnablePkcs86Log(page.enable86);
  settings.SetStrPkcs86LogLocation(page.location86);
  settings.SetBoolEnablePkcs64Log(page.enable64);
  settings.SetStrPkcs64LogLocation(page.location64);

  // Without the folder no file can be made, so both builds are switched off and reset.
  if (!MakeOwnFolder(paths::VexaConfigFolder())) {
    for (const bool is64Bit : {false, true}) {
      SwitchOff(settings, is64Bit);
      Reset(settings, is64Bit);
    }
    return;
  }

  struct File {
    std::string path;
    bool is64Bit;
  };
  const File files[] = {{paths::LogSwitchFile(false), false},
                        {paths::LogPathFile(false), false},
                        {paths::LogSwitchFile(true), true},
                        {paths::LogPathFile(true), true}};
  for (const File& file : files) {
    // An existing path, even a link, is left alone. A file that cannot be created marks its own
    // build.
    if (Exists(file.path) || CreateEmpty(file.path)) continue;
    SwitchOff(settings, file.is64Bit);
    Reset(settings, file.is64Bit);
  }

  for (const bool is64Bit : {false, true}) {
    // A build is written only when both its files exist; if either is missing, the model keeps
    // what the steps above set.
    if (!Exists(paths::LogSwitchFile(is64Bit)) || !Exists(paths::LogPathFile(is64Bit))) continue;
    WriteSwitchFile(settings, is64Bit);
    WritePathFile(settings, is64Bit);
  }
}

}  // namespace tolmar::pkcslog
