// PUT KEY and GET KEY: the contents of internal EFs (key files, FDB 09),
// which READ/UPDATE BINARY do not reach.
#include "VirtualCard.h"

namespace vcard {

// Writes into the current internal EF, which READ/UPDATE BINARY refuse. The whole of P1P2 is the
// offset, with no short-identifier check. The data must fit from that offset: in a 200-byte file,
// 11 bytes at offset 190 give wrong length and nothing is written.
Response VirtualCard::putKey(const Command& c) {
  if (currentEf_ == nullptr) return sw::kNoCurrentEf;
  if (currentEf_->kind() != FileKind::Internal) return sw::kIncompatibleStructure;
  if (!allowed(*currentEf_, access::kUpdate)) return sw::kSecurityNotSatisfied;
  if (c.data.empty()) return sw::kWrongLength;
  const size_t offset = c.p1p2();
  Bytes& data = currentEf_->data;
  if (offset >= data.size()) return sw::kOffsetOutOfRange;
  // Written as size minus offset so the sum cannot wrap; offset < size is already known.
  if (c.data.size() > data.size() - offset) return sw::kWrongLength;
  std::copy(c.data.begin(), c.data.end(), data.begin() + static_cast<long>(offset));
  changed_ = true;
  return sw::kOk;
}

Response VirtualCard::getKey(const Command& c) {
  // A P1 of FF on a card that speaks the 32 KB protocol goes to clear32 before any current-EF
  // check.
  if (c.p1 == 0xFF && state_.speaks32K()) return clear32(c);
  if (currentEf_ == nullptr) return sw::kNoCurrentEf;
  if (currentEf_->kind() != FileKind::Internal) return sw::kIncompatibleStructure;
  if (!allowed(*currentEf_, access::kRead)) return sw::kSecurityNotSatisfied;
  if (!c.p3 || !c.data.empty()) return sw::kWrongLength;
  const size_t offset = c.p1p2();
  const Bytes& data = currentEf_->data;
  if (offset >= data.size()) return sw::kOffsetOutOfRange;
  // A short read returns what is left with end-of-file. For example, a 10-byte file read at offset
  // 6 with Le 8 gives 4 bytes and kEndOfFile.
  const size_t n = std::min(c.le(), data.size() - offset);
  return Response(Bytes(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + n)),
                  n == c.le() ? sw::kOk : sw::kEndOfFile);
}

}  // namespace vcard
