// Mutual authentication of the 64 KB card and the module, with two-key
// triple DES in ECB mode, and the session keys it derives. K_ENC and K_MAC
// are the module's ENC and MAC keys; the card holds them as key records
// under the two references. The exchange (ISO 7816-4 commands):
//
//   MSE SET AT      00 22 C1 A4 03 83 01 <MAC key reference>
//   GET CHALLENGE   00 84 00 00 08                    -> RND.ICC
//   (host)          RND.IFD: 8 bytes from RAND_bytes
//   MUTUAL AUTH.    00 82 00 <ENC key reference> 10 + E(K_ENC, RND.IFD || RND.ICC)
//                   -> 61 08
//   GET RESPONSE    00 C0 00 00 08                    -> E(K_MAC, RND.IFD rotated left by one byte)
//
// The card deciphers the host's cryptogram and accepts it when its second
// block is its own challenge (else 63 00). The host compares the card's
// answer with its own encipherment of the rotated host challenge ("MutAuth
// CMP"): only a holder of the keys can learn RND.IFD and answer it, and the
// rotation keeps the answer from being a block the host sent, which ECB
// would otherwise allow even when the two keys are equal. Then both sides
// derive the session keys from the derivation data ("MutAuth DD")
//   DD = RND.ICC[4..7] || RND.IFD[0..3] || RND.ICC[0..3] || RND.IFD[4..7]
// as SK_ENC = E(K_ENC, DD) and SK_MAC = E(K_MAC, DD) ("MutAuth SK ENC",
// "MutAuth SK MAC"; the keys show in the log as XX only).
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "Debug.h"
#include "Reader.h"
#include "SecureBuffer.h"
#include "SecureMessaging.h"
#include "Tavu5/CardLog.h"
#include "Tavu5_64.h"

namespace {

constexpr size_t kChallenge = 8;
constexpr size_t kCryptogram = 2 * kChallenge;

}  // namespace

int Tavu5_64_Class::MutualAuthenticate(uint8_t encKeyReference, uint8_t macKeyReference, unsigned char* sessionEncKey,
                                       unsigned char* sessionMacKey) {
  CardOpLog op(Log(), "Tavu5Class::MutualAuthenticate");
  if (!sessionEncKey || !sessionMacKey) return 0;
  OPENSSL_cleanse(sessionEncKey, kSmKeySize);
  OPENSSL_cleanse(sessionMacKey, kSmKeySize);
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;

  const unsigned char mseHeader[5] = {0x00, 0x22, 0xC1, 0xA4, 0x03};
  const unsigned char mse[3] = {0x83, 0x01, macKeyReference};
  if (Send(mseHeader, mse, sizeof(mse), receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    return 0;
  }

  unsigned char cardChallenge[kChallenge];
  if (GetChallenge(cardChallenge) != 1) return 0;
  if (RAND_bytes(HostChallenge, sizeof(HostChallenge)) != 1) {
    op.Line("() - Error, RAND_bytes");
    return 0;
  }

  SecureBuffer challenges(kCryptogram);
  std::memcpy(challenges.data(), HostChallenge, kChallenge);
  std::memcpy(challenges.data() + kChallenge, cardChallenge, kChallenge);
  unsigned char hostCryptogram[kCryptogram];
  if (!SecureMessaging::Des2Ecb(ENCKey, challenges.data(), kCryptogram, hostCryptogram)) return 0;
  const unsigned char authenticate[5] = {0x00, 0x82, 0x00, encKeyReference, static_cast<unsigned char>(kCryptogram)};
  if (Send(authenticate, hostCryptogram, kCryptogram, receive, nullptr, &sw) != 0) return 0;
  if (sw != (0x6100 | kChallenge)) {
    op.Error(sw);
    return 0;
  }
  unsigned char cardCryptogram[kChallenge] = {};
  unsigned long received = 0;
  if (!GetResponse(kChallenge, cardCryptogram, &received) || received != kChallenge) return 0;

  SecureBuffer rotated(kChallenge);
  std::memcpy(rotated.data(), HostChallenge + 1, kChallenge - 1);
  rotated[kChallenge - 1] = HostChallenge[0];
  unsigned char expected[kChallenge];
  if (!SecureMessaging::Des2Ecb(MACKey, rotated.data(), kChallenge, expected)) return 0;
  Log().LOGArrayHex("MutAuth CMP", cardCryptogram, kChallenge);
  if (CRYPTO_memcmp(expected, cardCryptogram, kChallenge) != 0) {
    op.Line("() - Error, Card Cryptogram");
    return 0;
  }

  unsigned char derivation[kCryptogram];
  std::memcpy(derivation, cardChallenge + 4, 4);
  std::memcpy(derivation + 4, HostChallenge, 4);
  std::memcpy(derivation + 8, cardChallenge, 4);
  std::memcpy(derivation + 12, HostChallenge + 4, 4);
  Log().LOGArrayHex("MutAuth DD", derivation, sizeof(derivation));
  SecureBuffer encKey(kSmKeySize);
  SecureBuffer macKey(kSmKeySize);
  if (!SecureMessaging::Des2Ecb(ENCKey, derivation, sizeof(derivation), encKey.data()) ||
      !SecureMessaging::Des2Ecb(MACKey, derivation, sizeof(derivation), macKey.data()))
    return 0;
  Log().LOGArrayXX("MutAuth SK ENC", encKey.size());
  Log().LOGArrayXX("MutAuth SK MAC", macKey.size());
  std::memcpy(sessionEncKey, encKey.data(), kSmKeySize);
  std::memcpy(sessionMacKey, macKey.data(), kSmKeySize);
  return 1;
}
