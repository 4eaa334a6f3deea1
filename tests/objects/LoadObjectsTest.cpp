// Token objects loaded from records written by the record classes: the
// attribute tables per object class, the bitmaps of the flags file, the
// rewrite of unknown flags, and when a slot is loaded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "CardImage.h"
#include "LoadTokenObjects.h"
#include "Object.h"
#include "SlotCache.h"
#include "Tavu5.h"
#include "TokenFixture.h"
#include "TokenState.h"
#include "VexaPkcs11.h"

namespace tokenops {
namespace {

using Attribute = std::pair<CK_ATTRIBUTE_TYPE, Bytes>;
using AttributeTable = std::vector<Attribute>;

// kSession is the only handle OpenSession accepts; any other handle gets
// CKR_SESSION_HANDLE_INVALID, which the session-check test provokes with kSession + 1.
constexpr CK_SESSION_HANDLE kSession = 0x51;
CK_RV OpenSession(CK_SESSION_HANDLE h) { return h == kSession ? CKR_OK : CKR_SESSION_HANDLE_INVALID; }

// The bytes are copied without a terminating zero, so a label built here compares byte for byte
// with a CKA_LABEL value.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A boolean attribute is expected as a single byte, 1 or 0, the size of a CK_BBOOL.
Bytes B(bool v) { return {static_cast<unsigned char>(v ? 1 : 0)}; }
// The native bytes of a CK_ULONG are copied in host order, so on a 64-bit build U(32) is eight
// bytes; class, key type and length attributes are expected in that same layout.
Bytes U(CK_ULONG v) {
  Bytes out(sizeof(v));
  std::memcpy(out.data(), &v, sizeof(v));
  return out;
}
// An empty vector is passed as length 0 with nullptr, so no pointer into empty storage is handed
// over.
DataObjectType Dot(const Bytes& b) {
  DataObjectType d;
  d.Assign(static_cast<uint32_t>(b.size()), b.empty() ? nullptr : b.data());
  return d;
}
// The value is written big-endian into two bytes: 0x4131 gives 41 31 and a length of 18 gives 00
// 12; bits above 0xFFFF are dropped.
void Put16(uint8_t* field, unsigned value) {
  field[0] = static_cast<uint8_t>(value >> 8);
  field[1] = static_cast<uint8_t>(value);
}

// Every node is listed in list order, so a comparison against an expected table checks the
// attribute order as well as the values; a node without a value buffer becomes an empty Bytes.
AttributeTable AttributesOf(const CK_OBJECT* object) {
  AttributeTable out;
  for (const auto& node : object->AttributeList.Nodes()) {
    Bytes value;
    if (node->value) value.assign(node->value.get(), node->value.get() + node->length);
    out.emplace_back(node->type, value);
  }
  return out;
}

// An absent attribute and one without a value both come back empty, so a caller cannot tell them
// apart through this helper.
Bytes ValueOf(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type) {
  const auto node = object->AttributeList.GetAttribute(type);
  if (!node || !node->value) return {};
  return Bytes(node->value.get(), node->value.get() + node->length);
}

// Slot 0's objects of a class by record number.
std::vector<std::pair<int, const CK_OBJECT*>> ObjectsOf(CK_OBJECT_CLASS objectClass) {
  std::vector<std::pair<int, const CK_OBJECT*>> out;
  for (const CK_OBJECT* object : g_ObjectList[0].Objects()) {
    // The class is matched on its raw bytes, so it depends on U producing the same layout the
    // loader stores.
    if (ValueOf(object, CKA_CLASS) != U(objectClass)) continue;
    // The first byte of CKA_KEY_ID is taken as the record number; at(0) throws if an object of the
    // class has no key id or an empty one.
    out.emplace_back(ValueOf(object, CKA_KEY_ID).at(0), object);
  }
  // Sorting the pairs orders objects by record number, so index 0 is the lowest record of the
  // class.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<CK_OBJECT_HANDLE> Handles() {
  std::vector<CK_OBJECT_HANDLE> out;
  // Handles are kept in the list's order, and the reload tests compare whole vectors, so the order
  // in g_ObjectList[0] is part of what they check.
  for (const CK_OBJECT* object : g_ObjectList[0].Objects()) out.push_back(object->Handle);
  return out;
}

// The helpers write records to the card through the record classes, and Refresh and Load run the
// loader for slot 0 with kSession and OpenSession as its session check.
class TokenObjects : public TokenFixture {
 protected:
  // Saves a data object or certificate record; returns its record number.
  int SaveDataRecord(const unsigned char* directory, const unsigned char* dataFid, const std::string& label,
                     const Bytes& id, uint8_t flags, const Bytes& data, int record = 0) {
    TokenCertificateClass rec(card);
    // The free-space searches reuse the record object: fill it afterwards.
    const uint32_t offset = rec.GetFreeOffset(directory, dataFid);
    // With record 0 the first free index is taken; a nonzero record overwrites that record number,
    // which the reload tests use to change a record under a known object.
    if (record == 0) record = rec.GetFreeIndex(directory);
    rec.Label = Dot(Text(label));
    rec.ID = Dot(id);
    rec.Application = Dot(Text("App"));
    // Only byte 1 of ObjectFlags is set; the expected tables read 0x80 as CKA_PRIVATE and 0x40 as
    // CKA_MODIFIABLE, so 0xC0 gives a private modifiable object and 0x40 a public modifiable one.
    rec.ObjectFlags[1] = flags;
    std::memcpy(rec.DataFID, dataFid, 2);
    Put16(rec.DataOffset, offset);
    // The length is the data's byte count, big-endian: "public data object" is 18 bytes and is
    // stored as 00 12.
    Put16(rec.DataLength, static_cast<unsigned>(data.size()));
    const DataObjectType stored = Dot(data);
    // SaveToCard reports success as 1, and the data itself goes in as the last argument along with
    // the record.
    EXPECT_EQ(rec.SaveToCard(directory, record, false, nullptr, &stored), 1);
    return record;
  }
  int SaveKeyRecord(const unsigned char* directory, const std::string& label, uint8_t flags, uint8_t usage,
                    uint16_t keyFile, unsigned bits) {
    TokenKeyClass rec(card);
    const int record = rec.GetFreeIndex(directory, 1);
    rec.Label = Dot(Text(label));
    // Every key record carries the ID 4B 01, which is why both public and private key tables
    // expect CKA_ID {0x4B, 0x01}.
    rec.ID = Dot({0x4B, 0x01});
    rec.ObjectFlags[1] = flags;
    rec.KeyUsage[0] = 0x00;
    // Usage bits come from byte 1 only: in the private key table 0x40 becomes CKA_DECRYPT, 0x04
    // CKA_UNWRAP and 0x10 CKA_SIGN_RECOVER.
    rec.KeyUsage[1] = usage;
    // The key file number is stored big-endian, e.g. 0x41F2 for the orphan key, whose file no
    // public key record names.
    Put16(rec.KeyPath, keyFile);
    Put16(rec.ModulusLength, bits);
    EXPECT_EQ(rec.SaveToCard(directory, record, false, nullptr), 1);
    return record;
  }
  // The ID is 53 followed by index, and the type code goes into KeyReference[3]; the key-type test
  // shows which code gives which key type and length.
  int SaveSecretRecord(const std::string& label, uint8_t flags, uint8_t u1, uint8_t u2, uint8_t code, uint8_t index) {
    TokenSecretKeyClass rec(card);
    const int record = rec.GetFreeIndex(TokenRecords::kSKDF, 1);
    rec.Label = Dot(Text(label));
    rec.ID = Dot({0x53, index});
    rec.ObjectFlags[1] = flags;
    rec.KeyUsage[1] = u1;
    rec.KeyUsage[2] = u2;
    rec.KeyReference[3] = code;
    Put16(rec.KeyPath, 0x4102);
    rec.KeyIndex = index;
    EXPECT_EQ(rec.SaveToCard(TokenRecords::kSKDF, record, false, nullptr), 1);
    return record;
  }
  // Refresh goes through RefreshTokenObjects, which the tests show reloading only when the
  // counter, serial or slot marks call for it, while Load calls LoadAllTokenObjects directly.
  CK_RV Refresh() { return RefreshTokenObjects(0, kSession, facade.get(), OpenSession); }
  CK_RV Load() { return LoadAllTokenObjects(0, kSession, facade.get(), OpenSession); }
  // Record 2 of this flags file holds the record bitmap in its first bytes and the object counter
  // in byte 11, as the bitmap and rebuild tests set and read them.
  Bytes FlagsRecord() { return Record({0x3F00, 0x4100, 0x4129}, 2); }
};

class TokenObjectsBySize : public TokenObjects, public ::testing::WithParamInterface<uint16_t> {
 protected:
  // Each test starts the token with the card type value of its parameter, so every test in this
  // suite runs once per card type.
  void SetUp() override { StartToken(GetParam()); }
};

TEST_P(TokenObjectsBySize, RecordsComeBackWithTheAttributeTablesOfTheirClass) {
  const Bytes publicData = Text("public data object"), privateData = Text("private");
  // Flags 0x40 make this a public modifiable data object; 0xC0 on the next one makes it private
  // and modifiable.
  const int data1 = SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "Notes", {0x01, 0x02}, 0x40,
                                   publicData);
  const int data2 = SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPrivateData, "Secret notes", {0x03}, 0xC0,
                                   privateData);
  // Flags 0xC0 with type code 0x22 are expected to give a private, modifiable AES key of value
  // length 32.
  const int secret = SaveSecretRecord("AES key", 0xC0, 0xC8, 0x80, 0x22, 1);
  const Bytes der = tokentest::FromHex("30 03 02 01 07"), issuer = Text("CN=Issuer"), serial = {0x07},
              subject = Text("CN=Subject");
  DataObjectType merged;
  const DataObjectType d = Dot(der), i = Dot(issuer), s = Dot(serial), j = Dot(subject);
  // The four certificate parts are merged into one blob; the loader splits it back into CKA_VALUE,
  // CKA_ISSUER, CKA_SERIAL_NUMBER and CKA_SUBJECT.
  ASSERT_EQ(TokenCertificateClass::MergeCertificateData(&merged, &d, &i, &s, &j), 1);
  const int cert = SaveDataRecord(TokenRecords::kCDF, TokenRecords::kCertificateData, "My cert", {0x4B, 0x01}, 0x50,
                                  Bytes(merged.Value, merged.Value + merged.Length));
  GenerateKeyPair(1024);
  Tavu5Class::KeyDataType pair;
  // The public half of the generated pair is read back so that the loaded CKA_MODULUS can be
  // compared with the card's modulus.
  ASSERT_EQ(card->ReadPukRecord(kPublicFid, &pair, false), 1);
  const Bytes modulus(pair.Public.N.Value, pair.Public.N.Value + pair.Public.N.Length);
  const int pub = SaveKeyRecord(TokenRecords::kPuKDF, "Public", 0x00, 0x8B, 0x4131, 1024);
  // Flags 0xC0 and usage 0x74 (0x40 | 0x20 | 0x10 | 0x04) give a private modifiable key that can
  // decrypt, unwrap and sign with recovery.
  const int priv = SaveKeyRecord(TokenRecords::kPrKDF, "Private", 0xC0, 0x74, 0x41F1, 1024);
  // A private key file that no public key file names.
  const int orphan = SaveKeyRecord(TokenRecords::kPrKDF, "Orphan", 0x80, 0x20, 0x41F2, 1024);

