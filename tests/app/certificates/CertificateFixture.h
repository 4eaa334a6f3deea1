// Test certificates made with the OpenSSL library at test time, and the
// values OpenSSL itself gives for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using NameEntries = std::vector<std::pair<std::string, std::string>>;  // short name, UTF-8 value

struct CertificateSpec {
  NameEntries subject{{"CN", "Alice Example"}, {"O", "Example Org"}, {"OU", "Signing Unit"}};
  NameEntries issuer;  // empty: the subject
  std::vector<unsigned char> serial{0x0A, 0x1B, 0x2C, 0x3D};
  std::string extendedKeyUsage;  // for example "clientAuth,emailProtection"
  long validDays = 30;
  int rsaBits = 0;  // 0: a P-256 key; else an RSA key of this size
};

std::vector<unsigned char> MakeCertificate(const CertificateSpec& spec);

// A PKCS#7 signed-data bundle holding the certificates only (.p7b), DER.
std::vector<unsigned char> MakePkcs7(const std::vector<std::vector<unsigned char>>& certificates);

// As OpenSSL encodes them for the token: the serial number as a DER
// INTEGER, the subject and issuer names in DER, and the RSA modulus and
// public exponent as unsigned big-endian bytes.
std::vector<unsigned char> SerialDer(const std::vector<unsigned char>& der);
std::vector<unsigned char> SubjectDer(const std::vector<unsigned char>& der);
std::vector<unsigned char> IssuerDer(const std::vector<unsigned char>& der);
std::vector<unsigned char> RsaModulus(const std::vector<unsigned char>& der);
std::vector<unsigned char> RsaExponent(const std::vector<unsigned char>& der);

// As OpenSSL prints them: "Jan  2 03:04:05 2027 GMT", the upper-case
// colon-separated SHA-1 digest, and the serial number's hex digits.
std::string NotBefore(const std::vector<unsigned char>& der);
std::string NotAfter(const std::vector<unsigned char>& der);
std::string Sha1Fingerprint(const std::vector<unsigned char>& der);
std::string SerialHex(const std::vector<unsigned char>& der);

}  // namespace testsupport
