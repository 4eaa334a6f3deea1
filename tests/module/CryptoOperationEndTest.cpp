// PKCS#11's rule for an active operation: a call that fails with anything but
// CKR_BUFFER_TOO_SMALL ends it, so the next call finds no operation. One case
// per kind of failure of each operation (a short buffer and a length query
// keep the operation; the length protocol tests show that).
#include <openssl/rsa.h>

#include <string>

#include "CryptoRig.h"

namespace {

using module::Octets;
using module::P11;

// Handles every case shares: the logged-in session, the token's RSA private and public keys and a
// 16-byte AES session key. SetUp fills them once per test.
struct Keys {
  CK_SESSION_HANDLE h;
  CK_OBJECT_HANDLE priv, pub, aes;
  size_t L;  // the RSA modulus length
};

// One row of the table. `start` opens the operation and must return CKR_OK, and `fail` must return
// `failure`. After that, `next` must find no operation; after a second `start`, it must get some
// other answer.
struct EndCase {
  const char* name;
  CK_RV (*start)(const Keys& k);
  // A call on the active operation that fails with `failure`.
  CK_RV (*fail)(const Keys& k);
  CK_RV failure;
  // A call that would succeed on the operation (a length query where the
  // operation has one).
  CK_RV (*next)(const Keys& k);
};

// Runs one of the keyed *Init entries with a mechanism that has no parameter. C_DigestInit takes
// no key, so the digest rows call it directly.
CK_RV Init(CK_RV (*init)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE), CK_SESSION_HANDLE h,
           CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
  CK_MECHANISM m{type, nullptr, 0};
  return init(h, &m, key);
}

// Filler input: only the length matters to the cases, never the content.
Octets Bytes(size_t n) { return Octets(n, 0x41); }

// With `withLength` false, the length pointer is null, which the table expects to answer
// CKR_ARGUMENTS_BAD. With true, the 64-byte buffer has room for any of the digests used.
CK_RV Digest(const Keys& k, bool withLength) {
  Octets in = Bytes(10), out(64);
  CK_ULONG length = out.size();
  return P11().C_Digest(k.h, in.data(), in.size(), out.data(), withLength ? &length : nullptr);
}
CK_RV DigestFinal(const Keys& k, bool withLength) {
  Octets out(64);
  CK_ULONG length = out.size();
  return P11().C_DigestFinal(k.h, out.data(), withLength ? &length : nullptr);
}
// A null output with a length pointer is a length query, which keeps the operation. That makes it
// a `next` call that would succeed on a live operation.
CK_RV SignQuery(const Keys& k, size_t dataLength) {
  Octets in = Bytes(dataLength);
  CK_ULONG length = 0;
  return P11().C_Sign(k.h, in.data(), in.size(), nullptr, &length);
}
// The output has L bytes, which is room for an RSA block and, for the 16-byte AES input, room for
// one block.
CK_RV Encrypt(const Keys& k, size_t dataLength) {
  Octets in = Bytes(dataLength), out(k.L);
  CK_ULONG length = out.size();
  return P11().C_Encrypt(k.h, in.data(), in.size(), out.data(), &length);
}
CK_RV DecryptQuery(const Keys& k, size_t dataLength) {
  Octets in = Bytes(dataLength);
  CK_ULONG length = 0;
  return P11().C_Decrypt(k.h, in.data(), in.size(), nullptr, &length);
}
// The signature is all 0x01 bytes; the rows vary only its length.
CK_RV Verify(const Keys& k, size_t signatureLength) {
  Octets in = Bytes(10), signature(signatureLength, 0x01);
  return P11().C_Verify(k.h, in.data(), in.size(), signature.data(), signature.size());
}
CK_RV VerifyRecoverQuery(const Keys& k, size_t signatureLength) {
  Octets signature(signatureLength, 0x01);
  CK_ULONG length = 0;
  return P11().C_VerifyRecover(k.h, signature.data(), signature.size(), nullptr, &length);
}

