/*
 * Holds the card's class, serial, clear settings and MF tree. It supports lookup by FID path, a
 * deep copy of the state, a blank starting card and parsing a serial from hex.
 */
#include "CardState.h"

namespace vcard {

bool isValidCardClass(uint16_t cardClass) {
  return cardClass == kClass32K || cardClass == kClass64K || cardClass == kClass64KChipIn32KMode;
}

size_t CardState::memoryCapacity() const {
  // The 0x9560 chip is a 64 KB chip running the 32 KB card.
  return cardClass == kClass32K ? 32768 : 65536;
}

CardFile* CardState::find(const std::vector<uint16_t>& path) const {
  // The path begins with the MF's own FID, so a path of just that FID returns the MF. Any missing
  // step yields nullptr.
  if (!mf || path.empty() || path.front() != mf->fid()) return nullptr;
  CardFile* file = mf.get();
  for (size_t i = 1; i < path.size() && file != nullptr; ++i) file = file->child(path[i]);
  return file;
}

namespace {
// Copies the tree node by node and points each copy's parent at the new copy, so no parent pointer
// leads back into the source tree.
std::unique_ptr<CardFile> cloneTree(const CardFile& file, CardFile* parent) {
  auto copy = std::make_unique<CardFile>(file.fcp);
  copy->data = file.data;
  copy->records = file.records;
  copy->parent = parent;
  for (const auto& c : file.children) copy->children.push_back(cloneTree(*c, copy.get()));
  return copy;
}
}  // namespace

CardState CardState::clone() const {
  CardState copy;
  copy.cardClass = cardClass;
  copy.serial = serial;
  copy.clearEnabled = clearEnabled;
  copy.clearMode = clearMode;
  // A state without an MF clones to one without an MF.
  if (mf) copy.mf = cloneTree(*mf, nullptr);
  return copy;
}

CardState blankCard(uint16_t cardClass, const Serial& serial) {
  CardState state;
  state.cardClass = cardClass;
  state.serial = serial;
  // A blank card starts with no MF, and clearing is enabled.
  state.clearEnabled = true;
  return state;
}

std::optional<Serial> parseSerial(const std::string& text) {
  // Exactly twelve characters leaves no room for blanks between the six bytes, so only a plain
  // twelve-digit hex string passes.
  if (text.size() != 12) return std::nullopt;
  auto bytes = fromHex(text);
  if (!bytes || bytes->size() != 6) return std::nullopt;
  Serial serial{};
  std::copy(bytes->begin(), bytes->end(), serial.begin());
  return serial;
}

}  // namespace vcard
