// VERIFY, CHANGE REFERENCE DATA, GET CHALLENGE and GET CARD INFO.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "VirtualCard.h"

namespace vcard {

namespace {

// PIN record: id (80 | PIN number), limit byte (try limit << 4 | tries left),
// then the 32 KB layout: PIN zero-padded to the record end; the 64 KB layout:
// PIN length, PIN, a further byte, second code length, second code.
bool pinMatches(const Bytes& record, const Bytes& pin, bool longRecords) {
  if (longRecords) {
    const size_t length = record[2];
    if (3 + length > record.size() || pin.size() != length) return false;
    return CRYPTO_memcmp(record.data() + 3, pin.data(), length) == 0;
  }
  const size_t area = record.size() - 2;
  if (pin.size() > area) return false;
  Bytes padded(area, 0x00);
  std::copy(pin.begin(), pin.end(), padded.begin());
  bool same = CRYPTO_memcmp(record.data() + 2, padded.data(), area) == 0;
  OPENSSL_cleanse(padded.data(), padded.size());
  return same;
}

// The record with the new PIN, or nothing when it does not fit.
std::optional<Bytes> withNewPin(const Bytes& record, const Bytes& pin, bool longRecords) {
  Bytes out(record.size(), 0x00);
  out[0] = record[0];
  out[1] = record[1];
  if (!longRecords) {
    if (pin.size() > record.size() - 2) return std::nullopt;
    std::copy(pin.begin(), pin.end(), out.begin() + 2);
    return out;
  }
  const size_t oldLength = record[2];
  Bytes tail;  // further byte, second length, second code
  if (3 + oldLength < record.size()) {
    tail.push_back(record[3 + oldLength]);
    if (4 + oldLength < record.size()) {
      const size_t secondLength = record[4 + oldLength];
      tail.push_back(static_cast<uint8_t>(secondLength));
      const size_t from = 5 + oldLength;
      const size_t n = from < record.size() ? std::min(secondLength, record.size() - from) : 0;
      tail.insert(tail.end(), record.begin() + static_cast<long>(from), record.begin() + static_cast<long>(from + n));
    }
  }
  if (3 + pin.size() + tail.size() > record.size()) return std::nullopt;
  out[2] = static_cast<uint8_t>(pin.size());
  std::copy(pin.begin(), pin.end(), out.begin() + 3);
  std::copy(tail.begin(), tail.end(), out.begin() + 3 + static_cast<long>(pin.size()));
  OPENSSL_cleanse(tail.data(), tail.size());
  return out;
}

}  // namespace

Response VirtualCard::verify(const Command& c) {
  if (c.p1 != 0x00) return sw::kWrongP1P2;
  if (currentDf_ == nullptr) return sw::kReferenceNotFound;
  auto key = pinKey(c.p2, *currentDf_);
  Bytes* record = key ? pinRecord(*key) : nullptr;
  if (record == nullptr) return sw::kReferenceNotFound;
  const uint8_t limit = (*record)[1] >> 4;
  const uint8_t tries = (*record)[1] & 0x0F;
  // An empty VERIFY only asks for the tries left.
  if (c.data.empty()) return static_cast<uint16_t>(sw::kTriesLeft | tries);
  if (tries == 0) return sw::kBlocked;
  if (pinMatches(*record, c.data, state_.usesLongPinRecords())) {
    if (tries != limit) {
      (*record)[1] = static_cast<uint8_t>((limit << 4) | limit);
      changed_ = true;
    }
    verified_.insert(*key);
    return sw::kOk;
  }
  verified_.erase(*key);
  (*record)[1] = static_cast<uint8_t>((limit << 4) | (tries - 1));
  changed_ = true;
  return static_cast<uint16_t>(sw::kTriesLeft | (tries - 1));
}

Response VirtualCard::changeReferenceData(const Command& c) {
  // Only the "new reference data after VERIFY" form (P1 = 01).
  if (c.p1 != 0x01) return sw::kWrongP1P2;
  if (currentDf_ == nullptr) return sw::kReferenceNotFound;
  auto key = pinKey(c.p2, *currentDf_);
  Bytes* record = key ? pinRecord(*key) : nullptr;
  if (record == nullptr) return sw::kReferenceNotFound;
  if (((*record)[1] & 0x0F) == 0) return sw::kBlocked;
  if (!isVerified(*key)) return sw::kSecurityNotSatisfied;
  if (c.data.empty()) return sw::kWrongLength;
  auto updated = withNewPin(*record, c.data, state_.usesLongPinRecords());
  if (!updated) return sw::kWrongLength;
  OPENSSL_cleanse(record->data(), record->size());
  *record = std::move(*updated);
  changed_ = true;
  return sw::kOk;
}

Response VirtualCard::getChallenge(const Command& c) {
  if (c.p1p2() != 0x0000) return sw::kWrongP1P2;
  if (!c.p3 || !c.data.empty()) return sw::kWrongLength;
  Bytes challenge(c.le());
  if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) return sw::kNoPreciseDiagnosis;
  challenge_ = challenge;
  return Response(std::move(challenge), sw::kOk);
}

Response VirtualCard::getCardInfo(const Command& c) {
  if (!c.data.empty()) return sw::kWrongLength;
  switch (c.p1p2()) {
    case 0x0000:
      return Response(Bytes(state_.serial.begin(), state_.serial.end()), sw::kOk);
    case 0x0500:
      // The 0x9560 chip answers as a 32 KB card here.
      return state_.cardClass == kClass64K ? 0x9540 : 0x9520;
    case 0x0400:
      return state_.cardClass == kClass64KChipIn32KMode ? sw::kOk : sw::kWrongP1P2;
    default:
      return sw::kWrongP1P2;
  }
}

}  // namespace vcard
