// Signing with the token's private key and verification with its public key,
// both card sizes: signatures checked by OpenSSL, OpenSSL's signatures checked
// by the module, the length protocol and the operations' life.
#include <openssl/rsa.h>

#include "CryptoRig.h"

namespace {

using module::Octets;
using module::P11;

// Joined with a SHA-256 digest, these 19 bytes form the data CKM_RSA_PKCS signs below; the result
// must verify as a SHA-256 signature.
const Octets kSha256Prefix = module::FromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

// Fixture on KeyPairRig's session and keys: signing always with priv, verification always with
// pub.
class Signing : public module::KeyPairRig {
 protected:
  CK_RV SignInit(CK_MECHANISM_TYPE type) {
    CK_MECHANISM m{type, nullptr, 0};
    return P11().C_SignInit(h, &m, priv);
  }
  CK_RV VerifyInit(CK_MECHANISM_TYPE type) {
    CK_MECHANISM m{type, nullptr, 0};
    return P11().C_VerifyInit(h, &m, pub);
  }
  // C_Verify takes non-const pointers, so data and signature are copied; the module's return code
  // is passed back unchanged.
  CK_RV Verify(const Octets& data, const Octets& signature) {
    Octets d = data, s = signature;
    return P11().C_Verify(h, d.data(), d.size(), s.data(), s.size());
  }
};

TEST_P(Signing, SignaturesVerifyWithOpenSsl) {
  const Octets message = module::Text("a message signed by the token");
  CK_RV rv = CKR_GENERAL_ERROR;
  ASSERT_EQ(SignInit(CKM_SHA1_RSA_PKCS), CKR_OK);
  const Octets sha1 = Sign(h, message, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // A signature is one modulus long.
  EXPECT_EQ(sha1.size(), L());
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha1(), message, sha1));

  ASSERT_EQ(SignInit(CKM_SHA256_RSA_PKCS), CKR_OK);
  const Octets sha256 = Sign(h, message, &rv);
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), message, sha256));
  // PKCS#1 v1.5 is deterministic: the very signature OpenSSL makes.
  EXPECT_EQ(sha256, module::SignWithOpenSsl(EVP_sha256(), message));

  // RSA_PKCS over a DigestInfo built by the caller.
  const Octets info = module::Cat(kSha256Prefix, module::Digest(EVP_sha256(), message));
  ASSERT_EQ(SignInit(CKM_RSA_PKCS), CKR_OK);
  const Octets raw = Sign(h, info, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // The raw check recovers exactly info; the next line shows it is also the standard SHA-256
  // signature, since CKM_SHA256_RSA_PKCS pads this same data.
  EXPECT_TRUE(module::VerifyRawWithOpenSsl(info, raw));
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), message, raw));
}

