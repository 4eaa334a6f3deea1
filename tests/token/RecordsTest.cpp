// PKCS#15 record classes: load/save round trips on an initialised token, the
// exact record bytes, free-record search, deletion and defragmentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CardBuilder.h"
#include "InProcessCard.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5_64.h"

namespace tokentest {
namespace {

// Text copies the string's bytes into a DataObjectType without a terminator, so Text("Mine") holds
// four bytes and Str gives back the same string.
DataObjectType Text(const std::string& s) {
  DataObjectType d;
  d.Assign(static_cast<uint32_t>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return d;
}
// A field that was never assigned has no Value, and Str turns it into "" so that it can be
// compared with an empty string.
std::string Str(const DataObjectType& d) { return d.Value ? std::string(reinterpret_cast<char*>(d.Value), d.Length) : ""; }
// Assign gets no source here, and the loop then fills the buffer: byte i is first + i, wrapping
// modulo 256, so Filled(3, 0xFE) gives FE FF 00.
DataObjectType Filled(size_t length, unsigned char first) {
  DataObjectType d;
  d.Assign(static_cast<uint32_t>(length), nullptr);
  for (size_t i = 0; i < length; ++i) d.Value[i] = static_cast<unsigned char>(first + i);
  return d;
}
// Big-endian, as the records store offsets and lengths: Put16(field, 1000) writes 03 E8, the bytes
// that end the certificate record checked below.
void Put16(uint8_t* field, unsigned value) {
  field[0] = static_cast<uint8_t>(value >> 8);
  field[1] = static_cast<uint8_t>(value);
}
// The record bytes up to the first padding zero after the outer element.
std::string Used(const std::vector<unsigned char>& record) {
  // Byte 0 is the outer tag and byte 1 its one-byte length, so a record starting 30 31 uses 2 +
  // 0x31 = 51 bytes. The min keeps a length byte larger than the record from reading past its end.
  const size_t used = record.size() >= 2 ? 2u + record[1] : record.size();
  return HexOf(record.data(), std::min(used, record.size()));
}
// Works on HexOf text, so the tail must use the same spaced, upper-case hex as HexOf.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A 64 KB token initialised with the SO PIN "12345678", User PIN logged in.
class Records : public InProcessFixture {
 protected:
  // The 64 KB card class 0x9540 starts blank, and the whole initialisation runs inside one held
  // transaction on an adopted connection.
  void SetUp() override {
    StartBlank(0x9540, "0102030405A0");
    {
      // The adopted connection reuses the fixture's handle, so the initialisation and the fixture
      // talk to the same card session.
      CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
      Tavu5TokenClass init(held, &dc, &token, Tavu5TokenClass::Transaction::Held);
      ASSERT_EQ(init.GetToken()->InitToken(0, "Records", reinterpret_cast<const unsigned char*>("12345678"), 8), 64);
      // The file creation may have reconnected the card.
      held.Follow();
    }
    // Connects again because the initialisation may have dropped or replaced the connection the
    // fixture held.
    ASSERT_TRUE(reader->Connect(0, false, true));
    // Sixteen bytes are copied, so the serial is padded with spaces to fill the field exactly.
    std::memcpy(token.TokenInfo.serialNumber, "0102030405A0    ", 16);
    // Every test works through this facade, and the card pointer taken from it is only valid while
    // the facade lives.
    facade = std::make_unique<Tavu5TokenClass>(reader.get(), Handle(), &dc, &token,
                                               Tavu5TokenClass::Transaction::Held);
    card = facade->GetCard();
    // Logs in the User PIN (reference 0x81), so each test starts with the writes that need the
    // User allowed; tests that need the SO verify reference 0x01 themselves.
    ASSERT_EQ(card->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>("29470381"), 8), 1);
  }
  void TearDown() override { facade.reset(); }

  // Record 2 of file 4129 holds one bitmap per directory. The tests read it at byte 0 (CDF), 2
  // (PuKDF), 4 (PrKDF), 6 (SKDF) and 8 (DODF), where bit 0 is the "any" bit and bit n is record n.
  std::vector<unsigned char> ObjectFlags() { return Record({0x3F00, 0x4100, 0x4129}, 2); }

  std::unique_ptr<Tavu5TokenClass> facade;
  Tavu5Class* card = nullptr;
};

TEST_F(Records, TokenInfoRoundTripKeepsTheRestOfTheFile) {
  TokenCIAClass info(card);
  ASSERT_EQ(info.LoadFromCard(), 1);
  EXPECT_EQ(info.Version[0], 0x01);
  // Checks the values the initialisation wrote before the file is overwritten.
  EXPECT_EQ(HexOf(info.SerialNumber, 4), "00 00 01 08");
  EXPECT_EQ(HexOf(info.TokenFlags, 2), "05 20");
  EXPECT_EQ(Str(info.Manufacturer), "Vexa Smart Devices Limited     ");
  EXPECT_EQ(Str(info.Label), "Records");

  // Fill the file, then write a shorter TokenInfo over its start.
  ASSERT_TRUE(card->SelectFile(TokenRecords::kTokenInfo));
  // Filling all 121 bytes with EE shows afterwards that the save writes only its encoding and
  // leaves the rest of the file unpadded.
  const std::vector<unsigned char> fill(121, 0xEE);
  ASSERT_EQ(card->WriteBinary(0, fill.size(), fill.data()), 1);
  info.Manufacturer = Text("Vexa Smart Devices Limited");
  info.Label = Text("Mine");
  ASSERT_EQ(info.SaveToCard(), 1);
  const auto file = FileData({0x3F00, 0x4100, 0x5032});
  // The sizes add up to 0x31: version 3, serial 6, flags 4, manufacturer 2 + 26 and label 8 give
  // 49 bytes, and 51 with the outer tag and length.
  const std::string expected = "30 31 02 01 01 04 04 00 00 01 08 03 02 05 20 0C 1A " +
                               AsciiHex("Vexa Smart Devices Limited") + " A0 06 0C 04 " + AsciiHex("Mine");
  EXPECT_EQ(HexOf(file.data(), 51), expected);
  EXPECT_TRUE(std::all_of(file.begin() + 51, file.end(), [](unsigned char b) { return b == 0xEE; }));

  TokenCIAClass again(card);
  ASSERT_EQ(again.LoadFromCard(), 1);
  EXPECT_EQ(Str(again.Label), "Mine");
  EXPECT_EQ(Str(again.Manufacturer), "Vexa Smart Devices Limited");
}

TEST_F(Records, EfDirLoadsWhatInitialisationWrote) {
  TokenDIRClass dir(card);
  ASSERT_EQ(dir.LoadFromCard(), 1);
  EXPECT_EQ(Str(dir.AID), "TAVUPKCS-15v1.00");
  EXPECT_EQ(Str(dir.Label), "qVolt");
}

// Record size comes from the AODF's FCI, and record 2 is the User PIN record.
TEST_F(Records, PinRecordsRoundTripAndReportRetries) {
  Tavu5Class::FileInfoType aodf;
  ASSERT_TRUE(card->SelectFile(TokenRecords::kAODF, &aodf));
  const uint8_t length = aodf.SizeOrRecords[0];
  TokenAODClass user(card);
  ASSERT_EQ(user.LoadFromCard(2, length), 1);
  EXPECT_EQ(Str(user.Label), "02");
  EXPECT_EQ(HexOf(user.PinFlags, 3), "07 CB 80");
  EXPECT_EQ(user.GetPINMinLen(), 4);
  EXPECT_EQ(user.GetPINMaxLen(), 8);
  EXPECT_EQ(user.StoredLength, 8);
  EXPECT_EQ(user.TryLimit, 8);
  EXPECT_TRUE(user.IsPINDefault());
  EXPECT_EQ(user.GetPIN_PKCS15Flags(), 0xCB80u);

  // Saved back unchanged, the record is the same bytes (the AODF is the SO's).
  ASSERT_EQ(card->VerifyPIN(0x01, reinterpret_cast<const unsigned char*>("12345678"), 8), 1);
  ASSERT_TRUE(card->SelectFile(TokenRecords::kAODF));
  const auto before = Record({0x3F00, 0x4100, 0x5155}, 2);
  ASSERT_EQ(user.SaveToCard(2, length), 1);
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x5155}, 2), before);

  // Three wrong User PINs: 8 tries, 5 left.
  for (int i = 0; i < 3; ++i) card->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>("00000000"), 8);
  EXPECT_EQ(user.GetPINRetryCount(2), 0x85);
  // After four more failures, one try is left. The flags add count-low and final-try to
  // to-be-changed, and 0xB0000 is that same set written as one number.
  for (int i = 0; i < 4; ++i) card->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>("00000000"), 8);
  EXPECT_EQ(user.GetPINFlags(2), CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
  EXPECT_EQ(user.GetPINFlags(2), 0xB0000u);

  // SO PIN with the initial-value bit cleared and blocked.
  TokenAODClass so(card);
  ASSERT_TRUE(card->SelectFile(TokenRecords::kAODF));
  ASSERT_EQ(so.LoadFromCard(1, length), 1);
  ASSERT_EQ(so.SetPINInit(false), 1);
  for (int i = 0; i < 8; ++i) card->VerifyPIN(0x01, reinterpret_cast<const unsigned char*>("00000000"), 8);
  EXPECT_EQ(so.GetPINFlags(1), 0x500000u);

  // A status without tries left: nothing but the to-be-changed flag.
  pcsc.intercept = [](const std::string& c) -> std::optional<std::string> {
    return c == "00 20 00 81 00" ? std::optional<std::string>("90 00") : std::nullopt;
  };
  EXPECT_EQ(user.GetPINRetryCount(2), 0xFF);
  EXPECT_EQ(user.GetPINFlags(2), CKF_USER_PIN_TO_BE_CHANGED);
  // Clears the hook so later commands reach the card model again.
  pcsc.intercept = nullptr;

  // An object that was never loaded refuses both calls and returns 0 without touching the card.
  TokenAODClass unloaded(card);
  EXPECT_EQ(unloaded.GetPINRetryCount(2), 0);
  EXPECT_EQ(unloaded.SetPINInit(true), 0);
}

