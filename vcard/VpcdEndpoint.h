// What the card does with each vpcd message: control bytes (power off 0,
// power on 1, reset 2, ATR 4) and APDUs, with the trace and the state file
// kept up to date. Independent of the socket so tests can drive it.
//
// A pull makes the card leave the reader in the middle of a conversation: the
// APDU it falls on is traced but neither executed nor answered, and the
// program closes its connection instead (the removal). It is armed with a
// count of APDUs from the moment it is seen: directly (pullAt), or by a
// request file that the endpoint takes before each APDU.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "CardTrace.h"
#include "VirtualCard.h"

namespace vcard {

class VpcdEndpoint {
 public:
  // statePath empty: nothing is saved. trace may be null. pullPath empty:
  // no request file is looked for.
  VpcdEndpoint(VirtualCard& card, TraceWriter* trace, std::string statePath, std::string pullPath = {});

  // The answer to send back, or nothing for messages that take none (and for
  // the APDU pulled at: then pulled() is true).
  std::optional<Bytes> onMessage(const Bytes& message);

  // The nth APDU from now (1: the next one) is pulled at; 0 disarms.
  void pullAt(unsigned n) { pullCountdown_ = n; }
  // Whether the last APDU was pulled at: the card is gone from the reader.
  bool pulled() const { return pulled_; }

 private:
  // A request file holds one decimal count, the argument of pullAt; it is
  // removed when taken. Writers put it in place whole (rename).
  void takePullRequest();

  VirtualCard& card_;
  TraceWriter* trace_;
  std::string statePath_;
  std::string pullPath_;
  unsigned pullCountdown_ = 0;
  bool pulled_ = false;
};

}  // namespace vcard
