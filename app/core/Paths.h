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

// ${TMPDIR:-/tmp}: where private working folders are made.
std::string TempFolder();

// ${XDG_CONFIG_HOME:-$HOME/.config}/Vexa PKCS: the token module's log switch
// file (config86.txt, config64.txt) and log path file (path86.txt,
// path64.txt) of the 32-bit and the 64-bit build.
std::string VexaConfigFolder();
std::string LogSwitchFile(bool is64Bit);
std::string LogPathFile(bool is64Bit);

// Files of the two modules: from QUENTA_MODULE_DIR when it is set (tests),
// else from the lib/ folder beside the executable's bin/ (build tree and
// install layout alike) when they are there, else bare names for the
// dynamic linker's search (LD_LIBRARY_PATH, system folders).
std::string TokenModuleFile();
std::string PollModuleFile();

// Domain of the translation catalogues ("Quenta Manager.mo").
const char* CatalogDomain();

}  // namespace tolmar::paths
