// PKCS#12 import onto tokens made by the vendor initialisation: files made
// with the openssl program, the imported key signing on the card, checked
// with OpenSSL against the certificate; failures that leave nothing behind.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "InProcessCard.h"
#include "MyP12Class.h"
#include "P12Files.h"
#include "Tavu5.h"
#include "Tavu5TokenVexa.h"

namespace tokentest {
namespace {

namespace fs = std::filesystem;
using vendortest::Der;
using vendortest::Files;
using vendortest::kLabelRoom;
using vendortest::kPassword;
using vendortest::NameDer;

// The User PIN that StartToken sets and verifies; VerifyPIN is passed its six bytes.
constexpr const char* kUserPin = "123456";

// Copies Length bytes from Value so that card data can be compared with EXPECT_EQ.
std::vector<unsigned char> Bytes(const DataObjectType& d) { return {d.Value, d.Value + d.Length}; }

enum class Kind { k32, k64, RX7 };

class P12Fixture : public InProcessFixture {
 protected:
  // Every test here uses the shared files, so a failed openssl run stops each test at the start
  // instead of surfacing as an import failure.
  void SetUp() override { ASSERT_TRUE(Files().ok()) << "openssl could not make the test files"; }

  // A vendor-initialised token with the User PIN verified.
  void StartToken(Kind kind, CK_ULONG keyPairs = 4) {
    // Only Kind::k32 gets the first blank card class; k64 and RX7 share the other.
    StartBlank(kind == Kind::k32 ? 0x9520 : 0x9540);
    std::string label = "Import Token", user = kUserPin, so = "7654321";
    CK_VEXA_TOKEN_INFO info{};
    info.pLabel = label.data();
    info.pUserPin = reinterpret_cast<CK_BYTE_PTR>(user.data());
    info.pSoPin = reinterpret_cast<CK_BYTE_PTR>(so.data());
    // The PIN length limits of 4 to 8 admit the six-digit User PIN and the seven-digit SO PIN;
    // keyPairs caps the RSA key pairs the initialisation makes room for.
    info.ulUserPinErrorLimit = 3;
    info.ulSoPinErrorLimit = 3;
    info.ulUserPinMinLen = 4;
    info.ulUserPinMaxLen = 8;
    info.ulSoPinMinLen = 4;
    info.ulSoPinMaxLen = 8;
    info.ulMaxRsaKeyPairs = keyPairs;
    info.IsClearCardEnabled = 1;
    {
      CardConnection lent = CardConnection::Adopt(*reader, 0, Handle());
      Tavu5TokenClass facade(lent, &dc, &token, Tavu5TokenClass::Transaction::None);
      const CK_RV rv = RunVexaInit(facade, lent, &token, kind == Kind::RX7, &info, nullptr);
      // Abandon comes before the ASSERT_EQ, so the borrowed connection is given up even when the
      // initialisation fails and the test returns.
      lent.Abandon();
      ASSERT_EQ(rv, static_cast<CK_RV>(CKR_OK));
    }
    ASSERT_TRUE(reader->Connect(0, false, true));
    token.CardVersion = TavuBaseClass::kVersionUnknown;
    // The facade used by the tests lives until TearDown resets it, which happens before the base
    // fixture is torn down.
    facade_ = std::make_unique<Tavu5TokenClass>(reader.get(), Handle(), &dc, &token,
                                                Tavu5TokenClass::Transaction::Held);
    ASSERT_EQ(facade_->IsRX7(), kind == Kind::RX7);
    // Every test that imports starts with the User PIN verified under reference 0x81.
    ASSERT_EQ(Card()->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>(kUserPin), 6), 1);
  }
  void TearDown() override { facade_.reset(); }

  Tavu5Class* Card() const { return facade_->GetCard(); }

  int Parse(MyP12Class& p12, const std::string& file, const char* password = kPassword) {
    // The password's strlen is passed, so an empty password goes in as zero bytes; Execute returns
    // 1 for an accepted file.
    return p12.Execute(file.c_str(), reinterpret_cast<const unsigned char*>(password), std::strlen(password));
  }

  // The first byte of every record of a directory.
  std::vector<unsigned char> FirstBytes(uint16_t fid) const {
    std::vector<unsigned char> out;
    // The path is taken from the MF; an empty record counts as 0, so AllZero treats it as cleared.
    for (const auto& r : pcsc.card->state().find({0x3F00, 0x4100, fid})->records) out.push_back(r.empty() ? 0 : r[0]);
    return out;
  }
  static bool AllZero(const std::vector<unsigned char>& bytes, size_t from = 0) {
    // from is clamped to the size, so data no longer than the header counts as all zero.
    return std::all_of(bytes.begin() + static_cast<long>(std::min(from, bytes.size())), bytes.end(),
                       [](unsigned char b) { return b == 0; });
  }

