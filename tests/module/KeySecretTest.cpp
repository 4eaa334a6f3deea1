// Secret key generation and derivation on both card sizes: generated keys
// encrypt like OpenSSL with the same key value (read from the module for a
// session key, from the key record the card received for a token key), and
// derived keys equal OpenSSL's cipher of the base key over the data.
#include "KeyRig.h"

namespace {

using keytest::Bytes;
using keytest::Tmpl;
using module::P11;

// The two card values every SecretKeys test runs with; LoggedIn receives the current one, and
// Card64 compares against the first to pick the limits each card is expected to enforce.
constexpr unsigned kCard64 = 0x9540;
constexpr unsigned kCard32 = 0x9520;

// Thirty-two bytes are a whole number of DES blocks (8 bytes) and AES blocks (16 bytes), so every
// ECB encryption over this data, and every derivation that uses all of it, yields exactly 32
// bytes.
const Bytes kData32 =
    keytest::FromHex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");

// A key type, its generation mechanism and length, the ECB mechanism that
// uses it and OpenSSL's name for that cipher.
struct KeyCase {
  // Shown in SCOPED_TRACE output, and used as the label of the token keys.
  const char* name;
  CK_KEY_TYPE type;
  CK_MECHANISM_TYPE generate;
  // Key bytes the case must produce. For AES it goes into CKA_VALUE_LEN because the type alone
  // leaves the length open; for the DES types it is only compared with the value read back.
  CK_ULONG length;
  CK_MECHANISM_TYPE ecb;
  const char* openssl;
};

// Later code picks entries by index: 0 is DES, 1 is DES2, 2 is DES3 and 3 is AES128, both in
// kDeriveCases and in single-key tests. Inserting or reordering a row changes what those tests
// exercise.
const KeyCase kKeyCases[] = {
    {"DES", CKK_DES, CKM_DES_KEY_GEN, 8, CKM_DES_ECB, "DES-ECB"},
    {"DES2", CKK_DES2, CKM_DES2_KEY_GEN, 16, CKM_DES3_ECB, "DES-EDE-ECB"},
    {"DES3", CKK_DES3, CKM_DES3_KEY_GEN, 24, CKM_DES3_ECB, "DES-EDE3-ECB"},
    {"AES128", CKK_AES, CKM_AES_KEY_GEN, 16, CKM_AES_ECB, "AES-128-ECB"},
    {"AES256", CKK_AES, CKM_AES_KEY_GEN, 32, CKM_AES_ECB, "AES-256-ECB"},
};

class SecretKeys : public keytest::KeyRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Only the token test uses this. On the other card it expects keys over 16 bytes to be refused.
  bool Card64() const { return GetParam() == kCard64; }

  // Builds a mechanism without parameters and returns the module's code unchanged, so callers can
  // assert success or a specific refusal.
  static CK_RV GenerateKey(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE mechanism, Tmpl& t, CK_OBJECT_HANDLE* key) {
    CK_MECHANISM m{mechanism, nullptr, 0};
    return P11().C_GenerateKey(h, &m, t.data(), t.size(), key);
  }

