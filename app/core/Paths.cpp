#include "Paths.h"

#include <cstdlib>

namespace tolmar::paths {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/"); }

std::string ModuleFile(const char* name) {
  const std::string dir = EnvOr("QUENTA_MODULE_DIR", "");
  return dir.empty() ? std::string(name) : dir + "/" + name;
}

}  // namespace

std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }

std::string SettingsFolder() { return ConfigHome() + "/PIRELL"; }

std::string SettingsFile() { return SettingsFolder() + "/PIRELL.CFG"; }

std::string AppLogFolder() { return EnvOr("TMPDIR", "/tmp") + "/pirell/"; }

std::string PublicLogFolder() { return Home() + "/Public/Vexa PKCS/Logs"; }

std::string TokenModuleFile() { return ModuleFile("libtavu5pkcs11.so"); }

std::string PollModuleFile() { return ModuleFile("libtolmarpoll.so"); }

const char* CatalogDomain() { return "Quenta Manager"; }

}  // namespace tolmar::paths
