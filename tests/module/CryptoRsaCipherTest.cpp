// RSA encryption with the token's public key and decryption with its private
// key on the card, both card sizes, checked against OpenSSL both ways.
#include <openssl/rsa.h>

#include "CryptoRig.h"

namespace {

using module::Octets;
using module::P11;

// Fixture over the session h and the key handles pub and priv that KeyPairRig supplies; both
// helpers start an operation with a mechanism that carries no parameter, so a test only names the
// mechanism type.
class RsaCipher : public module::KeyPairRig {
 protected:
  // Always initialises on the public key; KeyChecks shows the private key refused for encryption.
  CK_RV EncryptInit(CK_MECHANISM_TYPE type) {
    CK_MECHANISM m{type, nullptr, 0};
    return P11().C_EncryptInit(h, &m, pub);
  }
  // Always initialises on the private key; KeyChecks shows the public key refused for decryption.
  CK_RV DecryptInit(CK_MECHANISM_TYPE type) {
    CK_MECHANISM m{type, nullptr, 0};
    return P11().C_DecryptInit(h, &m, priv);
  }
};

TEST_P(RsaCipher, ModuleEncryptionDecryptsWithOpenSsl) {
  const Octets data = module::Text("a secret for the key holder");
  // A single-part Encrypt ends the operation, so every encryption below gets its own Init.
  ASSERT_EQ(EncryptInit(CKM_RSA_PKCS), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  const Octets first = Encrypt(h, data, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // The ciphertext is one modulus long, L() bytes, whatever the data length.
  ASSERT_EQ(first.size(), L());
  EXPECT_EQ(module::PrivateDecrypt(first, RSA_PKCS1_PADDING), data);
  // Fresh random padding every time.
  ASSERT_EQ(EncryptInit(CKM_RSA_PKCS), CKR_OK);
  const Octets second = Encrypt(h, data, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // Equal ciphertexts would mean the type 2 padding bytes were not fresh.
  EXPECT_NE(first, second);
  EXPECT_EQ(module::PrivateDecrypt(second, RSA_PKCS1_PADDING), data);

  // X.509 is the bare public operation on the data, zero-filled on the left.
  Octets full = module::RandomBytes(L());
  // A zero top byte keeps the L()-byte value below the modulus, whose own top byte is not zero, so
  // the bare public operation is defined on it.
  full[0] = 0x00;
  ASSERT_EQ(EncryptInit(CKM_RSA_X_509), CKR_OK);
  EXPECT_EQ(Encrypt(h, full, &rv), module::PublicEncrypt(full, RSA_NO_PADDING));
  const Octets five = module::FromHex("01 02 03 04 05");
  ASSERT_EQ(EncryptInit(CKM_RSA_X_509), CKR_OK);
  // Shorter data is left-filled to the modulus: with a 256-byte modulus the reference encrypts 251
  // zero bytes followed by the five.
  EXPECT_EQ(Encrypt(h, five, &rv), module::PublicEncrypt(module::Cat(Octets(L() - 5, 0x00), five), RSA_NO_PADDING));
}

TEST_P(RsaCipher, EncryptionLimitsAndLengthProtocol) {
  ASSERT_EQ(EncryptInit(CKM_RSA_PKCS), CKR_OK);
  // PKCS#1 v1.5 needs eleven bytes of overhead, so L()-11 is the longest data; with L() of 128
  // that is 117 bytes, and 118 is refused.
  Octets tooLong(L() - 10, 0x41), longest(L() - 11, 0x42);
  Octets out(L());
  CK_ULONG length = out.size();
  EXPECT_EQ(P11().C_Encrypt(h, tooLong.data(), tooLong.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
  // The refusal ended the operation. Started again: a null buffer learns the
  // size, a short one is refused, and both keep it.
  length = 0;
  EXPECT_EQ(P11().C_Encrypt(h, longest.data(), longest.size(), nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(EncryptInit(CKM_RSA_PKCS), CKR_OK);
  // With a null buffer the call only reports L() and keeps the operation for the next call.
  ASSERT_EQ(P11().C_Encrypt(h, longest.data(), longest.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  length = L() - 1;
  // One byte short is refused, length is set to the needed L(), and the operation stays, as the
  // next call shows.
  EXPECT_EQ(P11().C_Encrypt(h, longest.data(), longest.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, L());
  ASSERT_EQ(P11().C_Encrypt(h, longest.data(), longest.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(module::PrivateDecrypt(out, RSA_PKCS1_PADDING), longest);
  // The successful call ended the operation.
  EXPECT_EQ(P11().C_Encrypt(h, longest.data(), longest.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  // No multi-part RSA.
  ASSERT_EQ(EncryptInit(CKM_RSA_PKCS), CKR_OK);
  length = out.size();
  // Neither EncryptUpdate nor EncryptFinal is offered for RSA_PKCS; each is tried on a freshly
  // started operation.
  EXPECT_EQ(P11().C_EncryptUpdate(h, longest.data(), 16, out.data(), &length), CKR_FUNCTION_NOT_SUPPORTED);
  ASSERT_EQ(EncryptInit(CKM_RSA_PKCS), CKR_OK);
  EXPECT_EQ(P11().C_EncryptFinal(h, out.data(), &length), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_P(RsaCipher, OpenSslEncryptionDecryptsOnTheCard) {
  const Octets data = module::Text("from OpenSSL to the card");
  const Octets encrypted = module::PublicEncrypt(data, RSA_PKCS1_PADDING);
  ASSERT_EQ(DecryptInit(CKM_RSA_PKCS), CKR_OK);
  Octets in = encrypted;
  CK_ULONG length = 0;
  // Before decrypting, a null buffer gets the modulus length as an upper bound, not the plaintext
  // length.
  ASSERT_EQ(P11().C_Decrypt(h, in.data(), in.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  Octets out(data.size() - 1);
  length = out.size();
  // Once the buffer is too small for the real plaintext, length comes back as the exact plaintext
  // size.
  EXPECT_EQ(P11().C_Decrypt(h, in.data(), in.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, data.size());
  out.assign(length, 0);
  ASSERT_EQ(P11().C_Decrypt(h, in.data(), in.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(out, data);
  // Decryption leaves the caller's ciphertext untouched.
  EXPECT_EQ(in, encrypted);
  EXPECT_EQ(P11().C_Decrypt(h, in.data(), in.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

  // X.509: the raw block without its leading zero bytes.
  ASSERT_EQ(DecryptInit(CKM_RSA_X_509), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  // L()-6 zero bytes plus the six-byte text fill one modulus; only the six bytes come back.
  const Octets raw = Decrypt(h, module::PublicEncrypt(module::Cat(Octets(L() - 6, 0x00), module::Text("raw!!!")),
                                                      RSA_NO_PADDING),
                             &rv);
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_EQ(raw, module::Text("raw!!!"));
}

TEST_P(RsaCipher, MalformedBlocksAreRefused) {
  // A type 1 block encrypted to the key is no type 2 block.
  Octets block = {0x00, 0x01};
  // Layout: 00 01, L()-56 bytes of FF, one 00 separator and 53 bytes of 0x33, L() bytes in all; a
  // well formed type 1 block, but RSA_PKCS decryption expects block type 2.
  block.insert(block.end(), L() - 56, 0xFF);
  block.push_back(0x00);
  block.resize(L(), 0x33);
  ASSERT_EQ(DecryptInit(CKM_RSA_PKCS), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  // A refused decryption gives an empty result and CKR_ENCRYPTED_DATA_INVALID in rv.
  EXPECT_TRUE(Decrypt(h, module::PublicEncrypt(block, RSA_NO_PADDING), &rv).empty());
  EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_INVALID);
  // Padding without its separator.
  Octets noSeparator = {0x00, 0x02};
  // The type 2 header is followed by L()-2 nonzero bytes, so no zero byte ends the padding.
  noSeparator.resize(L(), 0x7E);
  ASSERT_EQ(DecryptInit(CKM_RSA_PKCS), CKR_OK);
  EXPECT_TRUE(Decrypt(h, module::PublicEncrypt(noSeparator, RSA_NO_PADDING), &rv).empty());
  EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_INVALID);
  // A length the key cannot have.
  ASSERT_EQ(DecryptInit(CKM_RSA_PKCS), CKR_OK);
  Octets shortInput(100, 0x01), out(L());
  CK_ULONG length = out.size();
  // 100 bytes differs from L(), so the length is refused with CKR_DATA_LEN_RANGE.
  EXPECT_EQ(P11().C_Decrypt(h, shortInput.data(), shortInput.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
}

TEST_P(RsaCipher, KeyChecks) {
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  // Each key is held to its own direction: the private key cannot encrypt, nor the public key
  // decrypt.
  EXPECT_EQ(P11().C_EncryptInit(h, &rsa, priv), CKR_KEY_FUNCTION_NOT_PERMITTED);
  EXPECT_EQ(P11().C_DecryptInit(h, &rsa, pub), CKR_KEY_FUNCTION_NOT_PERMITTED);
  CK_MECHANISM sha1{CKM_SHA1_RSA_PKCS, nullptr, 0};
  // A signing mechanism is refused as a cipher, and an AES mechanism does not fit an RSA key; the
  // two cases give different codes.
  EXPECT_EQ(P11().C_EncryptInit(h, &sha1, pub), CKR_MECHANISM_INVALID);
  CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
  EXPECT_EQ(P11().C_EncryptInit(h, &aes, pub), CKR_KEY_TYPE_INCONSISTENT);
}

// Every test runs once for each of the two card classes, named by module::CardName.
INSTANTIATE_TEST_SUITE_P(Cards, RsaCipher, ::testing::Values(0x9540u, 0x9520u), module::CardName);

}  // namespace