  // Gives class and type only. AES also gets its length; without it generation answers
  // CKR_TEMPLATE_INCOMPLETE, as the refusal test expects. Example: AES256 yields class, CKK_AES
  // and length 32, while DES3 yields class and type only.
  static Tmpl KeyTemplate(const KeyCase& c) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, c.type);
    if (c.type == CKK_AES) t.Ulong(CKA_VALUE_LEN, c.length);
    return t;
  }

  // The module's single-part encryption with the key.
  static Bytes Encrypt(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, const Bytes& data,
                       const Bytes& iv = {}) {
    // An empty IV becomes a null parameter of length 0, which is what ECB mechanisms take.
    // Otherwise the IV bytes are passed in place, so the IV must outlive the call.
    CK_MECHANISM m{mechanism, iv.empty() ? nullptr : const_cast<unsigned char*>(iv.data()),
                   static_cast<CK_ULONG>(iv.size())};
    // Any failure returns an empty result. The caller's comparison with the expected ciphertext
    // then fails instead of reading a half-filled buffer.
    if (P11().C_EncryptInit(h, &m, key) != CKR_OK) return {};
    // The data size plus 32 bytes leaves room for any padding block. The module writes the real
    // size into length, and the buffer is cut to it.
    Bytes out(data.size() + 32);
    CK_ULONG length = out.size();
    if (P11().C_Encrypt(h, const_cast<unsigned char*>(data.data()), data.size(), out.data(), &length) != CKR_OK)
      return {};
    out.resize(length);
    return out;
  }

  // The key bytes of the last UPDATE RECORD of the symmetric key file's
  // record `record` since the mark: key ID, info 03, counter FFFF, further
  // FF, key type, then the key.
  Bytes KeyRecordSent(size_t mark, uint8_t record, uint8_t code) {
    // Example for record 1 of a DES key (code 05): the prefix is "00 DC 01 04" and the header is
    // "81 03 FF FF FF 05". In the command text the data starts at offset 15. The 17-character
    // header fills offsets 15 to 31, and after one space the key hex begins at 33.
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "00 DC %02X 04", record);
    char head[32];
    std::snprintf(head, sizeof(head), "%02X 03 FF FF FF %02X", 0x80 | record, code);
    Bytes key;
    // Each matching command overwrites key, so the last one since the mark wins. With no match the
    // result is empty, and the caller's size assertion fails.
    for (const std::string& c : Since(mark)) {
      // The size check comes before substr, so short commands are skipped rather than making
      // substr throw.
      if (c.rfind(prefix, 0) != 0 || c.size() < 33 || c.substr(15, 17) != head) continue;
      key = keytest::FromHex(c.substr(33));
    }
    return key;
  }

  // Looks a key up by CKA_KEY_ID, the card record the module assigned, which can differ from the
  // caller's CKA_ID (a key with CKA_ID 0x0B is found under 1). Anything other than exactly one
  // match records a failure and returns CK_INVALID_HANDLE, so later calls with it fail as well.
  CK_OBJECT_HANDLE FindSecret(CK_SESSION_HANDLE h, uint8_t keyId) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Raw(CKA_KEY_ID, {keyId});
    const auto found = Find(h, t);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }
};

TEST_P(SecretKeys, SessionKeysEncryptLikeOpenSslWithTheirValue) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    Tmpl t = KeyTemplate(c);
    CK_OBJECT_HANDLE key = 0, again = 0;
    // The mark is taken just before generation, so the emptiness check covers this one call.
    const size_t mark = Mark();
    ASSERT_EQ(GenerateKey(h, c.generate, t, &key), CKR_OK);
    EXPECT_TRUE(Since(mark).empty());  // a session key never touches the card
    // The value read back is the key OpenSSL receives below. A matching ciphertext therefore
    // proves the module encrypts with exactly the bytes it reports.
    const Bytes value = Attr(h, key, CKA_VALUE);
    ASSERT_EQ(value.size(), c.length);
    EXPECT_EQ(UlongAttr(h, key, CKA_VALUE_LEN), c.length);
    EXPECT_EQ(UlongAttr(h, key, CKA_KEY_TYPE), c.type);
    EXPECT_EQ(UlongAttr(h, key, CKA_KEY_GEN_MECHANISM), c.generate);
    // CKA_LOCAL is a one-byte CK_BBOOL, and Bytes{1} means true for a key generated inside the
    // module.
    EXPECT_EQ(Attr(h, key, CKA_LOCAL), Bytes{1});
    const Bytes expected = keytest::Cipher(c.openssl, value, {}, kData32, true);
    // An empty result means OpenSSL produced nothing, which would make the encryption comparison
    // meaningless.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Encrypt(h, c.ecb, key, kData32), expected);
    // Each key is fresh random bytes, also within the same second.
    Tmpl t2 = KeyTemplate(c);
    ASSERT_EQ(GenerateKey(h, c.generate, t2, &again), CKR_OK);
    EXPECT_NE(Attr(h, again, CKA_VALUE), value);
  }
  // Without CKA_CLASS the class is all ones.
  Tmpl bare;
  bare.Ulong(CKA_KEY_TYPE, CKK_DES);
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(GenerateKey(h, CKM_DES_KEY_GEN, bare, &key), CKR_OK);
  EXPECT_EQ(UlongAttr(h, key, CKA_CLASS), ~0UL);
}

