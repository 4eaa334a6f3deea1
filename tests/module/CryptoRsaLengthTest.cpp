// Every RSA operation with the token's keys works on exactly one modulus,
// whatever the size of the caller's buffer: each call below gets a 512-byte
// output buffer (more than either card's modulus), must answer the modulus
// length, and its result must pass OpenSSL. Ciphertexts of any other length
// are refused before the card sees them.
#include <openssl/rsa.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "CryptoRig.h"

namespace {

using module::Octets;
using module::P11;

// No output from either card fills this buffer, so any write past the answer shows up in its
// canary bytes.
constexpr size_t kBigBuffer = 512;

// One row of kCases: name labels the test and, by its "Decrypt" prefix, marks the cases whose
// output is plaintext rather than one modulus.
struct LengthCase {
  const char* name;
  // Built into a mechanism without parameter and handed to run.
  CK_MECHANISM_TYPE mechanism;
  // Runs the operation into `out` (kBigBuffer bytes); *length is the output.
  CK_RV (*run)(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub, CK_MECHANISM* m, Octets& out,
               CK_ULONG* length);
  // OpenSSL's judgement of the output.
  bool (*check)(const Octets& output, size_t modulus);
};

const Octets kMessage = module::Text("signed into a buffer larger than the signature");
// This prefix joined with the SHA-256 digest of kMessage is signed with bare RSA_PKCS, and the
// check then accepts the result as an ordinary SHA-256 signature of kMessage.
const Octets kSha256Info =
    module::Cat(module::FromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"),
                module::Digest(EVP_sha256(), kMessage));
// A 20-byte SHA-1 digest for sign-recover, checked back raw by OpenSSL.
const Octets kRecoverable = module::Digest(EVP_sha1(), kMessage);

// Starts signing and signs in one call; an Init failure is returned as is and C_Sign is not
// reached.
CK_RV SignInto(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_MECHANISM* m, const Octets& data, Octets& out,
               CK_ULONG* length) {
  if (CK_RV rv = P11().C_SignInit(h, m, priv); rv != CKR_OK) return rv;
  // C_Sign takes a non-const data pointer, so the const input is copied first; the run lambdas
  // copy their input for the same reason.
  Octets in = data;
  return P11().C_Sign(h, in.data(), in.size(), out.data(), length);
}

// Seven cases: three signatures, two encryptions and two decryptions, each using only the key
// handle its operation needs.
const LengthCase kCases[] = {
    {"SignRsaPkcs", CKM_RSA_PKCS,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       return SignInto(h, priv, m, kSha256Info, out, length);
     },
     [](const Octets& s, size_t) { return module::VerifyWithOpenSsl(EVP_sha256(), kMessage, s); }},
    {"SignSha1RsaPkcs", CKM_SHA1_RSA_PKCS,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       return SignInto(h, priv, m, kMessage, out, length);
     },
     [](const Octets& s, size_t) { return module::VerifyWithOpenSsl(EVP_sha1(), kMessage, s); }},
    {"SignRecover", CKM_RSA_PKCS,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       if (CK_RV rv = P11().C_SignRecoverInit(h, m, priv); rv != CKR_OK) return rv;
       Octets in = kRecoverable;
       return P11().C_SignRecover(h, in.data(), in.size(), out.data(), length);
     },
     [](const Octets& s, size_t) { return module::VerifyRawWithOpenSsl(kRecoverable, s); }},
    {"EncryptRsaPkcs", CKM_RSA_PKCS,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE pub, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       if (CK_RV rv = P11().C_EncryptInit(h, m, pub); rv != CKR_OK) return rv;
       Octets in = kMessage;
       return P11().C_Encrypt(h, in.data(), in.size(), out.data(), length);
     },
     [](const Octets& c, size_t) { return module::PrivateDecrypt(c, RSA_PKCS1_PADDING) == kMessage; }},
    {"EncryptRsaX509", CKM_RSA_X_509,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE pub, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       if (CK_RV rv = P11().C_EncryptInit(h, m, pub); rv != CKR_OK) return rv;
       Octets in = kMessage;
       return P11().C_Encrypt(h, in.data(), in.size(), out.data(), length);
     },
     [](const Octets& c, size_t modulus) {
       // The raw private operation returns the whole block, so the expected value is kMessage
       // left-filled with modulus - kMessage.size() zero bytes.
       return module::PrivateDecrypt(c, RSA_NO_PADDING) == module::Cat(Octets(modulus - kMessage.size(), 0), kMessage);
     }},
    {"DecryptRsaX509", CKM_RSA_X_509,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       if (CK_RV rv = P11().C_DecryptInit(h, m, priv); rv != CKR_OK) return rv;
       // The ciphertext is made by OpenSSL with module::TestKey, so that key's size stands for the
       // modulus; the block is kMessage left-filled to that many bytes.
       const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(module::TestKey()));
       Octets in = module::PublicEncrypt(module::Cat(Octets(modulus - kMessage.size(), 0), kMessage), RSA_NO_PADDING);
       return P11().C_Decrypt(h, in.data(), in.size(), out.data(), length);
     },
     [](const Octets& plain, size_t) { return plain == kMessage; }},
    {"DecryptRsaPkcs", CKM_RSA_PKCS,
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE, CK_MECHANISM* m, Octets& out, CK_ULONG* length) {
       if (CK_RV rv = P11().C_DecryptInit(h, m, priv); rv != CKR_OK) return rv;
       Octets in = module::PublicEncrypt(kMessage, RSA_PKCS1_PADDING);
       return P11().C_Decrypt(h, in.data(), in.size(), out.data(), length);
     },
     [](const Octets& plain, size_t) { return plain == kMessage; }},
};