TEST_F(Records, PinRecordTooLongForItsRecordIsNotWritten) {
  Tavu5Class::FileInfoType aodf;
  ASSERT_TRUE(card->SelectFile(TokenRecords::kAODF, &aodf));
  TokenAODClass user(card);
  ASSERT_EQ(user.LoadFromCard(2, aodf.SizeOrRecords[0]), 1);
  const auto before = Record({0x3F00, 0x4100, 0x5155}, 2);
  // An 80-byte label and a 10-byte AuthID make the encoding longer than the AODF record.
  user.Label = Text(std::string(80, 'x'));
  user.AuthID = Text(std::string(10, 'y'));
  // Marking the command log proves the refusal happens before any APDU is sent.
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(user.SaveToCard(2, aodf.SizeOrRecords[0]), 0);
  EXPECT_TRUE(CommandsFrom(mark).empty());
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x5155}, 2), before);
}

TEST_F(Records, CertificateRecordRoundTripWithData) {
  TokenCertificateClass cert(card);
  // On a freshly initialised CDF the first free record is 1, so records are numbered from 1.
  const uint8_t index = cert.GetFreeIndex(TokenRecords::kCDF);
  ASSERT_EQ(index, 1);
  cert.Label = Text("My certificate");
  cert.ObjectFlags[0] = 0x06;
  cert.ObjectFlags[1] = 0x40;
  cert.ID = Text("\x01\x02\x03\x04");
  cert.Application = Text("app");
  std::memcpy(cert.DataFID, TokenRecords::kCertificateData, 2);
  Put16(cert.DataOffset, 0);
  Put16(cert.DataLength, 1000);
  const DataObjectType data = Filled(1000, 7);
  // Passing the data also writes it into the certificate data file, at the offset and length set
  // above.
  ASSERT_EQ(cert.SaveToCard(TokenRecords::kCDF, index, false, &token, &data), 1);
  // The tail is path 41 10, offset 02 02 00 00 and length 80 02 03 E8, which is 1000 written by
  // Put16.
  EXPECT_TRUE(EndsWith(Used(Record({0x3F00, 0x4100, 0x5153}, 1)), "A1 0E 30 0C 04 02 41 10 02 02 00 00 80 02 03 E8"));
  EXPECT_EQ(ObjectFlags()[0], 0x03);  // record 1 and the "any" bit of the CDF bitmap

  TokenCertificateClass loaded(card);
  DataObjectType back;
  ASSERT_EQ(loaded.LoadFromCard(TokenRecords::kCDF, 1, 0, &back), 1);
  EXPECT_EQ(Str(loaded.Label), "My certificate");
  EXPECT_EQ(HexOf(loaded.ObjectFlags, 2), "06 40");
  EXPECT_EQ(Str(loaded.ID), "\x01\x02\x03\x04");
  EXPECT_EQ(Str(loaded.Application), "app");
  EXPECT_EQ(loaded.Offset(), 0);
  EXPECT_EQ(loaded.Length(), 1000);
  ASSERT_EQ(back.Length, 1000u);
  EXPECT_EQ(std::memcmp(back.Value, data.Value, 1000), 0);
  // With record 1 holding data at 0 for 1000 bytes, the next free record is 2 and the next free
  // offset is 1000.
  EXPECT_EQ(loaded.GetFreeIndex(TokenRecords::kCDF), 2);
  EXPECT_EQ(loaded.GetFreeOffset(TokenRecords::kCDF, TokenRecords::kCertificateData), 1000u);
  // An empty record loads as -1.
  EXPECT_EQ(loaded.LoadFromCard(TokenRecords::kCDF, 2, 0, nullptr), -1);

  // Data beyond the data file is refused, as not fitting, before anything is
  // written.
  Put16(cert.DataOffset, 27000);
  EXPECT_EQ(cert.SaveToCard(TokenRecords::kCDF, 2, false, &token, &data), kDataDoesNotFit);
  EXPECT_EQ(loaded.LoadFromCard(TokenRecords::kCDF, 2, 0, nullptr), -1);
}

