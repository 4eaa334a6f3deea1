// CipherClass: the cryptographic operation state of one session. An
// operation's Init call leaves here what the calls after it need (card key
// file and index, chaining value, RSA operands, a session key's value, the
// software digest contexts, the signing and verification key data). MseSet
// loads the card's security environment for a key on the card;
// SessionEncipher runs DES, triple DES and AES on the host for session keys.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>

#include "Global.h"
#include "OpenSslPtr.h"

class DebugClass;
class Tavu5TokenClass;

// One digest a session can run, bound to that session's own context.
struct DigestTableEntry {
  CK_MECHANISM_TYPE Mechanism = 0;
  uint32_t Length = 0;
  const EVP_MD* (*Algorithm)() = nullptr;
  EVP_MD_CTX* Context = nullptr;
};

class CipherClass {
 public:
  static constexpr size_t kChainValueSize = 64;
  // SHA-1, MD5, SHA-256, SHA-512 and the all-zero end entry.
  static constexpr size_t kDigestCount = 5;

  CipherClass();
  ~CipherClass();
  // One owner: the session that created it.
  CipherClass(const CipherClass&) = delete;
  CipherClass& operator=(const CipherClass&) = delete;

  // Builds the MANAGE SECURITY ENVIRONMENT SET template of the mechanism for
  // key keyId and sets it through the facade (once more after the card
  // reported its environment memory full). templateChoice 1 picks the
  // digital-signature template for the RSA mechanisms. 1 when the card
  // accepted it, 0 otherwise.
  int MseSet(Tavu5TokenClass* facade, const CK_MECHANISM* mechanism, uint8_t keyId, uint8_t templateChoice);

  // Enciphers (encrypt non-zero) or deciphers inLen bytes with `Key` on the
  // host. *outLen is the size of out on entry and the bytes produced on
  // return; in and out may be the same buffer. CBC modes chain through
  // ChainValue, so consecutive calls equal one call over the whole.
  CK_RV SessionEncipher(CK_MECHANISM_TYPE mechanism, const unsigned char* in, CK_ULONG inLen, unsigned char* out,
                        CK_ULONG* outLen, uint8_t encrypt);

  // Clears the chaining value (all 64 bytes).
  void ClearChainValue();

  uint16_t KeyFileId = 0;
  DebugClass* Log = nullptr;
  uint8_t KeyId = 0;
  unsigned char ChainValue[kChainValueSize] = {};
  DataObjectType Modulus;
  // A session secret key's value; wiped when replaced or freed.
  DataObjectType Key;
  MdCtxPtr Sha1Context;
  MdCtxPtr Md5Context;
  MdCtxPtr Sha256Context;
  MdCtxPtr Sha512Context;
  // The digests of this session, bound to its own contexts; DigestTable
  // refers to it once a digest was started.
  DigestTableEntry DigestEntries[kDigestCount];
  const DigestTableEntry* DigestTable = nullptr;
  uint32_t SignModulusLength = 0;
  DataObjectType VerifyModulus;
  DataObjectType VerifyExponent;
  // The public key object a verification was started with.
  CK_OBJECT_HANDLE VerifyKey = 0;

 private:
  DebugClass& Logger() const;
};