// Parameterized over card class and case, so each case runs once per card.
class RsaLengths : public module::CryptoRig,
                   public ::testing::WithParamInterface<std::tuple<unsigned, LengthCase>> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    // KeyToken gives a session on slot 0 for the card class; both keys are then looked up by their
    // object class.
    h = KeyToken(0, std::get<0>(GetParam()));
    priv = FindKey(h, CKO_PRIVATE_KEY);
    pub = FindKey(h, CKO_PUBLIC_KEY);
  }
  // Modulus length in bytes, e.g. 2048 bits give 256.
  size_t L() const { return module::KeyBits(std::get<0>(GetParam())) / 8; }

  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE priv = 0, pub = 0;
};

TEST_P(RsaLengths, BufferLargerThanTheModulusGetsOneModulus) {
  const LengthCase& c = std::get<1>(GetParam());
  CK_MECHANISM m{c.mechanism, nullptr, 0};
  // 0xEE fills the buffer as a canary, and length announces all 512 bytes.
  Octets out(kBigBuffer, 0xEE);
  CK_ULONG length = out.size();
  ASSERT_EQ(c.run(h, priv, pub, &m, out, &length), CKR_OK);
  // Decryptions answer the plaintext length, not the modulus, so only the other cases are held to
  // L().
  const bool decrypts = std::string(c.name).rfind("Decrypt", 0) == 0;
  if (!decrypts) {
    EXPECT_EQ(length, L());
  }
  // Nothing beyond the answer is touched.
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(length), out.end(), [](unsigned char b) { return b == 0xEE; }));
  out.resize(length);
  // The check sees only the answer, trimmed to length.
  EXPECT_TRUE(c.check(out, L()));
}

// Two card classes times seven cases give fourteen tests; any class other than 0x9540 is labelled
// Card32K_.
INSTANTIATE_TEST_SUITE_P(Cards, RsaLengths, ::testing::Combine(::testing::Values(0x9540u, 0x9520u),
                                                              ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == 0x9540u ? "Card64K_" : "Card32K_") +
                                  std::get<1>(info.param).name;
                         });

// A ciphertext that is not one modulus long never reaches the card: the key
// answers for its own length only.
class RsaCiphertextLength : public module::KeyPairRig {};

TEST_P(RsaCiphertextLength, OnlyTheModulusLengthIsDeciphered) {
  CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
  const Octets encrypted = module::PublicEncrypt(kMessage, RSA_PKCS1_PADDING);
  // Two bad lengths: the ciphertext after L() zero bytes, 2·L() long, and the ciphertext without
  // its first byte, L()-1 long.
  for (const Octets& in : {module::Cat(Octets(L(), 0x00), encrypted), Octets(encrypted.begin() + 1, encrypted.end())}) {
    SCOPED_TRACE(in.size());
    // Each pass starts its own operation.
    ASSERT_EQ(P11().C_DecryptInit(h, &m, priv), CKR_OK);
    // The command count of cards.back() before the call; an unchanged count afterwards shows the
    // refusal came without any card command.
    const size_t mark = CommandCount(*cards.back());
    Octets copy = in;
    Octets out(kBigBuffer);
    CK_ULONG length = out.size();
    EXPECT_EQ(P11().C_Decrypt(h, copy.data(), copy.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(CommandCount(*cards.back()), mark);
  }
  // After both refusals the one-modulus ciphertext still decrypts to kMessage.
  ASSERT_EQ(P11().C_DecryptInit(h, &m, priv), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  EXPECT_EQ(Decrypt(h, encrypted, &rv), kMessage);
  EXPECT_EQ(rv, CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Cards, RsaCiphertextLength, ::testing::Values(0x9540u, 0x9520u), module::CardName);

}  // namespace
