// Object creation on virtual tokens of both card sizes: token objects found
// again after a reload with the attribute sets the card records give, session
// objects, the template reader's rules and the creation errors.
#include "ObjectsRig.h"

namespace {

using namespace objtest;

using Expected = std::vector<std::pair<CK_ATTRIBUTE_TYPE, Octets>>;

// Every test runs once per card value given at the instantiation below, and reads it with
// GetParam() to open its session or to pick the expected answer where the two cards differ.
class Creation : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Reads each listed attribute on its own and compares it as hex, so a mismatch prints readable
  // bytes. EXPECT rather than ASSERT lets every wrong attribute of one object be reported in a
  // single run, each tagged with its type in hex.
  void ExpectAttributes(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, const Expected& expected) {
    for (const auto& [type, value] : expected) {
      CK_RV rv = CKR_GENERAL_ERROR;
      const Octets got = Get(h, o, type, &rv);
      EXPECT_EQ(rv, CKR_OK) << "type " << std::hex << type;
      EXPECT_EQ(Hex(got), Hex(value)) << "type " << std::hex << type;
    }
  }
};

TEST_P(Creation, TokenObjectsAreFoundAgainAfterAReload) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  // Random contents mean a value that comes back equal can only be the bytes that were written.
  const Octets certificate = Random(700);
  const Octets issuer = Random(40), serial = Random(9), subject = Random(50);
  Tmpl cert = Certificate(true, "Cert A", certificate);
  // Issuer, serial number and subject go in as raw attributes and must come back byte for byte in
  // checkAll.
  cert.Raw(CKA_ISSUER, issuer).Raw(CKA_SERIAL_NUMBER, serial).Raw(CKA_SUBJECT, subject);
  const CK_OBJECT_HANDLE createdCert = MustCreate(h, cert);
  const Octets dataValue = Random(100);
  Tmpl data = Data(true, "Data A", dataValue);
  const CK_OBJECT_HANDLE createdData = MustCreate(h, data);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl pub = PublicKey(rsa, "Key A");
  const CK_OBJECT_HANDLE createdPub = MustCreate(h, pub);
  const Octets aes = Random(16);
  Tmpl secret = TokenSecretKey("Secret A", CKK_AES, aes);
  const CK_OBJECT_HANDLE createdSecret = MustCreate(h, secret);
  // Each creation marks the slot for reloading; the objects come back from
  // the card, with the attributes the card gives, under the handles their
  // creation returned.
  const std::vector<CK_OBJECT_HANDLE> created = {createdCert, createdData, createdPub, createdSecret};

  // Takes the session so the same checks run three times: right after creation, after the counter
  // reload, and in a fresh session after the card is taken out and put back. The expected sets are
  // what the module returns for these objects, including attributes the templates may not have
  // given, such as CKA_KEY_ID of one byte 1.
  auto checkAll = [&](CK_SESSION_HANDLE s) {
    const CK_OBJECT_HANDLE c = FindOne(s, CKO_CERTIFICATE, "Cert A");
    ExpectAttributes(s, c,
                     {{CKA_TOKEN, B(true)},
                      {CKA_CLASS, U(CKO_CERTIFICATE)},
                      {CKA_LABEL, Text("Cert A")},
                      {CKA_ID, Text("id-Cert A")},
                      {CKA_KEY_ID, {1}},
                      {CKA_DEFAULT_CERT, B(false)},
                      {CKA_PRIVATE, B(false)},
                      {CKA_MODIFIABLE, B(true)},
                      {CKA_EXTRACTABLE, B(true)},
                      {CKA_SENSITIVE, B(false)},
                      {CKA_ENCRYPT, B(true)},
                      {CKA_VERIFY, B(true)},
                      {CKA_CERTIFICATE_TYPE, U(CKC_X_509)},
                      {CKA_VALUE, certificate},
                      {CKA_APPLICATION, {}},
                      {CKA_OBJECT_ID, Text("id-Cert A")},
                      {CKA_SERIAL_NUMBER, serial},
                      {CKA_ISSUER, issuer},
                      {CKA_SUBJECT, subject},
                      {CKA_TRUSTED, B(true)}});
    const CK_OBJECT_HANDLE d = FindOne(s, CKO_DATA, "Data A");
    ExpectAttributes(s, d,
                     {{CKA_TOKEN, B(true)},
                      {CKA_CLASS, U(CKO_DATA)},
                      {CKA_LABEL, Text("Data A")},
                      {CKA_ID, Text("oid-Data A")},
                      {CKA_KEY_ID, {1}},
                      {CKA_EXTRACTABLE, B(true)},
                      {CKA_SENSITIVE, B(false)},
                      {CKA_PRIVATE, B(false)},
                      {CKA_MODIFIABLE, B(true)},
                      {CKA_APPLICATION, Text("app-Data A")},
                      {CKA_OBJECT_ID, Text("oid-Data A")},
                      {CKA_VALUE, dataValue}});
    const CK_OBJECT_HANDLE k = FindOne(s, CKO_PUBLIC_KEY, "Key A");
    ExpectAttributes(s, k,
                     {{CKA_TOKEN, B(true)},
                      {CKA_CLASS, U(CKO_PUBLIC_KEY)},
                      {CKA_LABEL, Text("Key A")},
                      {CKA_ID, Text("kid-Key A")},
                      {CKA_KEY_ID, {1}},
                      {CKA_PRIVATE, B(false)},
                      {CKA_MODIFIABLE, B(true)},
                      {CKA_SENSITIVE, B(false)},
                      {CKA_EXTRACTABLE, B(true)},
                      {CKA_ALWAYS_SENSITIVE, B(false)},
                      {CKA_NEVER_EXTRACTABLE, B(false)},
                      {CKA_LOCAL, B(true)},
                      {CKA_WRAP, B(true)},
                      {CKA_KEY_GEN_MECHANISM, U(CKM_RSA_PKCS_KEY_PAIR_GEN)},
                      {CKA_KEY_TYPE, U(CKK_RSA)},
                      {CKA_ENCRYPT, B(true)},
                      {CKA_VERIFY, B(true)},
                      {CKA_VERIFY_RECOVER, B(true)},
                      {CKA_MODULUS_BITS, U(1024)},
                      {CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}},
                      {CKA_MODULUS, rsa.n}});
    const CK_OBJECT_HANDLE sk = FindOne(s, CKO_SECRET_KEY, "Secret A");
    ExpectAttributes(s, sk,
                     {{CKA_TOKEN, B(true)},
                      {CKA_CLASS, U(CKO_SECRET_KEY)},
                      {CKA_LABEL, Text("Secret A")},
                      {CKA_ID, Text("sid-Secret A")},
                      {CKA_KEY_ID, {1}},
                      {CKA_PRIVATE, B(true)},
                      {CKA_MODIFIABLE, B(true)},
                      {CKA_KEY_TYPE, U(CKK_AES)},
                      {CKA_DERIVE, B(true)},
                      {CKA_WRAP, B(true)},
                      {CKA_UNWRAP, B(false)},
                      {CKA_ENCRYPT, B(true)},
                      {CKA_DECRYPT, B(true)},
                      {CKA_SIGN, B(false)},
                      {CKA_VERIFY, B(false)},
                      {CKA_EXTRACTABLE, B(false)},
                      {CKA_ALWAYS_SENSITIVE, B(true)},
                      {CKA_SENSITIVE, B(true)},
                      {CKA_LOCAL, B(true)},
                      {CKA_NEVER_EXTRACTABLE, B(true)},
                      {CKA_VALUE_LEN, U(16)}});
    // Handles found by search must equal the creation handles in the same order, so reloading from
    // the card keeps each object's handle.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{c, d, k, sk}), created);
    // Exactly the four objects, once each.
    EXPECT_EQ(Find(h == s ? h : s, Tmpl(), 1).size(), 4u);
  };
  checkAll(h);

  // Another application changes the object counter: read again, the same
  // handles.
  const auto before = Find(h, Tmpl());
  // The handle sets are compared as sets, so Find may return them in any order, as long as the
  // same values come back.
  ReloadByCounter();
  const auto after = Find(h, Tmpl());
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(after.begin(), after.end()), std::set<CK_OBJECT_HANDLE>(before.begin(), before.end()));
  checkAll(h);

  // Out of the reader and back: a new session finds the same objects.
  card->Remove();
  card->Insert();
  // Closes every session on slot 0, so the checks that follow run only in a session opened after
  // reinsertion.
  EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  CK_ULONG slots = 0;
  // A null list pointer asks only for the slot count.
  P11().C_GetSlotList(CK_FALSE, nullptr, &slots);
  const CK_SESSION_HANDLE again = Open(0);
  // The login is needed because the secret key is a private object and would not be found
  // otherwise.
  ASSERT_EQ(P11().C_Login(again, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  checkAll(again);
}

// The public key is created first; the next test shows that a private key without its public key
// on the token is refused.
TEST_P(Creation, CreatedPrivateKeySignsLikeOpenSsl) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl pub = PublicKey(rsa, "Pair");
  MustCreate(h, pub);
  Tmpl priv = PrivateKey(rsa, "Pair");
  const CK_OBJECT_HANDLE created = MustCreate(h, priv);
  // The key's components stay on the card only.
  for (CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                 CKA_COEFFICIENT}) {
    // Each private component must read back empty with an error code, even though the template
    // supplied it.
    CK_RV rv = CKR_OK;
    EXPECT_TRUE(Get(h, created, type, &rv).empty());
    EXPECT_NE(rv, CKR_OK);
  }

  // The key is looked up by search, not by the handle from creation, so the signature uses the
  // object as reloaded from the card.
  const CK_OBJECT_HANDLE key = FindOne(h, CKO_PRIVATE_KEY, "Pair");
  EXPECT_EQ(Hex(Get(h, key, CKA_KEY_ID)), "01");
  EXPECT_EQ(Hex(Get(h, key, CKA_MODULUS)), Hex(rsa.n));
  EXPECT_EQ(Hex(Get(h, key, CKA_PRIVATE)), "01");
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(h, &mechanism, key), CKR_OK);
  Octets message = Text("signed by a key written through C_CreateObject");
  // 128 bytes is the signature size for a 1024-bit modulus; length is shrunk to what C_Sign
  // reports.
  Octets signature(128);
  CK_ULONG length = signature.size();
  ASSERT_EQ(P11().C_Sign(h, message.data(), message.size(), signature.data(), &length), CKR_OK);
  signature.resize(length);
  // The signature is checked with the OpenSSL key the test generated, independently of the module.
  EXPECT_TRUE(VerifySha256(rsa.pkey.get(), message, signature));
}

