// Security operations whose answer is a 20-byte hash code: the card's SHA-1
// of data, and the hash it recovers from a signature.
#include <cstring>

#include "CardLog.h"
#include "Reader.h"
#include "Tavu5.h"

namespace {

constexpr unsigned long kHashCode = 20;

}  // namespace

int Tavu5Class::SHA1Hash(const unsigned char* data, unsigned long length, unsigned char* out) {
  // Hash template: algorithm 20, SHA-1.
  const unsigned char mseHeader[5] = {0x00, 0x22, 0x01, 0xAA, 0x03};
  const unsigned char mse[3] = {0x80, 0x01, 0x20};
  return HashCodeOperation("Tavu5Class::SHA1Hash", mseHeader, mse, 0x80, data, length, out);
}

int Tavu5Class::VerifySign(const unsigned char* data, unsigned long length, unsigned char* out,
                           const unsigned char* keyFid) {
  if (!keyFid) return 0;
  // The environment of SignHashedData.
  const unsigned char mseHeader[5] = {0x00, 0x22, 0x01, 0xB6, 0x0A};
  const unsigned char mse[10] = {0x95, 0x01, 0xFF, 0x81, 0x02, keyFid[0], keyFid[1], 0x80, 0x01, 0x10};
  return HashCodeOperation("Tavu5Class::VerifySign", mseHeader, mse, 0x9E, data, length, out);
}

int Tavu5Class::HashCodeOperation(const char* name, const unsigned char* mseHeader, const unsigned char* mse,
                                  uint8_t dataKind, const unsigned char* data, unsigned long length,
                                  unsigned char* out) {
  CardOpLog op(Log(), name);
  if (!out || (length > 0 && !data)) return 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  if (Send(mseHeader, mse, mseHeader[4], receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    return 0;
  }
  // Full chunks with CLA 10 while more than one chunk remains, as PUT KEY and
  // the other security operations send them; the last command (CLA 00) is
  // always sent, with 1 to 128 bytes, or none for empty data, so the card
  // finishes the hash in every case.
  unsigned long done = 0;
  while (length - done > kChunk) {
    const unsigned char header[5] = {0x10, 0x2A, 0x90, dataKind, static_cast<unsigned char>(kChunk)};
    if (Send(header, data + done, kChunk, receive, nullptr, &sw) != 0) return 0;
    if (sw != 0x9000) {
      op.Error(sw);
      return 0;
    }
    done += kChunk;
  }
  const unsigned long last = length - done;
  const unsigned char header[5] = {0x00, 0x2A, 0x90, dataKind, static_cast<unsigned char>(last)};
  if (Send(header, last ? data + done : nullptr, last, receive, nullptr, &sw) != 0) return 0;
  if (sw != (0x6100 | kHashCode)) {
    op.Error(sw);
    return 0;
  }
  unsigned long received = 0;
  if (!GetResponse(kHashCode, out, &received) || received != kHashCode) return 0;
  return 1;
}
