// Everything the card keeps across power cycles: class, serial, switches and
// the file tree. The state file holds exactly this.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "CardFile.h"

namespace vcard {

// Card classes as GET CARD INFO tells them apart.
constexpr uint16_t kClass32K = 0x9520;
constexpr uint16_t kClass64K = 0x9540;
constexpr uint16_t kClass64KChipIn32KMode = 0x9560;

bool isValidCardClass(uint16_t cardClass);

using Serial = std::array<uint8_t, 6>;

struct CardState {
  uint16_t cardClass = kClass64K;
  Serial serial{};
  bool clearEnabled = true;       // the card may still be cleared
  uint8_t clearMode = 0x01;       // 64 KB chips: the C191 switch
  std::unique_ptr<CardFile> mf;   // null on a blank card

  // The 64 KB PIN record layout (with a PIN length byte) applies.
  bool usesLongPinRecords() const { return cardClass == kClass64K; }
  // Which clear and switch commands the chip decodes.
  bool speaks32K() const { return cardClass != kClass64K; }
  bool speaks64K() const { return cardClass != kClass32K; }

  // Memory of the chip for files (32 KB or 64 KB), and what the tree takes.
  size_t memoryCapacity() const;
  size_t memoryUsed() const { return mf ? mf->memoryUse() : 0; }

  // Path of FIDs from the MF, e.g. {0x3F00, 0x4100, 0x4101}; null when absent.
  CardFile* find(const std::vector<uint16_t>& path) const;

  CardState clone() const;
};

CardState blankCard(uint16_t cardClass, const Serial& serial);

// "0102030405A0" -> serial; nothing for anything but 12 hex digits.
std::optional<Serial> parseSerial(const std::string& text);

}  // namespace vcard
