// READ/UPDATE BINARY and READ/UPDATE RECORD on the current EF.
#include "VirtualCard.h"

namespace vcard {

namespace {
// The card never answers 6Cxx: a short Le gets the first bytes.
Response firstBytes(const uint8_t* data, size_t available, size_t wanted) {
  if (wanted <= available) return Response(Bytes(data, data + wanted), sw::kOk);
  return Response(Bytes(data, data + available), sw::kEndOfFile);
}
}  // namespace

Response VirtualCard::readBinary(const Command& c) {
  if (currentEf_ == nullptr) return sw::kNoCurrentEf;
  if (currentEf_->kind() != FileKind::Transparent) return sw::kIncompatibleStructure;
  if (!allowed(*currentEf_, access::kRead)) return sw::kSecurityNotSatisfied;
  if (c.p1 & 0x80) return sw::kWrongP1P2;  // no short-identifier form
  if (!c.p3 || !c.data.empty()) return sw::kWrongLength;
  const size_t offset = c.p1p2();
  const Bytes& data = currentEf_->data;
  if (offset >= data.size()) return sw::kOffsetOutOfRange;
  return firstBytes(data.data() + offset, data.size() - offset, c.le());
}

Response VirtualCard::updateBinary(const Command& c) {
  // The clear switches sit at fixed addresses, whatever is selected.
  if (auto answer = switchWrite(c)) return *answer;
  if (currentEf_ == nullptr) return sw::kNoCurrentEf;
  if (currentEf_->kind() != FileKind::Transparent) return sw::kIncompatibleStructure;
  if (!allowed(*currentEf_, access::kUpdate)) return sw::kSecurityNotSatisfied;
  if (c.p1 & 0x80) return sw::kWrongP1P2;
  if (c.data.empty()) return sw::kWrongLength;
  const size_t offset = c.p1p2();
  Bytes& data = currentEf_->data;
  if (offset >= data.size()) return sw::kOffsetOutOfRange;
  if (c.data.size() > data.size() - offset) return sw::kWrongLength;
  std::copy(c.data.begin(), c.data.end(), data.begin() + static_cast<long>(offset));
  changed_ = true;
  return sw::kOk;
}

CardFile* VirtualCard::recordTarget(const Command& c, uint16_t& status) {
  // P2: SFI in bits 8-4 (0 = current EF), bits 3-1 = 100 (record number in P1).
  if ((c.p2 & 0x07) != 0x04) {
    status = sw::kWrongP1P2;
    return nullptr;
  }
  const uint8_t sfi = c.p2 >> 3;
  if (sfi == 0) {
    if (currentEf_ == nullptr) status = sw::kNoCurrentEf;
    return currentEf_;
  }
  if (currentDf_ == nullptr) {
    status = sw::kNoCurrentEf;
    return nullptr;
  }
  // Several files may share a short identifier: the first created wins.
  for (const auto& child : currentDf_->children) {
    if (!child->isDf() && child->fcp.sfi && *child->fcp.sfi == sfi) {
      currentEf_ = child.get();
      return currentEf_;
    }
  }
  status = sw::kFileNotFound;
  return nullptr;
}

Response VirtualCard::readRecord(const Command& c) {
  uint16_t status = sw::kOk;
  CardFile* file = recordTarget(c, status);
  if (file == nullptr) return status;
  if (file->kind() != FileKind::Record) return sw::kIncompatibleStructure;
  if (!allowed(*file, access::kRead)) return sw::kSecurityNotSatisfied;
  if (!c.p3 || !c.data.empty()) return sw::kWrongLength;
  if (c.p1 == 0 || c.p1 > file->records.size()) return sw::kRecordNotFound;
  const Bytes& record = file->records[c.p1 - 1];
  const size_t n = std::min(c.le(), record.size());
  return Response(Bytes(record.begin(), record.begin() + static_cast<long>(n)), sw::kOk);
}

Response VirtualCard::updateRecord(const Command& c) {
  uint16_t status = sw::kOk;
  CardFile* file = recordTarget(c, status);
  if (file == nullptr) return status;
  if (file->kind() != FileKind::Record) return sw::kIncompatibleStructure;
  if (!allowed(*file, access::kUpdate)) return sw::kSecurityNotSatisfied;
  if (c.p1 == 0 || c.p1 > file->records.size()) return sw::kRecordNotFound;
  Bytes& record = file->records[c.p1 - 1];
  if (c.data.empty()) return sw::kWrongLength;
  // A key record file (0002, hh02) refuses a key too long for its records with 6C25.
  if (c.data.size() > record.size()) return (file->fid() & 0xFF) == 0x02 ? sw::kKeyTooLong : sw::kWrongLength;
  // A shorter update replaces the whole record; the rest becomes zeros.
  std::fill(record.begin(), record.end(), 0x00);
  std::copy(c.data.begin(), c.data.end(), record.begin());
  changed_ = true;
  return sw::kOk;
}

}  // namespace vcard
