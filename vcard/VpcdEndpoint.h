// What the card does with each vpcd message: control bytes (power off 0,
// power on 1, reset 2, ATR 4) and APDUs, with the trace and the state file
// kept up to date. Independent of the socket so tests can drive it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "CardTrace.h"
#include "VirtualCard.h"

namespace vcard {

class VpcdEndpoint {
 public:
  // statePath empty: nothing is saved. trace may be null.
  VpcdEndpoint(VirtualCard& card, TraceWriter* trace, std::string statePath);

  // The answer to send back, or nothing for messages that take none.
  std::optional<Bytes> onMessage(const Bytes& message);

 private:
  VirtualCard& card_;
  TraceWriter* trace_;
  std::string statePath_;
};

}  // namespace vcard
