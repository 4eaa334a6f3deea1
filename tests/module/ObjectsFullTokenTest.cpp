// A full token refuses every write that does not fit with CKR_DEVICE_MEMORY
// and stays as it was: the whole card, the objects the module lists and the
// free memory it reports. Each kind of object is taken to its limit on both
// card sizes: the last write that fits succeeds, the next one is refused.
#include <functional>
#include <string>
#include <vector>

#include "CardStateFile.h"
#include "ObjectsScriptedRig.h"
#include "P12Files.h"

namespace {

using namespace objscripted;

// Overhead of a certificate's stored data: a 2-byte length before each of
// the value, issuer, serial number and subject.
constexpr size_t kMergeOverhead = 8;
constexpr uint16_t kCertificateData = 0x4110;
constexpr uint16_t kPublicData = 0x4151;
constexpr uint16_t kPrivateData = 0x4152;

CK_VEXA_FUNCTION_LIST& V() { return *module::Get().table; }

class FullToken : public ScriptedToken, public ::testing::WithParamInterface<uint16_t> {
 protected:
  uint16_t CardClass() const override { return GetParam(); }
  bool Card64() const { return GetParam() == 0x9540; }

  // The whole card as its state file holds it.
  static std::string CardText() { return vcard::formatState(World::Get().readers[0].card->state()); }
  static size_t FileSize(uint16_t fid) {
    const vcard::CardFile* file = World::Get().readers[0].card->state().find({0x3F00, 0x4100, fid});
    return file ? file->fcp.size : 0;
  }

  CK_TOKEN_INFO TokenInfo() {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    return info;
  }

  // The write answers CKR_DEVICE_MEMORY and leaves the token as it was.
  void ExpectRefused(const std::function<CK_RV()>& write) {
    const CK_TOKEN_INFO before = TokenInfo();
    const std::vector<CK_OBJECT_HANDLE> objects = FindAll();
    const std::string card = CardText();
    EXPECT_EQ(write(), CKR_DEVICE_MEMORY);
    EXPECT_TRUE(CardText() == card) << "the card changed";
    EXPECT_EQ(FindAll(), objects);
    const CK_TOKEN_INFO after = TokenInfo();
    EXPECT_EQ(after.ulFreePublicMemory, before.ulFreePublicMemory);
    EXPECT_EQ(after.ulFreePrivateMemory, before.ulFreePrivateMemory);
  }

  CK_RV Data(bool isPrivate, size_t length, CK_OBJECT_HANDLE* out = nullptr) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
    const std::string label = "data " + std::to_string(++made_);
    const Octets value(length, static_cast<unsigned char>(made_));
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &priv, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                        {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()}};
    CK_OBJECT_HANDLE o = 0;
    return P11().C_CreateObject(h, t, 5, out ? out : &o);
  }
  // A certificate whose stored data take `stored` bytes.
  CK_RV Certificate(size_t stored, CK_OBJECT_HANDLE* out = nullptr) {
    const std::string label = "cert " + std::to_string(++made_);
    CK_OBJECT_HANDLE o = 0;
    return Create(CKO_CERTIFICATE, true, label, Octets(stored - kMergeOverhead, 0x30), out ? out : &o);
  }
  CK_RV SecretKey() {
    CK_OBJECT_HANDLE o = 0;
    return Create(CKO_SECRET_KEY, true, "key " + std::to_string(++made_), Octets(16, 0x11), &o);
  }
  CK_RV GenerateSecretKey() {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_ULONG length = 16;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    char label[] = "generated";
    unsigned char id = 0x47;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},    {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_VALUE_LEN, &length, sizeof(length)}, {CKA_TOKEN, &yes, 1},
                        {CKA_EXTRACTABLE, &no, 1},        {CKA_LABEL, label, sizeof(label) - 1},
                        {CKA_ID, &id, 1}};
    CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE o = 0;
    return P11().C_GenerateKey(h, &m, t, 7, &o);
  }
  CK_RV GeneratePair(CK_OBJECT_HANDLE* publicKey = nullptr, CK_OBJECT_HANDLE* privateKey = nullptr) {
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 512;
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1}, {CKA_ENCRYPT, &yes, 1}, {CKA_VERIFY, &yes, 1},
                          {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
    CK_ATTRIBUTE pri[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}};
    CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0, b = 0;
    return P11().C_GenerateKeyPair(h, &m, pub, 4, pri, 2, publicKey ? publicKey : &a, privateKey ? privateKey : &b);
  }
  // The key of the class recorded in the record.
  CK_OBJECT_HANDLE KeyInRecord(CK_OBJECT_CLASS cls, unsigned char record) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_ID, &record, 1}};
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_FindObjectsInit(h, t, 2), CKR_OK);
    EXPECT_EQ(P11().C_FindObjects(h, found, 2, &count), CKR_OK);
    EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(count, 1u) << "class " << cls << ", record " << int(record);
    return found[0];
  }
  // The record a key object names (CKA_KEY_ID).
  unsigned RecordOf(CK_OBJECT_HANDLE key) {
    unsigned char record = 0;
    CK_ATTRIBUTE a{CKA_KEY_ID, &record, 1};
    EXPECT_EQ(P11().C_GetAttributeValue(h, key, &a, 1), CKR_OK);
    return record;
  }
  CK_RV Import() {
    const std::string path = vendortest::Files().Path("named.p12");
    return V().C_VEXA_LoadCert(h, path.c_str(), Bytes(vendortest::kPassword), std::strlen(vendortest::kPassword));
  }

  int made_ = 0;
};