TEST_F(Records, DeletingADataObjectRepacksItsDataFile) {
  struct Object {
    const unsigned char* file;
    unsigned offset, length;
    unsigned char first;
  };
  // The three public objects lie back to back at 0-100, 100-150 and 150-170; the private one is
  // alone in another file at 300.
  const Object objects[] = {{TokenRecords::kPublicData, 0, 100, 0x10},
                            {TokenRecords::kPublicData, 100, 50, 0x80},
                            {TokenRecords::kPublicData, 150, 20, 0xC0},
                            {TokenRecords::kPrivateData, 300, 10, 0x01}};
  for (int r = 0; r < 4; ++r) {
    TokenCertificateClass obj(card);
    obj.Label = Text("object " + std::to_string(r + 1));
    obj.ObjectFlags[0] = 0x07;
    obj.ObjectFlags[1] = r == 3 ? 0x80 : 0x00;
    obj.ID = Text(std::string(1, static_cast<char>('A' + r)));
    std::memcpy(obj.DataFID, objects[r].file, 2);
    Put16(obj.DataOffset, objects[r].offset);
    Put16(obj.DataLength, objects[r].length);
    const DataObjectType data = Filled(objects[r].length, objects[r].first);
    ASSERT_EQ(obj.SaveToCard(TokenRecords::kDODF, r + 1, false, &token, &data), 1) << r;
  }
  // 0x1F is the "any" bit plus records 1 to 4.
  EXPECT_EQ(HexOf(ObjectFlags().data() + 8, 3), "1F 00 00");

  TokenCertificateClass remover(card);
  // Deleting record 1 frees its 100 public bytes, so the later public objects move down.
  ASSERT_EQ(remover.DeleteObject(1, TokenRecords::kDODF, &token), 1);
  // The deleted record is zeroed over its whole 130 bytes, and its bitmap bit clears: 0x1F becomes
  // 0x1D.
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x5154}, 1), std::vector<unsigned char>(130, 0));
  EXPECT_EQ(HexOf(ObjectFlags().data() + 8, 3), "1D 00 00");

  // Record 2 moves from 100 to 0 and record 3 from 150 to 50. The private object keeps 300 because
  // its file lost nothing.
  const unsigned expectedOffsets[] = {0, 0, 50, 300};
  for (int r = 2; r <= 4; ++r) {
    TokenCertificateClass obj(card);
    DataObjectType data;
    ASSERT_EQ(obj.LoadFromCard(TokenRecords::kDODF, r, 0, &data), 1) << r;
    EXPECT_EQ(obj.Offset(), expectedOffsets[r - 1]) << r;
    EXPECT_EQ(Str(obj.Label), "object " + std::to_string(r));
    const DataObjectType original = Filled(objects[r - 1].length, objects[r - 1].first);
    ASSERT_EQ(data.Length, original.Length);
    // The moved data is compared byte for byte, so the repacking copies contents and does not just
    // change offsets.
    EXPECT_EQ(std::memcmp(data.Value, original.Value, data.Length), 0) << r;
  }
  TokenCertificateClass probe(card);
  // The public data now ends at 50 + 20 = 70, and record 1 is free again.
  EXPECT_EQ(probe.GetFreeOffset(TokenRecords::kDODF, TokenRecords::kPublicData), 70u);
  EXPECT_EQ(probe.GetFreeIndex(TokenRecords::kDODF), 1);
  // First fit: 20 bytes fit at 70 (the end), and after freeing nothing earlier.
  EXPECT_EQ(probe.GetFreeOffset(TokenRecords::kDODF, TokenRecords::kPublicData, 20), 70);
}