  ASSERT_EQ(Refresh(), CKR_OK);
  // A successful refresh leaves ReloadObjects at 0.
  EXPECT_EQ(gTokenInfo[0].ReloadObjects, 0);
  // Two data objects, a secret key, a certificate, a public key and two private keys make seven.
  ASSERT_EQ(g_ObjectList[0].Objects().size(), 7u);

  auto head = [](CK_OBJECT_CLASS c, const std::string& label, const Bytes& id, int record) {
    // Each class starts with these five attributes in this order; CKA_KEY_ID holds the record
    // number as one byte.
    return AttributeTable{{CKA_TOKEN, B(true)},
                          {CKA_CLASS, U(c)},
                          {CKA_LABEL, Text(label)},
                          {CKA_ID, id},
                          {CKA_KEY_ID, {static_cast<unsigned char>(record)}}};
  };
  // The class-specific attributes are appended after the shared head, matching the order the
  // loader builds them in.
  auto with = [](AttributeTable a, const AttributeTable& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  const auto data = ObjectsOf(CKO_DATA);
  ASSERT_EQ(data.size(), 2u);
  // ObjectsOf sorts by record, so data[0] is the record saved first; CKA_OBJECT_ID repeats the
  // record's ID bytes.
  EXPECT_EQ(AttributesOf(data[0].second),
            with(head(CKO_DATA, "Notes", {0x01, 0x02}, data1),
                 {{CKA_EXTRACTABLE, B(true)}, {CKA_SENSITIVE, B(false)}, {CKA_PRIVATE, B(false)},
                  {CKA_MODIFIABLE, B(true)}, {CKA_APPLICATION, Text("App")}, {CKA_OBJECT_ID, {0x01, 0x02}},
                  {CKA_VALUE, publicData}}));
  EXPECT_EQ(AttributesOf(data[1].second),
            with(head(CKO_DATA, "Secret notes", {0x03}, data2),
                 {{CKA_EXTRACTABLE, B(true)}, {CKA_SENSITIVE, B(false)}, {CKA_PRIVATE, B(true)},
                  {CKA_MODIFIABLE, B(true)}, {CKA_APPLICATION, Text("App")}, {CKA_OBJECT_ID, {0x03}},
                  {CKA_VALUE, privateData}}));

  const auto secrets = ObjectsOf(CKO_SECRET_KEY);
  ASSERT_EQ(secrets.size(), 1u);
  // The secret key never exposes CKA_VALUE; it is sensitive and not extractable, and CKA_VALUE_LEN
  // 32 follows from type code 0x22.
  EXPECT_EQ(AttributesOf(secrets[0].second),
            with(head(CKO_SECRET_KEY, "AES key", {0x53, 0x01}, secret),
                 {{CKA_PRIVATE, B(true)},       {CKA_MODIFIABLE, B(true)},     {CKA_KEY_TYPE, U(CKK_AES)},
                  {CKA_DERIVE, B(true)},        {CKA_WRAP, B(true)},           {CKA_UNWRAP, B(false)},
                  {CKA_ENCRYPT, B(true)},       {CKA_DECRYPT, B(true)},        {CKA_SIGN, B(false)},
                  {CKA_VERIFY, B(false)},       {CKA_EXTRACTABLE, B(false)},   {CKA_ALWAYS_SENSITIVE, B(true)},
                  {CKA_SENSITIVE, B(true)},     {CKA_LOCAL, B(true)},          {CKA_NEVER_EXTRACTABLE, B(true)},
                  {CKA_VALUE_LEN, U(32)}}));

  const auto certs = ObjectsOf(CKO_CERTIFICATE);
  ASSERT_EQ(certs.size(), 1u);
  // Flags 0x50 include 0x40, so the certificate is modifiable and not private; CKA_VALUE holds
  // only the DER part after the blob has been split.
  EXPECT_EQ(AttributesOf(certs[0].second),
            with(head(CKO_CERTIFICATE, "My cert", {0x4B, 0x01}, cert),
                 {{CKA_DEFAULT_CERT, B(true)},     {CKA_PRIVATE, B(false)},        {CKA_MODIFIABLE, B(true)},
                  {CKA_EXTRACTABLE, B(true)},      {CKA_SENSITIVE, B(false)},      {CKA_ENCRYPT, B(true)},
                  {CKA_VERIFY, B(true)},           {CKA_CERTIFICATE_TYPE, U(CKC_X_509)},
                  {CKA_VALUE, der},                {CKA_APPLICATION, Text("App")}, {CKA_OBJECT_ID, {0x4B, 0x01}},
                  {CKA_SERIAL_NUMBER, serial},     {CKA_ISSUER, issuer},           {CKA_SUBJECT, subject},
                  {CKA_TRUSTED, B(true)}}));

  // 01 00 01 is the exponent 65537 that the public key read from the card is expected to carry.
  const Bytes e = {0x01, 0x00, 0x01};
  const auto pubs = ObjectsOf(CKO_PUBLIC_KEY);
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_EQ(AttributesOf(pubs[0].second),
            with(head(CKO_PUBLIC_KEY, "Public", {0x4B, 0x01}, pub),
                 {{CKA_PRIVATE, B(false)},
                  {CKA_MODIFIABLE, B(false)},
                  {CKA_SENSITIVE, B(false)},
                  {CKA_EXTRACTABLE, B(true)},
                  {CKA_ALWAYS_SENSITIVE, B(false)},
                  {CKA_NEVER_EXTRACTABLE, B(false)},
                  {CKA_LOCAL, B(true)},
                  {CKA_WRAP, B(true)},
                  {CKA_KEY_GEN_MECHANISM, U(CKM_RSA_PKCS_KEY_PAIR_GEN)},
                  {CKA_KEY_TYPE, U(CKK_RSA)},
                  {CKA_ENCRYPT, B(true)},
                  {CKA_VERIFY, B(true)},
                  {CKA_VERIFY_RECOVER, B(true)},
                  {CKA_MODULUS_BITS, U(1024)},
                  {CKA_PUBLIC_EXPONENT, e},
                  {CKA_MODULUS, modulus}}));

  auto privateTable = [&](const std::string& label, int record, uint8_t flags, uint8_t u1, const Bytes& exponent,
                          const Bytes& n) {
    // B takes a bool, so any nonzero masked bit becomes 1: for "Orphan", flags 0x80 and usage 0x20
    // give private true, modifiable false and decrypt, unwrap and sign-recover all false.
    return with(head(CKO_PRIVATE_KEY, label, {0x4B, 0x01}, record),
                {{CKA_PRIVATE, B(flags & 0x80)},
                 {CKA_MODIFIABLE, B(flags & 0x40)},
                 {CKA_DECRYPT, B(u1 & 0x40)},
                 {CKA_UNWRAP, B(u1 & 0x04)},
                 {CKA_SIGN, B(true)},
                 {CKA_SENSITIVE, B(true)},
                 {CKA_EXTRACTABLE, B(false)},
                 {CKA_ALWAYS_SENSITIVE, B(true)},
                 {CKA_NEVER_EXTRACTABLE, B(true)},
                 {CKA_LOCAL, B(true)},
                 {CKA_KEY_GEN_MECHANISM, U(CKM_RSA_PKCS_KEY_PAIR_GEN)},
                 {CKA_KEY_TYPE, U(CKK_RSA)},
                 {CKA_SIGN_RECOVER, B(u1 & 0x10)},
                 {CKA_MODULUS_BITS, U(1024)},
                 {CKA_PUBLIC_EXPONENT, exponent},
                 {CKA_MODULUS, n}});
  };
  // The key saved as "Private" has the lower record number, so it comes first after sorting.
  const auto privs = ObjectsOf(CKO_PRIVATE_KEY);
  ASSERT_EQ(privs.size(), 2u);
  EXPECT_EQ(AttributesOf(privs[0].second), privateTable("Private", priv, 0xC0, 0x74, e, modulus));
  // Without a partner: exponent 00 00 00, a zero modulus as long as the last one read.
  EXPECT_EQ(AttributesOf(privs[1].second),
            privateTable("Orphan", orphan, 0x80, 0x20, Bytes(3, 0x00), Bytes(modulus.size(), 0x00)));
  // No private key component is held by any object.
  for (const CK_OBJECT* object : g_ObjectList[0].Objects()) {
    // Only public parts are loaded; none of the private RSA components may appear on any object.
    for (CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                   CKA_COEFFICIENT})
      EXPECT_FALSE(object->AttributeList.GetAttribute(type));
  }
}

