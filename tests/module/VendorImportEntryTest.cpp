// C_VEXA_LoadCert and C_VEXA_FindPriPubKey through the loaded module with
// PKCS#12 files made by the openssl program. The imported key is then used on
// the card through the card layer in this process (its own PC/SC
// connection), and OpenSSL verifies the signature with the certificate.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <PCSC/winscard.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "Debug.h"
#include "P12Files.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "TokenState.h"
#include "VendorRig.h"

namespace {

using module::Bytes;
using module::kUserPin;
using module::Len;
using module::P11;
using vendor::AsciiHex;
using vendor::CountPrefix;
using vendor::V;

CK_BYTE_PTR Password() { return Bytes(vendortest::kPassword); }
CK_ULONG PasswordLength() { return Len(vendortest::kPassword); }

// Signs SHA-1 of the message with private key file 41Fi on the card in the
// slot, through the card layer of this process.
std::vector<unsigned char> SignOnCard(int slot, unsigned char keyIndex, const unsigned char* hash) {
  ReaderClass reader(&dc);
  reader.ListReaders();
  if (!reader.Connect(static_cast<unsigned long>(slot), false, false)) return {};
  std::vector<unsigned char> signature(512);
  {
    CPinCache cache;
    CTokenInfo token;
    token.PinCache = &cache;
    token.SlotIndex = static_cast<uint8_t>(slot);
    token.NumberOfSlots = reader.NumReaders;
    Tavu5TokenClass facade(&reader, reader.SlotHandle(slot), &dc, &token, Tavu5TokenClass::Transaction::Held);
    Tavu5Class* card = facade.GetCard();
    if (card->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>(kUserPin), Len(kUserPin)) != 1) return {};
    // The 32 KB card takes and gives its numbers least significant byte first.
    const bool littleEndian = token.CardVersion == TavuBaseClass::kVersion32K;
    unsigned char input[SHA_DIGEST_LENGTH];
    std::memcpy(input, hash, sizeof(input));
    if (littleEndian) std::reverse(input, input + sizeof(input));
    unsigned long length = signature.size();
    const unsigned char keyFid[2] = {0x41, static_cast<unsigned char>(0xF0 + keyIndex)};
    if (card->SignHashedData(input, signature.data(), &length, keyFid) != 1) return {};
    signature.resize(length);
    if (littleEndian) std::reverse(signature.begin(), signature.end());
  }
  reader.Disconnect(reader.SlotHandle(slot), SCARD_LEAVE_CARD);
  return signature;
}

struct ImportCase {
  const char* name;
  unsigned cardClass;
};

class VendorImport : public vendor::VendorRig, public ::testing::WithParamInterface<ImportCase> {
 protected:
  void SetUp() override {
    VendorRig::SetUp();
    ASSERT_TRUE(vendortest::Files().ok());
  }
  CK_SESSION_HANDLE LoggedIn(int slot) {
    const CK_SESSION_HANDLE h = Open(static_cast<CK_SLOT_ID>(slot));
    EXPECT_EQ(V().C_VEXA_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    return h;
  }
};

// A file with a 2048-bit key and a friendly name: the key pair and the
// certificate land on the card, the key signs what the certificate verifies
// and the pair is found from either half.
TEST_P(VendorImport, ImportedKeySignsWhatTheCertificateVerifies) {
  rig::VirtualCard& card = InsertToken(0, GetParam().cardClass);
  const CK_SESSION_HANDLE h = LoggedIn(0);
  const size_t mark = CommandCount(card);
  const size_t logMark = Log().size();
  ASSERT_EQ(V().C_VEXA_LoadCert(h, vendortest::Files().Path("named.p12").c_str(), Password(), PasswordLength()),
            CKR_OK);
  EXPECT_TRUE(Logged("C_VEXA_LoadCert() Exit - OK: 00000000", logMark));
  EXPECT_TRUE(Logged("FileToCard(): Exit - CKR_OK", logMark));
  const auto commands = Commands(card, mark);
  // The certificate record is labelled with the friendly name.
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
    return c.rfind("00 DC", 0) == 0 && c.find(AsciiHex("Vendor Import")) != std::string::npos;
  }));
  // The key pair goes before the certificate: the first PUT KEY comes before
  // the record written after the last selection of the CDF 5153.
  const auto startsWith = [](const std::string& prefix) {
    return [prefix](const std::string& c) { return c.rfind(prefix, 0) == 0; };
  };
  const auto firstKeyWrite = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
    return c.rfind("90 DA", 0) == 0 || c.rfind("80 DA", 0) == 0;
  });
  const auto lastCdf = std::find(commands.rbegin(), commands.rend(), "00 A4 00 00 02 51 53");
  ASSERT_NE(lastCdf, commands.rend());
  const auto certificateRecord = std::find_if(lastCdf.base(), commands.end(), startsWith("00 DC"));
  ASSERT_NE(certificateRecord, commands.end());
  EXPECT_LT(firstKeyWrite, certificateRecord);

  unsigned char hash[SHA_DIGEST_LENGTH];
  const char message[] = "imported through C_VEXA_LoadCert";
  SHA1(reinterpret_cast<const unsigned char*>(message), sizeof(message) - 1, hash);
  const std::vector<unsigned char> signature = SignOnCard(0, 1, hash);
  ASSERT_EQ(signature.size(), 256u);
  auto cert = vendortest::Files().Certificate();
  ASSERT_TRUE(cert);
  EXPECT_TRUE(vendortest::VerifiesRaw(cert.get(), signature, hash, sizeof(hash)));

  CK_BYTE partner = 0xEE;
  ASSERT_EQ(V().C_VEXA_FindPriPubKey(h, 0, 1, &partner), CKR_OK);
  EXPECT_EQ(partner, 1);
  partner = 0xEE;
  ASSERT_EQ(V().C_VEXA_FindPriPubKey(h, 1, 1, &partner), CKR_OK);
  EXPECT_EQ(partner, 1);
  // No second pair on the token.
  partner = 0xEE;
  const size_t findMark = Log().size();
  ASSERT_EQ(V().C_VEXA_FindPriPubKey(h, 0, 2, &partner), CKR_OK);
  EXPECT_EQ(partner, 0);
  EXPECT_TRUE(Logged("C_VEXA_FindPriPubKey() Exit - OK: No matching public key found 00000000", findMark));
  partner = 0xEE;
  ASSERT_EQ(V().C_VEXA_FindPriPubKey(h, 1, 2, &partner), CKR_OK);
  EXPECT_EQ(partner, 0);
}