TEST_F(Records, KeyRecordsRoundTripWithTheirExactTails) {
  TokenKeyClass pub(card);
  ASSERT_EQ(pub.GetFreeIndex(TokenRecords::kPuKDF, 1), 1);
  pub.Label = Text("RSA key");
  pub.ObjectFlags[0] = 0x06;
  pub.ObjectFlags[1] = 0x40;
  pub.ID = Text("\x11\x22");
  pub.KeyUsage[0] = 0x06;
  pub.KeyUsage[1] = 0x82;
  pub.KeyPath[0] = 0x41;
  pub.KeyPath[1] = 0x31;
  Put16(pub.ModulusLength, 2048);
  ASSERT_EQ(pub.SaveToCard(TokenRecords::kPuKDF, 1, false, &token), 1);
  const std::string record = Used(Record({0x3F00, 0x4100, 0x5150}, 1));
  // The tail is path 41 31 and modulus 02 02 08 00, which is 2048.
  EXPECT_TRUE(EndsWith(record, "A1 0C 30 0A 30 04 04 02 41 31 02 02 08 00")) << record;
  // 03 is the "any" bit plus record 1 in the PuKDF bitmap.
  EXPECT_EQ(HexOf(ObjectFlags().data() + 2, 2), "03 00");

  TokenKeyClass loaded(card);
  Tavu5Class::FileInfoType fci;
  ASSERT_TRUE(card->SelectFile(TokenRecords::kPuKDF, &fci));
  ASSERT_EQ(loaded.LoadFromCard(1, fci.SizeOrRecords[0]), 1);
  EXPECT_EQ(Str(loaded.Label), "RSA key");
  EXPECT_EQ(HexOf(loaded.KeyUsage, 3), "06 82 00");
  EXPECT_EQ(HexOf(loaded.KeyPath, 2), "41 31");
  EXPECT_EQ(HexOf(loaded.ModulusLength, 2), "08 00");
  // A reference never set loads as four zero bytes.
  EXPECT_EQ(HexOf(loaded.KeyReference, 4), "00 00 00 00");
  // Loading an empty record gives -1, while a record length of 0 gives 0.
  EXPECT_EQ(loaded.LoadFromCard(2, fci.SizeOrRecords[0]), -1);
  EXPECT_EQ(loaded.LoadFromCard(2, 0), 0);

  // The same record in the private key directory sets the PrKDF bitmap.
  ASSERT_EQ(pub.SaveToCard(TokenRecords::kPrKDF, 2, false, &token), 1);
  // Record 2 sets bit 2, so with the "any" bit the PrKDF byte is 05.
  EXPECT_EQ(HexOf(ObjectFlags().data() + 4, 2), "05 00");
  // A key record may not go to the secret key directory.
  EXPECT_EQ(pub.SaveToCard(TokenRecords::kSKDF, 1, false, &token), 0);
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x5152}, 1), std::vector<unsigned char>(128, 0));

  ASSERT_EQ(pub.DeleteObject(1, TokenRecords::kPuKDF, &token), 1);
  // With its only record gone the PuKDF bitmap clears completely, "any" bit included.
  EXPECT_EQ(Record({0x3F00, 0x4100, 0x5150}, 1), std::vector<unsigned char>(200, 0));
  EXPECT_EQ(HexOf(ObjectFlags().data() + 2, 2), "00 00");
}