TEST_P(TokenObjectsBySize, CertificateDataThatDoNotSplitGiveEmptyParts) {
  // These stored bytes do not split into the four certificate parts.
  SaveDataRecord(TokenRecords::kCDF, TokenRecords::kCertificateData, "Broken", {0x01},
                 0x00, tokentest::FromHex("03 00 A1 A2 A3 01 00 B1 02 00 C1 C2 00 00 FF"));
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto certs = ObjectsOf(CKO_CERTIFICATE);
  ASSERT_EQ(certs.size(), 1u);
  for (CK_ATTRIBUTE_TYPE type : {CKA_VALUE, CKA_SERIAL_NUMBER, CKA_ISSUER, CKA_SUBJECT}) {
    // Each part is still present as an attribute, but with length 0 and no value buffer rather
    // than with partial bytes.
    const auto node = certs[0].second->AttributeList.GetAttribute(type);
    ASSERT_TRUE(node) << type;
    EXPECT_EQ(node->length, 0u);
    EXPECT_FALSE(node->value);
  }
}

TEST_P(TokenObjectsBySize, ReloadOnlyWhenTheCounterChangedOrReloadObjectsIsSet) {
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "One", {0x01}, 0x00, Text("1"));
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto first = Handles();
  ASSERT_EQ(first.size(), 1u);

  // Unchanged counter: no directory is read again.
  NewFacade();
  // The command count is marked so that Sent(mark) returns only what this refresh sends.
  size_t mark = pcsc.commands.size();
  ASSERT_EQ(Refresh(), CKR_OK);
  EXPECT_EQ(Handles(), first);
  // None of the commands sent after the mark may contain this prefix, which the test uses to
  // recognise a directory read.
  for (const std::string& command : Sent(mark)) EXPECT_EQ(command.find("00 A4 00 00 02 51 5"), std::string::npos);

  // Another writer bumps the counter: the card is read again; the object it
  // still records keeps its handle, the new one gets a new handle.
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "Two", {0x02}, 0x00, Text("2"));
  NewFacade();
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto second = Handles();
  ASSERT_EQ(second.size(), 2u);
  // The object already known keeps its handle, and the newly found one gets a handle above it.
  EXPECT_EQ(second.front(), first.front());
  EXPECT_GT(second.back(), first.front());

  // A write of this process marks the slot: read again, the same handles.
  gTokenInfo[0].ReloadObjects = 1;
  mark = pcsc.commands.size();
  ASSERT_EQ(Refresh(), CKR_OK);
  EXPECT_EQ(gTokenInfo[0].ReloadObjects, 0);
  EXPECT_FALSE(Sent(mark).empty());
  EXPECT_EQ(Handles(), second);

  // Another card serial than the cached one: read again; the card is the
  // same, so are the handles.
  std::memcpy(gTokenInfo[0].TokenInfo.serialNumber, "A1A2A3A4A5A6    ", 16);
  // Clearing the dirty mark first shows that this refresh is the one that sets it.
  gTokenInfo[0].IsTokenInfoDirty = 0;
  ASSERT_EQ(Refresh(), CKR_OK);
  EXPECT_EQ(gTokenInfo[0].IsTokenInfoDirty, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gTokenInfo[0].TokenInfo.serialNumber), 16),
            std::string("0102030405A0\0\0\0\0", 16));
  EXPECT_EQ(Handles(), second);

  // Another card (another serial in flags record 1) with objects in the same
  // records: they never take over the handles of the first card's objects.
  const unsigned char flagsFile[2] = {0x41, 0x29};
  ASSERT_EQ(card->SelectFile(flagsFile), 1);
  Bytes serialRecord = Record({0x3F00, 0x4100, 0x4129}, 1);
  ASSERT_GE(serialRecord.size(), 18u);
  // The ASSERT_GE above keeps index 17 inside the record.
  serialRecord[17] ^= 0x0F;
  ASSERT_EQ(card->WriteRecord(1, serialRecord.size(), serialRecord.data()), 1);
  NewFacade();
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto other = Handles();
  ASSERT_EQ(other.size(), 2u);
  for (CK_OBJECT_HANDLE h : second) {
    EXPECT_EQ(std::count(other.begin(), other.end(), h), 0);
    // None of the old handles is reused, and each one no longer resolves to an object.
    EXPECT_EQ(gCryptokiObjectMaps.GetObject(h), nullptr);  // freed with the old card's list
  }
}

