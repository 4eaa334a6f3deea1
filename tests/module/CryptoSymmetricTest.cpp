// DES, triple DES and AES with session keys on the host: single- and
// multi-part encryption equal OpenSSL's for ECB, CBC (with the IV given at
// Init) and CBC_PAD (PKCS#7), and every round trip returns the input.
#include "CryptoRig.h"

namespace {

using module::Octets;
using module::P11;

// One cipher case: keyLength and block are in bytes, openssl names the OpenSSL cipher for the
// reference, cbc asks for a one-block IV, pad selects PKCS#7 padding.
struct SymmetricCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  CK_KEY_TYPE keyType;
  // Key value length, e.g. 24 for AES-192 or three-key DES.
  size_t keyLength;
  const char* openssl;
  size_t block;
  bool cbc;
  bool pad;
};

// Fixture: a logged-in session on a card of class 0x9540 and a session key made from a random
// value kept in keyValue, so OpenSSL can compute the same result.
class SessionKeys : public module::CryptoRig, public ::testing::WithParamInterface<SymmetricCase> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    InsertToken(0, 0x9540);
    h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
    // A fresh key value for every test.
    keyValue = module::RandomBytes(GetParam().keyLength);
    key = SessionKey(h, GetParam().keyType, keyValue);
    // Only CBC mechanisms get an IV; for ECB iv stays empty.
    if (GetParam().cbc) iv = module::RandomBytes(GetParam().block);
  }
  CK_RV Init(bool encrypt) {
    // The mechanism is a member and points into iv, so both outlive Init; the same IV serves
    // encryption and decryption, and an empty iv gives a null parameter of length zero.
    mechanism = {GetParam().mechanism, iv.empty() ? nullptr : iv.data(), iv.size()};
    return encrypt ? P11().C_EncryptInit(h, &mechanism, key) : P11().C_DecryptInit(h, &mechanism, key);
  }
  // Same key, IV and padding choice as the module, so the outputs must agree byte for byte.
  Octets Reference(const Octets& data, bool encrypt) {
    return module::CipherWithOpenSsl(GetParam().openssl, keyValue, iv, data, encrypt, GetParam().pad);
  }
  // Data of three whole blocks and, for the padding mechanisms, five bytes more.
  Octets SampleData() const {
    // e.g. AES gives 48 bytes, or 53 with padding; the unpadded mechanisms take whole blocks only.
    return module::RandomBytes(3 * GetParam().block + (GetParam().pad ? 5 : 0));
  }

  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE key = 0;
  Octets keyValue, iv;
  CK_MECHANISM mechanism{};
};