TEST_P(SecretKeys, TokenKeysAreStoredAndEncryptOnTheCardLikeOpenSsl) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  // Records count from 1 and advance only for keys the card accepted, because refused cases leave
  // the loop before the increment. On the 32 KB card DES, DES2 and AES128 therefore land in
  // records 1, 2 and 3.
  uint8_t record = 1;
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    CK_OBJECT_HANDLE key = 0;
    const size_t mark = Mark();
    // The card's code for each key kind, expected in both the key record header and the directory
    // record. Example: an AES key of 16 bytes gets 02, one of 32 bytes gets 22.
    const uint8_t code = c.type == CKK_DES    ? 0x05
                         : c.type == CKK_DES2 ? 0x04
                         : c.type == CKK_DES3 ? 0x15
                         : c.length == 16     ? 0x02
                                              : 0x22;
    // The type and length come first: later entries of a type are ignored.
    Tmpl both = KeyTemplate(c);
    // A token secret key must be non-extractable and carry a label and an ID; the refusal test
    // shows the codes each omission gets.
    both.Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, false).Text(CKA_LABEL, c.name).Raw(CKA_ID, {record});
    const CK_RV rv = GenerateKey(h, c.generate, both, &key);
    if (!Card64() && c.length > 16) {
      // The 32 KB card holds AES-128 keys only, and its key records take
      // at most 16 key bytes.
      EXPECT_EQ(rv, CKR_DEVICE_ERROR);
      continue;
    }
    // From here on the key exists on the card, so the checks below run only for accepted cases.
    ASSERT_EQ(rv, CKR_OK);
    EXPECT_EQ(Attr(h, key, CKA_KEY_ID), Bytes{record});
    // The template made the key non-extractable, so its value is taken from the record update the
    // card received. A size mismatch means the update was not found or carried the wrong length.
    const Bytes value = KeyRecordSent(mark, record, code);
    ASSERT_EQ(value.size(), c.length);
    // The directory record names the symmetric key file, the code and the
    // record; usage 06 C8 80: encrypt, decrypt, wrap, unwrap default TRUE
    // (C0 | 0C), derive TRUE.
    char reference[64];
    std::snprintf(reference, sizeof(reference), "03 03 06 CC 80 02 04 00 00 00 %02X", code);
    char path[48];
    std::snprintf(path, sizeof(path), "04 02 41 02 02 01 %02X", record);
    // Both fragments must appear in the same update command. Each is searched anywhere in that
    // command's hex text.
    bool directory = false;
    for (const std::string& command : Since(mark))
      if (command.rfind("00 DC", 0) == 0 && command.find(reference) != std::string::npos &&
          command.find(path) != std::string::npos)
        directory = true;
    EXPECT_TRUE(directory);
    // After the reload the key is found on the card and the card encrypts
    // with the value it received.
    const CK_OBJECT_HANDLE loaded = FindSecret(h, record);
    // Encrypting with the reloaded handle and comparing against OpenSSL under the recorded value
    // proves the card holds exactly the bytes the module sent.
    EXPECT_EQ(Encrypt(h, c.ecb, loaded, kData32), keytest::Cipher(c.openssl, value, {}, kData32, true));
    // The value crossed the card interface but must appear in no log line.
    ExpectNotInLog(value);
    ++record;
  }
}

