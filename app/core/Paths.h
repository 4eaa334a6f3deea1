// The desktop application's fixed paths and module names, in one place so
// tests can point HOME, XDG_CONFIG_HOME and TMPDIR at a private folder.
#pragma once

#include <string>

namespace tolmar::paths {

// ${XDG_CONFIG_HOME:-$HOME/.config}
std::string ConfigHome();

// Folder and file of the settings model.
std::string SettingsFolder();
std::string SettingsFile();

// Folder of the application log; the log is written only while it exists.
std::string AppLogFolder();

// $HOME/Public/Vexa PKCS/Logs (default library log locations).
std::string PublicLogFolder();

// File names of the two modules. They are bare names, so the executable's
// RUNPATH ($ORIGIN/../lib) or LD_LIBRARY_PATH decides the folder. When
// QUENTA_MODULE_DIR is set (tests, running from a build tree) the names are
// taken from that folder instead.
std::string TokenModuleFile();
std::string PollModuleFile();

// Domain of the translation catalogues ("Quenta Manager.mo").
const char* CatalogDomain();

}  // namespace tolmar::paths