// A record whose contents changed under an object: the object this process
// knew is gone (its handle ends) and the record's new contents get a new
// handle, unless this process wrote them itself and no other writer came
// after, or what it wrote still shows.
TEST_P(TokenObjectsBySize, AHandleLastsWhileItsRecordHoldsWhatThisProcessKnew) {
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "One", {0x01}, 0x00, Text("1"));
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "Two", {0x02}, 0x00, Text("2"));
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto first = Handles();
  ASSERT_EQ(first.size(), 2u);
  // Any object created later in this test must get a handle above this one.
  const CK_OBJECT_HANDLE newest = *std::max_element(first.begin(), first.end());

  // Another writer's label in record 1 (not written by this process's
  // entries): a new object under a new handle; record 2's stays.
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "Uno", {0x01}, 0x00, Text("1"), 1);
  NewFacade();
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto second = Handles();
  ASSERT_EQ(second.size(), 2u);
  // Record 1's new contents get a handle above every earlier one, and the old handle no longer
  // resolves.
  EXPECT_GT(second[0], newest);
  EXPECT_EQ(gCryptokiObjectMaps.GetObject(first[0]), nullptr);
  EXPECT_EQ(ValueOf(gCryptokiObjectMaps.GetObject(second[0]), CKA_LABEL), Text("Uno"));
  EXPECT_EQ(second[1], first[1]);

  // This process's own write of record 2: the object stays, with what the
  // card holds now.
  CK_OBJECT* two = gCryptokiObjectMaps.GetObject(second[1]);
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "Dos", {0x02}, 0x00, Text("2"), 2);
  // TokenObjectWritten records that this process wrote the object's record, so the next refresh
  // keeps the object and takes the card's new label into it.
  TokenObjectWritten(0, *two);
  NewFacade();
  ASSERT_EQ(Refresh(), CKR_OK);
  EXPECT_EQ(Handles(), second);
  EXPECT_EQ(ValueOf(two, CKA_LABEL), Text("Dos"));

  // This process writes record 2 again, then another writer moves the counter
  // (and may have written anything): only what this process wrote is kept.
  struct Case {
    const char* name;
    std::string written;  // the label this process's object holds
    std::string onCard;   // the label the record holds
    bool kept;
  };
  // In the first case the record still holds what this process wrote and the object keeps its
  // handle; in the second another writer's label replaced it and the object gets a new handle.
  for (const Case& c : {Case{"as written", "Zwei", "Zwei", true}, Case{"rewritten since", "Zwei", "Deux", false}}) {
    SCOPED_TRACE(c.name);
    const auto before = Handles();
    CK_OBJECT* object = gCryptokiObjectMaps.GetObject(before[1]);
    ASSERT_NE(object, nullptr);
    SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, c.written, {0x02}, 0x00, Text("2"), 2);
    // The object's label is set by hand to what was written, as this process's own write would
    // leave it, before TokenObjectWritten records it.
    const auto label = object->AttributeList.GetAttribute(CKA_LABEL);
    label->value = CK_ATTRIBUTE_NODE::CopyValue(c.written.data(), c.written.size());
    label->length = c.written.size();
    TokenObjectWritten(0, *object);
    // The other writer's record and counter, past this process's knowledge.
    TokenCertificateClass rec(card);
    // The record this process just wrote is read back and saved again with the label of the case,
    // standing for another writer's change.
    ASSERT_EQ(rec.LoadFromCard(TokenRecords::kDODF, 2, 0, nullptr), 1);
    rec.Label = Dot(Text(c.onCard));
    ASSERT_EQ(rec.SaveToCard(TokenRecords::kDODF, 2, true, nullptr, nullptr), 1);
    Bytes flags = FlagsRecord();
    // Raising the counter in byte 11 of flags record 2 shows the refresh that a writer came after
    // this process's write.
    ++flags[11];
    const unsigned char flagsFile[2] = {0x41, 0x29};
    ASSERT_EQ(card->SelectFile(flagsFile), 1);
    ASSERT_EQ(card->WriteRecord(2, flags.size(), flags.data()), 1);
    NewFacade();
    ASSERT_EQ(Refresh(), CKR_OK);
    const auto after = Handles();
    ASSERT_EQ(after.size(), 2u);
    // Whether the handle survives depends on the case, but the label always shows what the card
    // holds now.
    EXPECT_EQ(after[1] == before[1], c.kept);
    EXPECT_EQ(gCryptokiObjectMaps.GetObject(before[1]) != nullptr, c.kept);
    EXPECT_EQ(ValueOf(gCryptokiObjectMaps.GetObject(after[1]), CKA_LABEL), Text(c.onCard));
  }
}

