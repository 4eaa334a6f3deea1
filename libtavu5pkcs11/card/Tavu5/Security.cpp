// PIN commands and the on-card RSA and secret-key operations.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>

#include "CardLog.h"
#include "Reader.h"
#include "Tavu5.h"
#include "TokenState.h"

using tavu5::Announced;
using tavu5::Is61;

namespace {

// 255 keeps every PIN length within the single Lc byte of the header.
constexpr unsigned long kMaxPin = 255;

// The PIN result of a VERIFY status word.
int PinResult(unsigned short sw) {
  // Maps the status to 1 for accepted, -100 for no tries left (63C0 or 6983), minus the remaining
  // tries for 63Cx (63C2 gives -2), and 0 for anything else.
  if (sw == 0x9000) return 1;
  if (sw == 0x63C0 || sw == 0x6983) return -100;
  if ((sw & 0xFFF0) == 0x63C0) return -static_cast<int>(sw & 0x0F);
  return 0;
}

}  // namespace

// Returns PinResult's value. After an accepted PIN it runs SelectFileError; any other status is
// logged.
int Tavu5Class::VerifyPIN(uint8_t reference, const unsigned char* pin, unsigned long length) {
  CardOpLog op(Log(), "Tavu5Class::VerifyPIN");
  if (!pin || length == 0 || length > kMaxPin) return 0;
  const unsigned char header[5] = {0x00, 0x20, 0x00, reference, static_cast<unsigned char>(length)};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  if (Send(header, pin, length, receive, nullptr, &sw) != 0) return 0;
  const int result = PinResult(sw);
  if (result == 1) {
    SelectFileError();
  } else {
    op.Error(sw);
  }
  return result;
}

// The length may be shorter than the cached PIN, but not longer. The unmasked copy exists only
// inside the inner block.
int Tavu5Class::VerifyPIN(uint8_t reference, CPinCache* cache, unsigned long length) {
  if (!cache || cache->IsEmpty() || length > cache->GetLength()) {
    Log().LOG("Tavu5Class::VerifyPIN() - Error, PIN Length = ", length, "%d");
    return 0;
  }
  int result = 0;
  {
    CPinCache::Unmasked pin(*cache);
    result = VerifyPIN(reference, pin.data(), length);
  }
  // A kept PIN the card refuses is stale (another program changed it): the
  // log-in it stood for is over, as one another process ended, and nothing
  // presents it again, so no further try is spent on it.
  if (result < 0) {
    Log().LOG("Tavu5Class::VerifyPIN() - the card refused the kept PIN, the log-in ends");
    cache->Clear();
    if (pTokenInfo) pTokenInfo->EndLogIn();
    NoteKeptPinRefused();
  }
  return result;
}