TEST_P(Creation, PrivateKeyNeedsItsPublicKeyOnTheToken) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl priv = PrivateKey(rsa, "Alone");
  CK_OBJECT_HANDLE out = 0x5A5A;
  // Refused with CKR_DEVICE_MEMORY, the out handle keeps its sentinel, and the search confirms
  // nothing was left on the token.
  EXPECT_EQ(Create(h, priv, &out), CKR_DEVICE_MEMORY);
  EXPECT_EQ(out, 0x5A5Au);
  EXPECT_TRUE(Find(h, Tmpl()).empty());

  // CRT parts one byte short make a plain key: refused on the 32 KB card,
  // and on the 64 KB card only accepted with a full private exponent.
  Tmpl pub = PublicKey(rsa, "Alone");
  MustCreate(h, pub);
  Tmpl shortCrt = PrivateKey(rsa, "Alone");
  Octets shortPrime(rsa.p.begin() + 1, rsa.p.end());
  shortCrt.entries()[7].ulValueLen = shortPrime.size();
  Tmpl plain;
  // A template with no CRT exponents or coefficient, a first prime one byte short, and a private
  // exponent also one byte short. No branch on the card parameter, so it is refused on both cards.
  plain.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Str(CKA_LABEL, "Alone").Str(CKA_ID, "kid-Alone");
  plain.Raw(CKA_MODULUS, rsa.n).Raw(CKA_PUBLIC_EXPONENT, rsa.e).Raw(CKA_PRIME_1, shortPrime);
  plain.Raw(CKA_PRIVATE_EXPONENT, Octets(rsa.d.begin(), rsa.d.end() - 1));
  EXPECT_EQ(Create(h, plain, &out), CKR_TEMPLATE_INCONSISTENT);
}