TEST_P(FullToken, DataObjectsUpToTheEndOfTheirFile) {
  for (const bool isPrivate : {false, true}) {
    SCOPED_TRACE(isPrivate ? "private" : "public");
    const size_t size = FileSize(isPrivate ? kPrivateData : kPublicData);
    ASSERT_GT(size, 100u);
    ASSERT_EQ(Data(isPrivate, size - 100), CKR_OK);
    ExpectRefused([&] { return Data(isPrivate, 101); });
    ASSERT_EQ(Data(isPrivate, 100), CKR_OK);
    ExpectRefused([&] { return Data(isPrivate, 1); });
  }
}

// A data object whose value grows, or that changes data file, keeps its
// place when the new value does not fit.
TEST_P(FullToken, DataObjectChangesUpToTheEndOfTheirFile) {
  const size_t size = FileSize(kPublicData);
  CK_OBJECT_HANDLE grown = 0, moved = 0;
  ASSERT_EQ(Data(false, 100, &grown), CKR_OK);
  ASSERT_EQ(Data(false, size - 150), CKR_OK);
  auto setValue = [&](size_t length) {
    Octets value(length, 0x77);
    CK_ATTRIBUTE a{CKA_VALUE, value.data(), value.size()};
    return P11().C_SetAttributeValue(h, grown, &a, 1);
  };
  ExpectRefused([&] { return setValue(151); });
  ASSERT_EQ(setValue(150), CKR_OK);
  // Both files full: a private object cannot become public.
  const size_t privateSize = FileSize(kPrivateData);
  ASSERT_EQ(Data(true, privateSize - 20), CKR_OK);
  ASSERT_EQ(Data(true, 20, &moved), CKR_OK);
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE makePublic{CKA_PRIVATE, &no, 1};
  ExpectRefused([&] { return P11().C_SetAttributeValue(h, moved, &makePublic, 1); });
}

TEST_P(FullToken, DataObjectsUpToTheLastRecord) {
  int records = 0;
  while (records < 40 && Data(false, 8) == CKR_OK) ++records;
  EXPECT_EQ(records, Card64() ? 10 : 8);
  ExpectRefused([&] { return Data(false, 8); });
  ExpectRefused([&] { return Data(true, 8); });
}

TEST_P(FullToken, CertificatesUpToTheEndOfTheirFile) {
  const size_t size = FileSize(kCertificateData);
  ASSERT_GT(size, 200u);
  ASSERT_EQ(Certificate(size - 100), CKR_OK);
  ExpectRefused([&] { return Certificate(101); });
  ASSERT_EQ(Certificate(100), CKR_OK);
  ExpectRefused([&] { return Certificate(kMergeOverhead + 1); });
}

TEST_P(FullToken, KeyPairsAndSecretKeysUpToTheirLastRecord) {
  int pairs = 0;
  while (pairs < 20 && GeneratePair() == CKR_OK) ++pairs;
  EXPECT_EQ(pairs, Card64() ? 10 : 6);
  ExpectRefused([&] { return GeneratePair(); });
  // Without a free key pair, nothing of a PKCS#12 file is written.
  ExpectRefused([&] { return Import(); });

  int keys = 0;
  while (keys < 20 && SecretKey() == CKR_OK) ++keys;
  EXPECT_EQ(keys, Card64() ? 10 : 4);
  ExpectRefused([&] { return SecretKey(); });
  ExpectRefused([&] { return GenerateSecretKey(); });
}

