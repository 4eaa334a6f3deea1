// GENERATE KEY PAIR into the two key files that MSE SET B6 named (usage 80:
// the public key file, 40: the private key file). The 32 KB card takes
// 00 46 80 00 09: size unit, then the exponent as 8 bytes least significant
// first; the 64 KB card 00 46 00 00 12: size unit, 06, then the 16-byte
// exponent field (big-endian, right-aligned).
#include "KeyFile.h"
#include "VirtualCard.h"

namespace vcard {

Response VirtualCard::generateKeyPair(const Command& c) {
  const bool format64 = state_.cardClass == kClass64K;
  if (c.p1p2() != (format64 ? 0x0000 : 0x8000)) return sw::kWrongP1P2;
  if (c.data.size() != (format64 ? 18u : 9u)) return sw::kWrongLength;
  const uint8_t units = c.data[0];
  uint64_t exponent = 0;
  if (format64) {
    if (c.data[1] != 0x06) return sw::kWrongData;
    for (size_t i = 2; i < 10; ++i)
      if (c.data[i] != 0x00) return sw::kWrongData;  // beyond 64 bits
    for (size_t i = 10; i < 18; ++i) exponent = (exponent << 8) | c.data[i];
  } else {
    for (size_t i = 8; i >= 1; --i) exponent = (exponent << 8) | c.data[i];
  }
  const KeyLayout layout{!format64};
  const bool unitsValid = units == 4 || units == 8 || units == 16 || (format64 && units == 32);
  if (!unitsValid || exponent < 3 || (exponent & 1) == 0) return sw::kWrongData;

  if (!environment_.generatePublic || !environment_.generatePrivate) return sw::kConditionsNotSatisfied;
  CardFile* publicFile = lookup(*environment_.generatePublic);
  CardFile* privateFile = lookup(*environment_.generatePrivate);
  if (publicFile == nullptr || privateFile == nullptr) return sw::kReferenceNotFound;
  if (publicFile->kind() != FileKind::Internal || privateFile->kind() != FileKind::Internal)
    return sw::kIncompatibleStructure;
  if (!allowed(*publicFile, access::kWrite) || !allowed(*privateFile, access::kWrite))
    return sw::kSecurityNotSatisfied;
  const size_t unit = units * 16u;
  if (publicFile->data.size() < layout.modulusOffset() + unit || privateFile->data.size() < 5 + unit * 5 / 2)
    return sw::kNotEnoughMemory;

  Pkey key = rsaGenerate(units * 128u, exponent);
  if (!key) return sw::kNoPreciseDiagnosis;
  auto publicParts = rsaPublicOf(key.get());
  auto crtParts = rsaCrtOf(key.get(), unit / 2);
  if (!publicParts || !crtParts) return sw::kNoPreciseDiagnosis;
  if (!storePublicKey(*publicFile, layout, units, privateFile->fid(), *publicParts) ||
      !storeCrtKey(*privateFile, layout, units, publicFile->fid(), *crtParts))
    return sw::kNoPreciseDiagnosis;
  changed_ = true;
  return sw::kOk;
}

}  // namespace vcard
