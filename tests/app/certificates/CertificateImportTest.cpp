// Reading certificate files for import and the objects written for them,
// checked against OpenSSL's own encodings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateFixture.h"
#include "CertificateImport.h"
#include "ObjectCryptoki.h"
#include "TestSupport.h"
#include "TolmarException.h"

using namespace tolmar::certificates;
using testsupport::Bytes;
using testsupport::CertificateSpec;
using testsupport::ObjectCryptoki;

namespace {

// A 1024-bit RSA key gives the 128-byte modulus checked below. Each call makes a new key, so
// certificates differ even when their names are equal.
Bytes RsaCertificate(const std::string& cn, Bytes serial = {0x0A, 0x1B}) {
  CertificateSpec spec;
  spec.subject = {{"CN", cn}, {"O", "Quenta"}};
  spec.issuer = {{"CN", "Quenta Test CA"}};
  spec.serial = std::move(serial);
  spec.rsaBits = 1024;
  return testsupport::MakeCertificate(spec);
}

// The native byte layout of a CK_ULONG, for comparison with recorded attribute bytes.
Bytes Ulong(CK_ULONG value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The extension decides the type, in any letter case. Only for .der or a name without an extension
// does the filter index choose: 2 gives a certificate and 3 a bundle. A .p12 in a folder name is
// not taken as the extension.
TEST(ImportFileType, ExtensionFirstThenTheFilter) {
  const struct {
    const char* path;
    int filter;
    int type;
  } cases[] = {
      {"/a/b.pfx", 4, kImportPfx}, {"/a/B.P12", 3, kImportP12}, {"/a/c.Cer", 0, kImportCer},
      {"/a/d.p7b", 1, kImportP7b}, {"/a/e.P7C", 2, kImportP7c}, {"/a/f.der", 2, kImportCer},
      {"/a/f.der", 3, kImportP7b}, {"/a.p12/noext", 2, kImportCer},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportFileTypeOf(c.path, c.filter), c.type) << c.path;
}

TEST(LoadX509Info, OneDerCertificate) {
  const Bytes der = RsaCertificate("Alice");
  X509Records records;
  // Kind 2 reads the bytes as one DER certificate and kind 1 as a PKCS#7 bundle, as the later
  // cases show.
  LoadX509InfoFromBytes(der, records, 2);
  ASSERT_EQ(records.size(), 1u);
  const X509Info& r = *records[0];
  EXPECT_EQ(r.m_CertData, der);
  EXPECT_EQ(r.m_SerialNumber, testsupport::SerialDer(der));
  EXPECT_EQ(r.m_Subject, testsupport::SubjectDer(der));
  EXPECT_EQ(r.m_Issuer, testsupport::IssuerDer(der));
  EXPECT_EQ(r.m_Modulus, testsupport::RsaModulus(der));
  EXPECT_EQ(r.m_Modulus.size(), 128u);
  EXPECT_EQ(r.m_Exponent, testsupport::RsaExponent(der));
  // The label is the subject's CN, and the ID is 20 bytes long.
  EXPECT_EQ(std::string(r.m_Label.begin(), r.m_Label.end()), "Alice");
  EXPECT_EQ(r.m_CkaId.size(), 20u);
}

TEST(LoadX509Info, SerialWithTheTopBitSetStaysPositive) {
  const Bytes der = RsaCertificate("Bob", {0x80, 0x01, 0x02});
  X509Records records;
  LoadX509InfoFromBytes(der, records, 2);
  ASSERT_EQ(records.size(), 1u);
  // The expected DER INTEGER puts a zero byte before 0x80, so the serial reads as positive,
  // matching OpenSSL's own encoding.
  EXPECT_EQ(records[0]->m_SerialNumber, (Bytes{0x02, 0x04, 0x00, 0x80, 0x01, 0x02}));
  EXPECT_EQ(records[0]->m_SerialNumber, testsupport::SerialDer(der));
}

// Records keep the bundle's order, and each certificate gets an ID of its own.
TEST(LoadX509Info, BundleInOrderWithDistinctIds) {
  const std::vector<Bytes> certificates = {RsaCertificate("One"), RsaCertificate("Two"), RsaCertificate("Three")};
  X509Records records;
  LoadX509InfoFromBytes(testsupport::MakePkcs7(certificates), records, 1);
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(records[i]->m_CertData, certificates[i]) << i;
  EXPECT_NE(records[0]->m_CkaId, records[1]->m_CkaId);
  EXPECT_NE(records[1]->m_CkaId, records[2]->m_CkaId);
  EXPECT_NE(records[0]->m_CkaId, records[2]->m_CkaId);
}

// Records are shared across these calls, so a record added by any of them would show. PEM text,
// empty input, a lone certificate read as a bundle, an empty bundle and a missing file all add
// nothing.
TEST(LoadX509Info, NothingFromWhatIsNotDer) {
  const Bytes der = RsaCertificate("Carol");
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  for (int kind : {1, 2}) {
    X509Records records;
    LoadX509InfoFromBytes(Bytes(pem.begin(), pem.end()), records, kind);
    LoadX509InfoFromBytes({}, records, kind);
    EXPECT_TRUE(records.empty()) << kind;
  }
  X509Records records;
  LoadX509InfoFromBytes(der, records, 1);  // a certificate is not a bundle
  LoadX509InfoFromBytes(testsupport::MakePkcs7({}), records, 1);
  LoadX509Info("/nonexistent/file.cer", records, 2);
  EXPECT_TRUE(records.empty());
}

// The default spec uses a P-256 key, so neither modulus nor exponent is taken.
TEST(LoadX509Info, KeyThatIsNotRsaLeavesModulusEmpty) {
  X509Records records;
  LoadX509InfoFromBytes(testsupport::MakeCertificate(CertificateSpec()), records, 2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]->m_Modulus.empty());
  EXPECT_TRUE(records[0]->m_Exponent.empty());
}

TEST(ImportCertificateFile, PublicKeyThenCertificateWithTheirTemplates) {
  const Bytes der = RsaCertificate("Alice");
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "alice.cer", std::string(der.begin(), der.end()));
  ObjectCryptoki token;
  // The public key object is created before the certificate object, and each attribute list is
  // compared in full and in order.
  ASSERT_EQ(ImportCertificateFile(token, 3, dir / "alice.cer", true), 0u);
  ASSERT_EQ(token.created.size(), 2u);
  const auto& key = token.created[0];
  const auto& certificate = token.created[1];
  // The ID is read from the key's second attribute, so the certificate can be checked to carry the
  // same one.
  const Bytes id = key[1].second;
  const Bytes yes{CK_TRUE};
  const Bytes label{'A', 'l', 'i', 'c', 'e'};
  using Attributes = std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>>;
  EXPECT_EQ(key, (Attributes{{CKA_CLASS, Ulong(CKO_PUBLIC_KEY)},
                             {CKA_ID, id},
                             {CKA_ENCRYPT, yes},
                             {CKA_VERIFY, yes},
                             {CKA_WRAP, yes},
                             {CKA_PRIVATE, yes},
                             {CKA_VERIFY_RECOVER, yes},
                             {CKA_VERIFY, yes},
                             {CKA_PUBLIC_EXPONENT, testsupport::RsaExponent(der)},
                             {CKA_MODULUS, testsupport::RsaModulus(der)},
                             {CKA_MODULUS_BITS, Ulong(1024)},
                             {CKA_LABEL, label},
                             {CKA_TOKEN, yes}}));
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(certificate, (Attributes{{CKA_CLASS, Ulong(CKO_CERTIFICATE)},
                                     {CKA_ID, id},
                                     {CKA_VALUE, der},
                                     {CKA_ISSUER, testsupport::IssuerDer(der)},
                                     {CKA_SERIAL_NUMBER, testsupport::SerialDer(der)},
                                     {CKA_LABEL, label},
                                     {CKA_SUBJECT, testsupport::SubjectDer(der)},
                                     {CKA_TOKEN, yes}}));
}