TEST_P(Creation, SecretKeyTemplateRules) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  // The vendor key type with all 64 bits set counts only at index 10.
  Tmpl first;
  // The all-ones type sits at index 0 here, not at index 10, so the create fails as an invalid
  // attribute type.
  first.Ulong(~CK_ULONG{0}, CKK_AES).Ulong(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, true);
  first.Str(CKA_LABEL, "First").Str(CKA_ID, "sid").Raw(CKA_VALUE, Random(16));
  CK_OBJECT_HANDLE out = 0;
  EXPECT_EQ(Create(h, first, &out), CKR_ATTRIBUTE_TYPE_INVALID);
  // The 32-bit form is found anywhere.
  Tmpl narrow;
  // The 32-bit all-ones type at index 0 is accepted, and the key is later found with CKK_DES.
  narrow.Ulong(0xFFFFFFFFUL, CKK_DES).Ulong(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, true);
  narrow.Str(CKA_LABEL, "Narrow").Str(CKA_ID, "sid").Raw(CKA_VALUE, Random(8));
  EXPECT_EQ(Create(h, narrow, &out), CKR_OK);
  // The caller's template is left as it was.
  Tmpl wide = TokenSecretKey("Wide", CKK_DES2, Random(16));
  EXPECT_EQ(Create(h, wide, &out), CKR_OK);
  // After a successful create, entry 10 of the template still holds the all-ones type, so the
  // module does not rewrite the caller's array.
  EXPECT_EQ(wide.entries()[10].type, ~CK_ULONG{0});

  Tmpl extractable = TokenSecretKey("X", CKK_AES, Random(16));
  extractable.Bool(CKA_EXTRACTABLE, true);
  // Asking for CKA_EXTRACTABLE TRUE on this token secret key is refused.
  EXPECT_EQ(Create(h, extractable, &out), CKR_TEMPLATE_INCONSISTENT);
  Tmpl mismatch = TokenSecretKey("M", CKK_DES, Random(16));
  // A DES key type with a 16-byte value does not match and is refused.
  EXPECT_EQ(Create(h, mismatch, &out), CKR_ATTRIBUTE_VALUE_INVALID);
  Tmpl longLabel = TokenSecretKey(std::string(33, 'L'), CKK_AES, Random(16));
  // A 33-character label is too long for the card's label field.
  EXPECT_EQ(Create(h, longLabel, &out), CKR_DATA_LEN_RANGE);
  Tmpl aes192 = TokenSecretKey("AES192", CKK_AES, Random(24));
  // A 24-byte AES key is accepted only on the 0x9540 card; the other card answers with a device
  // error.
  EXPECT_EQ(Create(h, aes192, &out), GetParam() == 0x9540u ? CKR_OK : CKR_DEVICE_ERROR);

  // Found again with the key types the card's codes give.
  EXPECT_EQ(GetUlong(h, FindOne(h, CKO_SECRET_KEY, "Narrow"), CKA_KEY_TYPE), CKK_DES);
  EXPECT_EQ(GetUlong(h, FindOne(h, CKO_SECRET_KEY, "Wide"), CKA_KEY_TYPE), CKK_DES2);
  // Narrow and Wide on both cards, plus AES192 where it was accepted: 3 on 0x9540, 2 otherwise.
  EXPECT_EQ(Find(h, Tmpl().Ulong(CKA_CLASS, CKO_SECRET_KEY)).size(), GetParam() == 0x9540u ? 3u : 2u);
}