  std::unique_ptr<Tavu5TokenClass> facade_;
};

TEST_F(P12Fixture, ParsesTheCertificateAndKeyOfTheFile) {
  MyP12Class p12(&dc);
  ASSERT_EQ(Parse(p12, Files().Path("named.p12")), 1);
  EXPECT_FALSE(p12.IsBadPassword);
  auto cert = Files().Certificate();
  ASSERT_TRUE(cert);
  const MyP12Class::P12Info& info = p12.Info;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.Label.Value), info.Label.Length), "Vendor Import");
  EXPECT_EQ(Bytes(info.Certificate), Der(cert.get()));  // not the chain's certificate
  EXPECT_EQ(Bytes(info.Subject), NameDer(X509_get_subject_name(cert.get())));
  EXPECT_EQ(Bytes(info.Issuer), NameDer(X509_get_issuer_name(cert.get())));
  // The serial is the DER INTEGER: with a leading zero where the openssl
  // program's random serial has its top bit set.
  unsigned char* serialDer = nullptr;
  // i2d_ASN1_INTEGER encodes the whole TLV with its tag and length, so more than two bytes means a
  // value is present.
  const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &serialDer);
  ASSERT_GT(serialLength, 2);
  const std::vector<unsigned char> expectedSerial(serialDer, serialDer + serialLength);
  OPENSSL_free(serialDer);
  EXPECT_EQ(Bytes(info.SerialNumber), expectedSerial);
  // The public exponent 65537, padded with zero bytes to eight.
  EXPECT_EQ(HexOf(Bytes(info.PublicExponent)), "01 00 01 00 00 00 00 00");
  // A 2048-bit key: a 256-byte modulus and CRT parts of 128 bytes each.
  ASSERT_EQ(info.Modulus.Length, 256u);
  // ContainerName becomes the ID of the records on the card, as the import test checks.
  EXPECT_EQ(info.ContainerName.Length, 20u);
  for (const DataObjectType* part : {&info.Prime1, &info.Prime2, &info.Exponent1, &info.Exponent2, &info.Coefficient})
    EXPECT_EQ(part->Length, 128u);
  // The modulus, least significant byte first, is the certificate's.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, "n", &n), 1);
  std::vector<unsigned char> expected(256);
  // BN_bn2lebinpad writes little-endian padded to 256 bytes, which is how Modulus is compared.
  BN_bn2lebinpad(n, expected.data(), 256);
  BN_free(n);
  EXPECT_EQ(Bytes(info.Modulus), expected);
}

TEST_F(P12Fixture, LegacyEncryptedFileIsReadInAPrivateContext) {
  MyP12Class p12(&dc);
  ASSERT_EQ(Parse(p12, Files().Path("legacy.p12")), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p12.Info.Label.Value), p12.Info.Label.Length), "Legacy Import");
  EXPECT_EQ(p12.Info.Modulus.Length, 256u);
  // The host process's default context did not get the legacy ciphers.
  EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
  EXPECT_EQ(rc2, nullptr);
  EVP_CIPHER_free(rc2);
}

// badPassword and cannotOpen are the expected IsBadPassword and CannotOpenFile; when both are
// false, the file opened but was not accepted.
struct BadFileCase {
  const char* name;
  const char* file;
  const char* password;
  bool badPassword;
  bool cannotOpen;
};

class P12BadFiles : public P12Fixture, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(P12BadFiles, AreRefusedWithTheirReason) {
  const BadFileCase& c = GetParam();
  MyP12Class p12(&dc);
  EXPECT_EQ(Parse(p12, Files().Path(c.file), c.password), 0);
  EXPECT_EQ(p12.IsBadPassword, c.badPassword);
  EXPECT_EQ(p12.CannotOpenFile, c.cannotOpen);
  // A refused file leaves no key data in Info.
  EXPECT_EQ(p12.Info.Modulus.Length, 0u);
}