// The same import used through the module itself: the objects are found
// with the certificate's DER and friendly name, and C_Sign signs what
// OpenSSL verifies with the certificate.
TEST_P(VendorImport, ImportedObjectsServeTheModule) {
  InsertToken(0, GetParam().cardClass);
  const CK_SESSION_HANDLE h = LoggedIn(0);
  ASSERT_EQ(V().C_VEXA_LoadCert(h, vendortest::Files().Path("named.p12").c_str(), Password(), PasswordLength()),
            CKR_OK);
  auto findOne = [&](CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE search = {CKA_CLASS, &objectClass, sizeof(objectClass)};
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_FindObjectsInit(h, &search, 1), CKR_OK);
    EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OK);
    EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(count, 1u);
    return count == 1 ? found[0] : CK_INVALID_HANDLE;
  };
  const CK_OBJECT_HANDLE certificate = findOne(CKO_CERTIFICATE);
  const CK_OBJECT_HANDLE key = findOne(CKO_PRIVATE_KEY);
  ASSERT_NE(certificate, CK_INVALID_HANDLE);
  ASSERT_NE(key, CK_INVALID_HANDLE);

  auto cert = vendortest::Files().Certificate();
  ASSERT_TRUE(cert);
  const std::vector<unsigned char> der = vendortest::Der(cert.get());
  std::vector<unsigned char> value(der.size() + 64);
  char label[64] = {};
  CK_ATTRIBUTE read[] = {{CKA_VALUE, value.data(), value.size()}, {CKA_LABEL, label, sizeof(label)}};
  ASSERT_EQ(P11().C_GetAttributeValue(h, certificate, read, 2), CKR_OK);
  value.resize(read[0].ulValueLen);
  EXPECT_EQ(value, der);
  EXPECT_EQ(std::string(label, read[1].ulValueLen), "Vendor Import");

  const std::string message = "signed by the module with an imported key";
  CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(h, &mechanism, key), CKR_OK);
  std::vector<unsigned char> signature(512);
  CK_ULONG length = signature.size();
  ASSERT_EQ(P11().C_Sign(h, Bytes(message.c_str()), message.size(), signature.data(), &length), CKR_OK);
  signature.resize(length);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(cert.get())), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
}

INSTANTIATE_TEST_SUITE_P(Cards, VendorImport,
                         ::testing::Values(ImportCase{"Card64", 0x9540}, ImportCase{"Card32", 0x9520}),
                         [](const auto& info) { return std::string(info.param.name); });

class VendorImportFailure : public VendorImport {};