TEST_F(Records, SecretKeyRecordRoundTrip) {
  TokenSecretKeyClass key(card);
  key.Label = Text("AES key");
  key.ObjectFlags[0] = 0x07;
  key.ObjectFlags[1] = 0x80;
  key.ID = Text("\x33");
  key.KeyUsage[0] = 0x07;
  key.KeyUsage[1] = 0xC0;
  key.KeyUsage[2] = 0x80;
  key.KeyReference[3] = 0x22;
  key.KeyPath[0] = 0x41;
  key.KeyPath[1] = 0x02;
  key.KeyIndex = 3;
  ASSERT_EQ(key.SaveToCard(TokenRecords::kSKDF, 1, false, &token), 1);
  const std::string record = Used(Record({0x3F00, 0x4100, 0x5152}, 1));
  // KeyReference is written as a four-byte INTEGER, 02 04 00 00 00 22.
  EXPECT_NE(record.find("02 04 00 00 00 22"), std::string::npos);
  // KeyIndex 3 ends the record as 02 01 03, after path 41 02.
  EXPECT_TRUE(EndsWith(record, "A1 0B 30 09 30 07 04 02 41 02 02 01 03")) << record;
  EXPECT_EQ(HexOf(ObjectFlags().data() + 6, 2), "03 00");

  Tavu5Class::FileInfoType fci;
  ASSERT_TRUE(card->SelectFile(TokenRecords::kSKDF, &fci));
  TokenSecretKeyClass loaded(card);
  ASSERT_EQ(loaded.LoadFromCard(1, fci.SizeOrRecords[0]), 1);
  EXPECT_EQ(Str(loaded.Label), "AES key");
  EXPECT_EQ(HexOf(loaded.KeyUsage, 3), "07 C0 80");
  EXPECT_EQ(HexOf(loaded.KeyReference, 4), "00 00 00 22");
  EXPECT_EQ(loaded.KeyIndex, 3);
  // The key record reader takes the third element too.
  TokenKeyClass asKey(card);
  // The plain key reader takes the secret key's reference from the same record.
  ASSERT_EQ(asKey.LoadFromCard(1, fci.SizeOrRecords[0]), 1);
  EXPECT_EQ(HexOf(asKey.KeyReference, 4), "00 00 00 22");
  EXPECT_EQ(asKey.GetFreeIndex(TokenRecords::kSKDF, 1), 2);
  // The secret key class in turn refuses the PuKDF.
  EXPECT_EQ(key.SaveToCard(TokenRecords::kPuKDF, 1, false, &token), 0);
}