// NotPkcs12 gives a PEM file with the right password. Each case's name field becomes its test
// name, e.g. P12BadFiles.AreRefusedWithTheirReason/Missing.
INSTANTIATE_TEST_SUITE_P(Files, P12BadFiles,
                         ::testing::Values(BadFileCase{"WrongPassword", "named.p12", "wrong", true, false},
                                           BadFileCase{"WrongPasswordLegacy", "legacy.p12", "wrong", true, false},
                                           BadFileCase{"NotPkcs12", "cert.pem", kPassword, false, false},
                                           BadFileCase{"NoCertificateWithLocalKeyId", "certonly.p12", kPassword,
                                                       false, false},
                                           BadFileCase{"Missing", "missing.p12", kPassword, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P12Fixture, PathWithShellSyntaxIsOnlyAFileName) {
  MyP12Class p12(&dc);
  EXPECT_EQ(Parse(p12, Files().Path(vendortest::kShellName)), 1);
  // The file name holds ;, $() and backticks that would create these three files if a shell ran
  // it, so both the test folder and the working directory are checked.
  for (const char* name : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(fs::exists(Files().Path(name)));
    EXPECT_FALSE(fs::exists(name));
  }
}

class P12Import : public P12Fixture, public ::testing::WithParamInterface<Kind> {};

TEST_P(P12Import, ImportedKeySignsWhatTheCertificateVerifies) {
  StartToken(GetParam());
  MyP12Class p12(&dc);
  ASSERT_EQ(Parse(p12, Files().Path("named.p12")), 1);
  const std::vector<unsigned char> id = Bytes(p12.Info.ContainerName);
  // mark is the command log's length before the import, so CommandsFrom(mark) holds only the
  // import's APDUs.
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(p12.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_OK));

  // The key pair goes to the card before the certificate.
  const auto commands = CommandsFrom(mark);
  // lastKeyWrite ends at the last INS DA. firstDataWrite stays at size() until the first 00 D6, so
  // a run without any UPDATE BINARY still passes the order check.
  size_t lastKeyWrite = 0, firstDataWrite = commands.size();
  for (size_t n = 0; n < commands.size(); ++n) {
    // In spaced hex the INS byte occupies characters 3 and 4.
    const std::string ins = commands[n].substr(3, 2);
    if (ins == "DA") lastKeyWrite = n;
    if (commands[n].rfind("00 D6", 0) == 0 && firstDataWrite == commands.size()) firstDataWrite = n;
  }
  EXPECT_LT(lastKeyWrite, firstDataWrite);

  // Three records with one ID; the certificate with its friendly name.
  TokenCertificateClass cdf(Card());
  DataObjectType stored;
  // Record 1 of the CDF; stored receives the raw certificate data that SplitCertificateData takes
  // apart.
  ASSERT_EQ(cdf.LoadFromCard(TokenRecords::kCDF, 1, 0, &stored), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cdf.Label.Value), cdf.Label.Length), "Vendor Import");
  EXPECT_EQ(Bytes(cdf.ID), id);
  EXPECT_EQ(cdf.ObjectFlags[0], 6);
  EXPECT_EQ(cdf.ObjectFlags[1], 0x40);
  DataObjectType certificate, issuer, serial, subject;
  ASSERT_EQ(TokenCertificateClass::SplitCertificateData(&stored, &certificate, &issuer, &serial, &subject), 1);
  auto cert = Files().Certificate();
  EXPECT_EQ(Bytes(certificate), Der(cert.get()));
  EXPECT_EQ(Bytes(subject), NameDer(X509_get_subject_name(cert.get())));
  // In both key directories, record 1 must carry the same ID, no label, a big-endian 2048 modulus
  // length and a path to 4131 for the public key or 41F1 for the private key.
  for (const unsigned char* directory : {TokenRecords::kPuKDF, TokenRecords::kPrKDF}) {
    Tavu5Class::FileInfoType fci;
    ASSERT_TRUE(Card()->SelectFile(directory, &fci));
    TokenKeyClass key(Card());
    ASSERT_EQ(key.LoadFromCard(1, fci.SizeOrRecords[0]), 1);
    EXPECT_EQ(Bytes(key.ID), id);
    EXPECT_EQ(key.Label.Length, 0u);
    EXPECT_EQ(key.KeyPath[0], 0x41);
    EXPECT_EQ(key.KeyPath[1], directory == TokenRecords::kPuKDF ? 0x31 : 0xF1);
    EXPECT_EQ(key.ModulusLength[0] << 8 | key.ModulusLength[1], 2048);
  }

  // The card signs with the imported key (PKCS#1 type 1 of the 20-byte input).
  unsigned char hash[SHA_DIGEST_LENGTH];
  const char message[] = "signed on the token";
  SHA1(reinterpret_cast<const unsigned char*>(message), sizeof(message) - 1, hash);
  // For the 32K card the input and the signature are reversed around the call; for k64 and RX7
  // they pass unchanged.
  const bool littleEndian = GetParam() == Kind::k32;
  unsigned char input[SHA_DIGEST_LENGTH];
  std::memcpy(input, hash, sizeof(hash));
  if (littleEndian) std::reverse(input, input + sizeof(input));
  // length goes in as the buffer size and must come back as 256 for a 2048-bit key.
  std::vector<unsigned char> signature(512);
  unsigned long length = signature.size();
  const unsigned char keyFid[2] = {0x41, 0xF1};
  ASSERT_EQ(Card()->SignHashedData(input, signature.data(), &length, keyFid), 1);
  ASSERT_EQ(length, 256u);
  signature.resize(length);
  if (littleEndian) std::reverse(signature.begin(), signature.end());

  // The unreversed hash is what the signature must cover.
  EXPECT_TRUE(vendortest::VerifiesRaw(cert.get(), signature, hash, sizeof(hash)));
}