// Each `next` is a call that a fresh operation would accept. So CKR_OPERATION_NOT_INITIALIZED
// there can only come from the failure having ended the operation.
const EndCase kCases[] = {
    {"DigestWithoutLength",
     [](const Keys& k) {
       CK_MECHANISM m{CKM_SHA256, nullptr, 0};
       return P11().C_DigestInit(k.h, &m);
     },
     [](const Keys& k) { return Digest(k, false); }, CKR_ARGUMENTS_BAD,
     [](const Keys& k) { return Digest(k, true); }},
    {"DigestFinalWithoutLength",
     [](const Keys& k) {
       CK_MECHANISM m{CKM_SHA_1, nullptr, 0};
       return P11().C_DigestInit(k.h, &m);
     },
     [](const Keys& k) { return DigestFinal(k, false); }, CKR_ARGUMENTS_BAD,
     [](const Keys& k) { return DigestFinal(k, true); }},
    {"DigestUpdateWithoutPart",
     [](const Keys& k) {
       CK_MECHANISM m{CKM_MD5, nullptr, 0};
       return P11().C_DigestInit(k.h, &m);
     },
     [](const Keys& k) { return P11().C_DigestUpdate(k.h, nullptr, 5); }, CKR_ARGUMENTS_BAD,
     [](const Keys& k) { return DigestFinal(k, true); }},
    {"SignWithoutLength", [](const Keys& k) { return Init(P11().C_SignInit, k.h, CKM_SHA256_RSA_PKCS, k.priv); },
     [](const Keys& k) {
       Octets in = Bytes(10), out(k.L);
       return P11().C_Sign(k.h, in.data(), in.size(), out.data(), nullptr);
     },
     CKR_ARGUMENTS_BAD, [](const Keys& k) { return SignQuery(k, 10); }},
    {"SignDataTooLong", [](const Keys& k) { return Init(P11().C_SignInit, k.h, CKM_RSA_PKCS, k.priv); },
     [](const Keys& k) {
       // PKCS#1 v1.5 needs 11 bytes of padding. With a 2048-bit key, L = 256, so the input may be
       // at most 245 bytes; this one is 246 and gives CKR_DATA_LEN_RANGE. The 20-byte query that
       // follows fits.
       Octets in = Bytes(k.L - 10), out(k.L);
       CK_ULONG length = out.size();
       return P11().C_Sign(k.h, in.data(), in.size(), out.data(), &length);
     },
     CKR_DATA_LEN_RANGE, [](const Keys& k) { return SignQuery(k, 20); }},
    {"SignRecoverWrongLength", [](const Keys& k) { return Init(P11().C_SignRecoverInit, k.h, CKM_RSA_PKCS, k.priv); },
     [](const Keys& k) {
       // The same operation takes 20 bytes as the `next` query but refuses 21 with
       // CKR_DATA_LEN_RANGE.
       Octets in = Bytes(21), out(k.L);
       CK_ULONG length = out.size();
       return P11().C_SignRecover(k.h, in.data(), in.size(), out.data(), &length);
     },
     CKR_DATA_LEN_RANGE,
     [](const Keys& k) {
       Octets in = Bytes(20);
       CK_ULONG length = 0;
       return P11().C_SignRecover(k.h, in.data(), in.size(), nullptr, &length);
     }},
    {"EncryptRsaDataTooLong", [](const Keys& k) { return Init(P11().C_EncryptInit, k.h, CKM_RSA_PKCS, k.pub); },
     [](const Keys& k) { return Encrypt(k, k.L - 10); }, CKR_DATA_LEN_RANGE,
     [](const Keys& k) {
       // L - 10 bytes exceeds the L - 11 limit of RSA_PKCS encryption, while 5 bytes fits, so the
       // query is valid.
       Octets in = Bytes(5);
       CK_ULONG length = 0;
       return P11().C_Encrypt(k.h, in.data(), in.size(), nullptr, &length);
     }},
    {"EncryptUpdateWithRsa", [](const Keys& k) { return Init(P11().C_EncryptInit, k.h, CKM_RSA_PKCS, k.pub); },
     [](const Keys& k) {
       // RSA_PKCS has no multi-part form here. The update fails with CKR_FUNCTION_NOT_SUPPORTED,
       // and a single-part Encrypt is the follow-up.
       Octets in = Bytes(16), out(16);
       CK_ULONG length = out.size();
       return P11().C_EncryptUpdate(k.h, in.data(), in.size(), out.data(), &length);
     },
     CKR_FUNCTION_NOT_SUPPORTED, [](const Keys& k) { return Encrypt(k, 5); }},
    {"EncryptPartialBlock", [](const Keys& k) { return Init(P11().C_EncryptInit, k.h, CKM_AES_ECB, k.aes); },
     [](const Keys& k) { return Encrypt(k, 15); }, CKR_DATA_LEN_RANGE, [](const Keys& k) { return Encrypt(k, 16); }},
    {"DecryptWithoutLength", [](const Keys& k) { return Init(P11().C_DecryptInit, k.h, CKM_AES_ECB, k.aes); },
     [](const Keys& k) {
       // A null length pointer on C_Decrypt answers CKR_FUNCTION_FAILED, not CKR_ARGUMENTS_BAD as
       // for digest and sign.
       Octets in = Bytes(16), out(16);
       return P11().C_Decrypt(k.h, in.data(), in.size(), out.data(), nullptr);
     },
     CKR_FUNCTION_FAILED, [](const Keys& k) { return DecryptQuery(k, 16); }},
    {"DecryptRsaWrongLength", [](const Keys& k) { return Init(P11().C_DecryptInit, k.h, CKM_RSA_PKCS, k.priv); },
     [](const Keys& k) { return DecryptQuery(k, k.L + 1); }, CKR_DATA_LEN_RANGE,
     [](const Keys& k) { return DecryptQuery(k, k.L); }},
    {"DecryptUpdatePartialBlock", [](const Keys& k) { return Init(P11().C_DecryptInit, k.h, CKM_AES_ECB, k.aes); },
     [](const Keys& k) {
       // A 15-byte part is not a whole block. The final length query then shows whether the
       // operation survived.
       Octets in = Bytes(15), out(16);
       CK_ULONG length = out.size();
       return P11().C_DecryptUpdate(k.h, in.data(), in.size(), out.data(), &length);
     },
     CKR_DATA_LEN_RANGE,
     [](const Keys& k) {
       CK_ULONG length = 0;
       return P11().C_DecryptFinal(k.h, nullptr, &length);
     }},
    {"VerifyShortSignature", [](const Keys& k) { return Init(P11().C_VerifyInit, k.h, CKM_SHA1_RSA_PKCS, k.pub); },
     [](const Keys& k) { return Verify(k, k.L - 1); }, CKR_FUNCTION_FAILED,
     // A wrong signature of the right length would answer CKR_SIGNATURE_INVALID.
     [](const Keys& k) { return Verify(k, k.L); }},
    {"VerifyRecoverWrongLength",
     [](const Keys& k) { return Init(P11().C_VerifyRecoverInit, k.h, CKM_RSA_PKCS, k.pub); },
     [](const Keys& k) { return VerifyRecoverQuery(k, k.L - 1); }, CKR_DATA_LEN_RANGE,
     [](const Keys& k) { return VerifyRecoverQuery(k, k.L); }},
};

