// Enter/exit and status-word lines of one card operation.
#pragma once

#include <string>

#include "Debug.h"

// Logs `name() - Enter` on construction and `name() - Exit` on destruction, so every return path
// of a card operation closes its lines; Error and Line reuse the name.
class CardOpLog {
 public:
  CardOpLog(DebugClass& log, const char* name) : log_(log), name_(name) { log_.LOG((name_ + "() - Enter").c_str()); }
  ~CardOpLog() { log_.LOG((name_ + "() - Exit").c_str()); }
  CardOpLog(const CardOpLog&) = delete;
  CardOpLog& operator=(const CardOpLog&) = delete;

  void Error(unsigned short sw) { log_.LOG((name_ + "() - Error, SW1SW2 = ").c_str(), static_cast<unsigned long>(sw)); }
  void Line(const char* suffix) { log_.LOG((name_ + suffix).c_str()); }

 private:
  DebugClass& log_;
  std::string name_;
};

namespace tavu5 {

// True for any 61xx status word, the card announcing bytes that wait for GET RESPONSE.
inline bool Is61(unsigned short sw) { return (sw & 0xFF00) == 0x6100; }
// 61xx announces xx bytes; 00 means 256.
inline unsigned long Announced(unsigned short sw) { return (sw & 0xFF) ? (sw & 0xFF) : 256; }

}  // namespace tavu5
