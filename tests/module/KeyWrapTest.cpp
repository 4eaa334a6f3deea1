// Key wrapping and unwrapping on both card sizes: wrapped bytes equal
// OpenSSL's cipher (or raw RSA) of the padded key, unwrapping restores the
// key value, and the refusals answer their codes.
#include "KeyRig.h"

namespace {

using keytest::Bytes;
using keytest::Tmpl;
using module::P11;

// Same card values as the secret key tests; each Wrapping test runs once per card.
constexpr unsigned kCard64 = 0x9540;
constexpr unsigned kCard32 = 0x9520;

struct KeySpec {
  CK_KEY_TYPE type;
  CK_MECHANISM_TYPE generate;
  // Key bytes; AES templates get it as CKA_VALUE_LEN, and tests compare it with the generated
  // value.
  CK_ULONG length;
};

constexpr KeySpec kDes{CKK_DES, CKM_DES_KEY_GEN, 8};
constexpr KeySpec kDes2{CKK_DES2, CKM_DES2_KEY_GEN, 16};
constexpr KeySpec kDes3{CKK_DES3, CKM_DES3_KEY_GEN, 24};
constexpr KeySpec kAes128{CKK_AES, CKM_AES_KEY_GEN, 16};
constexpr KeySpec kAes256{CKK_AES, CKM_AES_KEY_GEN, 32};

// One secret-key wrapping: mechanism, wrapping key, wrapped key, OpenSSL's
// cipher, and the wrapped length.
struct WrapCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  KeySpec wrapping;
  KeySpec wrapped;
  const char* openssl;
  // Also the block size used for padding: 8 for DES, 16 for AES. ECB cases have 0 and never pad.
  size_t ivLength;
  bool pad;
  // Unpadded cases wrap to the key's own length. Padded ones add up to a block: an 8-byte DES key
  // under DES_CBC_PAD gets 8 bytes of 08 and becomes 16, and a 16-byte DES2 key under DES3_CBC_PAD
  // becomes 24.
  CK_ULONG wrappedLength;
};

const WrapCase kWrapCases[] = {
    {"DES_ECB", CKM_DES_ECB, kDes, kDes, "DES-ECB", 0, false, 8},
    {"DES_CBC", CKM_DES_CBC, kDes, kDes2, "DES-CBC", 8, false, 16},
    {"DES_CBC_PAD", CKM_DES_CBC_PAD, kDes, kDes, "DES-CBC", 8, true, 16},
    {"DES3_ECB", CKM_DES3_ECB, kDes2, kDes3, "DES-EDE-ECB", 0, false, 24},
    {"DES3_CBC", CKM_DES3_CBC, kDes3, kDes2, "DES-EDE3-CBC", 8, false, 16},
    {"DES3_CBC_PAD", CKM_DES3_CBC_PAD, kDes3, kDes2, "DES-EDE3-CBC", 8, true, 24},
    {"AES_ECB", CKM_AES_ECB, kAes128, kAes128, "AES-128-ECB", 0, false, 16},
    {"AES_CBC", CKM_AES_CBC, kAes128, kAes256, "AES-128-CBC", 16, false, 32},
    {"AES_CBC_PAD", CKM_AES_CBC_PAD, kAes256, kAes128, "AES-256-CBC", 16, true, 32},
    {"AES_CBC_PAD_DES_key", CKM_AES_CBC_PAD, kAes128, kDes, "AES-128-CBC", 16, true, 16},
};

// Sixteen bytes; DES mechanisms receive a pointer to the first 8 and a length of 8.
const Bytes kIv = keytest::FromHex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");