// A key pair takes one record number in both key directories: while the
// one free public key record and the one free private key record differ,
// neither a generation nor an import writes anything, whichever directory's
// free record comes first; once a number is free in both, the pair takes it.
TEST_P(FullToken, KeyPairsTakeARecordNumberFreeInBothDirectories) {
  int pairs = 0;
  while (pairs < 20 && GeneratePair() == CKR_OK) ++pairs;
  ASSERT_EQ(pairs, Card64() ? 10 : 6);
  struct Step {
    unsigned publicFreed;   // 0: none
    unsigned privateFreed;  // 0: none
    unsigned bothFreedBy;   // the private key whose end frees a number in both
  };
  // The public directory's free record first, then the private one's first.
  const Step steps[] = {{1, 2, 1}, {3, 0, 3}};
  for (const Step& step : steps) {
    SCOPED_TRACE("public record " + std::to_string(step.publicFreed) + " free");
    ASSERT_EQ(P11().C_DestroyObject(h, KeyInRecord(CKO_PUBLIC_KEY, static_cast<unsigned char>(step.publicFreed))),
              CKR_OK);
    if (step.privateFreed != 0) {
      ASSERT_EQ(P11().C_DestroyObject(h, KeyInRecord(CKO_PRIVATE_KEY, static_cast<unsigned char>(step.privateFreed))),
                CKR_OK);
    }
    ExpectRefused([&] { return GeneratePair(); });
    ExpectRefused([&] { return Import(); });

    ASSERT_EQ(P11().C_DestroyObject(h, KeyInRecord(CKO_PRIVATE_KEY, static_cast<unsigned char>(step.bothFreedBy))),
              CKR_OK);
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(GeneratePair(&publicKey, &privateKey), CKR_OK);
    EXPECT_EQ(RecordOf(publicKey), step.bothFreedBy);
    EXPECT_EQ(RecordOf(privateKey), step.bothFreedBy);
  }
}

// An import writes a key pair and then the certificate: without room for
// the certificate it writes nothing.
TEST_P(FullToken, Pkcs12ImportNeedsRoomForItsCertificate) {
  ASSERT_TRUE(vendortest::Files().ok());
  // What the file's certificate takes on the card, as the module reads it back.
  ASSERT_EQ(Import(), CKR_OK);
  const std::vector<CK_OBJECT_HANDLE> imported = FindAll();
  ASSERT_EQ(imported.size(), 3u);
  size_t stored = kMergeOverhead;
  for (CK_OBJECT_HANDLE o : imported) {
    CK_OBJECT_CLASS cls = 0;
    CK_ATTRIBUTE a[] = {{CKA_CLASS, &cls, sizeof(cls)}};
    ASSERT_EQ(P11().C_GetAttributeValue(h, o, a, 1), CKR_OK);
    if (cls != CKO_CERTIFICATE) continue;
    CK_ATTRIBUTE parts[] = {{CKA_VALUE, nullptr, 0},
                            {CKA_ISSUER, nullptr, 0},
                            {CKA_SERIAL_NUMBER, nullptr, 0},
                            {CKA_SUBJECT, nullptr, 0}};
    ASSERT_EQ(P11().C_GetAttributeValue(h, o, parts, 4), CKR_OK);
    for (const CK_ATTRIBUTE& part : parts) stored += part.ulValueLen;
  }
  ASSERT_GT(stored, 500u);
  for (CK_OBJECT_HANDLE o : imported) ASSERT_EQ(P11().C_DestroyObject(h, o), CKR_OK);
  ASSERT_TRUE(FindAll().empty());

  // One byte short.
  const size_t size = FileSize(kCertificateData);
  CK_OBJECT_HANDLE filler = 0;
  ASSERT_EQ(Certificate(size - stored + 1, &filler), CKR_OK);
  ExpectRefused([&] { return Import(); });
  // Just enough.
  ASSERT_EQ(P11().C_DestroyObject(h, filler), CKR_OK);
  ASSERT_EQ(Certificate(size - stored), CKR_OK);
  EXPECT_EQ(Import(), CKR_OK);
  EXPECT_EQ(FindAll().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Cards, FullToken, ::testing::Values(uint16_t{0x9540}, uint16_t{0x9520}),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 0x9540 ? std::string("Card64K") : std::string("Card32K");
                         });

}  // namespace
