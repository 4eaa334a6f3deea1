// MUTUAL AUTHENTICATE (64 KB card), two-key triple DES in ECB mode with keys
// of the key record file of the current DF (0002 in the MF, hh02 in DF hhll):
// K_ENC named by P2, K_MAC by the authentication template (MSE SET C1 A4,
// 83 01 ref). The command carries E(K_ENC, RND.IFD || RND.ICC), where
// RND.ICC is the last GET CHALLENGE answer (one attempt per challenge). When
// the second block is RND.ICC the card answers E(K_MAC, RND.IFD rotated left
// by one byte) (61 08), else 63 00. The session keys SK_ENC = E(K_ENC, DD)
// and SK_MAC = E(K_MAC, DD), DD = RND.ICC[4..7] RND.IFD[0..3] RND.ICC[0..3]
// RND.IFD[4..7], go to the trace; secure messaging keeps the key of 0002.
#include <openssl/crypto.h>

#include "SymmetricKey.h"
#include "VirtualCard.h"

namespace vcard {

namespace {

constexpr size_t kChallenge = 8;

Bytes slice(const Bytes& bytes, size_t from, size_t length) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

}  // namespace

Response VirtualCard::mutualAuthenticate(const Command& c) {
  if (state_.cardClass != kClass64K) return sw::kInsNotSupported;
  if (c.p1 != 0x00) return sw::kWrongP1P2;
  if (c.data.size() != 2 * kChallenge) return sw::kWrongLength;
  const Bytes cardChallenge = std::exchange(challenge_, Bytes{});
  if (cardChallenge.size() != kChallenge || !environment_.authenticationKey) return sw::kConditionsNotSatisfied;
  auto encKey = findSymmetricKey(keyRecordFile(), c.p2);
  auto macKey = findSymmetricKey(keyRecordFile(), *environment_.authenticationKey);
  if (!encKey || !macKey || encKey->cipher != BlockCipher::Tdes2 || macKey->cipher != BlockCipher::Tdes2)
    return sw::kReferenceNotFound;

  auto deciphered = blockCrypt(BlockCipher::Tdes2, encKey->value.get(), nullptr, c.data, false);
  if (!deciphered) return sw::kNoPreciseDiagnosis;
  const SecretBytes challenges(std::move(*deciphered));
  if (CRYPTO_memcmp(challenges.get().data() + kChallenge, cardChallenge.data(), kChallenge) != 0)
    return sw::kVerificationFailed;
  const SecretBytes hostChallenge(slice(challenges.get(), 0, kChallenge));
  const Bytes& host = hostChallenge.get();

  SecretBytes rotated(slice(host, 1, kChallenge - 1));
  rotated.get().push_back(host[0]);
  auto answer = blockCrypt(BlockCipher::Tdes2, macKey->value.get(), nullptr, rotated.get(), true);
  Bytes derivation = slice(cardChallenge, 4, 4);
  for (const Bytes& part : {slice(host, 0, 4), slice(cardChallenge, 0, 4), slice(host, 4, 4)})
    derivation.insert(derivation.end(), part.begin(), part.end());
  auto enc = blockCrypt(BlockCipher::Tdes2, encKey->value.get(), nullptr, derivation, true);
  auto mac = blockCrypt(BlockCipher::Tdes2, macKey->value.get(), nullptr, derivation, true);
  if (!answer || !enc || !mac) return sw::kNoPreciseDiagnosis;
  const SecretBytes sessionEnc(std::move(*enc));
  const SecretBytes sessionMac(std::move(*mac));
  notes_.push_back("session keys ENC " + toHex(sessionEnc.get()) + " MAC " + toHex(sessionMac.get()));
  return withPending(std::move(*answer));
}

}  // namespace vcard
