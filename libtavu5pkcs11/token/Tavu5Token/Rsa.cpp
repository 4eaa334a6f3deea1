// RSA operations of the token profiles with keys on the card. The card does
// the raw RSA operation; the signature padding is built here. The 32 KB card
// takes and gives RSA operands least significant byte first, so its profile
// reverses every operand before the card call and every result after it.
#include <algorithm>

#include "Debug.h"
#include "SecureBuffer.h"
#include "Tavu5.h"
#include "Tavu5Token.h"

namespace {

// Card call directions of Tavu5Class::Encrypt.
constexpr bool kEncipher = true;
constexpr bool kDecipher = false;
// Compute digital signature signs this many bytes.
constexpr unsigned long kSignRecoverInput = 20;

int CardCipher(Tavu5Class* card, bool direction, const unsigned char* in, unsigned long inLen, unsigned char* out,
               unsigned long* outLen) {
  if (!card || !in || !outLen) return 0;
  return card->Encrypt(in, inLen, out, outLen, direction, false, nullptr, nullptr);
}

// The same on a card that wants operands reversed: the input is reversed in a
// copy, the output in place once the card succeeded.
int ReversedCardCipher(Tavu5Class* card, bool direction, const unsigned char* in, unsigned long inLen,
                       unsigned char* out, unsigned long* outLen) {
  if (!card || !in || !outLen) return 0;
  SecureBuffer reversed(in, inLen);
  std::reverse(reversed.data(), reversed.data() + reversed.size());
  const int result = card->Encrypt(reversed.data(), inLen, out, outLen, direction, false, nullptr, nullptr);
  if (result >= 1 && out) std::reverse(out, out + *outLen);
  return result;
}

// The type 1 block of L bytes over D data bytes: 00 01 FF..FF 00 data. Data
// that leave less room shorten the block from the front (D = L - 2 gives
// 00 00 data, D = L - 1 gives 00 data, D = L the data alone).
bool BuildSignatureBlock(const unsigned char* data, unsigned long dataLen, SecureBuffer& block) {
  const unsigned long L = block.size();
  if (L == 0 || dataLen > L || (dataLen > 0 && !data)) return false;
  unsigned long pos = 0;
  if (L - 1 > dataLen) block[pos++] = 0x00;
  if (L - 2 > dataLen) block[pos++] = 0x01;
  if (L - 3 > dataLen) {
    std::fill(block.data() + pos, block.data() + pos + (L - 3 - dataLen), 0xFF);
    pos += L - 3 - dataLen;
  }
  if (L > dataLen) block[pos++] = 0x00;
  std::copy(data, data + dataLen, block.data() + pos);
  return true;
}

// L - 1 > D and friends must not wrap for small L.
bool SignLengthsValid(unsigned long L, unsigned long D) { return L >= 3 && D <= L; }

}  // namespace

// ---- 64 KB profile (the RX7 profile inherits it) ----

int Tavu5Token_64_Class::AsymmetricEncrypt(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char* in,
                                           unsigned long inLen, unsigned char* out, unsigned long* outLen) {
  return CardCipher(Card, kEncipher, in, inLen, out, outLen);
}

int Tavu5Token_64_Class::AsymmetricDecrypt(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char* in,
                                           unsigned long inLen, unsigned char* out, unsigned long* outLen) {
  return CardCipher(Card, kDecipher, in, inLen, out, outLen);
}

int Tavu5Token_64_Class::AsymmetricSign(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char* in,
                                        unsigned long inLen, unsigned char* out, unsigned long* outLen) {
  if (!Card || !outLen || !SignLengthsValid(*outLen, inLen)) return 0;
  SecureBuffer block(*outLen);
  if (!BuildSignatureBlock(in, inLen, block)) return 0;
  Log().LOGArrayHex("C_Sign64: Signing Data", block.data(), block.size());
  return CardCipher(Card, kDecipher, block.data(), block.size(), out, outLen);
}

int Tavu5Token_64_Class::AsymmetricVerify(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char*, unsigned long,
                                          unsigned char*, unsigned long*) {
  return 0;
}

int Tavu5Token_64_Class::AsymmetricSignRecover(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                               unsigned long* outLen, const unsigned char* keyFileRef) {
  // The card command reads exactly 20 bytes of the input.
  if (!Card || !in || inLen != kSignRecoverInput) return 0;
  return Card->SignHashedData(in, out, outLen, keyFileRef);
}

// ---- 32 KB profile ----

int Tavu5Token_32_Class::AsymmetricEncrypt(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char* in,
                                           unsigned long inLen, unsigned char* out, unsigned long* outLen) {
  return ReversedCardCipher(Card, kEncipher, in, inLen, out, outLen);
}

int Tavu5Token_32_Class::AsymmetricDecrypt(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char* in,
                                           unsigned long inLen, unsigned char* out, unsigned long* outLen) {
  return ReversedCardCipher(Card, kDecipher, in, inLen, out, outLen);
}

int Tavu5Token_32_Class::AsymmetricSign(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char* in,
                                        unsigned long inLen, unsigned char* out, unsigned long* outLen) {
  if (!Card || !outLen || !SignLengthsValid(*outLen, inLen)) return 0;
  SecureBuffer block(*outLen);
  if (!BuildSignatureBlock(in, inLen, block)) return 0;
  std::reverse(block.data(), block.data() + block.size());
  Log().LOGArrayHex("C_Sign32: Signing Data", block.data(), block.size());
  const int result = CardCipher(Card, kDecipher, block.data(), block.size(), out, outLen);
  if (result >= 1 && out) std::reverse(out, out + *outLen);
  return result;
}

int Tavu5Token_32_Class::AsymmetricVerify(CK_MECHANISM_TYPE, uint8_t, uint8_t, const unsigned char*, unsigned long,
                                          unsigned char*, unsigned long*) {
  return 0;
}

int Tavu5Token_32_Class::AsymmetricSignRecover(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                               unsigned long* outLen, const unsigned char* keyFileRef) {
  if (!Card || !in || inLen != kSignRecoverInput || !outLen) return 0;
  unsigned char reversed[kSignRecoverInput];
  std::reverse_copy(in, in + inLen, reversed);
  const int result = Card->SignHashedData(reversed, out, outLen, keyFileRef);
  if (result >= 1 && out) std::reverse(out, out + *outLen);
  return result;
}
