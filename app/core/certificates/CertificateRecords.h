// What the certificate manager keeps of a token's certificates and key
// pairs: up to 10 certificates, 10 public and 10 private keys, each record
// beside the object handle it describes.
#pragma once

#include <array>
#include <cstddef>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

// One token certificate. The byte fields hold the value and zeros behind it.
struct CK_VEXA_CERT_INFO {
  static constexpr size_t kIdSize = 256;
  static constexpr size_t kNameSize = 1000;

  CK_ULONG ulIndex = ~CK_ULONG{0};  // position in the handle array
  std::array<CK_BYTE, kIdSize> id{};
  CK_ULONG ulIdLen = 0;
  std::array<CK_BYTE, kNameSize> subject{};  // DER X.509 name
  CK_ULONG ulSubjectLen = 0;
  wxString subjectText;
  std::array<CK_BYTE, kNameSize> issuer{};
  CK_ULONG ulIssuerLen = 0;
  wxString issuerText;
  CK_BBOOL hasPrivateKey = CK_FALSE;
  CK_BBOOL privateKeyById = CK_FALSE;
  CK_BYTE privateKeyIndex = 0xFF;  // the key's CKA_KEY_ID; meaningful while hasPrivateKey
  CK_BBOOL hasPublicKey = CK_FALSE;
  CK_BBOOL publicKeyById = CK_FALSE;
  CK_BYTE publicKeyIndex = 0xFF;
  CK_BYTE isDefault = 0;  // CKA_DEFAULT_CERT; exactly 1 marks the default
};

// One public or private key.
struct CK_VEXA_KEY_INFO {
  static constexpr size_t kIdSize = 256;

  CK_ULONG ulIndex = ~CK_ULONG{0};
  std::array<CK_BYTE, kIdSize> id{};
  CK_ULONG ulIdLen = 0;
  CK_BYTE keyIndex = 0xFF;   // CKA_KEY_ID: the key's index on the card
  CK_BYTE pairIndex = 0xFF;  // partner's key index; 0 none reported, 255 reported but not found
  CK_BBOOL isAssociated = CK_FALSE;
};

// The records of one load, in the order the searches returned the objects:
// record i describes handle i, and records from the count on keep their
// reset values.
struct CertificateStore {
  static constexpr CK_ULONG kMaxObjects = 10;

  CK_ULONG m_ulCertificateCount = 0;
  std::array<CK_OBJECT_HANDLE, kMaxObjects> m_hCertificates{};
  std::array<CK_VEXA_CERT_INFO, kMaxObjects> m_certificates{};
  CK_ULONG m_ulPublicKeyCount = 0;
  std::array<CK_OBJECT_HANDLE, kMaxObjects> m_hPublicKeys{};
  std::array<CK_VEXA_KEY_INFO, kMaxObjects> m_publicKeys{};
  CK_ULONG m_ulPrivateKeyCount = 0;
  std::array<CK_OBJECT_HANDLE, kMaxObjects> m_hPrivateKeys{};
  std::array<CK_VEXA_KEY_INFO, kMaxObjects> m_privateKeys{};

  // Back to the reset values: no objects, all handles 0.
  void InitializeObjectHandles() { *this = CertificateStore(); }
};