TEST_F(VendorImportFailure, AnswersAndNothingWritten) {
  rig::VirtualCard& card = InsertToken(1, 0x9540);
  const CK_SESSION_HANDLE h = Open(1);
  const std::string named = vendortest::Files().Path("named.p12");
  const size_t mark = CommandCount(card);
  // Not logged in: refused before the file is looked at.
  size_t logMark = Log().size();
  EXPECT_EQ(V().C_VEXA_LoadCert(h, named.c_str(), Password(), PasswordLength()), CKR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(Logged("C_VEXA_LoadCert()() Exit - ERROR: CKR_USER_NOT_LOGGED_IN 00000101", logMark));
  EXPECT_FALSE(Logged("myp12Class.Execute", logMark));
  ASSERT_EQ(V().C_VEXA_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);

  const std::string notP12 = dir.File("cert.der");
  std::filesystem::copy_file(vendortest::Files().Path("cert.pem"), notP12);
  struct Case {
    std::string path;
    const char* password;
    CK_RV expected;
  } cases[] = {
      {named, "wrong password", CKR_PIN_INCORRECT},
      {vendortest::Files().Path("legacy.p12"), "wrong password", CKR_PIN_INCORRECT},
      {notP12, vendortest::kPassword, CKR_DATA_INVALID},
      {vendortest::Files().Path("certonly.p12"), vendortest::kPassword, CKR_DATA_INVALID},
      {dir.File("missing.p12"), vendortest::kPassword, CKR_GENERAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(V().C_VEXA_LoadCert(h, c.path.c_str(), Bytes(c.password), Len(c.password)), c.expected);
  }
  EXPECT_EQ(V().C_VEXA_LoadCert(h, nullptr, Password(), PasswordLength()), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(V().C_VEXA_LoadCert(h, named.c_str(), nullptr, 4), CKR_ARGUMENTS_BAD);
  // A password length beyond any password is refused before anything is
  // allocated for it or read (the length plus one would be 4 GiB, or 0).
  for (CK_ULONG length : {CK_ULONG{0xFFFFFFFF}, ~CK_ULONG{0}, CK_ULONG{1025}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(V().C_VEXA_LoadCert(h, named.c_str(), Password(), length), CKR_ARGUMENTS_BAD);
  }
  EXPECT_EQ(V().C_VEXA_LoadCert(h + 1000, named.c_str(), Password(), PasswordLength()),
            CKR_SESSION_HANDLE_INVALID);
  // None of them wrote anything.
  EXPECT_EQ(CountPrefix(Commands(card, mark), "00 DC"), 0u);
  EXPECT_EQ(CountPrefix(Commands(card, mark), "00 D6"), 0u);

  logMark = Log().size();
  CK_BYTE partner = 0;
  EXPECT_EQ(V().C_VEXA_FindPriPubKey(h, 0, 1, nullptr), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(V().C_VEXA_FindPriPubKey(h, 0, 1, &partner), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(V().C_VEXA_FindPriPubKey(h + 1000, 0, 1, &partner), CKR_SESSION_HANDLE_INVALID);
}

// Paths go to the file system only: shell syntax in them runs nothing.
TEST_F(VendorImportFailure, ShellSyntaxInThePathRunsNothing) {
  InsertToken(0, 0x9520);
  const CK_SESSION_HANDLE h = LoggedIn(0);
  const std::string marker = dir.File("RAN");
  const std::string tricks[] = {
      dir.File("a.p12;touch " + marker),
      dir.File("a.p12\";touch " + marker + ";\""),
      dir.File("$(touch " + marker + ").p12"),
      dir.File("`touch " + marker + "`.p12"),
  };
  for (const std::string& path : tricks) {
    SCOPED_TRACE(path);
    EXPECT_EQ(V().C_VEXA_LoadCert(h, path.c_str(), Password(), PasswordLength()), CKR_GENERAL_ERROR);
  }
  // A real file whose name is full of shell syntax is simply read.
  const std::string odd = vendortest::Files().Path(vendortest::kShellName);
  ASSERT_TRUE(std::filesystem::exists(odd));
  EXPECT_EQ(V().C_VEXA_LoadCert(h, odd.c_str(), Password(), PasswordLength()), CKR_OK);
  EXPECT_FALSE(std::filesystem::exists(marker));
  for (const char* name : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(std::filesystem::exists(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(vendortest::Files().Path(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(module::Get().home + "/tmp/" + name)) << name;
  }
  // No working copy either.
  EXPECT_FALSE(std::filesystem::exists("/tmp/TempCert.pfx") &&
               std::filesystem::last_write_time("/tmp/TempCert.pfx") >
                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  EXPECT_FALSE(std::filesystem::exists(module::Get().home + "/tmp/TempCert.pfx"));
}

}  // namespace