TEST(ImportCertificateFile, StopsAtTheFirstRefusal) {
  testsupport::TempDir dir;
  const Bytes bundle = testsupport::MakePkcs7({RsaCertificate("One"), RsaCertificate("Two"), RsaCertificate("Three")});
  testsupport::WriteFile(dir / "b.p7b", std::string(bundle.begin(), bundle.end()));
  ObjectCryptoki token;
  // The second certificate's certificate object is refused: what came
  // before stays.
  token.failAt = {{"CreateCryptoObject", {4, CKR_DEVICE_MEMORY}}};
  EXPECT_EQ(ImportCertificateFile(token, 3, dir / "b.p7b", false), CKR_DEVICE_MEMORY);
  EXPECT_EQ(token.created.size(), 3u);
  EXPECT_EQ(token.objects.size(), 3u);

  ObjectCryptoki empty;
  // A PEM header alone yields no certificate; this is reported as
  // TOLMAR_CERT_FILE_ATTRIBUTES_INVALID and nothing is created.
  testsupport::WriteFile(dir / "pem.cer", "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(ImportCertificateFile(empty, 3, dir / "pem.cer", true), TOLMAR_CERT_FILE_ATTRIBUTES_INVALID);
  EXPECT_TRUE(empty.created.empty());
}

// A file of `size` bytes that holds no data blocks: as large as wanted,
// made at once.
void SparseFile(const std::string& path, off_t size) {
  // ftruncate extends the file without writing data. An ASSERT failure here returns only from this
  // helper, not from the calling test.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

TEST(ImportFileAttributes, RegularFilesUpToTheLimit) {
  const struct {
    mode_t mode;
    std::uint64_t size;
    CK_RV rv;
  } cases[] = {
      {S_IFREG | 0644, 0, CKR_OK},
      {S_IFREG | 0644, 1500, CKR_OK},
      {S_IFREG | 0600, kMaxImportFileBytes, CKR_OK},
      {S_IFREG | 0644, kMaxImportFileBytes + 1, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {S_IFREG | 0644, std::uint64_t(1) << 30, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {S_IFDIR | 0755, 4096, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {S_IFCHR | 0666, 0, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {S_IFBLK | 0660, 0, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {S_IFIFO | 0600, 0, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {S_IFSOCK | 0600, 0, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
  };
  // Only regular files pass, from 0 bytes up to and including kMaxImportFileBytes. One byte more,
  // a gigabyte, or any directory, device, pipe or socket gives
  // TOLMAR_CERT_FILE_ATTRIBUTES_INVALID, whatever the permission bits.
  for (const auto& c : cases)
    EXPECT_EQ(CheckImportFileAttributes(c.mode, c.size), c.rv) << std::oct << c.mode << std::dec << " " << c.size;
  // A few hundred kilobytes: more than any certificate or PKCS#12 file the
  // card's store can take, and nothing like a whole disk.
  EXPECT_GE(kMaxImportFileBytes, 64u * 1024);
  EXPECT_LE(kMaxImportFileBytes, 1024u * 1024);
}

// Each path must give the same result from CheckImportFile and from ReadImportFile. A refused read
// must also empty the buffer, which starts as {1, 2, 3} so that this shows.
TEST(ImportFileAttributes, ChosenFilesAreLookedAtBeforeAnythingIsRead) {
  testsupport::TempDir dir;
  const Bytes der = RsaCertificate("Dave");
  testsupport::WriteFile(dir / "dave.cer", std::string(der.begin(), der.end()));
  SparseFile(dir / "limit.p12", static_cast<off_t>(kMaxImportFileBytes));
  SparseFile(dir / "huge.p12", off_t(1) << 30);
  ASSERT_EQ(mkfifo((dir / "pipe.cer").c_str(), 0600), 0);
  // The link leads to a device, so following it must still end in a refusal.
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.cer").c_str()), 0);
  const struct {
    std::string path;
    CK_RV rv;
  } cases[] = {
      {dir / "dave.cer", CKR_OK},
      {dir / "limit.p12", CKR_OK},
      {dir / "huge.p12", TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {"/dev/zero", TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {dir / "zero.cer", TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      // Opened without waiting for a writer that never comes.
      {dir / "pipe.cer", TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {dir.path(), TOLMAR_CERT_FILE_ATTRIBUTES_INVALID},
      {dir / "missing.cer", TOLMAR_FILE_OPEN_FAILED},
      {"", TOLMAR_FILE_OPEN_FAILED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckImportFile(c.path), c.rv) << c.path;
    Bytes bytes{1, 2, 3};
    EXPECT_EQ(ReadImportFile(c.path, bytes), c.rv) << c.path;
    if (c.rv != CKR_OK) {
      EXPECT_TRUE(bytes.empty()) << c.path;
    }
  }
  Bytes bytes;
  // A file at exactly the limit is read in full, here as kMaxImportFileBytes zero bytes.
  ASSERT_EQ(ReadImportFile(dir / "dave.cer", bytes), CKR_OK);
  EXPECT_EQ(bytes, der);
  ASSERT_EQ(ReadImportFile(dir / "limit.p12", bytes), CKR_OK);
  EXPECT_EQ(bytes, Bytes(kMaxImportFileBytes, 0));
}

TEST(ImportCertificateFile, RefusesWhatNoCertificateFileIs) {
  testsupport::TempDir dir;
  // A certificate followed by a gigabyte of nothing.
  const Bytes der = RsaCertificate("Erin");
  testsupport::WriteFile(dir / "padded.cer", std::string(der.begin(), der.end()));
  // Truncate grows the valid certificate to a gigabyte, so the content starts well but the size is
  // over the limit.
  ASSERT_EQ(truncate((dir / "padded.cer").c_str(), off_t(1) << 30), 0);
  // Each path is refused for both values of the last argument before any object is created, and
  // the PKCS#12 route refuses it too.
  for (const std::string& path : {std::string("/dev/zero"), dir / "padded.cer", dir.path()}) {
    ObjectCryptoki token;
    EXPECT_EQ(ImportCertificateFile(token, 3, path, true), TOLMAR_CERT_FILE_ATTRIBUTES_INVALID) << path;
    EXPECT_EQ(ImportCertificateFile(token, 3, path, false), TOLMAR_CERT_FILE_ATTRIBUTES_INVALID) << path;
    EXPECT_TRUE(token.created.empty()) << path;
    // The PKCS#12 route hands the path to the module (here none is loaded,
    // which would answer otherwise) only after the same look at the file.
    const ImportResult result = RunImport(token, 3, kImportP12, path, "password", nullptr);
    EXPECT_EQ(result.rv, TOLMAR_CERT_FILE_ATTRIBUTES_INVALID) << path;
  }
}

TEST(ImportFailure, Texts) {
  const struct {
    CK_RV rv;
    bool refresh;
    const char* text;
  } cases[] = {
      {CKR_PIN_INCORRECT, false, "Failed to import the certificate. The specified password is incorrect."},
      {CKR_DATA_INVALID, false, "Failed to import the certificate. Invalid certificate data."},
      {CKR_DEVICE_MEMORY, false,
       "Failed to import the certificate. Token already has the maximum number of certificates."},
      {TOLMAR_CERT_FILE_ATTRIBUTES_INVALID, false,
       "Failed to import the certificate. Certificate file has invalid attributes."},
      {TOLMAR_FILE_OPEN_FAILED, false, "Failed to import the certificate. Unable to open the specified file."},
      {CKR_USER_NOT_LOGGED_IN, false, "Failed to import the certificate. Token has been automatically logged out."},
      {CKR_DEVICE_REMOVED, false, "Failed to import the certificate. The token was removed from its slot."},
      {CKR_DEVICE_ERROR, true, "Failed to refresh certificate list. Some problem has occurred with the token and/or slot."},
  };
  // Each result code maps to its own message after a common prefix; with refreshFailed set, the
  // message speaks of refreshing the list instead.
  for (const auto& c : cases) {
    ImportResult result;
    result.rv = c.rv;
    result.refreshFailed = c.refresh;
    EXPECT_EQ(ImportFailureText(result), c.text);
  }
}

}  // namespace