class Wrapping : public keytest::KeyRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Keys are extractable unless asked otherwise, so their values can be read and they can be
  // wrapped. A failed generation records a failure and returns handle 0.
  static CK_OBJECT_HANDLE SessionKey(CK_SESSION_HANDLE h, const KeySpec& spec, bool extractable = true) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, spec.type).Bool(CKA_EXTRACTABLE, extractable);
    if (spec.type == CKK_AES) t.Ulong(CKA_VALUE_LEN, spec.length);
    CK_MECHANISM m{spec.generate, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(P11().C_GenerateKey(h, &m, t.data(), t.size(), &key), CKR_OK);
    return key;
  }

  static CK_MECHANISM Mechanism(CK_MECHANISM_TYPE type, size_t ivLength) {
    // The IV points into the static kIv, so the mechanism stays valid after this returns and can
    // be passed by value.
    return CK_MECHANISM{type, ivLength ? const_cast<unsigned char*>(kIv.data()) : nullptr,
                        static_cast<CK_ULONG>(ivLength)};
  }

  static CK_RV Wrap(CK_SESSION_HANDLE h, CK_MECHANISM m, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, Bytes* out) {
    CK_ULONG length = 0;
    // The first call passes no buffer and learns the wrapped length. The second writes into a
    // buffer of exactly that size and may lower length.
    CK_RV rv = P11().C_WrapKey(h, &m, wrapping, key, nullptr, &length);
    if (rv != CKR_OK) return rv;
    out->assign(length, 0);
    rv = P11().C_WrapKey(h, &m, wrapping, key, out->data(), &length);
    // On failure out is left empty, so comparisons against expected bytes fail.
    out->resize(rv == CKR_OK ? length : 0);
    return rv;
  }

  static CK_RV Unwrap(CK_SESSION_HANDLE h, CK_MECHANISM m, CK_OBJECT_HANDLE unwrapping, const Bytes& wrapped, Tmpl& t,
                      CK_OBJECT_HANDLE* key) {
    return P11().C_UnwrapKey(h, &m, unwrapping, const_cast<unsigned char*>(wrapped.data()), wrapped.size(), t.data(),
                             t.size(), key);
  }

  static Tmpl UnwrapTemplate(CK_KEY_TYPE type) {
    Tmpl t;
    // Class and type only; callers add whatever each case needs.
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, type);
    return t;
  }
};

TEST_P(Wrapping, SecretKeyWrappingMatchesOpenSslAndUnwrapRestoresTheKey) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.name);
    const CK_OBJECT_HANDLE wrapping = SessionKey(h, c.wrapping);
    const CK_OBJECT_HANDLE key = SessionKey(h, c.wrapped);
    const Bytes wrappingValue = Attr(h, wrapping, CKA_VALUE);
    const Bytes value = Attr(h, key, CKA_VALUE);
    ASSERT_EQ(value.size(), c.wrapped.length);
    // plain holds the bytes OpenSSL must encipher to match the module's wrapping.
    Bytes plain = value;
    if (c.pad) {
      const size_t block = c.ivLength;
      // PKCS-style padding adds n bytes of value n, with n from 1 to block. Example: an AES-128
      // key under AES_CBC_PAD gets 16 bytes of 0x10, giving 32.
      plain.insert(plain.end(), block - value.size() % block, static_cast<unsigned char>(block - value.size() % block));
    }
    const Bytes iv(kIv.begin(), kIv.begin() + static_cast<long>(c.ivLength));
    Bytes wrapped;
    ASSERT_EQ(Wrap(h, Mechanism(c.mechanism, c.ivLength), wrapping, key, &wrapped), CKR_OK);
    EXPECT_EQ(wrapped.size(), c.wrappedLength);
    EXPECT_EQ(wrapped, keytest::Cipher(c.openssl, wrappingValue, iv, plain, true));

    Tmpl t = UnwrapTemplate(c.wrapped.type);
    t.Bool(CKA_EXTRACTABLE, false).Bool(CKA_LOCAL, true);
    CK_OBJECT_HANDLE restored = 0;
    // Unwrapping uses the same mechanism and IV as wrapping.
    ASSERT_EQ(Unwrap(h, Mechanism(c.mechanism, c.ivLength), wrapping, wrapped, t, &restored), CKR_OK);
    EXPECT_EQ(Attr(h, restored, CKA_VALUE), value);
    EXPECT_EQ(UlongAttr(h, restored, CKA_VALUE_LEN), value.size());
    // A session key that was unwrapped is extractable and not local, whatever
    // the template asked.
    EXPECT_EQ(Attr(h, restored, CKA_EXTRACTABLE), Bytes{1});
    EXPECT_EQ(Attr(h, restored, CKA_LOCAL), Bytes{0});
    if (value.size() >= 8) ExpectNotInLog(value);
  }
}