TEST_F(Records, FreeIndexOfFullAndWrongFiles) {
  TokenCertificateClass cert(card);
  // Ten saves fill every record of the CDF.
  for (int r = 1; r <= 10; ++r) {
    cert.Label = Text("c");
    std::memcpy(cert.DataFID, TokenRecords::kCertificateData, 2);
    ASSERT_EQ(cert.SaveToCard(TokenRecords::kCDF, r, false, &token, nullptr), 1);
  }
  // A full file answers 0, a transparent file such as TokenInfo 254, and a file that cannot be
  // selected 255.
  EXPECT_EQ(cert.GetFreeIndex(TokenRecords::kCDF), 0);
  EXPECT_EQ(cert.GetFreeIndex(TokenRecords::kTokenInfo), 254);
  const unsigned char missing[2] = {0x51, 0x59};
  EXPECT_EQ(cert.GetFreeIndex(missing), 255);
  TokenKeyClass key(card);
  EXPECT_EQ(key.GetFreeIndex(TokenRecords::kPuKDF, 11), 0);
}

// ---- records on prepared cards ----

class PreparedRecords : public InProcessFixture {};

TEST_F(PreparedRecords, TokenInfoElementsInAnyOrder) {
  // The elements come in reverse order (label, manufacturer, flags, serial, version), so loading
  // must find each one by its tag and not by its position.
  const auto reordered = FromHex("30 1B A0 06 0C 04 4C 61 62 6C 0C 04 4D 61 6B 65 03 02 05 20 04 04 01 02 03 04 02 01 02");
  vcard::CardState state = vcard::CardBuilder(0x9540, SerialOf("0102030405A0"))
                               .add(vcard::mfControl())
                               .add(vcard::dfControl(0x4100))
                               .add(vcard::transparentControl(0x5032, 64))
                               .data(reordered)
                               .build();
  StartWith(std::move(state));
  Tavu5_64_Class card;
  card.Bind(reader.get(), Handle(), &dc, &token, 0x9540);
  TokenCIAClass info(&card);
  ASSERT_EQ(info.LoadFromCard(), 1);
  EXPECT_EQ(Str(info.Label), "Labl");
  EXPECT_EQ(Str(info.Manufacturer), "Make");
  EXPECT_EQ(HexOf(info.SerialNumber, 4), "01 02 03 04");
  EXPECT_EQ(HexOf(info.TokenFlags, 2), "05 20");
  EXPECT_EQ(info.Version[0], 0x02);

  ASSERT_TRUE(card.SelectFile(TokenRecords::kTokenInfo));
  // An outer tag of 31 in place of 30 makes the load fail and leaves the object unloaded.
  const auto noOuter = FromHex("31 03 02 01 02");
  ASSERT_EQ(card.WriteBinary(0, noOuter.size(), noOuter.data()), 1);
  TokenCIAClass broken(&card);
  EXPECT_EQ(broken.LoadFromCard(), 0);
  EXPECT_EQ(broken.IsLoaded, 0);
}

