/*
 * Builds each of the module's fixed file paths from environment variables: settings and the log
 * switch under XDG_CONFIG_HOME, or HOME/.config when that is unset; slot caches under
 * XDG_CACHE_HOME, or HOME/.cache; and logs under TMPDIR, or /tmp.
 */
#include "Paths.h"

#include <cstdlib>

namespace {

// A variable that is set but empty counts as unset, so the fallback is used.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/"); }

std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }
std::string CacheHome() { return EnvOr("XDG_CACHE_HOME", Home() + "/.cache"); }
std::string TempDir() { return EnvOr("TMPDIR", "/tmp"); }

}  // namespace

namespace Paths {

std::string VexaConfigDir() { return ConfigHome() + "/Vexa PKCS"; }
std::string LogSwitchFile() { return VexaConfigDir() + "/config64.txt"; }
std::string LogPathFile() { return VexaConfigDir() + "/path64.txt"; }
std::string IdleLogFile() { return TempDir() + "/PKCS.LOG"; }
std::string PollLogFile() { return TempDir() + "/PKCS_X64_POLL.LOG"; }
std::string SlotCacheDir() { return CacheHome() + "/tavu5.cache"; }
// The serial is inserted as given, giving one cache file per token serial.
std::string SlotCacheFile(const std::string& serial) { return SlotCacheDir() + "/" + serial + ".cache"; }

std::string ModuleSettingsFile() { return VexaConfigDir() + "/tavu5pkcs11.conf"; }

}  // namespace Paths