TEST_P(Wrapping, TokenRsaPairWrapsOnTheCardAndUnwraps) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  Tmpl pub, pri;
  // A 1024-bit modulus is 128 bytes, which is the size of every RSA-wrapped block below.
  pub.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 1024);
  pri.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true).Bool(CKA_UNWRAP, true).Bool(CKA_DECRYPT, true);
  CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  ASSERT_EQ(P11().C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), pri.data(), pri.size(), &hPub, &hPri), CKR_OK);
  const Bytes modulus = Attr(h, hPub, CKA_MODULUS);
  const Bytes exponent = Attr(h, hPub, CKA_PUBLIC_EXPONENT);
  keytest::Pkey publicKey = keytest::RsaPublicKey(modulus, exponent);
  ASSERT_TRUE(publicKey);
  Tmpl findPub, findPri;
  findPub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
  findPri.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  // The token pair must be the only public and private key visible. The handles found here are
  // used instead of those the generation returned.
  const auto pubs = Find(h, findPub);
  const auto pris = Find(h, findPri);
  ASSERT_EQ(pubs.size(), 1u);
  ASSERT_EQ(pris.size(), 1u);

  const CK_OBJECT_HANDLE key = SessionKey(h, kAes128);
  const Bytes value = Attr(h, key, CKA_VALUE);
  CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
  CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};

  // The length protocol: a null buffer gives the modulus length, a buffer
  // below 128 bytes is too small.
  CK_ULONG length = 0;
  ASSERT_EQ(P11().C_WrapKey(h, &pkcs, pubs[0], key, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 128u);
  Bytes small(100);
  length = small.size();
  EXPECT_EQ(P11().C_WrapKey(h, &pkcs, pubs[0], key, small.data(), &length), CKR_BUFFER_TOO_SMALL);
  // After CKR_BUFFER_TOO_SMALL the needed length is reported again.
  EXPECT_EQ(length, 128u);

  Bytes wrapped;
  ASSERT_EQ(Wrap(h, pkcs, pubs[0], key, &wrapped), CKR_OK);
  ASSERT_EQ(wrapped.size(), 128u);
  Tmpl t = UnwrapTemplate(CKK_AES);
  CK_OBJECT_HANDLE restored = 0;
  ASSERT_EQ(Unwrap(h, pkcs, pris[0], wrapped, t, &restored), CKR_OK);
  EXPECT_EQ(Attr(h, restored, CKA_VALUE), value);

  // Raw RSA is deterministic: OpenSSL gives the same bytes.
  Bytes rawWrapped;
  ASSERT_EQ(Wrap(h, raw, pubs[0], key, &rawWrapped), CKR_OK);
  // The key is right-aligned in a modulus-sized block of zeros: 112 zeros and then the 16 AES
  // bytes, so OpenSSL's raw encryption of this block must match the card's.
  Bytes block(modulus.size() - value.size(), 0);
  block.insert(block.end(), value.begin(), value.end());
  EXPECT_EQ(rawWrapped, keytest::RsaEncrypt(publicKey.get(), block, true));
  Tmpl t2 = UnwrapTemplate(CKK_AES);
  ASSERT_EQ(Unwrap(h, raw, pris[0], rawWrapped, t2, &restored), CKR_OK);
  EXPECT_EQ(Attr(h, restored, CKA_VALUE), value);

  // A key OpenSSL wrapped under the public key comes back on the card.
  const Bytes des2 = keytest::FromHex("5E C3 7A 19 D2 4B 86 F0 3D 91 E8 27 B6 5C 0A 74");
  const Bytes openSslWrapped = keytest::RsaEncrypt(publicKey.get(), des2, false);
  ASSERT_EQ(openSslWrapped.size(), 128u);
  Tmpl t3 = UnwrapTemplate(CKK_DES2);
  ASSERT_EQ(Unwrap(h, pkcs, pris[0], openSslWrapped, t3, &restored), CKR_OK);
  EXPECT_EQ(Attr(h, restored, CKA_VALUE), des2);
  ExpectNotInLog(des2);
  ExpectNotInLog(value);
  // The same with the wrong key type for its length.
  Tmpl t4 = UnwrapTemplate(CKK_DES);
  // Sixteen unwrapped bytes do not fit a DES key of 8.
  EXPECT_EQ(Unwrap(h, pkcs, pris[0], openSslWrapped, t4, &restored), CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
  // A secret key mechanism with the RSA key.
  EXPECT_EQ(Wrap(h, Mechanism(CKM_AES_ECB, 0), pubs[0], key, &wrapped), CKR_MECHANISM_INVALID);

  // One modulus whatever the buffers: a 512-byte buffer gets 128 bytes, and
  // a wrapped key longer or shorter than the modulus never reaches the card.
  Bytes big(512, 0xEE);
  length = big.size();
  ASSERT_EQ(P11().C_WrapKey(h, &raw, pubs[0], key, big.data(), &length), CKR_OK);
  EXPECT_EQ(length, 128u);
  // Only the first 128 bytes are written; byte 128 keeps its fill value.
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 128), rawWrapped);
  EXPECT_EQ(big[128], 0xEE);
  Bytes padded(128, 0x00);
  padded.insert(padded.end(), openSslWrapped.begin(), openSslWrapped.end());
  // One input is 256 bytes, 128 zeros before a valid block, and the other is 127 bytes, the valid
  // block without its first byte. Both differ from the modulus length.
  for (const Bytes& odd : {padded, Bytes(openSslWrapped.begin() + 1, openSslWrapped.end())}) {
    Tmpl t5 = UnwrapTemplate(CKK_DES2);
    // Counting the card's commands before and after shows the refusal happened without contacting
    // the card.
    const size_t mark = CommandCount(Card());
    EXPECT_EQ(Unwrap(h, pkcs, pris[0], odd, t5, &restored), CKR_WRAPPED_KEY_LEN_RANGE) << odd.size();
    EXPECT_EQ(CommandCount(Card()), mark);
  }

  // Raw RSA: a key whose first bytes are zero comes back whole; its length
  // follows the key type (for AES CKA_VALUE_LEN, else the shortest AES
  // length that holds it).
  struct ZeroLed {
    const char* name;
    CK_KEY_TYPE type;
    CK_ULONG valueLen;  // 0: not in the template
    const char* hex;
  };
  const ZeroLed zeroLed[] = {
      {"DES", CKK_DES, 0, "00 3D 91 E8 27 B6 5C 0A"},
      {"DES2", CKK_DES2, 0, "00 00 7A 19 D2 4B 86 F0 3D 91 E8 27 B6 5C 0A 74"},
      {"DES3", CKK_DES3, 0, "00 C3 7A 19 D2 4B 86 F0 3D 91 E8 27 B6 5C 0A 74 5E C3 7A 19 D2 4B 86 F1"},
      {"AES-128", CKK_AES, 0, "00 C3 7A 19 D2 4B 86 F0 3D 91 E8 27 B6 5C 0A 74"},
      {"AES-128 named", CKK_AES, 16, "00 00 00 19 D2 4B 86 F0 3D 91 E8 27 B6 5C 0A 74"},
      {"AES-192 named", CKK_AES, 24,
       "00 00 00 00 00 00 00 00 00 91 E8 27 B6 5C 0A 74 5E C3 7A 19 D2 4B 86 F1"},
  };
  for (const ZeroLed& c : zeroLed) {
    SCOPED_TRACE(c.name);
    const Bytes keyValue = keytest::FromHex(c.hex);
    // Raw RSA returns the block without telling how many leading zeros belong to the key. Example:
    // "AES-192 named" has nine zero bytes and 15 significant ones. Without CKA_VALUE_LEN 24 it
    // would come back as 16 bytes, the shortest AES length holding 15.
    Bytes rawBlock(modulus.size() - keyValue.size(), 0);
    rawBlock.insert(rawBlock.end(), keyValue.begin(), keyValue.end());
    const Bytes rawByOpenSsl = keytest::RsaEncrypt(publicKey.get(), rawBlock, true);
    Tmpl tz = UnwrapTemplate(c.type);
    if (c.valueLen) tz.Ulong(CKA_VALUE_LEN, c.valueLen);
    ASSERT_EQ(Unwrap(h, raw, pris[0], rawByOpenSsl, tz, &restored), CKR_OK);
    EXPECT_EQ(Attr(h, restored, CKA_VALUE), keyValue);
  }
}

