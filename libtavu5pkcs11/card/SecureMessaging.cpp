// Secure messaging of the 64 KB card: commands wrapped with enciphered data
// and a MAC, answers checked by their MAC, the send sequence counter started
// from a fresh card challenge for every write.
#include "SecureMessaging.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Debug.h"
#include "OpenSslPtr.h"
#include "Reader.h"
#include "SecureBuffer.h"
#include "Tavu5/CardLog.h"
#include "Tavu5_64.h"

namespace {

// DES block size: plaintext, MAC input and the send sequence counter used as IV are all whole
// 8-byte blocks.
constexpr size_t kBlock = 8;
constexpr size_t kMac = 4;
// The card announces the 10-byte answer 99 02 SW1 SW2 8E 04 MAC.
constexpr unsigned kMaxAnswer = 0x20;
// Largest plain Lc: 238 pads to 240, and 240 + 9 gives a wrapped Lc of 249.
constexpr unsigned long kMaxPlain = 238;

}  // namespace

namespace SecureMessaging {

namespace {

// One EVP encipherment with padding off, succeeding only when output length equals input length; a
// null key or a length not a multiple of 8 is refused, and length 0 needs no buffers.
bool Encipher(const EVP_CIPHER* cipher, const unsigned char* key16, const unsigned char* iv8, const unsigned char* in,
              size_t length, unsigned char* out) {
  if (!key16 || (length > 0 && (!in || !out)) || length % kBlock != 0) return false;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key16, iv8) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int written = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) != 1) return false;
  if (EVP_EncryptFinal_ex(ctx.get(), out + written, &tail) != 1) return false;
  return static_cast<size_t>(written + tail) == length;
}

}  // namespace

bool Des2Cbc(const unsigned char* key16, const unsigned char* iv8, const unsigned char* in, size_t length,
             unsigned char* out) {
  return iv8 && Encipher(EVP_des_ede_cbc(), key16, iv8, in, length, out);
}

bool Des2Ecb(const unsigned char* key16, const unsigned char* in, size_t length, unsigned char* out) {
  return Encipher(EVP_des_ede_ecb(), key16, nullptr, in, length, out);
}

}  // namespace SecureMessaging

void Tavu5_64_Class::SetSecureMessagingKeys(const unsigned char* encKey, const unsigned char* macKey) {
  if (encKey) std::memcpy(ENCKey, encKey, kSmKeySize);
  if (macKey) std::memcpy(MACKey, macKey, kSmKeySize);
}

// Increments the last two bytes of SSC as a big-endian 16-bit count, wrapping without carry into
// SSC[5]: 01 FF becomes 02 00, FF FF becomes 00 00.
void Tavu5_64_Class::CountSSC() {
  const uint16_t counter = static_cast<uint16_t>((SSC[6] << 8 | SSC[7]) + 1);
  SSC[6] = static_cast<uint8_t>(counter >> 8);
  SSC[7] = static_cast<uint8_t>(counter);
}

