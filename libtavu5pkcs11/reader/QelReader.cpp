/*
 * Reads a reader's vendor name and IFD version with SCardGetAttrib. Each attribute takes two
 * calls, one for the size and one for the bytes, and a failure leaves its PC/SC answer in
 * LastResult.
 */
#include "QelReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Debug.h"

namespace {

// Attribute identifiers passed to GetAttrib for the two values.
constexpr DWORD kAttrVendorName = 0x10100;
constexpr DWORD kAttrVendorIfdVersion = 0x10102;

}  // namespace

uint32_t QelReaderClass::GetReaderAttributes(unsigned long readerIndex, char* vendorName, size_t vendorNameSize,
                                             unsigned char ifdVersion[4], SCARDHANDLE card) {
  if (!IndexInRange(readerIndex)) {
    Log().LOG("QelReaderClass::GetReaderAttributes() Error, Reader Index = ", readerIndex, "%d");
    Log().LOG(" is greater than Number of Readers = ", static_cast<unsigned long>(NumReaders));
    return kIndexError;
  }
  // A card of 0 means the handle the reader keeps for the slot.
  if (card == 0 && readerIndex < kMaxHandles) card = hCard[readerIndex];

  // The first call asks only for the length; the value is then trimmed to the length the second
  // call reports.
  auto read = [&](DWORD attribute, std::vector<BYTE>& value) {
    DWORD length = 0;
    LastResult = Pcsc().GetAttrib(card, attribute, nullptr, &length);
    if (LastResult != SCARD_S_SUCCESS) return false;
    value.assign(length, 0);
    LastResult = Pcsc().GetAttrib(card, attribute, value.data(), &length);
    value.resize(std::min<size_t>(length, value.size()));
    return LastResult == SCARD_S_SUCCESS;
  };

  std::vector<BYTE> value;
  // Answers 0 if either read fails; the vendor name may already have been written when the second
  // read fails.
  if (!read(kAttrVendorName, value)) return 0;
  if (vendorName && vendorNameSize) {
    // Truncated to leave room for the terminator, e.g. a size of 8 takes at most 7 bytes.
    size_t n = std::min(value.size(), vendorNameSize - 1);
    std::memcpy(vendorName, value.data(), n);
    vendorName[n] = '\0';
  }
  if (!read(kAttrVendorIfdVersion, value)) return 0;
  if (ifdVersion) {
    // Zero-padded, so a shorter value still fills four bytes.
    std::memset(ifdVersion, 0, 4);
    std::memcpy(ifdVersion, value.data(), std::min<size_t>(value.size(), 4));
  }
  return 1;
}
