// The free-record and partner lookups over the card's answers: the first free
// record of a directory, the free room of a data file, the public key record
// of a key, and the partner files named in key file headers.
#include "Harness.h"
#include "Token.h"

namespace {

void Lookups(fuzz::FakeReader& reader) {
  fuzz::CardSession session(reader);
  Tavu5Class* card = &session.Card();

  TokenCertificateClass certificates(card);
  certificates.GetFreeIndex(TokenRecords::kCDF);
  certificates.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData);
  certificates.GetFreeOffset(TokenRecords::kDODF, TokenRecords::kPublicData, 100);

  TokenKeyClass keys(card);
  keys.GetFreeIndex(TokenRecords::kPrKDF, 1);
  // The search for the record of the first key file's public key, as the
  // creation of a private key makes it.
  const unsigned char publicKey[2] = {0x41, 0x31};
  Tavu5Class::KeyDataType key;
  if (card->ReadPukRecord(publicKey, &key, false) == 1 && key.KeyType == 0)
    keys.FindMatchingPUK(TokenRecords::kPuKDF, key.Public.E, &key.Public.N, false, 1);
  const unsigned char privateKey[2] = {0x41, 0xF1};
  keys.FindMatchingPUK(privateKey);
  keys.FindMatchingPRK(publicKey);
}

}  // namespace

TAVU5_FUZZ_SCENARIO("lookups", Lookups);
