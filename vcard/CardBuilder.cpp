/*
 * Builds in-memory card trees for tests. The free functions fill in a FileControl for each kind of
 * file, and pinRecordBytes lays out a PIN record. CardBuilder adds files below a current DF,
 * starting with the MF. Contents and PINs always go into the file added last. activateAll marks
 * the whole tree activated, and build hands back state_.clone().
 */
#include "CardBuilder.h"

#include <stdexcept>

namespace vcard {

// Only the descriptor byte, 3F00 and the SE file identifier are set; all other fields keep their
// defaults.
FileControl mfControl(std::optional<uint16_t> sefid) {
  FileControl f;
  f.fdb = 0x3F;
  f.fid = 0x3F00;
  f.sefid = sefid;
  return f;
}

// The SFI is set to 0x00 explicitly rather than left unset.
FileControl dfControl(uint16_t fid, Bytes sac, std::optional<uint16_t> sefid, Bytes dfName) {
  FileControl f;
  f.fdb = 0x38;
  f.fid = fid;
  f.sfi = 0x00;
  f.sac = std::move(sac);
  f.sefid = sefid;
  f.dfName = std::move(dfName);
  return f;
}

FileControl transparentControl(uint16_t fid, uint16_t size, Bytes sac, std::optional<uint8_t> sfi) {
  FileControl f;
  f.fdb = 0x01;
  f.fid = fid;
  f.size = size;
  f.sac = std::move(sac);
  f.sfi = sfi;
  return f;
}

// Same as a transparent file except for the descriptor byte 0x09.
FileControl internalControl(uint16_t fid, uint16_t size, Bytes sac, std::optional<uint8_t> sfi) {
  FileControl f = transparentControl(fid, size, std::move(sac), sfi);
  f.fdb = 0x09;
  return f;
}

FileControl recordControl(uint16_t fid, uint8_t fdb, uint16_t recordLength, uint16_t recordCount, Bytes sac,
                          std::optional<uint8_t> sfi) {
  FileControl f;
  f.fdb = fdb;
  f.fid = fid;
  f.recordLength = recordLength;
  f.recordCount = recordCount;
  f.sac = std::move(sac);
  f.sfi = sfi;
  return f;
}

Bytes pinRecordBytes(uint16_t cardClass, uint8_t number, uint8_t tryLimit, const std::string& pin,
                     uint16_t recordLength) {
  // The first byte is 0x80 | number. The second holds the limit in both nibbles: number 1 with
  // limit 5 gives 81 55.
  Bytes record{static_cast<uint8_t>(0x80 | number), static_cast<uint8_t>((tryLimit << 4) | (tryLimit & 0x0F))};
  // Only the 64 KB class gets the PIN length byte, giving 81 55 07 followed by the PIN for
  // "7654321".
  if (cardClass == kClass64K) record.push_back(static_cast<uint8_t>(pin.size()));
  record.insert(record.end(), pin.begin(), pin.end());
  if (record.size() > recordLength) throw std::logic_error("PIN does not fit its record");
  // Zero-pads up to recordLength. A PIN that does not fit has already thrown.
  record.resize(recordLength, 0x00);
  return record;
}

CardBuilder::CardBuilder(uint16_t cardClass, const Serial& serial) : state_(blankCard(cardClass, serial)) {
  if (!isValidCardClass(cardClass)) throw std::logic_error("unknown card class");
}

CardBuilder& CardBuilder::add(const FileControl& fcp) {
  auto file = std::make_unique<CardFile>(fcp);
  if (fcp.kind() == FileKind::Mf) {
    // A second MF, or an MF that is not 3F00, is rejected.
    if (state_.mf || fcp.fid != 0x3F00) throw std::logic_error("the MF is 3F00 and comes once, first");
    state_.mf = std::move(file);
    current_ = last_ = state_.mf.get();
    return *this;
  }
  if (current_ == nullptr) throw std::logic_error("add the MF first");
  // Identifiers need only be unique within the current DF.
  if (current_->child(fcp.fid) != nullptr) throw std::logic_error("duplicate file identifier");
  last_ = &current_->addChild(std::move(file));
  // A DF becomes current for the files that follow. Any other file stays in the current DF.
  if (last_->isDf()) current_ = last_;
  return *this;
}

CardBuilder& CardBuilder::up() {
  if (current_ == nullptr || current_->parent == nullptr) throw std::logic_error("already at the MF");
  current_ = current_->parent;
  return *this;
}

CardBuilder& CardBuilder::data(const Bytes& content, size_t offset) {
  // The size is compared with offset before subtracting, so data.size() - offset cannot wrap.
  if (last_ == nullptr || last_->data.size() < offset || last_->data.size() - offset < content.size())
    throw std::logic_error("content does not fit the file");
  std::copy(content.begin(), content.end(), last_->data.begin() + static_cast<long>(offset));
  return *this;
}

CardBuilder& CardBuilder::record(size_t number, const Bytes& content) {
  // Record numbers start at 1. Content may be shorter than the record but never longer.
  if (last_ == nullptr || number < 1 || number > last_->records.size() ||
      content.size() > last_->records[number - 1].size())
    throw std::logic_error("record does not fit the file");
  Bytes& r = last_->records[number - 1];
  // The record is zeroed first, so bytes left over from earlier content are cleared.
  std::fill(r.begin(), r.end(), 0x00);
  std::copy(content.begin(), content.end(), r.begin());
  return *this;
}

CardBuilder& CardBuilder::pin(uint8_t number, uint8_t tryLimit, const std::string& pin, size_t recordNumber) {
  if (last_ == nullptr || last_->kind() != FileKind::Record) throw std::logic_error("PINs go into a record file");
  // Uses the card class and the record length of the file added last.
  return record(recordNumber, pinRecordBytes(state_.cardClass, number, tryLimit, pin, last_->fcp.recordLength));
}

CardBuilder& CardBuilder::clearEnabled(bool enabled) {
  state_.clearEnabled = enabled;
  return *this;
}

namespace {
// Sets the activated state on this file and, recursively, on every file below it.
void activateTree(CardFile& file) {
  file.fcp.lcsi = kLcsiActivated;
  for (auto& c : file.children) activateTree(*c);
}
}  // namespace

CardBuilder& CardBuilder::activateAll() {
  if (state_.mf) activateTree(*state_.mf);
  return *this;
}

CardState CardBuilder::build() {
  CardState built = state_.clone();
  return built;
}

}  // namespace vcard