TEST_P(Wrapping, UnwrappedTokenKeyIsStoredOnTheCard) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  const CK_OBJECT_HANDLE wrapping = SessionKey(h, kAes128);
  const CK_OBJECT_HANDLE key = SessionKey(h, kAes128);
  const Bytes value = Attr(h, key, CKA_VALUE);
  Bytes wrapped;
  ASSERT_EQ(Wrap(h, Mechanism(CKM_AES_CBC, 16), wrapping, key, &wrapped), CKR_OK);

  Tmpl extractable = UnwrapTemplate(CKK_AES);
  // An extractable token key is refused as inconsistent.
  extractable.Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, true).Text(CKA_LABEL, "unwrapped").Raw(CKA_ID, {7});
  CK_OBJECT_HANDLE restored = 0;
  EXPECT_EQ(Unwrap(h, Mechanism(CKM_AES_CBC, 16), wrapping, wrapped, extractable, &restored),
            CKR_TEMPLATE_INCONSISTENT);

  Tmpl t = UnwrapTemplate(CKK_AES);
  // CKA_EXTRACTABLE is left out, and this unwrap is accepted.
  t.Bool(CKA_TOKEN, true).Text(CKA_LABEL, "unwrapped").Raw(CKA_ID, {7});
  const size_t mark = Mark();
  ASSERT_EQ(Unwrap(h, Mechanism(CKM_AES_CBC, 16), wrapping, wrapped, t, &restored), CKR_OK);
  EXPECT_EQ(Attr(h, restored, CKA_KEY_ID), Bytes{1});
  // The expected update for record 1: header 81 03 FF FF FF with AES-128 code 02, then the key.
  // Its Lc of 0x16 is 22 bytes, 6 of header and 16 of key.
  Bytes record = {0x81, 0x03, 0xFF, 0xFF, 0xFF, 0x02};
  record.insert(record.end(), value.begin(), value.end());
  EXPECT_TRUE(Has(Since(mark), "00 DC 01 04 16 " + keytest::Hex(record)));
}