// Wraps a plain command and returns the wrapped length, or 0 on any refusal. The SSC moves on here
// and again in ValidateSMResponse, so a command and the check of its answer use consecutive
// counter values.
unsigned long Tavu5_64_Class::ConvertToSM(const unsigned char* apdu, unsigned long length, bool, unsigned char* out,
                                          unsigned long outSize) {
  if (!apdu || !out || length < 4) return 0;
  const unsigned long lc = length > 4 ? apdu[4] : 0;
  // Accepts a 4-byte case 1 command, a 5-byte one with Lc 0, or a header whose Lc matches the data
  // after it; length 12 needs apdu[4] = 7.
  if (length != 5 + lc && !(length <= 5 && lc == 0)) return 0;
  // The wrapped length must still fit one byte.
  if (lc > kMaxPlain || outSize < lc + 32) return 0;
  CountSSC();

  // XOR with 0x0C marks secure messaging in the class byte: 00 becomes 0C, 80 becomes 8C.
  const unsigned char header[4] = {static_cast<unsigned char>(apdu[0] ^ 0x0C), apdu[1], apdu[2], apdu[3]};
  // MAC input: 89 04 header [87 L+1 PI enc] 80 00..; at most 6 + 3 + 136 + 8.
  SecureBuffer macInput(lc + 32);
  size_t m = 0;
  macInput[m++] = 0x89;
  macInput[m++] = 0x04;
  std::memcpy(macInput.data() + m, header, 4);
  m += 4;

  SecureBuffer enciphered(lc + kBlock);
  size_t padded = 0;
  unsigned char indicator = 0;
  if (lc > 0) {
    SecureBuffer plain(lc + kBlock);
    std::memcpy(plain.data(), apdu + 5, lc);
    padded = lc;
    // Lc 5 gets 80 and two zeros to make 8 bytes with indicator 01; Lc 16 goes unpadded with
    // indicator 00.
    if (lc % kBlock != 0) {
      plain[padded++] = 0x80;
      indicator = 0x01;
      while (padded % kBlock) plain[padded++] = 0x00;
    }
    if (!SecureMessaging::Des2Cbc(ENCKey, SSC, plain.data(), padded, enciphered.data())) return 0;
    macInput[m++] = 0x87;
    macInput[m++] = static_cast<unsigned char>(padded + 1);
    macInput[m++] = indicator;
    std::memcpy(macInput.data() + m, enciphered.data(), padded);
    m += padded;
  }
  // With data, m is 9 plus a multiple of 8, so this padding always runs; with no data the 6 bytes
  // become 8.
  if (lc == 0 || m % kBlock != 0) {
    macInput[m++] = 0x80;
    while (m % kBlock) macInput[m++] = 0x00;
  }
  SecureBuffer chain(m);
  // CBC under the MAC key with SSC as IV; for Lc 5 the 24-byte input gives three blocks, and the
  // last block's first four bytes are the MAC.
  if (!SecureMessaging::Des2Cbc(MACKey, SSC, macInput.data(), m, chain.data())) return 0;

  // Counts 87, its length, the indicator and the cipher text, plus 8E 04 and the MAC; Lc 5 gives 3
  // + 8 + 6 = 17.
  const unsigned long wrappedLc = lc > 0 ? padded + 9 : 6;
  unsigned long n = 0;
  std::memcpy(out, header, 4);
  n += 4;
  out[n++] = static_cast<unsigned char>(wrappedLc);
  if (lc > 0) {
    out[n++] = 0x87;
    out[n++] = static_cast<unsigned char>(padded + 1);
    out[n++] = indicator;
    std::memcpy(out + n, enciphered.data(), padded);
    n += padded;
  }
  out[n++] = 0x8E;
  out[n++] = 0x04;
  std::memcpy(out + n, chain.data() + m - kBlock, kMac);
  n += kMac;
  std::memcpy(LastSMHeader, header, 4);
  return n;
}

// The MAC over 89 04, the saved header and the answer's first four bytes, padded to 16, must match
// answer[6..9], under the counter one past the command's. On success the inner status word becomes
// the reader's LastSW.
int Tavu5_64_Class::ValidateSMResponse(const unsigned char* answer, unsigned long length) {
  if (!answer || length < 10) return 0;
  CountSSC();
  const unsigned char input[16] = {0x89, 0x04, LastSMHeader[0], LastSMHeader[1], LastSMHeader[2], LastSMHeader[3],
                                   answer[0], answer[1], answer[2], answer[3], 0x80, 0, 0, 0, 0, 0};
  unsigned char chain[16];
  if (!SecureMessaging::Des2Cbc(MACKey, SSC, input, sizeof(input), chain)) return 0;
  if (CRYPTO_memcmp(chain + 8, answer + 6, kMac) != 0) return 0;
  if (pReader) pReader->LastSW = static_cast<uint16_t>(answer[2] << 8 | answer[3]);
  return 1;
}

// Wipes the host challenge left by MutualAuthenticate, then seeds SSC with a fresh 8-byte card
// challenge, so each secure write starts its own counter.
bool Tavu5_64_Class::StartSecureWrite() {
  OPENSSL_cleanse(HostChallenge, sizeof(HostChallenge));
  return GetChallenge(SSC) == 1;
}

