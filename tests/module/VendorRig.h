// Module tests of the vendor entries: the extended function table of the
// loaded module, a policy for the vendor initialisation, and trace helpers.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TokenRig.h"
#include "VendorPolicy.h"

namespace vendor {

inline CK_VEXA_FUNCTION_LIST& V() { return *module::Get().table; }

// The clearing commands of the card family: the clear command, the switch
// that enables it and the check of whether clearing is allowed.
inline bool IsClear(const std::string& command) {
  return command == "80 CA FF 00 00" || command.rfind("80 30 00", 0) == 0 || command.rfind("00 D6 C1 91", 0) == 0 ||
         command.rfind("00 D6 30 88", 0) == 0;
}
inline size_t CountPrefix(const std::vector<std::string>& commands, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}
inline bool Contains(const std::vector<std::string>& commands, const std::string& command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}
inline std::string AsciiHex(const std::string& text) {
  std::string out;
  char buf[4];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof(buf), out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

class VendorRig : public module::TokenRig {
 protected:
  static std::string Log() { return module::ReadFile(module::Get().logPath); }
  // The log written since `from` (a length of the log).
  static std::string LogSince(size_t from) {
    const std::string log = Log();
    return from < log.size() ? log.substr(from) : std::string();
  }
  static bool Logged(const std::string& text, size_t from) { return LogSince(from).find(text) != std::string::npos; }
};

}  // namespace vendor
