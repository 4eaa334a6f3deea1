#include "VpcdEndpoint.h"

#include <iostream>

#include "CardStateFile.h"

namespace vcard {

VpcdEndpoint::VpcdEndpoint(VirtualCard& card, TraceWriter* trace, std::string statePath)
    : card_(card), trace_(trace), statePath_(std::move(statePath)) {}

std::optional<Bytes> VpcdEndpoint::onMessage(const Bytes& message) {
  if (message.size() == 1) {
    switch (message[0]) {
      case 0:
        card_.powerOff();
        if (trace_) trace_->event("power off");
        return std::nullopt;
      case 1:
        card_.powerOn();
        if (trace_) trace_->event("power on");
        return std::nullopt;
      case 2:
        card_.reset();
        if (trace_) trace_->event("reset");
        return std::nullopt;
      case 4:
        return VirtualCard::atr();
      default:
        return std::nullopt;
    }
  }
  if (message.empty()) return std::nullopt;
  if (trace_) trace_->command(message);
  Bytes response = card_.transmit(message);
  if (trace_) trace_->answer(response);
  if (card_.takeChanged() && !statePath_.empty()) {
    try {
      saveState(card_.state(), statePath_);
    } catch (const StateFileError& e) {
      std::cerr << "tavu5-vcard: " << e.what() << std::endl;
    }
  }
  return response;
}

}  // namespace vcard