TEST_P(SessionKeys, SinglePartEqualsOpenSsl) {
  const Octets data = SampleData();
  ASSERT_EQ(Init(true), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  // Encrypt and Decrypt report the return code through rv.
  const Octets encrypted = Encrypt(h, data, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // For padded AES the 53 bytes become 64, for padded DES 29 become 32.
  EXPECT_EQ(encrypted, Reference(data, true));
  ASSERT_EQ(Init(false), CKR_OK);
  EXPECT_EQ(Decrypt(h, encrypted, &rv), data);
  EXPECT_EQ(rv, CKR_OK);

  if (GetParam().pad) {
    // Whole blocks gain a whole block of padding; it comes off again.
    const Octets whole = module::RandomBytes(2 * GetParam().block);
    ASSERT_EQ(Init(true), CKR_OK);
    const Octets padded = Encrypt(h, whole, &rv);
    EXPECT_EQ(padded.size(), 3 * GetParam().block);
    EXPECT_EQ(padded, Reference(whole, true));
    ASSERT_EQ(Init(false), CKR_OK);
    EXPECT_EQ(Decrypt(h, padded, &rv), whole);
  }
}

TEST_P(SessionKeys, MultiPartEqualsSinglePart) {
  const size_t B = GetParam().block;
  // Three whole blocks, so the unpadded mechanisms take it too.
  const Octets data = module::RandomBytes(3 * B);
  const Octets reference = Reference(data, true);
  ASSERT_EQ(Init(true), CKR_OK);
  // out has room for four blocks: three data blocks and one padding block.
  Octets in = data, out(4 * B);
  CK_ULONG first = out.size(), second = 0, last = 0;
  // The first update of one block returns exactly one block, for the padded mechanisms as well.
  ASSERT_EQ(P11().C_EncryptUpdate(h, in.data(), B, out.data(), &first), CKR_OK);
  ASSERT_EQ(first, B);
  // The second update writes into whatever room the first left.
  second = out.size() - first;
  ASSERT_EQ(P11().C_EncryptUpdate(h, in.data() + B, 2 * B, out.data() + first, &second), CKR_OK);
  // The final call writes only what is left (the padding block, if any).
  Octets canary(B, 0xEE);
  last = canary.size();
  ASSERT_EQ(P11().C_EncryptFinal(h, canary.data(), &last), CKR_OK);
  // Drops the unused tail of out before the final block, if any, is appended.
  out.resize(first + second);
  if (GetParam().pad) {
    ASSERT_EQ(last, B);
    // With padding first + second is three blocks, and the padding block makes the four of
    // reference.
    out = module::Cat(out, canary);
  } else {
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(canary, Octets(B, 0xEE));
  }
  EXPECT_EQ(out, reference);
  // The updates did not alter the caller's plaintext.
  EXPECT_EQ(in, data);

  ASSERT_EQ(Init(false), CKR_OK);
  Octets back(out.size());
  CK_ULONG a = back.size();
  // Two blocks of ciphertext first, then the rest.
  ASSERT_EQ(P11().C_DecryptUpdate(h, out.data(), 2 * B, back.data(), &a), CKR_OK);
  CK_ULONG b = back.size() - a;
  ASSERT_EQ(P11().C_DecryptUpdate(h, out.data() + 2 * B, out.size() - 2 * B, back.data() + a, &b), CKR_OK);
  CK_ULONG c = back.size() - a - b;
  // c gets the room still left; DecryptFinal writes whatever plaintext remains.
  ASSERT_EQ(P11().C_DecryptFinal(h, back.data() + a + b, &c), CKR_OK);
  // a + b + c is the plaintext length, three blocks.
  back.resize(a + b + c);
  EXPECT_EQ(back, data);
}

TEST_P(SessionKeys, LengthProtocolKeepsTheOperation) {
  const Octets data = SampleData();
  const Octets reference = Reference(data, true);
  ASSERT_EQ(Init(true), CKR_OK);
  Octets in = data;
  CK_ULONG length = 0;
  // Null buffer: the exact ciphertext size, padding included, and the operation stays.
  ASSERT_EQ(P11().C_Encrypt(h, in.data(), in.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, reference.size());
  Octets out(reference.size() - 1);
  length = out.size();
  // One byte short: refused, length set to the needed size, operation kept.
  EXPECT_EQ(P11().C_Encrypt(h, in.data(), in.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, reference.size());
  out.assign(length, 0);
  ASSERT_EQ(P11().C_Encrypt(h, in.data(), in.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(out, reference);

  ASSERT_EQ(Init(false), CKR_OK);
  Octets back(data.size() - 1);
  length = back.size();
  // A buffer one byte short of the unpadded plaintext is refused and the exact plaintext length
  // reported, so the padding is already accounted for before any output.
  EXPECT_EQ(P11().C_Decrypt(h, out.data(), out.size(), back.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, data.size());
  back.assign(length, 0);
  ASSERT_EQ(P11().C_Decrypt(h, out.data(), out.size(), back.data(), &length), CKR_OK);
  EXPECT_EQ(back, data);
}

// Ten cases; two-key DES2 is compared with OpenSSL's DES-EDE ciphers, three-key DES3 with
// DES-EDE3, and test names are the case names.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SessionKeys,
    ::testing::Values(SymmetricCase{"AES128_ECB", CKM_AES_ECB, CKK_AES, 16, "AES-128-ECB", 16, false, false},
                      SymmetricCase{"AES192_CBC", CKM_AES_CBC, CKK_AES, 24, "AES-192-CBC", 16, true, false},
                      SymmetricCase{"AES256_CBC", CKM_AES_CBC, CKK_AES, 32, "AES-256-CBC", 16, true, false},
                      SymmetricCase{"AES128_CBC_PAD", CKM_AES_CBC_PAD, CKK_AES, 16, "AES-128-CBC", 16, true, true},
                      SymmetricCase{"DES_ECB", CKM_DES_ECB, CKK_DES, 8, "DES-ECB", 8, false, false},
                      SymmetricCase{"DES_CBC", CKM_DES_CBC, CKK_DES, 8, "DES-CBC", 8, true, false},
                      SymmetricCase{"DES_CBC_PAD", CKM_DES_CBC_PAD, CKK_DES, 8, "DES-CBC", 8, true, true},
                      SymmetricCase{"DES2_ECB", CKM_DES3_ECB, CKK_DES2, 16, "DES-EDE-ECB", 8, false, false},
                      SymmetricCase{"DES3_CBC", CKM_DES3_CBC, CKK_DES3, 24, "DES-EDE3-CBC", 8, true, false},
                      SymmetricCase{"DES3_CBC_PAD", CKM_DES3_CBC_PAD, CKK_DES3, 24, "DES-EDE3-CBC", 8, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Error cases on a single card, without parameter.
class SessionKeyErrors : public module::CryptoRig {};

TEST_F(SessionKeyErrors, ParametersDataAndPadding) {
  // A card of class 0x9560.
  InsertToken(0, 0x9560);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
  const Octets value = module::RandomBytes(16);
  const CK_OBJECT_HANDLE aes = SessionKey(h, CKK_AES, value);
  // CBC needs a one-block IV.
  Octets iv(8, 0x01);
  CK_MECHANISM cbc{CKM_AES_CBC, iv.data(), iv.size()};
  EXPECT_EQ(P11().C_EncryptInit(h, &cbc, aes), CKR_MECHANISM_PARAM_INVALID);
  CK_MECHANISM des{CKM_DES_ECB, nullptr, 0};
  // A DES mechanism with an AES key.
  EXPECT_EQ(P11().C_EncryptInit(h, &des, aes), CKR_KEY_TYPE_INCONSISTENT);
  // ECB takes whole blocks; the refusal ends the operation.
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(P11().C_EncryptInit(h, &ecb, aes), CKR_OK);
  // Thirteen bytes is not a multiple of 16.
  Octets data(13, 0x0D), out(32);
  CK_ULONG length = out.size();
  EXPECT_EQ(P11().C_Encrypt(h, data.data(), data.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
  // resize fills the three new bytes with zero; the refusal above ended the operation, so the next
  // call is refused for that.
  data.resize(16);
  length = out.size();
  EXPECT_EQ(P11().C_Encrypt(h, data.data(), data.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(P11().C_EncryptInit(h, &ecb, aes), CKR_OK);
  // length still holds 32 from before, enough for one block.
  EXPECT_EQ(P11().C_Encrypt(h, data.data(), data.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(length, 16u);

  // Padding that is not PKCS#7 is refused on decryption.
  Octets zeroIv(16, 0x00);
  // Two blocks of 0x11 encrypted without padding: under CBC_PAD the last decrypted byte is 0x11,
  // 17, more than a 16-byte block can pad, so it is not PKCS#7.
  const Octets badPadding = module::CipherWithOpenSsl("AES-128-CBC", value, zeroIv, Octets(32, 0x11), true, false);
  CK_MECHANISM pad{CKM_AES_CBC_PAD, zeroIv.data(), zeroIv.size()};
  ASSERT_EQ(P11().C_DecryptInit(h, &pad, aes), CKR_OK);
  Octets in = badPadding;
  length = out.size();
  EXPECT_EQ(P11().C_Decrypt(h, in.data(), in.size(), out.data(), &length), CKR_ENCRYPTED_DATA_INVALID);
  ASSERT_EQ(P11().C_DecryptInit(h, &pad, aes), CKR_OK);
  length = out.size();
  // 24 bytes of the same ciphertext is not a whole number of blocks.
  EXPECT_EQ(P11().C_Decrypt(h, in.data(), 24, out.data(), &length), CKR_DATA_LEN_RANGE);

  // Not logged in: no key use.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  // After C_Logout the session key may no longer be used.
  EXPECT_EQ(P11().C_EncryptInit(h, &ecb, aes), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace

namespace {

// A cipher case on a card of the class.
struct TokenKeyCase : SymmetricCase {
  // Passed to InsertToken; the case names carry the matching Card64K_ or Card32K_ prefix by hand.
  unsigned cardClass;
};

// The same checks with a secret key kept on the card, which does the cipher.
class TokenKeys : public module::CryptoRig, public ::testing::WithParamInterface<TokenKeyCase> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    InsertToken(0, GetParam().cardClass);
    h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
    keyValue = module::RandomBytes(GetParam().keyLength);
    // TokenSecretKey puts keyValue on the card as a key; the host copy serves only the OpenSSL
    // reference.
    key = TokenSecretKey(h, GetParam().keyType, keyValue);
    // CK_INVALID_HANDLE would mean the card took no key for this case.
    ASSERT_NE(key, CK_INVALID_HANDLE);
    if (GetParam().cbc) iv = module::RandomBytes(GetParam().block);
  }
  // As in SessionKeys: mechanism and iv are members, so the parameter pointer stays valid.
  CK_RV Init(bool encrypt) {
    mechanism = {GetParam().mechanism, iv.empty() ? nullptr : iv.data(), iv.size()};
    return encrypt ? P11().C_EncryptInit(h, &mechanism, key) : P11().C_DecryptInit(h, &mechanism, key);
  }
  // Encryption only; decryptions are checked against the original data.
  Octets Reference(const Octets& data) {
    return module::CipherWithOpenSsl(GetParam().openssl, keyValue, iv, data, true, GetParam().pad);
  }

  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE key = 0;
  Octets keyValue, iv;
  CK_MECHANISM mechanism{};
};

TEST_P(TokenKeys, SingleAndMultiPartEqualOpenSsl) {
  const size_t B = GetParam().block;
  // Three blocks, plus three bytes for the padded cases so the final block is partial.
  const Octets data = module::RandomBytes(3 * B + (GetParam().pad ? 3 : 0));
  const Octets reference = Reference(data);
  ASSERT_EQ(Init(true), CKR_OK);
  CK_RV rv = CKR_GENERAL_ERROR;
  EXPECT_EQ(Encrypt(h, data, &rv), reference);
  EXPECT_EQ(rv, CKR_OK);
  ASSERT_EQ(Init(false), CKR_OK);
  EXPECT_EQ(Decrypt(h, reference, &rv), data);
  EXPECT_EQ(rv, CKR_OK);

  // Whole blocks in two parts, chained on the host from the Init IV.
  const Octets whole(data.begin(), data.begin() + 3 * B);
  const Octets wholeReference = Reference(whole);
  ASSERT_EQ(Init(true), CKR_OK);
  // Five blocks of room, more than the four the padded cases need.
  Octets in = whole, out(5 * B);
  CK_ULONG a = out.size();
  ASSERT_EQ(P11().C_EncryptUpdate(h, in.data(), B, out.data(), &a), CKR_OK);
  CK_ULONG b = out.size() - a;
  ASSERT_EQ(P11().C_EncryptUpdate(h, in.data() + B, 2 * B, out.data() + a, &b), CKR_OK);
  CK_ULONG c = out.size() - a - b;
  ASSERT_EQ(P11().C_EncryptFinal(h, out.data() + a + b, &c), CKR_OK);
  // a + b + c bytes were written, the length compared with OpenSSL's result.
  out.resize(a + b + c);
  EXPECT_EQ(out, wholeReference);
  EXPECT_EQ(in, whole);

  ASSERT_EQ(Init(false), CKR_OK);
  Octets back(out.size());
  a = back.size();
  // Decrypted in a different split from the encryption: two blocks, then the rest.
  ASSERT_EQ(P11().C_DecryptUpdate(h, out.data(), 2 * B, back.data(), &a), CKR_OK);
  b = back.size() - a;
  ASSERT_EQ(P11().C_DecryptUpdate(h, out.data() + 2 * B, out.size() - 2 * B, back.data() + a, &b), CKR_OK);
  c = back.size() - a - b;
  ASSERT_EQ(P11().C_DecryptFinal(h, back.data() + a + b, &c), CKR_OK);
  back.resize(a + b + c);
  EXPECT_EQ(back, whole);
}

// Seven cases, four on class 0x9540 and three on class 0x9520.
INSTANTIATE_TEST_SUITE_P(
    Cards, TokenKeys,
    ::testing::Values(
        TokenKeyCase{{"Card64K_AES128_ECB", CKM_AES_ECB, CKK_AES, 16, "AES-128-ECB", 16, false, false}, 0x9540},
        TokenKeyCase{{"Card64K_AES256_CBC", CKM_AES_CBC, CKK_AES, 32, "AES-256-CBC", 16, true, false}, 0x9540},
        TokenKeyCase{{"Card64K_AES128_CBC_PAD", CKM_AES_CBC_PAD, CKK_AES, 16, "AES-128-CBC", 16, true, true}, 0x9540},
        TokenKeyCase{{"Card64K_DES2_CBC", CKM_DES3_CBC, CKK_DES2, 16, "DES-EDE-CBC", 8, true, false}, 0x9540},
        TokenKeyCase{{"Card32K_AES128_CBC", CKM_AES_CBC, CKK_AES, 16, "AES-128-CBC", 16, true, false}, 0x9520},
        TokenKeyCase{{"Card32K_DES_ECB", CKM_DES_ECB, CKK_DES, 8, "DES-ECB", 8, false, false}, 0x9520},
        TokenKeyCase{{"Card32K_DES2_CBC_PAD", CKM_DES3_CBC_PAD, CKK_DES2, 16, "DES-EDE-CBC", 8, true, true}, 0x9520}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
