// The PKCS#11 log settings of the settings dialog's logging pages and the
// token module's log switch and path files they write, one pair per build
// (86: 32-bit, 64: 64-bit) in ${XDG_CONFIG_HOME:-$HOME/.config}/Vexa PKCS.
#pragma once

#include <wx/string.h>

class TolmarSettings;

namespace tolmar::pkcslog {

// Log kinds of the three logging pages.
enum LogKind { kCsp = 0, kPkcs = 1, kKsp = 2 };

// The PKCS#11 page as its controls show it.
struct PkcsLoggingPage {
  bool enable86 = false;
  wxString location86;
  bool enable64 = false;
  wxString location64;
};

// $HOME/Public/Vexa PKCS/Logs/PKCS_X86.LOG (or PKCS_X64.LOG): what a
// location field shows when its switch is turned off.
wxString DefaultLocation(bool is64Bit);
// "Public/Vexa PKCS/Logs/PKCS_X86.LOG" (or PKCS_X64.LOG): the relative value
// a location is reset to when its files cannot be written.
wxString ResetLocation(bool is64Bit);

// The file dialog of a Browse button: its translated title, the file name it
// proposes ("PKCS_x86.LOG") and the folder it starts in (the location up to
// its last "/"; empty when there is none).
wxString BrowseTitle(LogKind kind);
wxString BrowseFileName(LogKind kind, bool is64Bit);
wxString BrowseStartFolder(const wxString& location);

// Stores the page in the settings model, then writes "1" or "0" to each
// switch file and the location's bytes to each path file, creating the
// folder (0700) and files (0600) when missing. Whatever cannot be created or
// written switches its variant off or resets its location in the model.
void SavePkcsLogging(TolmarSettings& settings, const PkcsLoggingPage& page);

}  // namespace tolmar::pkcslog