TEST_P(SecretKeys, GenerationRefusalsAnswerTheirCodes) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  CK_OBJECT_HANDLE key = 0;
  // Each case owns a copy of its template, so attributes cannot carry over from one case to the
  // next.
  struct Case {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    Tmpl t;
    CK_RV expected;
  };
  std::vector<Case> cases;
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES3);
    cases.push_back({"DES mechanism for a DES3 key", CKM_DES_KEY_GEN, t, CKR_TEMPLATE_INCONSISTENT});
  }
  {
    Tmpl t;
    t.Bool(CKA_TOKEN, false);
    // A template with no key type gets CKR_MECHANISM_INVALID rather than a template error; the
    // derivation refusals expect the same code.
    cases.push_back({"no key type", CKM_DES3_KEY_GEN, t, CKR_MECHANISM_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES).Raw(CKA_VALUE, Bytes(8, 1));
    cases.push_back({"value given", CKM_DES_KEY_GEN, t, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES);
    cases.push_back({"mechanism without generation", CKM_DES_ECB, t, CKR_MECHANISM_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES).Ulong(CKA_SECRET_KEY_TYPE, CKM_AES_KEY_GEN);
    cases.push_back({"other generation mechanism attribute", CKM_DES_KEY_GEN, t, CKR_TEMPLATE_INCONSISTENT});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES).Bool(CKA_TOKEN, true).Text(CKA_LABEL, "x").Raw(CKA_ID, {1});
    // CKA_EXTRACTABLE is left out, so its default of true clashes with a token key.
    cases.push_back({"token key extractable by default", CKM_DES_KEY_GEN, t, CKR_TEMPLATE_INCONSISTENT});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES).Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, false).Raw(CKA_ID, {1});
    cases.push_back({"token key without label", CKM_DES_KEY_GEN, t, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_DES)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_EXTRACTABLE, false)
        .Text(CKA_LABEL, std::string(65, 'L'))
        .Raw(CKA_ID, {1});
    // Sixty-five bytes is one more than the 64 the module accepts for a label.
    cases.push_back({"label over 64 bytes", CKM_DES_KEY_GEN, t, CKR_DATA_LEN_RANGE});
  }
  // AES takes its length from the template: a key of no bytes is never made,
  // whether the length is missing, zero or given without its value.
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_AES);
    cases.push_back({"AES without a length", CKM_AES_KEY_GEN, t, CKR_TEMPLATE_INCOMPLETE});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 0);
    cases.push_back({"AES of length 0", CKM_AES_KEY_GEN, t, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_AES).NoValue(CKA_VALUE_LEN, sizeof(CK_ULONG));
    cases.push_back({"AES length without its value", CKM_AES_KEY_GEN, t, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, false).Text(CKA_LABEL, "z");
    t.Raw(CKA_ID, {1});
    cases.push_back({"AES token key without a length", CKM_AES_KEY_GEN, t, CKR_TEMPLATE_INCOMPLETE});
  }
  // Each refusal must leave the handle at CK_INVALID_HANDLE and send no card command, so every one
  // of these checks must come before the card is touched.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = Mark();
    CK_MECHANISM m{c.mechanism, nullptr, 0};
    // Reset for each case, so a handle written by an earlier case cannot mask one written now.
    key = CK_INVALID_HANDLE;
    EXPECT_EQ(P11().C_GenerateKey(h, &m, c.t.data(), c.t.size(), &key), c.expected);
    EXPECT_EQ(key, CK_INVALID_HANDLE);
    EXPECT_TRUE(Since(mark).empty());
  }
  // A length beyond any key record is refused.
  Tmpl huge;
  huge.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 4096);
  EXPECT_EQ(GenerateKey(h, CKM_AES_KEY_GEN, huge, &key), CKR_KEY_SIZE_RANGE);
  // Logout comes last because every earlier call needs the user logged in. Afterwards the same
  // plain DES generation must answer CKR_USER_NOT_LOGGED_IN.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  Tmpl t;
  t.Ulong(CKA_KEY_TYPE, CKK_DES);
  EXPECT_EQ(GenerateKey(h, CKM_DES_KEY_GEN, t, &key), CKR_USER_NOT_LOGGED_IN);
}

// One derivation: mechanism, the base key and the derived key type, the
// data and IV sizes, and OpenSSL's cipher.
struct DeriveCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  // Points into kKeyCases for the base key's generation mechanism, template and expected length.
  const KeyCase* base;
  CK_KEY_TYPE derived;
  // Selects the parameter structure in DeriveParams: 0 for ECB data, 8 for DES CBC and 16 for AES
  // CBC. It also tells how many IV bytes OpenSSL gets.
  size_t ivLength;
  const char* openssl;
};