// The token the objects came from is gone (an initialisation replaced it):
// the next refresh drops every one of them, also those this process wrote
// since the last load, and what the card now holds in the same places gets
// new handles.
TEST_P(TokenObjectsBySize, ObjectsOfATokenThatIsGoneKeepNoHandle) {
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "One", {0x01}, 0x00, Text("1"));
  ASSERT_EQ(Refresh(), CKR_OK);
  CK_OBJECT_HANDLE written = CK_INVALID_HANDLE;
  // An object created through OBJECT_Create and added to slot 0 stands for one this process wrote
  // since the last load.
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_ATTRIBUTE head[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)}};
  ASSERT_EQ(OBJECT_Create(head, 1, &written), CKR_OK);
  g_ObjectList[0].Add(written);
  const auto before = Handles();
  ASSERT_EQ(before.size(), 2u);

  // With this flag set the refresh drops every object of the slot, including the one just created,
  // and then clears the flag.
  gTokenInfo[0].TokenObjectsGone = 1;
  NewFacade();
  ASSERT_EQ(Refresh(), CKR_OK);
  EXPECT_EQ(gTokenInfo[0].TokenObjectsGone, 0);
  const auto after = Handles();
  // Only the card's record remains, under a handle none of the dropped objects had.
  ASSERT_EQ(after.size(), 1u);
  for (CK_OBJECT_HANDLE h : before) {
    EXPECT_EQ(std::count(after.begin(), after.end(), h), 0);
    EXPECT_EQ(gCryptokiObjectMaps.GetObject(h), nullptr);
  }
  EXPECT_EQ(ValueOf(g_ObjectList[0].Objects().front(), CKA_LABEL), Text("One"));
}