TEST_F(PreparedRecords, OldAodfOuterLengthIsRepaired) {
  // The record is 0x3B long, as every PIN record written here; an old writer
  // gave it the outer length 0x35.
  auto record = FromHex(
      "30 35 30 08 0C 02 55 73 03 02 07 80 30 03 03 01 82 A1 2A 30 28 03 03 07 CB 80 0A 01 01 02 01 04 02 01 08 "
      "02 01 08 A0 03 02 01 08 04 01 00 18 0D 32 30 30 39 30 31 30 31 30 30 30 30 30");
  vcard::CardState state = vcard::CardBuilder(0x9540, SerialOf("0102030405A0"))
                               .add(vcard::mfControl())
                               .add(vcard::dfControl(0x4100))
                               .add(vcard::recordControl(0x5155, 0x04, 130, 2))
                               .record(2, record)
                               .build();
  StartWith(std::move(state));
  Tavu5_64_Class card;
  card.Bind(reader.get(), Handle(), &dc, &token, 0x9540);
  ASSERT_TRUE(card.SelectFile(TokenRecords::kAODF));
  TokenAODClass pin(&card);
  // The load succeeds with the short outer length, and the fields after byte 0x37, such as
  // TryLimit, still come through.
  ASSERT_EQ(pin.LoadFromCard(2, 130), 1);
  EXPECT_EQ(Str(pin.Label), "Us");
  EXPECT_EQ(pin.TryLimit, 8);
  EXPECT_EQ(pin.GetPINMaxLen(), 8);
  EXPECT_EQ(Str(pin.AuthID), "\x82");
  // Record 1 was never written, and this PIN loader answers 0 for the empty record.
  EXPECT_EQ(pin.LoadFromCard(1, 130), 0);  // an empty record
}

