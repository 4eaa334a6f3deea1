// PKCS#12 import: one certificate with its RSA key pair, read from the
// caller's file and written to the token (key pair first, then the
// certificate). A failed import leaves no object of itself on the card.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "Global.h"

class DebugClass;
class Tavu5TokenClass;
class CPinCache;
struct CTokenInfo;

class MyP12Class {
 public:
  // Parts of the file kept for the card. Key components are least
  // significant byte first, each exactly as long as the record needs; they
  // are wiped when the importer goes.
  struct P12Info {
    DataObjectType PublicExponent;  // 8 bytes
    DataObjectType Modulus;         // 64, 128, 256 or 512 bytes
    DataObjectType PrivateExponent; // never filled: the card takes the CRT form
    DataObjectType Exponent1;       // d mod (p - 1), half the modulus length
    DataObjectType Exponent2;       // d mod (q - 1)
    DataObjectType Prime1;          // p
    DataObjectType Prime2;          // q
    DataObjectType Coefficient;     // q^-1 mod p
    DataObjectType Label;           // the first friendly name, or generated
    DataObjectType SerialNumber;    // DER INTEGER: 02, length, value
    DataObjectType Issuer;          // DER name
    DataObjectType Subject;         // DER name
    DataObjectType ContainerName;   // 20 random bytes, the ID of all three records
    DataObjectType Certificate;     // DER of the certificate carrying a local key ID
    const char* FileName = nullptr; // the caller's file (not owned)
    uint32_t FileSize = 0;          // bytes of Certificate
  };

  // The longest password taken; a longer one is refused before anything is
  // allocated for it.
  static constexpr unsigned long kMaxPasswordLength = 1024;

  explicit MyP12Class(DebugClass* log);
  ~MyP12Class();
  MyP12Class(const MyP12Class&) = delete;
  MyP12Class& operator=(const MyP12Class&) = delete;

  // Reads the file (no copy is made). 1 when it is a PKCS#12 file that holds
  // a certificate with a local key ID (its RSA key, when the file has one,
  // is kept as well; FileToCard refuses a missing key), 0 otherwise;
  // IsBadPassword tells a wrong password from a bad file, CannotOpenFile a
  // file that could not be opened at all. A password longer than
  // kMaxPasswordLength gives 0 at once.
  int Execute(const char* path, const unsigned char* password, unsigned long passwordLength);

  // Writes the key pair, then the certificate, and makes the three records
  // objects with one write of their bits. 0 (CKR_OK), CKR_DEVICE_MEMORY (no
  // free record or room), CKR_DEVICE_ERROR (the card failed, went or refuses
  // the key; nothing of the import is an object, and with the card present
  // whatever was written is emptied and the key files are zeroed).
  CK_RV FileToCard(Tavu5TokenClass* facade, CTokenInfo* tokenInfo);

  // 20 random bytes from OpenSSL.
  static bool GenerateContainerName(unsigned char* out, unsigned long* length);

  DebugClass* pDebug;
  P12Info Info;
  P12Info* pInfo;
  bool IsBadPassword = false;
  bool CannotOpenFile = false;

 private:
  struct Decoder;
  void WipeKey();
};
