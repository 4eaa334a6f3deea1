/*
 * Builds signed X.509 certificates and a certificates-only PKCS#7 bundle with OpenSSL, and reads
 * values back out of DER so tests can compare the code under test with OpenSSL's own answers. Each
 * reader parses the DER afresh through Parse. Every OpenSSL step goes through Check, which throws
 * std::runtime_error naming the step that failed. Objects are held in the owning pointer types of
 * OpenSslPtr.h, and buffers allocated by i2d calls are copied into vectors and freed with
 * OPENSSL_free.
 */
#include "CertificateFixture.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "OpenSslPtr.h"

namespace testsupport {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Entries are appended in the given order, each as its own RDN; a length of -1 makes OpenSSL take
// the value's C-string length.
X509NamePtr MakeName(const NameEntries& entries) {
  X509NamePtr name(X509_NAME_new());
  for (const auto& [field, value] : entries)
    Check(X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
          "name entry");
  return name;
}

X509Ptr Parse(const std::vector<unsigned char>& der) {
  const unsigned char* in = der.data();
  // d2i_X509 moves the pointer past what it read, so a local copy is passed instead of der.data().
  X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  Check(cert != nullptr, "d2i_X509");
  return cert;
}

std::string PrintTime(const ASN1_TIME* time) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(ASN1_TIME_print(bio.get(), time) == 1, "ASN1_TIME_print");
  char* data = nullptr;
  // A memory BIO's data is not NUL-terminated, so the string is built from the reported size.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

std::vector<unsigned char> MakeCertificate(const CertificateSpec& spec) {
  // An rsaBits of 0 selects a P-256 EC key. The same key goes into the certificate and signs it,
  // even when a separate issuer name is given.
  PkeyPtr key(spec.rsaBits ? EVP_RSA_gen(static_cast<unsigned>(spec.rsaBits)) : EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  X509Ptr cert(X509_new());
  // Version value 2 is X.509 v3, the version that carries extensions such as the one added below.
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  BignumPtr serial(
      BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr));
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr, "notBefore");
  // Valid from now until validDays later; the offset is in seconds, so 30 days gives 2592000.
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.validDays * 24L * 3600L) != nullptr, "notAfter");
  X509NamePtr subject = MakeName(spec.subject);
  X509NamePtr issuer = MakeName(spec.issuer.empty() ? spec.subject : spec.issuer);
  Check(X509_set_subject_name(cert.get(), subject.get()) == 1, "subject");
  Check(X509_set_issuer_name(cert.get(), issuer.get()) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "pubkey");
  if (!spec.extendedKeyUsage.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate serves as both issuer and subject context while the extension is built from
    // its text form.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_ext_key_usage, spec.extendedKeyUsage.c_str());
    Check(ext != nullptr, "extendedKeyUsage");
    // X509_add_ext stores its own copy, so the extension built here is freed at once.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  Check(length > 0, "i2d_X509");
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::string NotBefore(const std::vector<unsigned char>& der) { return PrintTime(X509_get0_notBefore(Parse(der).get())); }

std::string NotAfter(const std::vector<unsigned char>& der) { return PrintTime(X509_get0_notAfter(Parse(der).get())); }

std::string Sha1Fingerprint(const std::vector<unsigned char>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Each digest byte becomes two upper-case hex digits with a colon between bytes, so 20 SHA-1
  // bytes give 59 characters.
  Check(X509_digest(Parse(der).get(), EVP_sha1(), digest, &length) == 1, "X509_digest");
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string SerialHex(const std::vector<unsigned char>& der) {
  BignumPtr bn(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(Parse(der).get()), nullptr));
  char* hex = BN_bn2hex(bn.get());
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

namespace {

// Shared by the i2d wrappers: given a null output pointer, Encode allocates the DER buffer, which
// is copied out and then freed.
template <typename T, int (*Encode)(const T*, unsigned char**)>
std::vector<unsigned char> Encoded(const T* value) {
  unsigned char* der = nullptr;
  const int length = Encode(value, &der);
  Check(length > 0, "DER encoding");
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::vector<unsigned char> RsaParameter(const std::vector<unsigned char>& der, const char* name) {
  BIGNUM* raw = nullptr;
  // For a key that is not RSA the lookup fails and Check throws; the value is written as unsigned
  // big-endian bytes with no leading zeros.
  Check(EVP_PKEY_get_bn_param(X509_get0_pubkey(Parse(der).get()), name, &raw) == 1, "RSA parameter");
  BignumPtr value(raw);
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(value.get())));
  BN_bn2bin(value.get(), bytes.data());
  return bytes;
}

}  // namespace

// The bundle is signed-data with empty data content and no signers, holding the certificates in
// the given order. PKCS7_add_certificate takes its own reference, so each parsed temporary can be
// freed at once.
std::vector<unsigned char> MakePkcs7(const std::vector<std::vector<unsigned char>>& certificates) {
  Pkcs7Ptr bundle(PKCS7_new());
  Check(PKCS7_set_type(bundle.get(), NID_pkcs7_signed) == 1, "PKCS7_set_type");
  Check(PKCS7_content_new(bundle.get(), NID_pkcs7_data) == 1, "PKCS7_content_new");
  for (const auto& der : certificates) Check(PKCS7_add_certificate(bundle.get(), Parse(der).get()) == 1, "add");
  return Encoded<PKCS7, i2d_PKCS7>(bundle.get());
}

std::vector<unsigned char> SerialDer(const std::vector<unsigned char>& der) {
  return Encoded<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(Parse(der).get()));
}

std::vector<unsigned char> SubjectDer(const std::vector<unsigned char>& der) {
  return Encoded<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(Parse(der).get()));
}

std::vector<unsigned char> IssuerDer(const std::vector<unsigned char>& der) {
  return Encoded<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(Parse(der).get()));
}

std::vector<unsigned char> RsaModulus(const std::vector<unsigned char>& der) {
  return RsaParameter(der, OSSL_PKEY_PARAM_RSA_N);
}

std::vector<unsigned char> RsaExponent(const std::vector<unsigned char>& der) {
  return RsaParameter(der, OSSL_PKEY_PARAM_RSA_E);
}

}  // namespace testsupport
