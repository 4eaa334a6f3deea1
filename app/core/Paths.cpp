/*
 * Derives the application's paths from HOME, XDG_CONFIG_HOME and TMPDIR. Each falls back when
 * unset or empty: HOME to "/", the config home to $HOME/.config, the temp folder to /tmp. Nothing
 * is cached, and every call reads the environment again, so a test that changes it sees new paths
 * at once. Module files are searched in a fixed order: the override folder, then lib beside the
 * executable, then the bare name.
 */
#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolmar::paths {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An empty value counts as unset.
  return (v && *v) ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/"); }

// The executable's own ../lib, where the build tree and the install layout
// put the modules. Looked up here because the executable's RUNPATH does not
// apply when the toolkit's library (or a sanitizer's dlopen) opens them.
std::string BesideExecutable(const char* name) {
  std::error_code error;
  // If the link cannot be read, the empty result sends ModuleFile on to the bare name.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  // For example, /opt/app/bin/prog gives /opt/app/lib/<name>; the file must exist as a regular
  // file.
  const std::filesystem::path file = exe.parent_path().parent_path() / "lib" / name;
  return std::filesystem::is_regular_file(file, error) ? file.string() : std::string();
}

std::string ModuleFile(const char* name) {
  const std::string dir = EnvOr("QUENTA_MODULE_DIR", "");
  // The override is used as it stands, without checking that the file exists.
  if (!dir.empty()) return dir + "/" + name;
  const std::string beside = BesideExecutable(name);
  return beside.empty() ? std::string(name) : beside;
}

}  // namespace

std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }

std::string SettingsFolder() { return ConfigHome() + "/PIRELL"; }

std::string SettingsFile() { return SettingsFolder() + "/PIRELL.CFG"; }

std::string AppLogFolder() { return TempFolder() + "/pirell/"; }

std::string PublicLogFolder() { return Home() + "/Public/Vexa PKCS/Logs"; }

std::string TempFolder() { return EnvOr("TMPDIR", "/tmp"); }

std::string VexaConfigFolder() { return ConfigHome() + "/Vexa PKCS"; }

std::string LogSwitchFile(bool is64Bit) { return VexaConfigFolder() + (is64Bit ? "/config64.txt" : "/config86.txt"); }

std::string LogPathFile(bool is64Bit) { return VexaConfigFolder() + (is64Bit ? "/path64.txt" : "/path86.txt"); }

std::string TokenModuleFile() { return ModuleFile("libtavu5pkcs11.so"); }

std::string PollModuleFile() { return ModuleFile("libtolmarpoll.so"); }

const char* CatalogDomain() { return "Quenta Manager"; }

}  // namespace tolmar::paths