INSTANTIATE_TEST_SUITE_P(Profiles, P12Import, ::testing::Values(Kind::k32, Kind::k64, Kind::RX7),
                         [](const auto& info) {
                           return std::string(info.param == Kind::k32 ? "Card32"
                                                                      : (info.param == Kind::k64 ? "Card64" : "RX7"));
                         });

TEST_F(P12Fixture, FileWithoutFriendlyNameGetsAGeneratedLabel) {
  StartToken(Kind::k64);
  MyP12Class p12(&dc);
  ASSERT_EQ(Parse(p12, Files().Path("unnamed.p12")), 1);
  ASSERT_EQ(p12.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_OK));
  TokenCertificateClass cdf(Card());
  ASSERT_EQ(cdf.LoadFromCard(TokenRecords::kCDF, 1, 0, nullptr), 1);
  const std::string label(reinterpret_cast<char*>(cdf.Label.Value), cdf.Label.Length);
  // The 16 hex digits are not fixed by the test, so only their form is checked.
  EXPECT_TRUE(std::regex_match(label, std::regex("TAVU5 Imported Certificate_[0-9A-F]{16}"))) << label;
}

// The friendly name becomes the certificate's label in UTF-8, cut at a
// character boundary where it is longer than the label's room; an ASCII
// name stays as it is. Every letter counts, whatever its UTF-8 length, the
// last one included.
TEST_F(P12Fixture, FriendlyNameIsTheLabelInUtf8) {
  std::string cut;
  for (size_t n = 0; n < kLabelRoom / 2; ++n) cut += "\u0436";  // 144 bytes: a 146th would split a letter
  std::string cutCjk;
  for (int n = 0; n < 48; ++n) cutCjk += "\xE5\xAD\x97";  // 144 bytes: a 49th letter would end at 147
  // The expected labels are written as UTF-8 byte escapes and compared byte for byte; astral.p12
  // must keep its four-byte first letter whole.
  const std::pair<std::string, std::string> cases[] = {
      {"named.p12", "Vendor Import"},
      {"latin-cyrillic.p12", "Zo\xC3\xAB \xC3\x84rger \xC5\x81ukasz \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"},
      {"room-ascii.p12", std::string(kLabelRoom, 'a')},
      {"long-cyrillic.p12", cut},
      {"cjk.p12",
       "\xE7\xBD\xB2\xE5\x90\x8D\xE7\x94\xA8\xE3\x81\xAE\xE9\x8D\xB5 \xE7\xAD\xBE\xE5\x90\x8D\xE5\xAF\x86\xE9\x92\xA5"},
      {"long-cjk.p12", cutCjk},
      {"euro.p12", "Invoice \xE2\x82\xAC"},
      {"check.p12", "Signed \xE2\x9C\x93"},
      {"astral.p12", "\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6\xE3\x81\xAE\xE9\x8D\xB5"},
  };
  for (const auto& [file, label] : cases) {
    SCOPED_TRACE(file);
    // Each case starts a fresh token and resets facade_ at the end, so record 1 of the CDF read
    // below belongs to this case's import.
    StartToken(Kind::k64);
    MyP12Class p12(&dc);
    ASSERT_EQ(Parse(p12, Files().Path(file)), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p12.Info.Label.Value), p12.Info.Label.Length), label);
    ASSERT_EQ(p12.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_OK));
    TokenCertificateClass cdf(Card());
    ASSERT_EQ(cdf.LoadFromCard(TokenRecords::kCDF, 1, 0, nullptr), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cdf.Label.Value), cdf.Label.Length), label);
    facade_.reset();
  }
}

