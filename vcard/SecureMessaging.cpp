// Secure messaging of the 64 KB card on UPDATE RECORD (0C DC) and PUT KEY
// (8C DA): 87 L+1 PI enciphered-data (optional) then 8E 04 MAC. Keys: both
// ENC and MAC are the two-key triple DES key of the MF's key record file
// 0002. The send sequence counter starts from the last GET CHALLENGE and
// counts up (last two bytes) once for the command and once for the answer.
// The answer is 61 0A with 99 02 SW1 SW2 8E 04 MAC waiting for GET RESPONSE.
#include <openssl/crypto.h>

#include "SymmetricKey.h"
#include "VirtualCard.h"

namespace vcard {

namespace {

constexpr uint16_t kSmDataObjectsWrong = 0x6988;

// ISO 7816-4 padding 80 00.. to a multiple of 8 bytes; as the host forms
// it, no padding when the MAC input with data is already a multiple of 8.
void padMacInput(Bytes& input, bool hasData) {
  if (hasData && input.size() % 8 == 0) return;
  input.push_back(0x80);
  while (input.size() % 8 != 0) input.push_back(0x00);
}

std::optional<Bytes> mac(const Bytes& key, const Bytes& ssc, const Bytes& input) {
  auto chain = tdes2Cbc(key, ssc, input, true);
  if (!chain || chain->size() < 8) return std::nullopt;
  return Bytes(chain->end() - 8, chain->end() - 4);
}

}  // namespace

std::optional<Bytes> VirtualCard::secureMessagingKey() const {
  if (!state_.mf) return std::nullopt;
  const CardFile* file = state_.mf->child(0x0002);
  if (file == nullptr || file->kind() != FileKind::Record) return std::nullopt;
  for (const Bytes& record : file->records) {
    auto key = parseKeyRecord(record);
    if (key && key->cipher == BlockCipher::Tdes2) return key->value.get();
  }
  return std::nullopt;
}

void VirtualCard::countSsc() {
  const uint16_t counter = static_cast<uint16_t>(((ssc_[6] << 8) | ssc_[7]) + 1);
  ssc_[6] = static_cast<uint8_t>(counter >> 8);
  ssc_[7] = static_cast<uint8_t>(counter & 0xFF);
}

Response VirtualCard::secureCommand(const Command& c) {
  const bool updateRecordCommand = c.cla == 0x0C && c.ins == 0xDC;
  const bool putKeyCommand = c.cla == 0x8C && c.ins == 0xDA;
  if (!updateRecordCommand && !putKeyCommand) return sw::kClaNotSupported;
  if (state_.cardClass != kClass64K) return sw::kClaNotSupported;
  // No challenge, no counter.
  if (ssc_.size() != 8) return sw::kConditionsNotSatisfied;
  auto keyBytes = secureMessagingKey();
  if (!keyBytes) return sw::kConditionsNotSatisfied;
  const SecretBytes key(std::move(*keyBytes));

  // Body: [87 L+1 PI cryptogram] 8E 04 MAC. L+1 is one raw byte (it may exceed 7F).
  const Bytes& body = c.data;
  if (body.size() < 6 || body[body.size() - 6] != 0x8E || body[body.size() - 5] != 0x04)
    return kSmDataObjectsWrong;
  const size_t macAt = body.size() - 4;
  Bytes cryptogram;
  uint8_t indicator = 0;
  if (macAt > 2) {
    if (body[0] != 0x87 || body.size() < 9) return kSmDataObjectsWrong;
    const size_t length = body[1];
    if (length < 2 || 2 + length != macAt - 2 || (length - 1) % 8 != 0) return kSmDataObjectsWrong;
    indicator = body[2];
    cryptogram.assign(body.begin() + 3, body.begin() + static_cast<long>(2 + length));
  } else if (macAt != 2) {
    return kSmDataObjectsWrong;
  }

  countSsc();
  Bytes macInput = {0x89, 0x04, c.cla, c.ins, c.p1, c.p2};
  if (!cryptogram.empty()) macInput.insert(macInput.end(), body.begin(), body.begin() + static_cast<long>(macAt - 2));
  padMacInput(macInput, !cryptogram.empty());
  auto expected = mac(key.get(), ssc_, macInput);
  if (!expected || CRYPTO_memcmp(expected->data(), body.data() + macAt, 4) != 0) {
    // A wrong MAC ends the counter: the host must start again with a challenge.
    ssc_.clear();
    return kSmDataObjectsWrong;
  }

  Command plain;
  plain.cla = static_cast<uint8_t>(c.cla ^ 0x0C);
  plain.ins = c.ins;
  plain.p1 = c.p1;
  plain.p2 = c.p2;
  if (!cryptogram.empty()) {
    auto data = tdes2Cbc(key.get(), ssc_, cryptogram, false);
    if (!data || (indicator != 0x00 && indicator != 0x01)) return kSmDataObjectsWrong;
    SecretBytes clear(std::move(*data));
    Bytes& bytes = clear.get();
    if (indicator == 0x01) {
      while (!bytes.empty() && bytes.back() == 0x00) bytes.pop_back();
      if (bytes.empty() || bytes.back() != 0x80) return kSmDataObjectsWrong;
      bytes.pop_back();
    }
    plain.data = bytes;
  }
  plain.p3 = static_cast<uint8_t>(plain.data.size());

  secureMessaging_ = true;
  const Response inner = updateRecordCommand ? updateRecord(plain) : putKey(plain);
  secureMessaging_ = false;
  if (!plain.data.empty()) OPENSSL_cleanse(plain.data.data(), plain.data.size());

  countSsc();
  const uint8_t sw1 = static_cast<uint8_t>(inner.sw >> 8);
  const uint8_t sw2 = static_cast<uint8_t>(inner.sw & 0xFF);
  Bytes answerMacInput = {0x89, 0x04, c.cla, c.ins, c.p1, c.p2, 0x99, 0x02, sw1, sw2};
  padMacInput(answerMacInput, false);
  auto answerMac = mac(key.get(), ssc_, answerMacInput);
  if (!answerMac) return sw::kNoPreciseDiagnosis;
  Bytes answer = {0x99, 0x02, sw1, sw2, 0x8E, 0x04};
  answer.insert(answer.end(), answerMac->begin(), answerMac->end());
  return withPending(std::move(answer));
}

}  // namespace vcard
