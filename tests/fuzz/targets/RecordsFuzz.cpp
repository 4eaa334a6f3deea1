// The PKCS#15 record loaders over the card's answers: TokenInfo, EF.DIR, both
// PIN records of the AODF with their PIN flags, the certificate and data
// object records with their data, and the public, private and secret key
// records.
#include "Harness.h"
#include "Token.h"

namespace {

void CheckText(const DataObjectType& text) { FUZZ_CHECK(text.Length == 0 || text.Value != nullptr); }

void LoadRecords(fuzz::FakeReader& reader) {
  fuzz::CardSession session(reader);
  Tavu5Class* card = &session.Card();

  TokenCIAClass info(card);
  if (info.LoadFromCard() == 1) {
    CheckText(info.Label);
    CheckText(info.Manufacturer);
  }
  TokenDIRClass dir(card);
  dir.LoadFromCard();

  Tavu5Class::FileInfoType fci;
  if (card->SelectFile(TokenRecords::kAODF, &fci)) {
    for (int record = 1; record <= 2; ++record) {
      TokenAODClass pin(card);
      if (pin.LoadFromCard(record, fci.SizeOrRecords[0]) == 1) {
        CheckText(pin.Label);
        pin.GetPINFlags(record);
      }
    }
  }

  for (const unsigned char* directory : {TokenRecords::kCDF, TokenRecords::kDODF}) {
    for (int record = 1; record <= 2; ++record) {
      TokenCertificateClass object(card);
      DataObjectType data;
      if (object.LoadFromCard(directory, record, 0, &data) == 1 && data.Length > 0) {
        FUZZ_CHECK(data.Value != nullptr);
        DataObjectType parts[4];
        TokenCertificateClass::SplitCertificateData(&data, &parts[0], &parts[1], &parts[2], &parts[3]);
      }
    }
  }

  for (const unsigned char* directory : {TokenRecords::kPuKDF, TokenRecords::kPrKDF}) {
    if (!card->SelectFile(directory, &fci)) continue;
    TokenKeyClass key(card);
    if (key.LoadFromCard(1, fci.SizeOrRecords[0]) == 1) CheckText(key.ID);
  }
  if (card->SelectFile(TokenRecords::kSKDF, &fci)) {
    TokenSecretKeyClass key(card);
    if (key.LoadFromCard(1, fci.SizeOrRecords[0]) == 1) CheckText(key.Label);
  }
}

}  // namespace

TAVU5_FUZZ_SCENARIO("records", LoadRecords);