// The derived type need not match the base. DES_CBC derives a DES2-typed key from a DES base, and
// the expected value is always the base key's cipher over 32 bytes.
const DeriveCase kDeriveCases[] = {
    {"DES_ECB", CKM_DES_ECB_ENCRYPT_DATA, &kKeyCases[0], CKK_DES, 0, "DES-ECB"},
    {"DES_CBC", CKM_DES_CBC_ENCRYPT_DATA, &kKeyCases[0], CKK_DES2, 8, "DES-CBC"},
    {"DES3_ECB", CKM_DES3_ECB_ENCRYPT_DATA, &kKeyCases[2], CKK_DES3, 0, "DES-EDE3-ECB"},
    {"DES3_CBC_two_key_base", CKM_DES3_CBC_ENCRYPT_DATA, &kKeyCases[1], CKK_DES3, 8, "DES-EDE-CBC"},
    {"AES_ECB", CKM_AES_ECB_ENCRYPT_DATA, &kKeyCases[3], CKK_AES, 0, "AES-128-ECB"},
    {"AES_CBC", CKM_AES_CBC_ENCRYPT_DATA, &kKeyCases[3], CKK_AES, 16, "AES-128-CBC"},
};

// The mechanism parameter of a derivation over data with an IV.
struct DeriveParams {
  // The three parameter structures live inside the object, and mechanism points at one of them. A
  // DeriveParams must therefore be used where it was built, since a copy would still point into
  // the original. The data bytes are referenced, not copied, so the data must outlive the object.
  CK_KEY_DERIVATION_STRING_DATA ecb{};
  CK_DES_CBC_ENCRYPT_DATA_PARAMS des{};
  CK_AES_CBC_ENCRYPT_DATA_PARAMS aes{};
  CK_MECHANISM mechanism{};

  // An ivLength of 0 passes the data alone and 8 copies the first 8 IV bytes. Any other value
  // takes the AES branch, which copies 16 bytes, so iv must then hold at least 16.
  DeriveParams(CK_MECHANISM_TYPE type, size_t ivLength, const Bytes& data, const Bytes& iv) {
    mechanism.mechanism = type;
    unsigned char* bytes = const_cast<unsigned char*>(data.data());
    if (ivLength == 0) {
      ecb = {bytes, data.size()};
      mechanism.pParameter = &ecb;
      mechanism.ulParameterLen = sizeof(ecb);
    } else if (ivLength == 8) {
      std::memcpy(des.iv, iv.data(), 8);
      des.pData = bytes;
      des.length = data.size();
      mechanism.pParameter = &des;
      mechanism.ulParameterLen = sizeof(des);
    } else {
      std::memcpy(aes.iv, iv.data(), 16);
      aes.pData = bytes;
      aes.length = data.size();
      mechanism.pParameter = &aes;
      mechanism.ulParameterLen = sizeof(aes);
    }
  }
};

TEST_P(SecretKeys, DerivedKeysEqualTheCipherOfTheBaseKeyOverTheData) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  // Sixteen IV bytes serve every case. DES derivations use the first 8, both in DeriveParams and
  // in usedIv for OpenSSL.
  const Bytes iv = keytest::FromHex("0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1 F0");
  for (const DeriveCase& c : kDeriveCases) {
    SCOPED_TRACE(c.name);
    Tmpl bt = KeyTemplate(*c.base);
    CK_OBJECT_HANDLE base = 0, derived = 0;
    ASSERT_EQ(GenerateKey(h, c.base->generate, bt, &base), CKR_OK);
    const Bytes baseValue = Attr(h, base, CKA_VALUE);
    ASSERT_EQ(baseValue.size(), c.base->length);
    const Bytes data(kData32.begin(), kData32.begin() + 32);
    const Bytes usedIv(iv.begin(), iv.begin() + static_cast<long>(c.ivLength));
    // The full IV is passed; DeriveParams copies only as many bytes as the case's ivLength.
    DeriveParams p(c.mechanism, c.ivLength, data, iv);
    Tmpl t;
    // An extractable derived key lets its value be read and compared with OpenSSL's result.
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, c.derived).Bool(CKA_EXTRACTABLE, true);
    ASSERT_EQ(P11().C_DeriveKey(h, &p.mechanism, base, t.data(), t.size(), &derived), CKR_OK);
    EXPECT_EQ(Attr(h, derived, CKA_VALUE), keytest::Cipher(c.openssl, baseValue, usedIv, data, true));
    // The length is 32 in every case, because all of kData32 is used and it fills whole blocks of
    // either size.
    EXPECT_EQ(UlongAttr(h, derived, CKA_VALUE_LEN), data.size());
    EXPECT_EQ(UlongAttr(h, derived, CKA_KEY_TYPE), c.derived);
    EXPECT_EQ(UlongAttr(h, derived, CKA_KEY_GEN_MECHANISM), c.mechanism);
  }
}

