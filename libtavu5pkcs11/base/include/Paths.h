// Where the module's files live on Linux. Every fixed path of the module comes
// from here, so tests can point HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR
// at a private folder.
#pragma once

#include <string>

namespace Paths {

// ${XDG_CONFIG_HOME:-$HOME/.config}/Vexa PKCS
std::string VexaConfigDir();
// The log switch file and the log path file (64-bit names).
std::string LogSwitchFile();
std::string LogPathFile();
// ${TMPDIR:-/tmp}/PKCS.LOG, the stream kept open while logging is switched off.
std::string IdleLogFile();
// ${TMPDIR:-/tmp}/PKCS_X64_POLL.LOG, the polling module's log.
std::string PollLogFile();
// ${XDG_CACHE_HOME:-$HOME/.cache}/tavu5.cache
std::string SlotCacheDir();
// SlotCacheDir()/<serial>.cache
std::string SlotCacheFile(const std::string& serial);

// VexaConfigDir()/tavu5pkcs11.conf, the module's own settings (key=value).
std::string ModuleSettingsFile();

}  // namespace Paths