class OperationEnd : public module::CryptoRig, public ::testing::WithParamInterface<EndCase> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    // L below is derived from the same class value, so the lengths in the table match the key on
    // this token.
    keys.h = KeyToken(0, 0x9540);
    keys.priv = FindKey(keys.h, CKO_PRIVATE_KEY);
    keys.pub = FindKey(keys.h, CKO_PUBLIC_KEY);
    // A session AES-128 key of sixteen 0x2B bytes, used by the ECB rows.
    keys.aes = SessionKey(keys.h, CKK_AES, Octets(16, 0x2B));
    keys.L = module::KeyBits(0x9540) / 8;
  }
  Keys keys{};
};

TEST_P(OperationEnd, AFailedCallEndsTheOperation) {
  const EndCase& c = GetParam();
  // ASSERT stops the case, since a failed start would make the later checks meaningless.
  ASSERT_EQ(c.start(keys), CKR_OK);
  EXPECT_EQ(c.fail(keys), c.failure);
  // The core check: the failed call must have ended the operation.
  EXPECT_EQ(c.next(keys), CKR_OPERATION_NOT_INITIALIZED);
  // A new Init starts it again, and the same call works.
  ASSERT_EQ(c.start(keys), CKR_OK);
  // Only "not ended" and "not the same failure" are required. A wrong signature, for instance, may
  // still answer CKR_SIGNATURE_INVALID.
  const CK_RV again = c.next(keys);
  EXPECT_NE(again, CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_NE(again, c.failure);
}

// Test names come from the table's `name` field.
INSTANTIATE_TEST_SUITE_P(Calls, OperationEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