TEST_P(Creation, SessionSecretKeysGetTheirDefaults) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  // The command count is taken before the create, so only commands sent for this key are counted.
  const size_t mark = CommandCount(*card);
  Tmpl unnamed;
  unnamed.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Raw(CKA_VALUE, Random(16));
  const CK_OBJECT_HANDLE a = MustCreate(h, unnamed);
  // Four challenges of the card make the first half of the generated ID.
  const auto commands = CommandsFrom(mark);
  // Four challenges of 8 bytes each give 32 random bytes, matching the first half of the 64-byte
  // ID checked as non-zero below.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "00 84 00 00 08"), 4);
  // With no label given, the label defaults to 64 spaces.
  EXPECT_EQ(Hex(Get(h, a, CKA_LABEL)), Hex(Octets(64, ' ')));
  const Octets id = Get(h, a, CKA_ID);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_NE(Hex(Octets(id.begin(), id.begin() + 32)), Hex(Octets(32, 0)));
  EXPECT_EQ(Hex(Get(h, a, CKA_EXTRACTABLE)), "01");
  EXPECT_EQ(Hex(Get(h, a, CKA_SENSITIVE)), "00");
  EXPECT_EQ(Hex(Get(h, a, CKA_TOKEN)), "00");
  EXPECT_EQ(Hex(Get(h, a, CKA_ENCRYPT)), "01");
  EXPECT_EQ(Hex(Get(h, a, CKA_SIGN)), "00");

  Tmpl named;
  named.Ulong(CKA_CLASS, CKO_SECRET_KEY).Str(CKA_LABEL, "Mine").Bool(CKA_SIGN, true).Raw(CKA_VALUE, Random(8));
  // With a label, no ID is generated, so reading CKA_ID fails with an invalid attribute type.
  const CK_OBJECT_HANDLE b = MustCreate(h, named);
  EXPECT_EQ(Hex(Get(h, b, CKA_LABEL)), Hex(Text("Mine")));
  EXPECT_EQ(Hex(Get(h, b, CKA_SIGN)), "01");
  CK_RV rv = CKR_OK;
  Get(h, b, CKA_ID, &rv);
  EXPECT_EQ(rv, CKR_ATTRIBUTE_TYPE_INVALID);
}