TEST_P(SecretKeys, TokenBaseKeyDerivesOnTheCardIntoATokenKey) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  Tmpl t = KeyTemplate(kKeyCases[1]);
  // CKA_ID 0x0B differs from the record number 1 the card assigns. Lookups and the record search
  // go by the record, not by this ID.
  t.Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, false).Text(CKA_LABEL, "base").Raw(CKA_ID, {0x0B});
  CK_OBJECT_HANDLE base = 0, derived = 0;
  size_t mark = Mark();
  ASSERT_EQ(GenerateKey(h, CKM_DES2_KEY_GEN, t, &base), CKR_OK);
  // Record 1 and code 04 hold the DES2 base, the first token key stored in this test.
  const Bytes baseValue = KeyRecordSent(mark, 1, 0x04);
  ASSERT_EQ(baseValue.size(), 16u);
  // Sixteen bytes are two DES blocks, giving a 16-byte value for the DES2 derived key.
  const Bytes data(kData32.begin(), kData32.begin() + 16);
  DeriveParams p(CKM_DES3_ECB_ENCRYPT_DATA, 0, data, {});
  Tmpl dt;
  dt.Ulong(CKA_KEY_TYPE, CKK_DES2).Bool(CKA_TOKEN, true).Text(CKA_LABEL, "derived").Raw(CKA_ID, {0x0D});
  // The base handle predates the reload the derivation runs: find it again.
  const CK_OBJECT_HANDLE loaded = FindSecret(h, 1);
  // A fresh mark limits the record search to commands sent by the derivation.
  mark = Mark();
  ASSERT_EQ(P11().C_DeriveKey(h, &p.mechanism, loaded, dt.data(), dt.size(), &derived), CKR_OK);
  // Two-key triple DES in ECB mode, matching the DES2 base under CKM_DES3_ECB_ENCRYPT_DATA.
  const Bytes expected = keytest::Cipher("DES-EDE-ECB", baseValue, {}, data, true);
  // The card encrypted the data, and the derived key went to record 2.
  EXPECT_EQ(Attr(h, derived, CKA_KEY_ID), Bytes{2});
  // The card received exactly the expected value in record 2 with the DES2 code. That shows the
  // cipher was applied to the base value the card holds.
  EXPECT_EQ(KeyRecordSent(mark, 2, 0x04), expected);
  ExpectNotInLog(expected);
  ExpectNotInLog(baseValue);
  // The stored derived key, found again by its record, encrypts like OpenSSL does with the
  // expected value as key.
  EXPECT_EQ(Encrypt(h, CKM_DES3_ECB, FindSecret(h, 2), kData32),
            keytest::Cipher("DES-EDE-ECB", expected, {}, kData32, true));
}