INSTANTIATE_TEST_SUITE_P(Cards, TokenObjectsBySize, ::testing::Values(0x9520, 0x9540),
                         [](const auto& info) { return info.param == 0x9520 ? "Card32" : "Card64"; });

class TokenObjects64 : public TokenObjects {
 protected:
  // Tests of this fixture run only on the 0x9540 card type.
  void SetUp() override { StartToken(0x9540); }
};

TEST_F(TokenObjects64, SecretKeyTypesComeFromTheCardKeyTypeCode) {
  // Each type code maps to a key type and a value length; the DES family is expected with a value
  // length of 0.
  const std::pair<uint8_t, std::pair<CK_KEY_TYPE, CK_ULONG>> codes[] = {
      {0x02, {CKK_AES, 16}}, {0x12, {CKK_AES, 24}}, {0x22, {CKK_AES, 32}},
      {0x04, {CKK_DES2, 0}}, {0x05, {CKK_DES, 0}},  {0x15, {CKK_DES3, 0}}};
  std::vector<int> records;
  // Records are collected in save order, so after ObjectsOf sorts by record, secrets[k] belongs to
  // codes[k], which the check on record numbers confirms.
  for (const auto& c : codes) records.push_back(SaveSecretRecord("key", 0x00, 0x00, 0x00, c.first, 1));
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto secrets = ObjectsOf(CKO_SECRET_KEY);
  ASSERT_EQ(secrets.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(static_cast<int>(codes[k].first));
    EXPECT_EQ(secrets[k].first, records[k]);
    EXPECT_EQ(ValueOf(secrets[k].second, CKA_KEY_TYPE), U(codes[k].second.first));
    EXPECT_EQ(ValueOf(secrets[k].second, CKA_VALUE_LEN), U(codes[k].second.second));
    // No key material is loaded for a secret key.
    EXPECT_FALSE(secrets[k].second->AttributeList.GetAttribute(CKA_VALUE));
  }
}