TEST_P(Signing, MultiPartEqualsSinglePart) {
  // 1000 random bytes, split below into parts of 1, 600 and 399 bytes.
  const Octets message = module::RandomBytes(1000);
  for (CK_MECHANISM_TYPE type : {CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS}) {
    SCOPED_TRACE(type);
    CK_RV rv = CKR_GENERAL_ERROR;
    ASSERT_EQ(SignInit(type), CKR_OK);
    const Octets single = Sign(h, message, &rv);
    ASSERT_EQ(rv, CKR_OK);
    // A second operation of the same type for the multi-part pass.
    ASSERT_EQ(SignInit(type), CKR_OK);
    Octets part = message;
    // On other key sizes the refused first update is all that is checked; continue moves on to the
    // next mechanism.
    if (L() != 256) {
      // Multi-part signing is offered for 2048-bit keys only.
      EXPECT_EQ(P11().C_SignUpdate(h, part.data(), 1), CKR_FUNCTION_NOT_SUPPORTED);
      continue;
    }
    ASSERT_EQ(P11().C_SignUpdate(h, part.data(), 1), CKR_OK);
    ASSERT_EQ(P11().C_SignUpdate(h, part.data() + 1, 600), CKR_OK);
    // 601 + 399 = 1000, so the three updates cover the message exactly once.
    ASSERT_EQ(P11().C_SignUpdate(h, part.data() + 601, part.size() - 601), CKR_OK);
    // Updates leave the caller's bytes unchanged.
    EXPECT_EQ(part, message);
    CK_ULONG length = 0;
    // Null buffer: length only, and the operation stays.
    ASSERT_EQ(P11().C_SignFinal(h, nullptr, &length), CKR_OK);
    ASSERT_EQ(length, L());
    Octets small(10);
    length = small.size();
    // Ten bytes is too small; length is set to L() and the operation survives to the next call.
    EXPECT_EQ(P11().C_SignFinal(h, small.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, L());
    Octets multi(length);
    ASSERT_EQ(P11().C_SignFinal(h, multi.data(), &length), CKR_OK);
    // Deterministic padding makes the multi-part result equal the single-part one byte for byte.
    EXPECT_EQ(multi, single);
    EXPECT_TRUE(module::VerifyWithOpenSsl(type == CKM_SHA1_RSA_PKCS ? EVP_sha1() : EVP_sha256(), message, multi));
    // SignFinal's success ended the operation.
    EXPECT_EQ(P11().C_SignFinal(h, multi.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  }
  // Multi-part signing is for the hash mechanisms only.
  ASSERT_EQ(SignInit(CKM_RSA_PKCS), CKR_OK);
  Octets part = message;
  EXPECT_EQ(P11().C_SignUpdate(h, part.data(), 10), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_P(Signing, LengthProtocolKeepsTheOperation) {
  Octets message = module::Text("length protocol");
  ASSERT_EQ(SignInit(CKM_SHA256_RSA_PKCS), CKR_OK);
  CK_ULONG length = 0;
  // Null buffer reports L() and keeps the operation.
  ASSERT_EQ(P11().C_Sign(h, message.data(), message.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  Octets small(10);
  length = small.size();
  EXPECT_EQ(P11().C_Sign(h, message.data(), message.size(), small.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, L());
  // 300 bytes is more than L(), yet only L() bytes are reported, and the vector is trimmed to
  // them.
  Octets signature(300);
  length = signature.size();
  ASSERT_EQ(P11().C_Sign(h, message.data(), message.size(), signature.data(), &length), CKR_OK);
  signature.resize(length);
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), message, signature));
  // After the signature the operation is gone, even with room enough.
  length = 300;
  EXPECT_EQ(P11().C_Sign(h, message.data(), message.size(), signature.data(), &length),
            CKR_OPERATION_NOT_INITIALIZED);

  // RSA_PKCS leaves room for at least eight padding bytes; the refusal ends
  // the operation.
  ASSERT_EQ(SignInit(CKM_RSA_PKCS), CKR_OK);
  // L()-10 leaves ten bytes for padding and is refused; L()-11, e.g. 245 of 256, is the longest
  // accepted.
  Octets tooLong(L() - 10, 0x5A);
  signature.assign(L(), 0);
  length = signature.size();
  EXPECT_EQ(P11().C_Sign(h, tooLong.data(), tooLong.size(), signature.data(), &length), CKR_DATA_LEN_RANGE);
  Octets longest(L() - 11, 0x5A);
  // The refusal ended the operation, so longest is refused for want of an operation, not for its
  // length.
  EXPECT_EQ(P11().C_Sign(h, longest.data(), longest.size(), signature.data(), &length),
            CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(SignInit(CKM_RSA_PKCS), CKR_OK);
  length = signature.size();
  ASSERT_EQ(P11().C_Sign(h, longest.data(), longest.size(), signature.data(), &length), CKR_OK);
  EXPECT_TRUE(module::VerifyRawWithOpenSsl(longest, signature));
}

TEST_P(Signing, AnotherInitDoesNotRedirectSigning) {
  Octets message = module::Text("kept mechanism");
  // Three operations of different kinds are active on the session at once: sign with SHA-1,
  // encrypt, and verify with SHA-256.
  ASSERT_EQ(SignInit(CKM_SHA1_RSA_PKCS), CKR_OK);
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_EncryptInit(h, &rsa, pub), CKR_OK);
  ASSERT_EQ(VerifyInit(CKM_SHA256_RSA_PKCS), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  const Octets signature = Sign(h, message, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // Signing kept its SHA-1 mechanism and private key despite the later Inits.
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha1(), message, signature));
  // And the verification started in between is still the SHA-256 one.
  EXPECT_EQ(Verify(message, module::SignWithOpenSsl(EVP_sha256(), message)), CKR_OK);
}

TEST_P(Signing, ModuleVerifiesTheWholeBlock) {
  const Octets message = module::Text("verified by the module");
  // OpenSSL's SHA-1 signature, checked by the module with the public key.
  const Octets good = module::SignWithOpenSsl(EVP_sha1(), message);
  ASSERT_EQ(VerifyInit(CKM_SHA1_RSA_PKCS), CKR_OK);
  EXPECT_EQ(Verify(message, good), CKR_OK);
  // A successful verification ends the operation.
  EXPECT_EQ(Verify(message, good), CKR_OPERATION_NOT_INITIALIZED);

  ASSERT_EQ(VerifyInit(CKM_SHA1_RSA_PKCS), CKR_OK);
  Octets changed = message;
  // One bit of the message changed.
  changed[3] ^= 0x01;
  EXPECT_EQ(Verify(changed, good), CKR_SIGNATURE_INVALID);

  // A signature one byte short fails, and like every verification ends the
  // operation.
  ASSERT_EQ(VerifyInit(CKM_SHA1_RSA_PKCS), CKR_OK);
  // A signature one byte short gives CKR_FUNCTION_FAILED, not CKR_SIGNATURE_INVALID.
  EXPECT_EQ(Verify(message, Octets(good.begin(), good.end() - 1)), CKR_FUNCTION_FAILED);
  EXPECT_EQ(Verify(message, good), CKR_OPERATION_NOT_INITIALIZED);

  // A block whose tail is the data but whose padding is wrong does not verify.
  const Octets data = module::Cat(kSha256Prefix, module::Digest(EVP_sha256(), message));
  Octets block = {0x00, 0x01};
  // With the 19-byte prefix and 32-byte digest, data is 51 bytes; 2 + (L()-54) + 1 + 51 makes the
  // block L() long.
  block.insert(block.end(), L() - 3 - data.size(), 0xFF);
  // A parser stopping at the first zero after the header would see eight FF bytes and take
  // everything after byte 10 as the data; only a check of the whole block refuses it.
  block[10] = 0x00;  // padding cut short
  block.push_back(0x00);
  block = module::Cat(block, data);
  // The raw private operation on the block gives a value whose public operation is exactly block:
  // a forged signature.
  const Octets forged = module::PrivateDecrypt(block, RSA_NO_PADDING);
  ASSERT_EQ(forged.size(), L());
  ASSERT_EQ(VerifyInit(CKM_RSA_PKCS), CKR_OK);
  EXPECT_EQ(Verify(data, forged), CKR_SIGNATURE_INVALID);
  // The same data under correct padding do.
  ASSERT_EQ(VerifyInit(CKM_RSA_PKCS), CKR_OK);
  EXPECT_EQ(Verify(data, module::SignWithOpenSsl(EVP_sha256(), message)), CKR_OK);
}

TEST_P(Signing, SignRecoverAndVerifyRecover) {
  Octets hash = module::Digest(EVP_sha1(), module::Text("recoverable"));
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignRecoverInit(h, &rsa, priv), CKR_OK);
  // A 21-byte input is refused, while the 20-byte SHA-1 digest is accepted after a new Init.
  Octets wrong(21, 0x01);
  CK_ULONG length = L();
  Octets signature(L());
  EXPECT_EQ(P11().C_SignRecover(h, wrong.data(), wrong.size(), signature.data(), &length), CKR_DATA_LEN_RANGE);
  // New Init; the refusal ended the previous operation.
  ASSERT_EQ(P11().C_SignRecoverInit(h, &rsa, priv), CKR_OK);
  length = signature.size();
  ASSERT_EQ(P11().C_SignRecover(h, hash.data(), hash.size(), signature.data(), &length), CKR_OK);
  ASSERT_EQ(length, L());
  EXPECT_TRUE(module::VerifyRawWithOpenSsl(hash, signature));

  ASSERT_EQ(P11().C_VerifyRecoverInit(h, &rsa, pub), CKR_OK);
  length = 0;
  // The null buffer reports the exact recovered length, 20 bytes, unlike C_Decrypt, which answers
  // the modulus.
  ASSERT_EQ(P11().C_VerifyRecover(h, signature.data(), signature.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 20u);
  Octets recovered(19);
  length = recovered.size();
  // Too small keeps the operation: the next call is judged on its length, not refused as
  // uninitialised.
  EXPECT_EQ(P11().C_VerifyRecover(h, signature.data(), signature.size(), recovered.data(), &length),
            CKR_BUFFER_TOO_SMALL);
  // A signature of L()-1 bytes is refused for its length.
  EXPECT_EQ(P11().C_VerifyRecover(h, signature.data(), L() - 1, recovered.data(), &length), CKR_DATA_LEN_RANGE);
  // The refusal ended the operation.
  EXPECT_EQ(P11().C_VerifyRecover(h, signature.data(), signature.size(), nullptr, &length),
            CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(P11().C_VerifyRecoverInit(h, &rsa, pub), CKR_OK);
  recovered.assign(20, 0);
  length = recovered.size();
  ASSERT_EQ(P11().C_VerifyRecover(h, signature.data(), signature.size(), recovered.data(), &length), CKR_OK);
  EXPECT_EQ(recovered, hash);

  // A type 2 block is no signature.
  ASSERT_EQ(P11().C_VerifyRecoverInit(h, &rsa, pub), CKR_OK);
  // PublicEncrypt with PKCS#1 padding, then the raw private operation, yields the type 2 block
  // itself.
  const Octets encrypted = module::PublicEncrypt(hash, RSA_PKCS1_PADDING);
  const Octets type2 = module::PrivateDecrypt(encrypted, RSA_NO_PADDING);
  ASSERT_EQ(type2.size(), L());
  // The raw private operation on that block gives a value whose public operation is the type 2
  // block, so VerifyRecover meets a block type other than 1.
  Octets asSignature = module::PrivateDecrypt(type2, RSA_NO_PADDING);  // raw private op of the type 2 block
  length = recovered.size();
  EXPECT_EQ(P11().C_VerifyRecover(h, asSignature.data(), asSignature.size(), recovered.data(), &length),
            CKR_SIGNATURE_INVALID);
}

TEST_P(Signing, KeyChecks) {
  CK_MECHANISM sha1{CKM_SHA1_RSA_PKCS, nullptr, 0};
  // Unlike encryption with the wrong key, signing with the public key gives
  // CKR_KEY_TYPE_INCONSISTENT.
  EXPECT_EQ(P11().C_SignInit(h, &sha1, pub), CKR_KEY_TYPE_INCONSISTENT);
  // The private key carries no CKA_VERIFY.
  EXPECT_EQ(P11().C_VerifyInit(h, &sha1, priv), CKR_KEY_FUNCTION_NOT_PERMITTED);
  CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
  // An AES mechanism gives CKR_MECHANISM_INVALID here, whereas C_EncryptInit gave
  // CKR_KEY_TYPE_INCONSISTENT for it.
  EXPECT_EQ(P11().C_SignInit(h, &aes, priv), CKR_MECHANISM_INVALID);
  // A handle that belongs to no object.
  EXPECT_EQ(P11().C_SignInit(h, &sha1, 0xFFFFFF), CKR_KEY_HANDLE_INVALID);
  Octets data(20), out(L());
  CK_ULONG length = out.size();
  // None of the refused Inits left an operation behind.
  EXPECT_EQ(P11().C_Sign(h, data.data(), data.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  // Without a logged-in user the key may not be used.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(P11().C_SignInit(h, &sha1, priv), CKR_USER_NOT_LOGGED_IN);
}

TEST_P(Signing, VerificationUsesOnlyTheKeyItWasStartedWith) {
  const Octets message = module::Text("signed by the token's key");
  ASSERT_EQ(VerifyInit(CKM_SHA256_RSA_PKCS), CKR_OK);
  ASSERT_EQ(Verify(message, module::SignWithOpenSsl(EVP_sha256(), message)), CKR_OK);
  // A public key object without modulus and exponent is refused, not
  // completed with the components of the key verified with before.
  CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &publicKey, sizeof(publicKey)},
                               {CKA_TOKEN, &no, 1},
                               {CKA_VERIFY, &yes, 1}};
  CK_OBJECT_HANDLE incomplete = 0;
  // A session object with class, CKA_TOKEN false and CKA_VERIFY true, but no key type, modulus or
  // exponent.
  ASSERT_EQ(P11().C_CreateObject(h, attributes, 3, &incomplete), CKR_OK);
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(P11().C_VerifyInit(h, &sha256, incomplete), CKR_KEY_TYPE_INCONSISTENT);
  // The refused Init left no verification to run; the earlier one had already ended with its
  // success.
  EXPECT_EQ(Verify(message, module::SignWithOpenSsl(EVP_sha256(), message)), CKR_OPERATION_NOT_INITIALIZED);
}

// Every test runs once for each card class.
INSTANTIATE_TEST_SUITE_P(Cards, Signing, ::testing::Values(0x9540u, 0x9520u), module::CardName);

}  // namespace
