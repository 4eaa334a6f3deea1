/*
 * Turns each vpcd message into card actions: single bytes are the power, reset and ATR controls,
 * and longer messages are APDUs. Before each APDU it takes a pull request file if there is one,
 * steps an armed pull countdown, runs the APDU on the card, traces the command, the answer and the
 * notes, and saves the state after commands that changed it. Once the card is pulled, every later
 * APDU is dropped untraced and unanswered.
 */
#include "VpcdEndpoint.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>

#include "CardStateFile.h"

namespace vcard {

namespace {

// The count of a request file: digits only, at most six of them.
std::optional<unsigned> parseCount(const std::string& text) {
  std::istringstream in(text);
  std::string word, rest;
  // There must be exactly one word. Empty text, a second word or a sign all fail, and the
  // six-digit limit keeps stoul within range.
  if (!(in >> word) || (in >> rest) || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<unsigned>(std::stoul(word));
}

}  // namespace

VpcdEndpoint::VpcdEndpoint(VirtualCard& card, TraceWriter* trace, std::string statePath, std::string pullPath)
    : card_(card), trace_(trace), statePath_(std::move(statePath)), pullPath_(std::move(pullPath)) {}

void VpcdEndpoint::takePullRequest() {
  if (pullPath_.empty()) return;
  std::ifstream in(pullPath_);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // The file is removed before it is parsed, so a malformed request is not read again on the next
  // APDU. A file that is already gone is not reported.
  if (::unlink(pullPath_.c_str()) != 0 && errno != ENOENT)
    std::cerr << "tavu5-vcard: cannot remove " << pullPath_ << std::endl;
  if (auto count = parseCount(text)) {
    pullAt(*count);
  } else {
    std::cerr << "tavu5-vcard: ignored pull request '" << text << "'" << std::endl;
  }
}

std::optional<Bytes> VpcdEndpoint::onMessage(const Bytes& message) {
  // A one-byte message is always read as a control byte, never as an APDU; unknown control bytes
  // get no answer.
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
  // After a pull, nothing more is executed or traced.
  if (message.empty() || pulled_) return std::nullopt;
  // The request is taken before the countdown steps, so a count of 1 written now pulls at this
  // very APDU.
  takePullRequest();
  if (trace_) trace_->command(message);
  // With a count of 3, two APDUs run and the third is pulled at; a count of 0 is never
  // decremented, so it stays disarmed.
  if (pullCountdown_ > 0 && --pullCountdown_ == 0) {
    pulled_ = true;
    if (trace_) trace_->event("pulled");
    return std::nullopt;
  }
  Bytes response = card_.transmit(message);
  // Notes are taken after every APDU, even with no trace, so they never pile up.
  const std::vector<std::string> notes = card_.takeNotes();
  if (trace_) {
    trace_->answer(response);
    for (const std::string& note : notes) trace_->event(note);
  }
  // takeChanged clears the flag. A failed save is only logged, so the card goes on answering.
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