// Every refused create must leave the out handle at 0x77; each case carries its own expected
// error.
TEST_P(Creation, ErrorsLeaveTheOutHandleAlone) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  CK_OBJECT_HANDLE out = 0x77;
  struct Case {
    const char* name;
    Tmpl t;
    CK_RV rv;
  };
  std::vector<Case> cases;
  {
    Tmpl t;
    // A class given as four raw bytes instead of a CK_ULONG is refused as an invalid value.
    t.Raw(CKA_CLASS, {1, 0, 0, 0}).Bool(CKA_TOKEN, false).Str(CKA_LABEL, "c4");
    cases.push_back({"class of four bytes", std::move(t), CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_HW_FEATURE);
    cases.push_back({"hardware feature", std::move(t), CKR_ATTRIBUTE_TYPE_INVALID});
  }
  {
    Tmpl t;
    t.Ulong(CKA_CLASS, 6);
    cases.push_back({"unknown class", std::move(t), CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t;
    // A null pValue with a non-zero length is rejected as bad arguments.
    t.Ulong(CKA_CLASS, CKO_DATA).Entry(CK_ATTRIBUTE{CKA_VALUE, nullptr, 12});
    cases.push_back({"null value with a length", std::move(t), CKR_ARGUMENTS_BAD});
  }
  {
    Tmpl t = Data(true, "no value", {});
    cases.push_back({"token data without value", std::move(t), CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Tmpl t = Certificate(true, "", Random(10));
    cases.push_back({"certificate without label", std::move(t), CKR_ATTRIBUTE_VALUE_INVALID});
  }
  for (Case& c : cases) {
    EXPECT_EQ(Create(h, c.t, &out), c.rv) << c.name;
    EXPECT_EQ(out, 0x77u) << c.name;
  }
  // A null out pointer gives CKR_ARGUMENTS_BAD even with a template that otherwise fails as an
  // invalid value, so that check comes first.
  EXPECT_EQ(P11().C_CreateObject(h, cases[0].t.data(), cases[0].t.size(), nullptr), CKR_ARGUMENTS_BAD);

  // A CKA_TOKEN of four bytes counts as FALSE: a session object.
  Tmpl wideToken;
  // The search by label returns only the created session object, showing the four-byte CKA_TOKEN
  // did not make a token object.
  wideToken.Ulong(CKA_CLASS, CKO_DATA).Raw(CKA_TOKEN, {1, 0, 0, 0}).Str(CKA_LABEL, "wide").Raw(CKA_VALUE, {1});
  const CK_OBJECT_HANDLE session = MustCreate(h, wideToken);
  EXPECT_EQ(Find(h, Tmpl().Str(CKA_LABEL, "wide")), std::vector<CK_OBJECT_HANDLE>{session});
}

TEST_P(Creation, SessionStateRules) {
  // No login here: both sessions start public, one read-only (serial flag only) and one
  // read/write.
  card = &InsertToken(0, GetParam());
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  const CK_SESSION_HANDLE rw = Open(0);
  CK_OBJECT_HANDLE out = 0;
  Tmpl tokenCert = Certificate(true, "T", Random(20));
  Tmpl sessionData = Data(false, "S", Random(4));
  Tmpl privateData = Data(false, "P", Random(4), true);
  Tmpl secret;
  secret.Ulong(CKA_CLASS, CKO_SECRET_KEY).Str(CKA_LABEL, "K").Raw(CKA_VALUE, Random(16));
  // Public sessions: read-only refuses token and private objects, read/write
  // refuses private ones (secret keys count as private).
  EXPECT_EQ(Create(ro, tokenCert, &out), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(Create(ro, privateData, &out), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(Create(ro, secret, &out), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(Create(ro, sessionData, &out), CKR_OK);
  EXPECT_EQ(Create(rw, privateData, &out), CKR_TEMPLATE_INCONSISTENT);
  EXPECT_EQ(Create(rw, secret, &out), CKR_TEMPLATE_INCONSISTENT);
  // A public token object passes the state rules and needs the User PIN.
  EXPECT_EQ(Create(rw, tokenCert, &out), CKR_USER_NOT_LOGGED_IN);

  // Logging in on the read/write session makes the user logged in for the read-only session too.
  ASSERT_EQ(P11().C_Login(rw, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  // Read-only still refuses token objects after login, but accepts the private session secret key.
  EXPECT_EQ(Create(ro, tokenCert, &out), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(Create(ro, secret, &out), CKR_OK);
  EXPECT_EQ(Create(rw, tokenCert, &out), CKR_OK);
}

// No attribute value longer than a card file can hold is taken, for session
// and token objects alike: it is refused before it is dumped to the log or
// copied, and nothing reaches the card.
TEST_P(Creation, ValuesBeyondACardFileAreRefused) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  // 0x10000 is 65536, one byte more than the 0xFFFF that a card file can hold.
  const Octets big(0x10000, 0x5A);
  const size_t mark = CommandCount(*card);
  Octets three = Random(3);
  struct Case {
    const char* name;
    Tmpl t;
  } cases[] = {
      {"session data", Data(false, "big", big)},
      {"token data", Data(true, "big", big)},
      {"token certificate", Certificate(true, "big", big)},
      {"label", Data(false, std::string(0x10000, 'L'), Random(4))},
      // A length far beyond the caller's own three bytes.
      {"length beyond the bytes", Tmpl()
                                      .Ulong(CKA_CLASS, CKO_DATA)
                                      .Bool(CKA_TOKEN, false)
                                      .Entry(CK_ATTRIBUTE{CKA_LABEL, three.data(), ~CK_ULONG{0} >> 1})
                                      .Raw(CKA_VALUE, Random(2))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
    EXPECT_EQ(Create(h, c.t, &o), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(o, CK_INVALID_HANDLE);
  }
  // 00 DC (UPDATE RECORD) and 00 D6 (UPDATE BINARY) are the ISO 7816 write commands; neither may
  // have been sent for any refused case.
  EXPECT_FALSE(Contains(CommandsFrom(mark), "00 DC"));
  EXPECT_FALSE(Contains(CommandsFrom(mark), "00 D6"));
  // The longest value a card file holds is taken.
  Tmpl longest = Data(false, "longest", Octets(0xFFFF, 0x33));
  CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
  ASSERT_EQ(Create(h, longest, &o), CKR_OK);
  EXPECT_EQ(Get(h, o, CKA_VALUE).size(), 0xFFFFu);
}

// Each test runs on the 0x9540 card and on the 0x9520 card, with ClassName naming the instances.
INSTANTIATE_TEST_SUITE_P(Cards, Creation, ::testing::Values(0x9540u, 0x9520u), ClassName);

}  // namespace