// Wraps, sends, fetches the announced answer of 1 to 0x20 bytes and checks its MAC; returns 1 only
// for inner status 9000, or 6490 when putKeyChunk is set.
int Tavu5_64_Class::SecureExchange(const unsigned char* plain, unsigned long length, bool putKeyChunk) {
  const bool putKey = length >= 2 && plain[1] == 0xDA;
  unsigned char wrapped[5 + 255];
  const unsigned long wrappedLength = ConvertToSM(plain, length, false, wrapped, sizeof(wrapped));
  if (wrappedLength < 5) return 0;
  DebugClass::SecretScope secret(Log());
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  const uint32_t rv = Send(wrapped, wrapped + 5, wrappedLength - 5, receive, nullptr, &sw);
  if (putKey) {
    Log().LOG("SM_PutKey Transmit Result ", static_cast<unsigned long>(rv));
    Log().LOG("SM_PutKey Transmit SW", static_cast<unsigned long>(sw));
  }
  if (rv != 0 || !tavu5::Is61(sw) || (sw & 0xFF) == 0 || (sw & 0xFF) > kMaxAnswer) return 0;
  unsigned char answer[256];
  unsigned long got = 0;
  if (!GetResponse(sw & 0xFF, answer, &got)) return 0;
  if (!ValidateSMResponse(answer, got)) return 0;
  const uint16_t inner = static_cast<uint16_t>(answer[2] << 8 | answer[3]);
  if (putKey) Log().LOG("SM_PutKey ValidateSMResponse SW", static_cast<unsigned long>(inner));
  return (inner == 0x9000 || (putKeyChunk && inner == 0x6490)) ? 1 : 0;
}

// Writes one record, named by P1 with P2 04, through secure messaging; the data must fit one
// chunk, and a fresh SSC is fetched first.
int Tavu5_64_Class::SM_WriteRecord(uint8_t record, unsigned long length, const unsigned char* data) {
  CardOpLog op(Log(), "Tavu5Class::SM_WriteRecord");
  if (!data || length == 0 || length > kChunk) return 0;
  if (!StartSecureWrite()) return 0;
  SecureBuffer plain(5 + length);
  const unsigned char header[5] = {0x00, 0xDC, record, 0x04, static_cast<unsigned char>(length)};
  std::memcpy(plain.data(), header, 5);
  std::memcpy(plain.data() + 5, data, length);
  return SecureExchange(plain.data(), plain.size(), false);
}

// Writes key data in chunks of up to kChunk under one SSC started once, so each chunk moves the
// counter on by two; offset + length may not pass 0x10000, keeping every offset within P1 and P2.
int Tavu5_64_Class::SM_PutKey(uint16_t offset, unsigned long length, const unsigned char* data) {
  if (!data || length == 0 || static_cast<unsigned long>(offset) + length > 0x10000) return 0;
  if (!StartSecureWrite()) {
    Log().LOG("SM_PutKey Error Ret ", 0UL);
    return 0;
  }
  int result = 0;
  unsigned long done = 0;
  while (done < length) {
    const unsigned long chunk = std::min(kChunk, length - done);
    if (chunk == kChunk) Log().LOG("SM_PutKey Length >= 0x80");
    const unsigned long at = offset + done;
    SecureBuffer plain(5 + chunk);
    const unsigned char header[5] = {0x80, 0xDA, static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at),
                                     static_cast<unsigned char>(chunk)};
    std::memcpy(plain.data(), header, 5);
    std::memcpy(plain.data() + 5, data + done, chunk);
    result = SecureExchange(plain.data(), plain.size(), chunk == kChunk);
    if (result != 1) {
      Log().LOG("SM_PutKey Error Ret ", static_cast<unsigned long>(result));
      return 0;
    }
    done += chunk;
  }
  Log().LOG("SM_PutKey Exit Ret = ", static_cast<unsigned long>(result));
  return result;
}
