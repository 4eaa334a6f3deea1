// One certificate being imported: the pieces the importer writes to the
// token as a public key object and a certificate object, tied together by a
// random CKA_ID.
#pragma once

#include <cstddef>
#include <vector>

class X509Info {
 public:
  using Bytes = std::vector<unsigned char>;

  X509Info();
  virtual ~X509Info() = default;

  void GenerateRandomCKA(size_t length);
  void SetExponent(const unsigned char* bytes, size_t length);
  void SetModulus(const unsigned char* bytes, size_t length);
  void SetSerialNumber(const unsigned char* bytes, size_t length);
  void SetSubject(const unsigned char* bytes, size_t length);
  void SetIssuer(const unsigned char* bytes, size_t length);
  void SetLabel(const unsigned char* bytes, size_t length);
  void SetCertData(const unsigned char* bytes, size_t length);

  // Read directly by the importer; empty when unset.
  Bytes m_Exponent;
  Bytes m_Modulus;
  Bytes m_SerialNumber;  // DER INTEGER of the unsigned serial: tag, length, contents
  Bytes m_Subject;
  Bytes m_Issuer;
  Bytes m_Label;
  Bytes m_CertData;
  Bytes m_CkaId;
};
