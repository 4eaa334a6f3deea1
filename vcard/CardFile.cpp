/*
 * Models each card file as a CardFile node holding its control parameters, zero-filled contents
 * and owned children, with parent pointers for walking upward. parseFcp checks and reads the tag
 * 62 template, and buildFcp writes one back for a FileControl. fci builds the tag 6F answer. All
 * three use the kind derived from the descriptor byte to choose which tags apply. memoryUse sums
 * contents plus a fixed overhead over a whole subtree.
 */
#include "CardFile.h"

#include <algorithm>

#include "CardTlv.h"

namespace vcard {

FileKind FileControl::kind() const {
  // 3F is tested first because it also has both 0x30 bits set and would otherwise count as a DF.
  // For example, 0x38 is a DF and 0x02 is a record EF.
  if (fdb == 0x3F) return FileKind::Mf;
  if ((fdb & 0x30) == 0x30) return FileKind::Df;
  if (fdb == 0x01) return FileKind::Transparent;
  if (fdb == 0x09) return FileKind::Internal;
  return FileKind::Record;
}

std::optional<FileControl> parseFcp(const Bytes& data) {
  auto outer = parseTlvs(data);
  // The input must be exactly one TLV with tag 62; its value holds the items.
  if (!outer || outer->size() != 1 || outer->front().tag != 0x62) return std::nullopt;
  auto items = parseTlvs(outer->front().value);
  if (!items) return std::nullopt;

  FileControl fcp;
  bool haveDescriptor = false, haveFid = false, haveSize = false;
  Bytes descriptor;
  for (const Tlv& item : *items) {
    // A tag seen twice keeps its last value. Any tag not listed below rejects the whole FCP.
    const Bytes& v = item.value;
    switch (item.tag) {
      case 0x82:
        // Two bytes give fdb and dcb. Five or six bytes add the record length and a one- or
        // two-byte record count.
        if (v.size() != 2 && v.size() != 5 && v.size() != 6) return std::nullopt;
        descriptor = v;
        haveDescriptor = true;
        break;
      case 0x83:
        if (v.size() != 2) return std::nullopt;
        fcp.fid = be16(v.data());
        haveFid = true;
        break;
      case 0x80:
        if (v.size() != 2) return std::nullopt;
        fcp.size = be16(v.data());
        haveSize = true;
        break;
      case 0x88:
        if (v.size() != 1) return std::nullopt;
        fcp.sfi = v[0];
        break;
      case 0x8A:
        if (v.size() != 1) return std::nullopt;
        fcp.lcsi = v[0];
        break;
      case 0x8C:
        if (v.size() > 8) return std::nullopt;
        fcp.sac = v;
        break;
      case 0xAB:
        if (v.size() > 64) return std::nullopt;
        fcp.sae = v;
        break;
      case 0x8D:
        if (v.size() != 2) return std::nullopt;
        fcp.sefid = be16(v.data());
        break;
      case 0x84:
        if (v.size() > 16) return std::nullopt;
        fcp.dfName = v;
        break;
      default:
        return std::nullopt;
    }
  }
  if (!haveDescriptor || !haveFid) return std::nullopt;
  // descriptor has at least two bytes here, because tag 82 accepts only lengths 2, 5 or 6.
  fcp.fdb = descriptor[0];
  fcp.dcb = descriptor[1];
  switch (fcp.kind()) {
    case FileKind::Mf:
    case FileKind::Df:
      break;
    case FileKind::Transparent:
    case FileKind::Internal:
      // A contents size is required for transparent and internal EFs; MF and DFs need none.
      if (!haveSize) return std::nullopt;
      break;
    case FileKind::Record:
      if (descriptor.size() < 5) return std::nullopt;
      fcp.recordLength = be16(&descriptor[2]);
      // Example: descriptor 04 00 00 20 0A gives record length 32 and 10 records. 04 00 00 20 00
      // 0A gives the same through the two-byte count.
      fcp.recordCount = descriptor.size() == 6 ? be16(&descriptor[4]) : descriptor[4];
      // Record numbers are one byte (FF reserved) and a record must fit one short APDU.
      if (fcp.recordLength == 0 || fcp.recordLength > 255) return std::nullopt;
      if (fcp.recordCount == 0 || fcp.recordCount > 254) return std::nullopt;
      break;
  }
  return fcp;
}

Bytes buildFcp(const FileControl& fcp) {
  Bytes body;
  // Writes only the tags for the file's kind. The MF gets only 82, 83, 8D and 8A, even if other
  // fields are set. EFs never get 84, 8D or AB. Record EFs get a six-byte descriptor instead of
  // tag 80.
  switch (fcp.kind()) {
    case FileKind::Mf:
      appendTlv(body, 0x82, {fcp.fdb, fcp.dcb});
      appendTlv(body, 0x83, {static_cast<uint8_t>(fcp.fid >> 8), static_cast<uint8_t>(fcp.fid)});
      if (fcp.sefid) appendTlv(body, 0x8D, {static_cast<uint8_t>(*fcp.sefid >> 8), static_cast<uint8_t>(*fcp.sefid)});
      appendTlv(body, 0x8A, {fcp.lcsi});
      break;
    case FileKind::Df:
      appendTlv(body, 0x82, {fcp.fdb, fcp.dcb});
      appendTlv(body, 0x83, {static_cast<uint8_t>(fcp.fid >> 8), static_cast<uint8_t>(fcp.fid)});
      if (fcp.sfi) appendTlv(body, 0x88, {*fcp.sfi});
      appendTlv(body, 0x8A, {fcp.lcsi});
      if (!fcp.sac.empty()) appendTlv(body, 0x8C, fcp.sac);
      if (fcp.sefid) appendTlv(body, 0x8D, {static_cast<uint8_t>(*fcp.sefid >> 8), static_cast<uint8_t>(*fcp.sefid)});
      if (!fcp.sae.empty()) appendTlv(body, 0xAB, fcp.sae);
      if (!fcp.dfName.empty()) appendTlv(body, 0x84, fcp.dfName);
      break;
    case FileKind::Transparent:
    case FileKind::Internal:
      appendTlv(body, 0x82, {fcp.fdb, fcp.dcb});
      appendTlv(body, 0x83, {static_cast<uint8_t>(fcp.fid >> 8), static_cast<uint8_t>(fcp.fid)});
      if (fcp.sfi) appendTlv(body, 0x88, {*fcp.sfi});
      appendTlv(body, 0x8A, {fcp.lcsi});
      if (!fcp.sac.empty()) appendTlv(body, 0x8C, fcp.sac);
      appendTlv(body, 0x80, {static_cast<uint8_t>(fcp.size >> 8), static_cast<uint8_t>(fcp.size)});
      break;
    case FileKind::Record:
      // The record count is always written in two bytes, which is one of the descriptor lengths
      // parseFcp accepts.
      appendTlv(body, 0x82, {fcp.fdb, fcp.dcb, static_cast<uint8_t>(fcp.recordLength >> 8),
                             static_cast<uint8_t>(fcp.recordLength), static_cast<uint8_t>(fcp.recordCount >> 8),
                             static_cast<uint8_t>(fcp.recordCount)});
      appendTlv(body, 0x83, {static_cast<uint8_t>(fcp.fid >> 8), static_cast<uint8_t>(fcp.fid)});
      if (fcp.sfi) appendTlv(body, 0x88, {*fcp.sfi});
      appendTlv(body, 0x8A, {fcp.lcsi});
      if (!fcp.sac.empty()) appendTlv(body, 0x8C, fcp.sac);
      break;
  }
  Bytes out;
  appendTlv(out, 0x62, body);
  return out;
}

CardFile::CardFile(FileControl control) : fcp(std::move(control)) {
  // Contents start zero-filled at the size the parameters declare. MF and DF nodes get neither
  // data nor records.
  switch (fcp.kind()) {
    case FileKind::Transparent:
    case FileKind::Internal:
      data.assign(fcp.size, 0x00);
      break;
    case FileKind::Record:
      records.assign(fcp.recordCount, Bytes(fcp.recordLength, 0x00));
      break;
    default:
      break;
  }
}

CardFile* CardFile::child(uint16_t fid) const {
  // A linear search; if two children share a FID, the first one wins.
  for (const auto& c : children)
    if (c->fid() == fid) return c.get();
  return nullptr;
}

CardFile& CardFile::addChild(std::unique_ptr<CardFile> file) {
  // Takes ownership and sets the back pointer. The returned reference outlives later additions,
  // because the vector holds unique_ptrs and reallocation moves only the pointers.
  file->parent = this;
  children.push_back(std::move(file));
  return *children.back();
}

void CardFile::removeChild(const CardFile* file) {
  // Erasing the unique_ptr destroys the file and its whole subtree, so any pointer into that
  // subtree dangles afterwards. A file not among the children leaves the list unchanged.
  children.erase(std::remove_if(children.begin(), children.end(),
                                [file](const std::unique_ptr<CardFile>& c) { return c.get() == file; }),
                 children.end());
}

bool CardFile::contains(const CardFile* file) const {
  // Walks up from file through its parents. So a file counts as inside itself and inside every one
  // of its ancestors.
  for (; file != nullptr; file = file->parent)
    if (file == this) return true;
  return false;
}

size_t CardFile::memoryUse() const {
  // Example: a transparent EF of 100 bytes uses 116, and a DF holding only that EF uses 16 + 116 =
  // 132.
  size_t total = kFileOverhead + data.size();
  for (const Bytes& r : records) total += r.size();
  for (const auto& c : children) total += c->memoryUse();
  return total;
}

// Tag order of the FCI: 80/82/83/84/88/8A/8C/8D/AB, as far as the file has them.
Bytes CardFile::fci() const {
  Bytes body;
  const uint8_t fidBytes[2] = {static_cast<uint8_t>(fcp.fid >> 8), static_cast<uint8_t>(fcp.fid)};
  // Only transparent and internal EFs report their size in tag 80.
  if (kind() == FileKind::Transparent || kind() == FileKind::Internal)
    appendTlv(body, 0x80, {static_cast<uint8_t>(fcp.size >> 8), static_cast<uint8_t>(fcp.size)});
  if (kind() == FileKind::Record)
    appendTlv(body, 0x82, {fcp.fdb, fcp.dcb, static_cast<uint8_t>(fcp.recordLength >> 8),
                           static_cast<uint8_t>(fcp.recordLength), static_cast<uint8_t>(fcp.recordCount >> 8),
                           static_cast<uint8_t>(fcp.recordCount)});
  else
    appendTlv(body, 0x82, {fcp.fdb, fcp.dcb});
  appendTlv(body, 0x83, Bytes(fidBytes, fidBytes + 2));
  if (!fcp.dfName.empty()) appendTlv(body, 0x84, fcp.dfName);
  if (fcp.sfi) appendTlv(body, 0x88, {*fcp.sfi});
  appendTlv(body, 0x8A, {fcp.lcsi});
  if (!fcp.sac.empty()) appendTlv(body, 0x8C, fcp.sac);
  if (fcp.sefid) appendTlv(body, 0x8D, {static_cast<uint8_t>(*fcp.sefid >> 8), static_cast<uint8_t>(*fcp.sefid)});
  if (!fcp.sae.empty()) appendTlv(body, 0xAB, fcp.sae);
  Bytes out;
  appendTlv(out, 0x6F, body);
  return out;
}

}  // namespace vcard
