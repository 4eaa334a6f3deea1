// The token module loaded once per test program, with its log switched on
// into a private folder (the environment is set before the module loads,
// because the log reads its switch and path files while loading).
#pragma once

#include <string>

#include "VexaPkcs11.h"

namespace module {

struct Loaded {
  void* handle = nullptr;
  CK_VEXA_FUNCTION_LIST* table = nullptr;
  std::string home;     // HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR live under it
  std::string logPath;  // the log file named by the path file
};

// Loads the module on first use.
Loaded& Get();
std::string ReadFile(const std::string& path);
void* Symbol(const char* name);

}  // namespace module
