// GET KEY and GENERATE KEY PAIR answers: the key pair generation of the card
// size the version answer names (on the 64 KB card with the detour through
// the dummy key file when the private key file asks for secure messaging),
// then the public and private key files read back with GET KEY.
#include "Harness.h"
#include "ModuleSettings.h"

namespace {

void KeyAnswers(fuzz::FakeReader& reader) {
  fuzz::CardSession session(reader);
  Tavu5Class& card = session.Card();
  session.LogIn();
  if (Tavu5_64_Class* card64 = session.Card64()) {
    unsigned char key[ModuleSettings::kSecureMessagingKeySize];
    ModuleSettings::SecureMessagingKey(key);
    card64->SetSecureMessagingKeys(key, key);
  }
  static const unsigned char kPublic[2] = {0x41, 0x31};
  static const unsigned char kPrivate[2] = {0x41, 0xF1};
  static const unsigned char kExponent[8] = {0x01, 0x00, 0x01, 0, 0, 0, 0, 0};
  card.GenerateKeyPair(0, kPublic, kPrivate, 1024, kExponent);

  for (bool littleEndian : {false, true}) {
    Tavu5Class::KeyDataType publicKey;
    if (card.ReadPukRecord(kPublic, &publicKey, littleEndian) == 1 && publicKey.KeyType == 0)
      FUZZ_CHECK(publicKey.Public.N.Length == publicKey.SizeUnit * 16u && publicKey.Public.N.Value);
  }
  Tavu5Class::KeyDataType privateKey;
  if (card.ReadPukRecord(kPrivate, &privateKey, false) == 1 && privateKey.KeyType >= 3)
    FUZZ_CHECK(privateKey.PrivateCRT.QInv != nullptr);
}

}  // namespace

TAVU5_FUZZ_SCENARIO("key-answers", KeyAnswers);