// Verifies the old PIN, then sends CHANGE REFERENCE DATA with P1 01 and only the new PIN. It
// returns 1 on success, -1 when the card answers 6983, -2 for any 63Cx on verify, and 0 otherwise.
int Tavu5Class::ChangeCode(uint8_t reference, const unsigned char* oldPin, unsigned long oldLength,
                           const unsigned char* newPin, unsigned long newLength) {
  CardOpLog op(Log(), "Tavu5Class::ChangeCode");
  if (!oldPin || !newPin || oldLength == 0 || newLength == 0 || oldLength > kMaxPin || newLength > kMaxPin)
    return 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  const unsigned char verify[5] = {0x00, 0x20, 0x00, reference, static_cast<unsigned char>(oldLength)};
  if (Send(verify, oldPin, oldLength, receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    // Unlike PinResult, 63C0 here gives -2, not a blocked result.
    if (sw == 0x6983) return -1;
    return (sw & 0xFFF0) == 0x63C0 ? -2 : 0;
  }
  // Only after the old PIN was accepted does the new one go to the card.
  const unsigned char change[5] = {0x00, 0x24, 0x01, reference, static_cast<unsigned char>(newLength)};
  if (Send(change, newPin, newLength, receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    return sw == 0x6983 ? -1 : 0;
  }
  SelectFileError();
  return 1;
}

// Each MSE record is optional and is sent before the operation, first record first; the unnamed
// bool is not used. direction true selects P1 84, P2 80, and false the reverse, which is the pair
// PerformSecurityOperation keeps out of the log.
int Tavu5Class::Encrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                        unsigned long* outLength, bool direction, bool, const unsigned char* firstMse,
                        const unsigned char* secondMse) {
  Log().LOG("Tavu5Class::Encrypt() - Enter");
  const unsigned char* mse[2] = {firstMse, secondMse};
  static const char* const kMseError[2] = {"1Tavu5Class::Encrypt() - Error, SW1SW2 = ",
                                           "2Tavu5Class::Encrypt() - Error, SW1SW2 = "};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  for (int i = 0; i < 2; ++i) {
    if (!mse[i]) continue;
    // Record: P2, Lc, then Lc data bytes.
    const unsigned char header[5] = {0x00, 0x22, 0x01, mse[i][0], mse[i][1]};
    unsigned short sw = 0;
    // The record's second byte is both the header's Lc and the count of data bytes that follow it.
    const uint32_t rv = Send(header, mse[i] + 2, mse[i][1], receive, nullptr, &sw);
    if (rv != 0 || sw != 0x9000) {
      Log().LOG(kMseError[i], static_cast<unsigned long>(sw));
      return 0;
    }
  }
  return PerformSecurityOperation("Tavu5Class::Encrypt", direction ? 0x84 : 0x80, direction ? 0x80 : 0x84, in,
                                  inLength, out, outLength, true);
}

// Returns 1 on success, 0 on a card or fetch error, -1 when out is too small, and 0 for a size
// query with a null out (outLength then holds the needed size). A non-zero transmit result is
// returned as it is.
int Tavu5Class::PerformSecurityOperation(const char* name, uint8_t p1, uint8_t p2, const unsigned char* in,
                                         unsigned long inLength, unsigned char* out, unsigned long* outLength,
                                         bool fetchAll) {
  const std::string tag(name);
  if (!in || inLength == 0 || !outLength) return 0;
  // Deciphered data stays out of the log.
  const bool decipher = p1 == 0x80 && p2 == 0x84;
  std::unique_ptr<DebugClass::SecretScope> secret;
  // The scope object lives until the function returns, covering every send and fetch.
  if (decipher) secret = std::make_unique<DebugClass::SecretScope>(Log());

  // With a null out the capacity is zero, so any output leads to the size-query answer.
  const unsigned long capacity = out ? *outLength : 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long gathered = 0;
  unsigned long pos = 0;
  unsigned short sw = 0;
  // Stores the needed total in outLength; the return value tells a caller who supplied a buffer
  // (-1) apart from a size query (0).
  auto tooSmall = [&](unsigned long needed) {
    *outLength = needed;
    Log().LOG((tag + "() - Exit CKR_BUFFER_TOO_SMALL;").c_str());
    return out ? -1 : 0;
  };

  while (inLength - pos > kChunk) {
    const unsigned char header[5] = {0x10, 0x2A, p1, p2, static_cast<unsigned char>(kChunk)};
    const uint32_t rv = Send(header, in + pos, kChunk, receive, nullptr, &sw);
    if (rv != 0) return static_cast<int>(rv);
    if (sw != 0x9000 && !Is61(sw)) {
      Log().LOG(("3" + tag + "() - Error, SW1SW2 = ").c_str(), static_cast<unsigned long>(sw));
      return 0;
    }
    // A card may answer an intermediate chunk with 61xx. Those bytes are fetched at once and
    // appended after anything gathered before.
    if (Is61(sw)) {
      const unsigned long n = Announced(sw);
      if (!out || capacity < gathered + n) return tooSmall(gathered + n);
      unsigned long waiting = n;
      const int fetched = FetchAnnounced(&waiting, out, capacity, &gathered);
      if (fetched < 0) return tooSmall(gathered + waiting);
      if (fetched == 0) return 0;
    }
    pos += kChunk;
  }

  const unsigned long last = inLength - pos;
  const unsigned char header[5] = {0x00, 0x2A, p1, p2, static_cast<unsigned char>(last)};
  const uint32_t rv = Send(header, in + pos, last, receive, nullptr, &sw);
  if (rv != 0) return static_cast<int>(rv);
  if (sw == 0x9000) {
    *outLength = 0;
    return 1;
  }
  if (!Is61(sw)) {
    Log().LOG((tag + "() - Error, SW1SW2 = ").c_str(), static_cast<unsigned long>(sw));
    return 0;
  }
  const unsigned long n = Announced(sw);
  if (!out || capacity < gathered + n) return tooSmall(gathered + n);

  // Without fetchAll, only the announced chain is read, appended after the bytes gathered from
  // earlier chunks.
  if (!fetchAll) {
    *outLength = gathered;
    unsigned long waiting = n;
    const int fetched = FetchAnnounced(&waiting, out, capacity, outLength);
    if (fetched < 0) return tooSmall(*outLength + waiting);
    return fetched;
  }
  // The whole output is as long as the input; fetch what is still missing in
  // pieces of the announced size, never beyond the caller's buffer. A piece
  // answered 61xx announces the size of the next one.
  const unsigned long expected = inLength > gathered ? inLength - gathered : 0;
  *outLength = gathered;
  unsigned long fetched = 0;
  unsigned long next = n;
  // The piece count also stops the loop, so a card that keeps sending one byte at a time cannot
  // loop for ever.
  for (unsigned long piece = 0; fetched < expected && piece < expected; ++piece) {
    if (capacity < *outLength + next) return tooSmall(gathered + expected);
    unsigned long got = 0;
    unsigned long more = 0;
    if (!GetResponse(next, out + *outLength, &got, &more)) return 0;
    // An empty piece ends the loop with success, even if fewer than expected bytes arrived.
    if (got == 0) break;
    *outLength += got;
    fetched += got;
    if (more) next = more;
  }
  Log().LOG((tag + "() - Exit OK").c_str());
  return 1;
}

// Returns 1 when the chain is done, 0 when a fetch fails, and -1 when the next piece would not
// fit. On -1, *waiting still holds that piece's size, and callers add it to report the needed
// length.
int Tavu5Class::FetchAnnounced(unsigned long* waiting, unsigned char* out, unsigned long capacity,
                               unsigned long* outLength) {
  // Answers longer than 256 bytes come in pieces, each announced with 61xx by
  // the one before it.
  while (*waiting > 0) {
    if (!out || capacity < *outLength + *waiting) return -1;
    unsigned long got = 0;
    unsigned long more = 0;
    if (!GetResponse(*waiting, out + *outLength, &got, &more)) return 0;
    *outLength += got;
    // A piece without data ends the answer, whatever the card says.
    *waiting = got ? more : 0;
  }
  return 1;
}

// Sets the signing environment on the given key, sends the 20-byte hash with PSO (9E 9A) and reads
// the signature into out. When the first announced piece exceeds the capacity, it returns 0 with
// outLength set to that size.
int Tavu5Class::SignHashedData(const unsigned char* hash, unsigned char* out, unsigned long* outLength,
                               const unsigned char* keyFid) {
  CardOpLog op(Log(), "Tavu5Class::SignHashedData");
  if (!hash || !out || !outLength || !keyFid) return 0;
  const unsigned long capacity = *outLength;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  const unsigned char mseHeader[5] = {0x00, 0x22, 0x01, 0xB6, 0x0A};
  const unsigned char mse[10] = {0x95, 0x01, 0xFF, 0x81, 0x02, keyFid[0], keyFid[1], 0x80, 0x01, 0x10};
  uint32_t rv = Send(mseHeader, mse, sizeof(mse), receive, nullptr, &sw);
  if (rv != 0) return static_cast<int>(rv);
  if (sw != 0x9000) {
    op.Error(sw);
    return 0;
  }
  const unsigned char psoHeader[5] = {0x00, 0x2A, 0x9E, 0x9A, 0x14};
  rv = Send(psoHeader, hash, 20, receive, nullptr, &sw);
  if (rv != 0) return static_cast<int>(rv);
  if (!Is61(sw)) {
    op.Error(sw);
    return 0;
  }
  unsigned long waiting = Announced(sw);
  if (capacity < waiting) {
    *outLength = waiting;
    return 0;
  }
  // A signature longer than 256 bytes comes in pieces (61 00, then 61xx).
  *outLength = 0;
  const int fetched = FetchAnnounced(&waiting, out, capacity, outLength);
  if (fetched < 0) {
    *outLength += waiting;
    return 0;
  }
  return fetched;
}