TEST_F(TokenObjects64, OnlyRecordsMarkedInTheBitmapAreRead) {
  for (const char* label : {"r1", "r2", "r3"})
    SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, label, {0x01}, 0x00, Text(label));
  struct Case {
    uint8_t bitmap;
    std::vector<int> records;
  };
  // Byte 8 of the cached flags carries the bitmap and byte 11 the counter; the expected records
  // for 0x07, 0x06 and 0x0F are what the loader must read for those bitmaps.
  for (const Case& c : {Case{0x07, {1, 2}}, Case{0x06, {}}, Case{0x0F, {1, 2, 3}}}) {
    SCOPED_TRACE(static_cast<int>(c.bitmap));
    CTokenInfo& info = gTokenInfo[0];
    info.IsObjectRecordFlagsValid = 1;
    // Only the first 12 bytes are cleared here, the bitmap bytes and the counter that this test
    // sets.
    std::memset(info.ObjectRecordFlags, 0, 12);
    info.ObjectRecordFlags[8] = c.bitmap;
    info.ObjectRecordFlags[11] = 5;
    ASSERT_EQ(Load(), CKR_OK);
    std::vector<int> loaded;
    for (const auto& entry : ObjectsOf(CKO_DATA)) loaded.push_back(entry.first);
    EXPECT_EQ(loaded, c.records);
    // The counter the load records is the one in byte 11 of the flags it used.
    EXPECT_EQ(info.LoadedObjectCounter, 5);
  }
}

TEST_F(TokenObjects64, UnreadableFlagsReadEveryRecordAndLeaveTheCardAlone) {
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "marked", {0x01}, 0x00, Text("a"));
  // Written without its bit: only a full walk finds it.
  TokenCertificateClass rec(card);
  rec.Label = Dot(Text("unmarked"));
  rec.ObjectFlags[1] = 0x00;
  std::memcpy(rec.DataFID, TokenRecords::kPublicData, 2);
  // Record 5 is written directly by number, so no bitmap bit is set for it.
  ASSERT_EQ(rec.SaveToCard(TokenRecords::kDODF, 5, true, nullptr, nullptr), 1);
  const Bytes flagsBefore = FlagsRecord();

  // With the flags marked invalid, the load walks every record and finds both 1 and 5; the counter
  // becomes 1 and the flags record on the card stays unchanged.
  gTokenInfo[0].IsObjectRecordFlagsValid = 0;
  ASSERT_EQ(Load(), CKR_OK);
  std::vector<int> loaded;
  for (const auto& entry : ObjectsOf(CKO_DATA)) loaded.push_back(entry.first);
  EXPECT_EQ(loaded, (std::vector<int>{1, 5}));
  EXPECT_EQ(gTokenInfo[0].LoadedObjectCounter, 1);
  EXPECT_EQ(FlagsRecord(), flagsBefore);
}

