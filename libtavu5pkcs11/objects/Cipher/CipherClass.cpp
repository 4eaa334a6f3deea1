// The operation state of a session: construction and the digest bindings.
#include <openssl/crypto.h>

#include "Cipher.h"
#include "Debug.h"

CipherClass::CipherClass()
    : Sha1Context(EVP_MD_CTX_new()),
      Md5Context(EVP_MD_CTX_new()),
      Sha256Context(EVP_MD_CTX_new()),
      Sha512Context(EVP_MD_CTX_new()) {
  // Each entry ties a mechanism to its digest length in bytes, the OpenSSL digest and the context
  // made for it above, so SHA-1 gets 20 and SHA-512 gets 64.
  DigestEntries[0] = {CKM_SHA_1, 20, EVP_sha1, Sha1Context.get()};
  DigestEntries[1] = {CKM_MD5, 16, EVP_md5, Md5Context.get()};
  DigestEntries[2] = {CKM_SHA256, 32, EVP_sha256, Sha256Context.get()};
  DigestEntries[3] = {CKM_SHA512, 64, EVP_sha512, Sha512Context.get()};
}

// The chain value is wiped when the object goes, so nothing of it stays in freed memory.
CipherClass::~CipherClass() { OPENSSL_cleanse(ChainValue, sizeof ChainValue); }

void CipherClass::ClearChainValue() { OPENSSL_cleanse(ChainValue, sizeof ChainValue); }

// Falls back to dc while no log is bound.
DebugClass& CipherClass::Logger() const { return Log != nullptr ? *Log : dc; }
