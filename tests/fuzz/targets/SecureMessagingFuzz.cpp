// Secure messaging answers of the 64 KB card: the challenge that starts the
// counter, the 61xx announcement and the 99 02 SW1 SW2 8E 04 MAC answer whose
// MAC is checked, for a record write and a key written in several chunks.
// The answers of a 32 KB card reach the plain writes instead.
#include "Harness.h"
#include "ModuleSettings.h"

namespace {

void SecureWrites(fuzz::FakeReader& reader) {
  fuzz::CardSession session(reader);
  Tavu5_64_Class* card = session.Card64();
  if (!card) return;
  session.LogIn();
  unsigned char key[ModuleSettings::kSecureMessagingKeySize];
  ModuleSettings::SecureMessagingKey(key);
  card->SetSecureMessagingKeys(key, key);

  // A secret key record, as a token secret key of the RX7 profile is written.
  static const unsigned char kKeyRecordFile[2] = {0x41, 0x02};
  static const unsigned char kKeyFile[2] = {0x41, 0xF1};
  unsigned char record[22] = {0x82, 0x03, 0xFF, 0xFF, 0xFF, 0x02};
  for (size_t i = 6; i < sizeof(record); ++i) record[i] = static_cast<unsigned char>(i);
  if (card->SelectFile(kKeyRecordFile)) card->SM_WriteRecord(2, sizeof(record), record);
  unsigned char components[300];
  for (size_t i = 0; i < sizeof(components); ++i) components[i] = static_cast<unsigned char>(i * 7);
  if (card->SelectFile(kKeyFile)) card->SM_PutKey(5, sizeof(components), components);
}

}  // namespace

TAVU5_FUZZ_SCENARIO("secure-messaging", SecureWrites);