TEST_F(TokenObjects64, UnknownFlagsAreRebuiltFromWhatWasFound) {
  // Certificates in records 1 and 3, record 2 empty.
  SaveDataRecord(TokenRecords::kCDF, TokenRecords::kCertificateData, "c1", {0x01}, 0x00, Bytes(12, 0x00), 1);
  SaveDataRecord(TokenRecords::kCDF, TokenRecords::kCertificateData, "c3", {0x03}, 0x00, Bytes(12, 0x00), 3);
  CTokenInfo& info = gTokenInfo[0];
  info.IsObjectRecordFlagsValid = 1;
  // The whole flags array is cleared, then byte 0 claims more records than the certificates use
  // and the counter is set to 0xFF.
  std::memset(info.ObjectRecordFlags, 0, sizeof(info.ObjectRecordFlags));
  info.ObjectRecordFlags[0] = 0x0F;
  info.ObjectRecordFlags[11] = 0xFF;
  ASSERT_EQ(Load(), CKR_OK);
  EXPECT_EQ(ObjectsOf(CKO_CERTIFICATE).size(), 2u);
  EXPECT_EQ(info.LoadedObjectCounter, 1);
  // The rebuilt flags are expected to read 0B in byte 0 and counter 01, with the card record
  // carrying eight more zero bytes.
  const std::string expected = "0B 00 00 00 00 00 00 00 00 00 00 01";
  EXPECT_EQ(tokentest::HexOf(FlagsRecord()), expected + " 00 00 00 00 00 00 00 00");
  unsigned char cache[SlotCache::kFileSize] = {};
  // The slot cache under the card's serial holds the same 12 flag bytes at offset 20.
  ASSERT_TRUE(SlotCache::Read("0102030405A0", cache));
  EXPECT_EQ(tokentest::HexOf(cache + 20, 12), expected);
}

TEST_F(TokenObjects64, SessionCheckFailuresLeaveTheObjectsAlone) {
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "kept", {0x01}, 0x00, Text("k"));
  ASSERT_EQ(Refresh(), CKR_OK);
  const auto before = Handles();
  // A session handle that fails the check returns its error, and a checker that fails returns its
  // own code; neither changes the loaded objects.
  EXPECT_EQ(LoadAllTokenObjects(0, kSession + 1, facade.get(), OpenSession),
            static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID));
  EXPECT_EQ(LoadAllTokenObjects(0, kSession, facade.get(), [](CK_SESSION_HANDLE) -> CK_RV { return CKR_GENERAL_ERROR; }),
            static_cast<CK_RV>(CKR_GENERAL_ERROR));
  EXPECT_EQ(Handles(), before);
  // kMaxSlots is the first slot id out of range and gives CKR_SLOT_ID_INVALID.
  EXPECT_EQ(LoadAllTokenObjects(kMaxSlots, kSession, facade.get(), OpenSession),
            static_cast<CK_RV>(CKR_SLOT_ID_INVALID));
}

TEST_F(TokenObjects64, ADirectoryThatCannotBeSelectedEndsTheLoadWithDeviceError) {
  SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "data", {0x01}, 0x00, Text("d"));
  SaveDataRecord(TokenRecords::kCDF, TokenRecords::kCertificateData, "cert", {0x02}, 0x00, Bytes(8, 0x00));
  NewFacade();
  // This one command is answered with an error status instead of reaching the card; every other
  // command goes through.
  pcsc.intercept = [](const std::string& command) -> std::optional<std::string> {
    if (command == "00 A4 00 00 02 51 53") return std::string("6A 82");
    return std::nullopt;
  };
  EXPECT_EQ(Refresh(), static_cast<CK_RV>(CKR_DEVICE_ERROR));
  // The failed load sets ReloadObjects so that the next refresh reads the card again.
  EXPECT_EQ(gTokenInfo[0].ReloadObjects, 1);
  // The data objects walked before the certificates stay.
  EXPECT_EQ(ObjectsOf(CKO_DATA).size(), 1u);
  // Data objects walked before the certificate directory stay loaded; no certificate is loaded.
  EXPECT_TRUE(ObjectsOf(CKO_CERTIFICATE).empty());
  pcsc.intercept = nullptr;
  // Once the intercept is gone, the retried refresh finds the certificate.
  EXPECT_EQ(Refresh(), CKR_OK);
  EXPECT_EQ(ObjectsOf(CKO_CERTIFICATE).size(), 1u);
}

TEST_F(TokenObjects64, RepeatedReloadsKeepTheStoreBounded) {
  for (int k = 0; k < 4; ++k)
    SaveDataRecord(TokenRecords::kDODF, TokenRecords::kPublicData, "o", {0x01}, 0x00, Bytes(40, 0x11));
  SaveSecretRecord("k", 0x00, 0x00, 0x00, 0x02, 1);
  ASSERT_EQ(Load(), CKR_OK);
  // The size of the dump registry after one load is the baseline that repeated loads must not
  // grow.
  const size_t registered = CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size();
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(Load(), CKR_OK);
  EXPECT_EQ(g_ObjectList[0].Objects().size(), 5u);
  // A thousand reloads leave five objects and the same registry size, so each load releases what
  // it replaces.
  EXPECT_EQ(CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size(), registered);
}

}  // namespace
}  // namespace tokenops