TEST_F(PreparedRecords, PartnerKeyFilesByHeader) {
  // Byte 3 of each eight-byte header is the low byte of a linked file 41xx: file 4131 links to
  // 41F5, 4132 to 41F2 and 4133 to 41F7.
  auto header = [](unsigned char linkedLow) {
    return std::vector<unsigned char>{0x00, 0x10, 0x41, linkedLow, 0x00, 0x00, 0x00, 0x00};
  };
  vcard::CardState state = vcard::CardBuilder(0x9540, SerialOf("0102030405A0"))
                               .add(vcard::mfControl())
                               .add(vcard::dfControl(0x4100))
                               .add(vcard::internalControl(0x4131, 533))
                               .data(header(0xF5))
                               .add(vcard::internalControl(0x4132, 533))
                               .data(header(0xF2))
                               .add(vcard::internalControl(0x4133, 533))
                               .data(header(0xF7))
                               .build();
  StartWith(std::move(state));
  Tavu5_64_Class card;
  card.Bind(reader.get(), Handle(), &dc, &token, 0x9540);
  TokenKeyClass key(&card);
  const unsigned char second[2] = {0x41, 0xF2};
  const unsigned char other[2] = {0x41, 0xF9};
  // 41F2 is named by the second file, 4132, so the search returns 2; a link no header names gives
  // 0.
  EXPECT_EQ(key.FindMatchingPUK(second), 2);
  EXPECT_EQ(key.FindMatchingPUK(other), 0);
  const unsigned char file3[2] = {0x41, 0x33};
  // File 4133's header names 41F7, and the search answers 7.
  EXPECT_EQ(key.FindMatchingPRK(file3), 7);
}

TEST(CertificateData, SplitAndMerge) {
  DataObjectType stored;
  // Four parts, each a two-byte little-endian length followed by its bytes: 3 for the certificate,
  // 1 for the issuer, 2 for the serial and 0 for the subject.
  const auto bytes = FromHex("03 00 A1 A2 A3 01 00 B1 02 00 C1 C2 00 00");
  stored.Assign(static_cast<uint32_t>(bytes.size()), bytes.data());
  DataObjectType cert, issuer, serial, subject;
  ASSERT_EQ(TokenCertificateClass::SplitCertificateData(&stored, &cert, &issuer, &serial, &subject), 1);
  EXPECT_EQ(HexOf(cert.Value, cert.Length), "A1 A2 A3");
  EXPECT_EQ(HexOf(issuer.Value, issuer.Length), "B1");
  EXPECT_EQ(HexOf(serial.Value, serial.Length), "C1 C2");
  EXPECT_EQ(subject.Length, 0u);

  DataObjectType merged;
  // Merging the split parts gives back the stored bytes exactly, the empty subject's 00 00
  // included.
  ASSERT_EQ(TokenCertificateClass::MergeCertificateData(&merged, &cert, &issuer, &serial, &subject), 1);
  EXPECT_EQ(HexOf(merged.Value, merged.Length), HexOf(bytes));

  // One byte after the last part makes the split fail and leaves the certificate output empty.
  auto longer = bytes;
  longer.push_back(0x99);
  stored.Assign(static_cast<uint32_t>(longer.size()), longer.data());
  DataObjectType untouched;
  EXPECT_EQ(TokenCertificateClass::SplitCertificateData(&stored, &untouched, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(untouched.Length, 0u);
}

}  // namespace
}  // namespace tokentest