TEST_F(P12Fixture, NoFreeKeyPairWritesNothing) {
  // With one key pair allowed, the first import uses it and leaves none for the second.
  StartToken(Kind::k64, 1);
  {
    MyP12Class first(&dc);
    ASSERT_EQ(Parse(first, Files().Path("named.p12")), 1);
    ASSERT_EQ(first.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_OK));
  }
  MyP12Class second(&dc);
  ASSERT_EQ(Parse(second, Files().Path("legacy.p12")), 1);
  const size_t mark = pcsc.commands.size();
  // With no free key pair the import must fail with CKR_DEVICE_MEMORY, and the loop below allows
  // no UPDATE RECORD (DC), UPDATE BINARY (D6), PUT DATA (DA) or CREATE FILE (E0).
  EXPECT_EQ(second.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_DEVICE_MEMORY));
  for (const auto& c : CommandsFrom(mark)) {
    const std::string ins = c.substr(3, 2);
    EXPECT_TRUE(ins != "DC" && ins != "D6" && ins != "DA" && ins != "E0") << c;
  }
}

// A write that fails part-way: what the import wrote is taken back.
struct FailureCase {
  const char* name;
  const char* selected;  // the file selected when the failing write comes
  const char* ins;       // the failing command's INS
};

class P12Failures : public P12Fixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(P12Failures, LeaveNothingOfTheImportOnTheCard) {
  const FailureCase& c = GetParam();
  StartToken(Kind::k64);
  // 4110's contents before the import, so the check afterwards shows the import left it unchanged.
  const auto certificateData = FileData({0x3F00, 0x4100, 0x4110});
  MyP12Class p12(&dc);
  ASSERT_EQ(Parse(p12, Files().Path("named.p12")), 1);

  std::string selected;
  bool failed = false;
  // The interceptor tracks the FID of the last SELECT (its last five characters, as in "41 31")
  // and answers the first matching write with 6A 84 instead of sending it on. Because failed is
  // set, later writes to the same file, such as those that take the import back, reach the card.
  pcsc.intercept = [&](const std::string& command) -> std::optional<std::string> {
    if (command.rfind("00 A4", 0) == 0) selected = command.substr(command.size() - 5);
    if (!failed && selected == c.selected && command.substr(3, 2) == c.ins) {
      failed = true;
      return "6A 84";
    }
    return std::nullopt;
  };
  // The failing point must have been reached, and the import must report it as CKR_DEVICE_ERROR.
  EXPECT_EQ(p12.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_DEVICE_ERROR));
  EXPECT_TRUE(failed);
  pcsc.intercept = nullptr;

  // 5150, 5151 and 5153 are the record directories of the public key, private key and certificate
  // cases below; after the failure, each record must start with zero.
  for (uint16_t directory : {0x5150, 0x5151, 0x5153}) EXPECT_TRUE(AllZero(FirstBytes(directory))) << directory;
  EXPECT_EQ(FileData({0x3F00, 0x4100, 0x4110}), certificateData);
  // Key components (after the 5-byte header) are zero in both files.
  EXPECT_TRUE(AllZero(FileData({0x3F00, 0x4100, 0x41F1}), 5));
  EXPECT_TRUE(AllZero(FileData({0x3F00, 0x4100, 0x4131}), 5));
}

// Each case fails a different write of the import: the key files' DA, the three directories'
// records, or the object bits in 4129.
INSTANTIATE_TEST_SUITE_P(Points, P12Failures,
                         ::testing::Values(FailureCase{"PublicKeyFile", "41 31", "DA"},
                                           FailureCase{"PublicKeyRecord", "51 50", "DC"},
                                           FailureCase{"PrivateKeyFile", "41 F1", "DA"},
                                           FailureCase{"PrivateKeyRecord", "51 51", "DC"},
                                           FailureCase{"CertificateRecord", "51 53", "DC"},
                                           FailureCase{"ObjectBits", "41 29", "DC"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P12Fixture, KeyRefusedByTheProfileWritesNothing) {
  StartToken(Kind::k64);
  MyP12Class p12(&dc);
  ASSERT_EQ(Parse(p12, Files().Path("named.p12")), 1);
  // The import must refuse the incomplete key before sending any APDU, so the command log after
  // mark stays empty.
  p12.Info.Coefficient.Assign(0, nullptr);  // an incomplete key
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(p12.FileToCard(facade_.get(), &token), static_cast<CK_RV>(CKR_DEVICE_ERROR));
  EXPECT_TRUE(CommandsFrom(mark).empty());
}

}  // namespace
}  // namespace tokentest
