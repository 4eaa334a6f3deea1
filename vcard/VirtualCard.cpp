/*
 * Builds the card from its persistent state, resets the per-session state, and routes each APDU
 * through a static table of CLA/INS handlers. transmit parses the raw bytes and hands the Command
 * to dispatch. dispatch first drops pending GET RESPONSE data and any interrupted security
 * operation chain, sends the secure messaging classes to secureCommand, and then calls the first
 * handler whose CLA and INS both match. A successful GET CHALLENGE seeds the secure messaging
 * counter from the challenge the handler stored.
 */
#include "VirtualCard.h"

#include <openssl/crypto.h>

#include <tuple>

namespace vcard {

// Running clearSession here makes the MF the current DF from the start.
VirtualCard::VirtualCard(CardState state) : state_(std::move(state)) { clearSession(); }

Bytes VirtualCard::atr() { return {0x3B, 0x07, 0x80, 0x55, 'T', 'a', 'v', 'u', '5'}; }

void VirtualCard::clearSession() {
  currentDf_ = state_.mf.get();
  currentEf_ = nullptr;
  verified_.clear();
  pending_.clear();
  challenge_.clear();
  environment_ = SecurityEnvironment{};
  // The gathered chain input is overwritten before the chain is replaced, so its bytes do not stay
  // behind in released memory.
  if (!chain_.input.empty()) OPENSSL_cleanse(chain_.input.data(), chain_.input.size());
  chain_ = OperationChain{};
  ssc_.clear();
  secureMessaging_ = false;
}

// Entries are searched in order. An INS may be listed under several classes, as 80/90 DA and 00/10
// 2A, where the second class carries chained chunks.
const std::vector<VirtualCard::CommandEntry>& VirtualCard::commandTable() {
  // Secure messaging (CLA 0C/8C) is unwrapped in dispatch before the lookup.
  static const std::vector<CommandEntry> table = {
      {0x80, 0x14, &VirtualCard::getCardInfo},
      {0x00, 0xA4, &VirtualCard::select},
      {0x00, 0xC0, &VirtualCard::getResponse},
      {0x00, 0xB0, &VirtualCard::readBinary},
      {0x00, 0xD6, &VirtualCard::updateBinary},
      {0x00, 0xB2, &VirtualCard::readRecord},
      {0x00, 0xDC, &VirtualCard::updateRecord},
      {0x00, 0xE0, &VirtualCard::createFile},
      {0x00, 0x44, &VirtualCard::activateFile},
      {0x00, 0xE4, &VirtualCard::deleteFile},
      {0x00, 0x20, &VirtualCard::verify},
      {0x00, 0x24, &VirtualCard::changeReferenceData},
      {0x00, 0x84, &VirtualCard::getChallenge},
      {0x00, 0x82, &VirtualCard::mutualAuthenticate},
      {0x80, 0xDA, &VirtualCard::putKey},
      {0x90, 0xDA, &VirtualCard::putKey},  // chained chunks
      {0x80, 0xCA, &VirtualCard::getKey},  // P1 FF: the 32 KB clear
      {0x80, 0x30, &VirtualCard::clear64},
      {0x00, 0x22, &VirtualCard::manageSecurityEnvironment},
      {0x00, 0x2A, &VirtualCard::performSecurityOperation},
      {0x10, 0x2A, &VirtualCard::performSecurityOperation},  // chained chunks
      {0x00, 0x46, &VirtualCard::generateKeyPair},
  };
  return table;
}

Bytes VirtualCard::transmit(const Bytes& apdu) {
  auto command = parseCommand(apdu);
  // An APDU that does not parse also drops GET RESPONSE data, just as dispatch does for every
  // command other than C0.
  if (!command) {
    pending_.clear();
    return Response(sw::kWrongLength).bytes();
  }
  return dispatch(*command).bytes();
}

Response VirtualCard::dispatch(const Command& command) {
  // GET RESPONSE data is only kept for the command right after.
  if (command.ins != 0xC0) pending_.clear();
  // A security operation chain ends with any command but its own and GET RESPONSE.
  if (command.ins != 0x2A && command.ins != 0xC0 && chain_.active) {
    if (!chain_.input.empty()) OPENSSL_cleanse(chain_.input.data(), chain_.input.size());
    chain_ = OperationChain{};
  }
  // This check comes after the chain cleanup, so a wrapped command also ends a chain unless its
  // INS is 2A or C0.
  if (command.cla == 0x0C || command.cla == 0x8C) return secureCommand(command);
  bool insKnown = false;
  for (const CommandEntry& entry : commandTable()) {
    if (entry.ins != command.ins) continue;
    insKnown = true;
    if (entry.cla != command.cla) continue;
    Response response = (this->*entry.handler)(command);
    // A fresh challenge starts the secure messaging counter.
    if (command.ins == 0x84 && response.sw == sw::kOk) ssc_ = challenge_;
    return response;
  }
  // An INS listed only under another class gives the CLA error: 00 14 returns kClaNotSupported
  // because only 80 14 is in the table.
  return insKnown ? sw::kClaNotSupported : sw::kInsNotSupported;
}

}  // namespace vcard