TEST_P(SecretKeys, DerivationRefusalsAnswerTheirCodes) {
  const CK_SESSION_HANDLE h = LoggedIn(GetParam());
  Tmpl aesTemplate = KeyTemplate(kKeyCases[3]);
  CK_OBJECT_HANDLE aes = 0, derived = 0;
  ASSERT_EQ(GenerateKey(h, CKM_AES_KEY_GEN, aesTemplate, &aes), CKR_OK);
  Tmpl noDeriveTemplate = KeyTemplate(kKeyCases[3]);
  noDeriveTemplate.Bool(CKA_DERIVE, false);
  CK_OBJECT_HANDLE noDerive = 0;
  ASSERT_EQ(GenerateKey(h, CKM_AES_KEY_GEN, noDeriveTemplate, &noDerive), CKR_OK);
  Tmpl aesKey;
  aesKey.Ulong(CKA_KEY_TYPE, CKK_AES);

  const Bytes eight(kData32.begin(), kData32.begin() + 8);
  // The AES template here gives no length, so the derived length comes from the data. Eight bytes
  // cannot form an AES key, and the refusal is CKR_MECHANISM_PARAM_INVALID.
  DeriveParams shortData(CKM_AES_ECB_ENCRYPT_DATA, 0, eight, {});
  EXPECT_EQ(P11().C_DeriveKey(h, &shortData.mechanism, aes, aesKey.data(), aesKey.size(), &derived),
            CKR_MECHANISM_PARAM_INVALID);
  // A valid 32-byte parameter reused by the later checks, so each of them fails for a single
  // reason.
  DeriveParams ok(CKM_AES_ECB_ENCRYPT_DATA, 0, kData32, {});
  CK_MECHANISM noParameter{CKM_AES_ECB_ENCRYPT_DATA, nullptr, 0};
  EXPECT_EQ(P11().C_DeriveKey(h, &noParameter, aes, aesKey.data(), aesKey.size(), &derived),
            CKR_MECHANISM_PARAM_INVALID);
  Tmpl noType;
  noType.Bool(CKA_TOKEN, false);
  EXPECT_EQ(P11().C_DeriveKey(h, &ok.mechanism, aes, noType.data(), noType.size(), &derived), CKR_MECHANISM_INVALID);
  EXPECT_EQ(P11().C_DeriveKey(h, &ok.mechanism, noDerive, aesKey.data(), aesKey.size(), &derived),
            CKR_KEY_FUNCTION_NOT_PERMITTED);
  DeriveParams des(CKM_DES_ECB_ENCRYPT_DATA, 0, kData32, {});
  Tmpl desKey;
  desKey.Ulong(CKA_KEY_TYPE, CKK_DES);
  // A DES derivation mechanism with an AES base key and a DES target is refused as inconsistent
  // before any data is enciphered.
  EXPECT_EQ(P11().C_DeriveKey(h, &des.mechanism, aes, desKey.data(), desKey.size(), &derived),
            CKR_TEMPLATE_INCONSISTENT);
  Tmpl des3Key;
  des3Key.Ulong(CKA_KEY_TYPE, CKK_DES3);
  const Bytes sixteen(kData32.begin(), kData32.begin() + 16);
  // Sixteen bytes of data cannot fill a 24-byte DES3 key.
  DeriveParams tooShort(CKM_AES_ECB_ENCRYPT_DATA, 0, sixteen, {});
  EXPECT_EQ(P11().C_DeriveKey(h, &tooShort.mechanism, aes, des3Key.data(), des3Key.size(), &derived),
            CKR_MECHANISM_PARAM_INVALID);
  Tmpl tokenNoId;
  tokenNoId.Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, true).Text(CKA_LABEL, "x");
  // A token target without CKA_ID is refused with CKR_ATTRIBUTE_VALUE_INVALID, even though it has
  // a label.
  EXPECT_EQ(P11().C_DeriveKey(h, &ok.mechanism, aes, tokenNoId.data(), tokenNoId.size(), &derived),
            CKR_ATTRIBUTE_VALUE_INVALID);

  // A key of another slot's session is not visible here, nor an unknown one.
  InsertToken(1, GetParam());
  const CK_SESSION_HANDLE other = Open(1);
  ASSERT_EQ(P11().C_Login(other, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
  Tmpl otherTemplate = KeyTemplate(kKeyCases[3]);
  CK_OBJECT_HANDLE foreign = 0;
  ASSERT_EQ(GenerateKey(other, CKM_AES_KEY_GEN, otherTemplate, &foreign), CKR_OK);
  EXPECT_EQ(P11().C_DeriveKey(h, &ok.mechanism, foreign, aesKey.data(), aesKey.size(), &derived),
            CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(P11().C_DeriveKey(h, &ok.mechanism, foreign + 100000, aesKey.data(), aesKey.size(), &derived),
            CKR_KEY_HANDLE_INVALID);
  // The same foreign handle works from its own session, so the refusals above come from
  // visibility, not from the handle value.
  EXPECT_EQ(P11().C_DeriveKey(other, &ok.mechanism, foreign, aesKey.data(), aesKey.size(), &derived), CKR_OK);
}

// Keys that would go to the token need a read/write session, as objects of
// C_CreateObject do, and nothing reaches the card; session keys are still
// made in a read-only session.
TEST_P(SecretKeys, TokenKeysNeedAReadWriteSession) {
  const CK_SESSION_HANDLE rw = LoggedIn(GetParam());
  // Only CKF_SERIAL_SESSION is given, so the session is read-only. It is already in user state
  // because a login covers every session of the token.
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
  Tmpl sessionKey = KeyTemplate(kKeyCases[3]);
  CK_OBJECT_HANDLE base = CK_INVALID_HANDLE;
  // A session key may be generated read-only. It serves below as the base and unwrapping key.
  ASSERT_EQ(GenerateKey(ro, CKM_AES_KEY_GEN, sessionKey, &base), CKR_OK);
  // Every template the lambda builds meets the token key rules checked elsewhere, so read-only
  // access is the only reason left for a refusal.
  auto tokenKey = [](CK_KEY_TYPE type) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, type).Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, false);
    t.Text(CKA_LABEL, "ro").Raw(CKA_ID, {9});
    if (type == CKK_AES) t.Ulong(CKA_VALUE_LEN, 16);
    return t;
  };

  // One mark spans all four refusals, so any card command from any of them fails the emptiness
  // check.
  const size_t mark = Mark();
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  Tmpl generated = tokenKey(CKK_DES);
  EXPECT_EQ(GenerateKey(ro, CKM_DES_KEY_GEN, generated, &key), CKR_SESSION_READ_ONLY);
  const Bytes data(16, 0x5A);
  DeriveParams derive(CKM_AES_ECB_ENCRYPT_DATA, 0, data, {});
  Tmpl derived = tokenKey(CKK_AES);
  EXPECT_EQ(P11().C_DeriveKey(ro, &derive.mechanism, base, derived.data(), derived.size(), &key),
            CKR_SESSION_READ_ONLY);
  Bytes wrapped(16, 0x33);
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  Tmpl unwrapped = tokenKey(CKK_AES);
  EXPECT_EQ(P11().C_UnwrapKey(ro, &ecb, base, wrapped.data(), wrapped.size(), unwrapped.data(), unwrapped.size(),
                              &key),
            CKR_SESSION_READ_ONLY);
  Tmpl pub, pri;
  pub.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 1024);
  pri.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true);
  CK_MECHANISM pairGeneration{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hPub = CK_INVALID_HANDLE, hPri = CK_INVALID_HANDLE;
  EXPECT_EQ(P11().C_GenerateKeyPair(ro, &pairGeneration, pub.data(), pub.size(), pri.data(), pri.size(), &hPub, &hPri),
            CKR_SESSION_READ_ONLY);
  // The three secret key calls share key, so this single check catches a handle written by any of
  // them.
  EXPECT_EQ(key, CK_INVALID_HANDLE);
  EXPECT_EQ(hPub, CK_INVALID_HANDLE);
  EXPECT_EQ(hPri, CK_INVALID_HANDLE);
  EXPECT_TRUE(Since(mark).empty());

  // The same token key from the read/write session goes to the card.
  Tmpl again = tokenKey(CKK_DES);
  EXPECT_EQ(GenerateKey(rw, CKM_DES_KEY_GEN, again, &key), CKR_OK);
  // The identical DES template now produces card commands, which shows the earlier refusals came
  // from the session type.
  EXPECT_FALSE(Since(mark).empty());
}

// Runs every SecretKeys test once per card and names the instances Card64K and Card32K.
INSTANTIATE_TEST_SUITE_P(BothCards, SecretKeys, ::testing::Values(kCard64, kCard32),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param == kCard64 ? std::string("Card64K") : std::string("Card32K");
                         });

}  // namespace