TEST_P(Wrapping, RefusalsAnswerTheirCodes) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  const CK_OBJECT_HANDLE aes = SessionKey(h, kAes128);
  const CK_OBJECT_HANDLE des = SessionKey(h, kDes);
  // Not extractable, so it may not be wrapped.
  const CK_OBJECT_HANDLE fixed = SessionKey(h, kAes128, false);
  Bytes wrapped;
  // Keys that may not leave: not extractable, or on the token.
  EXPECT_EQ(Wrap(h, Mechanism(CKM_AES_ECB, 0), aes, fixed, &wrapped), CKR_KEY_NOT_WRAPPABLE);
  Tmpl tokenKey;
  tokenKey.Ulong(CKA_KEY_TYPE, CKK_AES)
      .Ulong(CKA_VALUE_LEN, 16)
      .Bool(CKA_TOKEN, true)
      .Bool(CKA_EXTRACTABLE, false)
      .Text(CKA_LABEL, "t")
      .Raw(CKA_ID, {1});
  CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE token = 0;
  ASSERT_EQ(P11().C_GenerateKey(h, &aesGen, tokenKey.data(), tokenKey.size(), &token), CKR_OK);
  Tmpl findToken;
  findToken.Ulong(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, true);
  const auto tokens = Find(h, findToken);
  ASSERT_EQ(tokens.size(), 1u);
  // The token key is found by search, and even with a visible handle it cannot be wrapped.
  EXPECT_EQ(Wrap(h, Mechanism(CKM_AES_ECB, 0), aes, tokens[0], &wrapped), CKR_KEY_NOT_WRAPPABLE);
  // Mechanisms: CBC without its IV, a family the wrapping key lacks, a DES
  // key under AES without padding.
  EXPECT_EQ(Wrap(h, Mechanism(CKM_AES_CBC, 0), aes, des, &wrapped), CKR_MECHANISM_INVALID);
  EXPECT_EQ(Wrap(h, Mechanism(CKM_DES_ECB, 0), aes, des, &wrapped), CKR_MECHANISM_INVALID);
  // An 8-byte DES key does not fill a 16-byte AES block, so unpadded AES ECB cannot wrap it.
  EXPECT_EQ(Wrap(h, Mechanism(CKM_AES_ECB, 0), aes, des, &wrapped), CKR_MECHANISM_INVALID);
  // A short buffer gets the needed length.
  CK_MECHANISM ecb = Mechanism(CKM_AES_ECB, 0);
  Bytes small(8);
  CK_ULONG length = small.size();
  // The AES key wraps itself to 16 bytes, so an 8-byte buffer is refused, and the needed length
  // comes back.
  EXPECT_EQ(P11().C_WrapKey(h, &ecb, aes, aes, small.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 16u);
  // Handles the session cannot see.
  EXPECT_EQ(Wrap(h, ecb, aes + 100000, aes, &wrapped), CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(Wrap(h, ecb, aes, aes + 100000, &wrapped), CKR_KEY_HANDLE_INVALID);

  // A valid 16-byte wrapped AES key that the unwrap refusals below reuse.
  ASSERT_EQ(Wrap(h, ecb, aes, aes, &wrapped), CKR_OK);
  CK_OBJECT_HANDLE key = 0;
  Tmpl unknownType = UnwrapTemplate(0xFFFFFFFFUL);
  // A key type value that names no known type.
  EXPECT_EQ(Unwrap(h, ecb, aes, wrapped, unknownType, &key), CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
  Tmpl noType;
  noType.Ulong(CKA_CLASS, CKO_SECRET_KEY);
  EXPECT_EQ(Unwrap(h, ecb, aes, wrapped, noType, &key), CKR_TEMPLATE_INCONSISTENT);
  Tmpl withValue = UnwrapTemplate(CKK_AES);
  withValue.Raw(CKA_VALUE, Bytes(16, 1));
  EXPECT_EQ(Unwrap(h, ecb, aes, wrapped, withValue, &key), CKR_ATTRIBUTE_VALUE_INVALID);
  Tmpl desType = UnwrapTemplate(CKK_DES);
  EXPECT_EQ(Unwrap(h, ecb, aes, wrapped, desType, &key), CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
  Tmpl aesType = UnwrapTemplate(CKK_AES);
  EXPECT_EQ(Unwrap(h, ecb, aes + 100000, wrapped, aesType, &key), CKR_KEY_HANDLE_INVALID);
  // No wrapped bytes at all is refused as bad arguments.
  EXPECT_EQ(P11().C_UnwrapKey(h, &ecb, aes, nullptr, 0, aesType.data(), aesType.size(), &key), CKR_ARGUMENTS_BAD);
  // Wrapped data longer than any secret key.
  EXPECT_EQ(Unwrap(h, ecb, aes, Bytes(48, 0x11), aesType, &key), CKR_DEVICE_ERROR);
  // A length beyond any wrapped key is refused before the bytes are read,
  // even for the log.
  Bytes four(4, 0x22);
  // Only 4 real bytes are given, while the stated lengths are 513 and the largest CK_ULONG with
  // its top bit clear. Reading that many bytes would run past the buffer.
  for (CK_ULONG length : {CK_ULONG{513}, ~CK_ULONG{0} >> 1}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(P11().C_UnwrapKey(h, &ecb, aes, four.data(), length, aesType.data(), aesType.size(), &key),
              CKR_WRAPPED_KEY_LEN_RANGE);
  }
  // A key that may not unwrap.
  Tmpl noUnwrap;
  noUnwrap.Ulong(CKA_CLASS, CKO_SECRET_KEY)
      .Ulong(CKA_KEY_TYPE, CKK_AES)
      .Ulong(CKA_VALUE_LEN, 16)
      .Bool(CKA_UNWRAP, false)
      .Bool(CKA_WRAP, false);
  CK_OBJECT_HANDLE locked = 0;
  ASSERT_EQ(P11().C_GenerateKey(h, &aesGen, noUnwrap.data(), noUnwrap.size(), &locked), CKR_OK);
  // With CKA_UNWRAP and CKA_WRAP false, both directions answer CKR_KEY_NOT_WRAPPABLE.
  EXPECT_EQ(Unwrap(h, ecb, locked, wrapped, aesType, &key), CKR_KEY_NOT_WRAPPABLE);
  EXPECT_EQ(Wrap(h, ecb, locked, aes, &wrapped), CKR_KEY_NOT_WRAPPABLE);
  // A wrapping key of no class (the template gave none) is no key at all.
  Tmpl classless;
  // Without CKA_CLASS the generated key's class is all ones, as the secret key tests show, and
  // wrapping with it answers CKR_FUNCTION_FAILED.
  classless.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16);
  CK_OBJECT_HANDLE noClass = 0;
  ASSERT_EQ(P11().C_GenerateKey(h, &aesGen, classless.data(), classless.size(), &noClass), CKR_OK);
  EXPECT_EQ(Wrap(h, ecb, noClass, aes, &wrapped), CKR_FUNCTION_FAILED);
}

// Runs every Wrapping test once per card and names the instances Card64K and Card32K.
INSTANTIATE_TEST_SUITE_P(BothCards, Wrapping, ::testing::Values(kCard64, kCard32),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param == kCard64 ? std::string("Card64K") : std::string("Card32K");
                         });

}  // namespace
