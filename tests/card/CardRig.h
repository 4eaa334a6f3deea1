// The card classes against the virtual card through pcscd (inside
// rig/pcsc-world): a prepared token card in slot 0, a reader connection, and
// a card object of the chosen class bound to it.
#pragma once

#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <memory>
#include <string>
#include <vector>

#include "CardBuilder.h"
#include "CardStateFile.h"
#include "Debug.h"
#include "Reader.h"
#include "TokenState.h"
#include "VirtualCard.h"

namespace cardrig {

using vcard::Bytes;

constexpr const char* kUserPin = "1234";
constexpr const char* kSoPin = "87654321";
const vcard::Serial kSerial = {0x01, 0x02, 0x0A, 0x0B, 0xC0, 0xFF};
// The 16-byte key that RX7 initialisation writes into EF 0002.
const Bytes kSmKey = {0x5C, 0x0E, 0x93, 0xD1, 0x7A, 0x2F, 0x48, 0xB6,
                      0xE1, 0x9D, 0x0C, 0x75, 0x34, 0xA8, 0xF2, 0x6B};
// Flags file records of the prepared card (serial 01 02 0A 0B C0 FF).
const Bytes kFlags1 = {0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, 0x20,
                       0x00, 0x10, 0x01, 0x02, 0x0A, 0x0B, 0xC0, 0xFF, 0x07, 0xFF};
const Bytes kFlags2 = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

Bytes Hex(const std::string& text);
std::string HexOf(const unsigned char* data, size_t length);
inline std::string HexOf(const Bytes& b) { return HexOf(b.data(), b.size()); }

// A token as initialisation leaves it (the files these tests use), all
// activated: MF (SE 0003) with SO PIN 0001 and SE file 0003; DF 4100 (SE
// 4103) with the User PIN 4101 (try limit `userTries`), 4103, the flags
// file 4129, 5032, 4110 (300 bytes, update needs the User PIN) and key
// pair 1 (4131, 41F1), the symmetric key file 4102. With `rx7` (64 KB
// only): the key record file 0002 with the secure messaging key, and 4102
// and the private key file may only be written with secure messaging.
vcard::CardState TokenCard(uint16_t cardClass, bool rx7 = false, uint8_t userTries = 8);

class CardRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the card in slot 0 and connects to it.
  void Start(const vcard::CardState& state);
  template <class Card>
  void BindCard(Card& card, uint16_t version) {
    card.Bind(reader.get(), reader->SlotHandle(0), &dc, &token, version);
  }
  size_t Mark() const { return card->Trace().size(); }
  // Command and answer lines of the trace from `mark` on.
  std::vector<std::string> Apdus(size_t mark) const { return card->Apdus(mark); }
  // Only the command lines.
  std::vector<std::string> Commands(size_t mark) const;
  vcard::CardState CardNow() const { return vcard::loadState(card->StateFile()); }

  rig::TempDir dir;
  std::unique_ptr<rig::VirtualCard> card;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};

}  // namespace cardrig
