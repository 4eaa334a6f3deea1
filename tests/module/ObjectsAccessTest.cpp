// Reading, measuring and destroying objects on virtual tokens of both card
// sizes: access by session state, sensitive key values, stale and destroyed
// handles, what destruction does on the card, and private objects outside
// the user's log-in.
#include <algorithm>
#include <map>

#include "ObjectsRig.h"

namespace {

using namespace objtest;

class Access : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Access, SensitiveValuesNeverLeave) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  // A token secret key: its value is on the card; its length is readable.
  Tmpl tokenKey = TokenSecretKey("TK", CKK_AES, Random(16));
  MustCreate(h, tokenKey);
  const CK_OBJECT_HANDLE tk = FindOne(h, CKO_SECRET_KEY, "TK");
  unsigned char label[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'd'};
  unsigned char value[32];
  CK_ATTRIBUTE withValue[2] = {{CKA_LABEL, label, sizeof(label)}, {CKA_VALUE, value, sizeof(value)}};
  EXPECT_EQ(P11().C_GetAttributeValue(h, tk, withValue, 2), CKR_KEY_UNEXTRACTABLE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 8), "untouchd");
  CK_ULONG length = 0;
  CK_ATTRIBUTE withLength[2] = {{CKA_LABEL, label, sizeof(label)}, {CKA_VALUE_LEN, &length, sizeof(length)}};
  EXPECT_EQ(P11().C_GetAttributeValue(h, tk, withLength, 2), CKR_OK);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(label), withLength[0].ulValueLen), "TK");

  // A sensitive session secret key answers nothing at all.
  Tmpl sensitive;
  sensitive.Ulong(CKA_CLASS, CKO_SECRET_KEY).Str(CKA_LABEL, "SS").Bool(CKA_SENSITIVE, true).Raw(CKA_VALUE, Random(16));
  const CK_OBJECT_HANDLE ss = MustCreate(h, sensitive);
  CK_RV rv = CKR_OK;
  Get(h, ss, CKA_LABEL, &rv);
  EXPECT_EQ(rv, CKR_ATTRIBUTE_SENSITIVE);
  // A session key that may not leave: no value and no length.
  Tmpl fixed;
  fixed.Ulong(CKA_CLASS, CKO_SECRET_KEY).Str(CKA_LABEL, "NX").Bool(CKA_EXTRACTABLE, false).Raw(CKA_VALUE, Random(8));
  const CK_OBJECT_HANDLE nx = MustCreate(h, fixed);
  Get(h, nx, CKA_VALUE, &rv);
  EXPECT_EQ(rv, CKR_KEY_UNEXTRACTABLE);
  EXPECT_EQ(Get(h, nx, CKA_LABEL), Text("NX"));
  // An ordinary session key gives its value back.
  const Octets plainValue = Random(16);
  Tmpl plain;
  plain.Ulong(CKA_CLASS, CKO_SECRET_KEY).Str(CKA_LABEL, "P").Raw(CKA_VALUE, plainValue);
  EXPECT_EQ(Get(h, MustCreate(h, plain), CKA_VALUE), plainValue);

  // A sensitive session private key: the public parts, never the private.
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl priv = PrivateKey(rsa, "SP", false);
  priv.Bool(CKA_SENSITIVE, true);
  const CK_OBJECT_HANDLE sp = MustCreate(h, priv);
  Octets modulus(128), exponent(128);
  CK_ATTRIBUTE both[2] = {{CKA_MODULUS, modulus.data(), 128}, {CKA_PRIVATE_EXPONENT, exponent.data(), 128}};
  EXPECT_EQ(P11().C_GetAttributeValue(h, sp, both, 2), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(both[0].ulValueLen, 128u);
  EXPECT_EQ(modulus, rsa.n);
  EXPECT_EQ(both[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(exponent, Octets(128, 0));
  for (CK_ATTRIBUTE_TYPE type : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    CK_ATTRIBUTE one{type, nullptr, 0};
    EXPECT_EQ(P11().C_GetAttributeValue(h, sp, &one, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(one.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  }
}

TEST_P(Access, AnswersBySessionState) {
  card = &InsertToken(0, GetParam());
  const CK_SESSION_HANDLE rw = Open(0);
  ASSERT_EQ(P11().C_Login(rw, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  Tmpl t = Certificate(true, "C", Random(40));
  MustCreate(rw, t);
  const CK_OBJECT_HANDLE cert = FindOne(rw, CKO_CERTIFICATE, "C");
  Tmpl s = Data(false, "session", Random(3));
  const CK_OBJECT_HANDLE sessionObject = MustCreate(rw, s);

  // A read-only user session: modifying a token object is refused by the
  // access rule, destroying it passes the rule and is refused after.
  const CK_SESSION_HANDLE ro = Open(0, CKF_SERIAL_SESSION);
  EXPECT_EQ(Set(ro, cert, Tmpl().Str(CKA_LABEL, "D")), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(P11().C_DestroyObject(ro, cert), CKR_SESSION_READ_ONLY);
  // Session objects may change there.
  EXPECT_EQ(Set(ro, sessionObject, Tmpl().Str(CKA_LABEL, "renamed")), CKR_OK);
  EXPECT_EQ(Get(rw, sessionObject, CKA_LABEL), Text("renamed"));

  // Public sessions read public objects; a read-only public one changes no
  // token object.
  ASSERT_EQ(P11().C_Logout(rw), CKR_OK);
  const CK_SESSION_HANDLE roPublic = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(State(roPublic), CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(Get(roPublic, cert, CKA_LABEL), Text("C"));
  EXPECT_EQ(Set(roPublic, cert, Tmpl().Str(CKA_LABEL, "D")), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(P11().C_DestroyObject(roPublic, cert), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(Set(roPublic, sessionObject, Tmpl().Str(CKA_LABEL, "public")), CKR_OK);
  // Read/write public: the access rule passes and the card wants the PIN.
  EXPECT_EQ(P11().C_DestroyObject(rw, cert), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Set(rw, cert, Tmpl().Str(CKA_LABEL, "D")), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(P11().C_Login(rw, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  ReloadByCounter();
  EXPECT_EQ(Get(rw, FindOne(rw, CKO_CERTIFICATE, "C"), CKA_LABEL), Text("C"));
}

TEST_P(Access, StaleAndDestroyedHandlesAreInvalidEverywhere) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  Tmpl t;
  t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, false).Str(CKA_LABEL, "ab").Raw(CKA_VALUE, Random(5));
  const CK_OBJECT_HANDLE o = MustCreate(h, t);
  CK_ULONG size = 0;
  ASSERT_EQ(P11().C_GetObjectSize(h, o, &size), CKR_OK);
  // Values of 8, 1, 2 and 5 bytes and 24 for each attribute.
  EXPECT_EQ(size, 16u + 4 * 24);
  EXPECT_EQ(P11().C_GetObjectSize(h, o, nullptr), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(P11().C_DestroyObject(h, o), CKR_OK);

  CK_RV rv = CKR_OK;
  Get(h, o, CKA_LABEL, &rv);
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_GetObjectSize(h, o, &size), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_DestroyObject(h, o), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(Set(h, o, Tmpl().Str(CKA_LABEL, "x")), CKR_OBJECT_HANDLE_INVALID);
  const CK_OBJECT_HANDLE next = MustCreate(h, t);
  EXPECT_NE(next, o);
  EXPECT_NE(next, CK_INVALID_HANDLE);

  // A token object another application deleted: a reload ends its handle.
  Tmpl cert = Certificate(true, "C", Random(20));
  MustCreate(h, cert);
  const CK_OBJECT_HANDLE before = FindOne(h, CKO_CERTIFICATE, "C");
  Tmpl kept = Certificate(true, "K", Random(20));
  MustCreate(h, kept);
  const CK_OBJECT_HANDLE after = FindOne(h, CKO_CERTIFICATE, "K");
  const Octets record = Get(h, before, CKA_KEY_ID);
  ASSERT_EQ(record.size(), 1u);
  {
    OtherApplication other(0);
    ASSERT_TRUE(other.ForgetRecord(0, record[0]));
  }
  EXPECT_TRUE(Find(h, Tmpl().Str(CKA_LABEL, "C")).empty());
  Get(h, before, CKA_LABEL, &rv);
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_GetObjectSize(h, before, &size), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_DestroyObject(h, before), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(Set(h, before, Tmpl().Str(CKA_LABEL, "x")), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_GetAttributeValue(h, after, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_P(Access, DestroyingACertificateRemovesItsRecordAndRepacksTheData) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  const Octets a = Random(100), b = Random(150), c = Random(120);
  for (auto [label, value] : {std::pair<const char*, const Octets*>{"A", &a}, {"B", &b}, {"C", &c}}) {
    Tmpl t = Certificate(true, label, *value);
    MustCreate(h, t);
  }
  const CK_OBJECT_HANDLE middle = FindOne(h, CKO_CERTIFICATE, "B");
  ASSERT_EQ(Hex(Get(h, middle, CKA_KEY_ID)), "02");
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(P11().C_DestroyObject(h, middle), CKR_OK);
  const auto commands = CommandsFrom(mark);
  // Record 2 of the CDF zeroed, its bit of the flags record cleared, and
  // certificate C (120 bytes and four 2-byte lengths) moved up to offset
  // 108, right after certificate A.
  EXPECT_TRUE(Contains(commands, "00 DC 02 04 C8 " + Hex(Octets(200, 0))));
  Octets moved = {0x00, 0xD6, 0x00, 0x6C, 0x80, 0x78, 0x00};
  moved.insert(moved.end(), c.begin(), c.begin() + 5);
  EXPECT_TRUE(Contains(commands, Hex(moved))) << "no UPDATE BINARY of C at offset 108";
  EXPECT_EQ(P11().C_DestroyObject(h, middle), CKR_OBJECT_HANDLE_INVALID);

  // The next search reads the card: two certificates with their own data.
  const auto left = Find(h, Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE));
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(Get(h, FindOne(h, CKO_CERTIFICATE, "A"), CKA_VALUE), a);
  EXPECT_EQ(Get(h, FindOne(h, CKO_CERTIFICATE, "C"), CKA_VALUE), c);
  EXPECT_TRUE(Find(h, Tmpl().Str(CKA_LABEL, "B")).empty());
  // Its record is free again: the next certificate takes it.
  Tmpl d = Certificate(true, "D", Random(10));
  MustCreate(h, d);
  EXPECT_EQ(Hex(Get(h, FindOne(h, CKO_CERTIFICATE, "D"), CKA_KEY_ID)), "02");
}

TEST_P(Access, DestroyingOtherTokenObjects) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  Tmpl data = Data(true, "D", Random(30));
  MustCreate(h, data);
  Tmpl secret = TokenSecretKey("S", CKK_DES, Random(8));
  MustCreate(h, secret);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl pub = PublicKey(rsa, "K");
  MustCreate(h, pub);
  Tmpl priv = PrivateKey(rsa, "K");
  MustCreate(h, priv);
  ASSERT_EQ(Find(h, Tmpl()).size(), 4u);

  // Without a verified PIN nothing changes.
  const CK_OBJECT_HANDLE d = FindOne(h, CKO_DATA, "D");
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  const size_t mark = CommandCount(*card);
  EXPECT_EQ(P11().C_DestroyObject(h, d), CKR_USER_NOT_LOGGED_IN);
  for (const auto& command : CommandsFrom(mark)) EXPECT_NE(command.substr(0, 5), "00 DC") << command;
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);

  // Each record is zeroed in its own directory (130-byte DODF records,
  // 128-byte SKDF records, 200-byte key records).
  struct Case {
    CK_OBJECT_CLASS objectClass;
    const char* label;
    std::string zeroed;
  };
  const std::vector<Case> cases = {{CKO_DATA, "D", "00 DC 01 04 82 " + Hex(Octets(130, 0))},
                                   {CKO_SECRET_KEY, "S", "00 DC 01 04 80 " + Hex(Octets(128, 0))},
                                   {CKO_PRIVATE_KEY, "K", "00 DC 01 04 C8 " + Hex(Octets(200, 0))},
                                   {CKO_PUBLIC_KEY, "K", "00 DC 01 04 C8 " + Hex(Octets(200, 0))}};
  for (const Case& c : cases) {
    const CK_OBJECT_HANDLE o = FindOne(h, c.objectClass, c.label);
    const size_t before = CommandCount(*card);
    EXPECT_EQ(P11().C_DestroyObject(h, o), CKR_OK) << c.label;
    EXPECT_TRUE(Contains(CommandsFrom(before), c.zeroed)) << c.label;
  }
  EXPECT_TRUE(Find(h, Tmpl()).empty());
  ReloadByCounter();
  EXPECT_TRUE(Find(h, Tmpl()).empty());
}

// A handle lasts while its object is on the card: reads of the card after
// this module's own writes or another application's keep it; only an object
// that left the card loses its handle, and new objects get new ones.
TEST_P(Access, HandlesLastWhileTheCardKeepsTheirObjects) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  std::map<std::string, CK_OBJECT_HANDLE> made;
  for (const char* label : {"A", "B"}) {
    Tmpl t = Certificate(true, label, Random(40));
    made[label] = MustCreate(h, t);
  }
  Tmpl d = Data(true, "D", Random(10));
  made["D"] = MustCreate(h, d);
  Tmpl s = Data(false, "S", Random(3));
  made["S"] = MustCreate(h, s);
  // The search after the writes reads the card again.
  EXPECT_EQ(FindOne(h, CKO_CERTIFICATE, "A"), made["A"]);
  EXPECT_EQ(FindOne(h, CKO_CERTIFICATE, "B"), made["B"]);
  EXPECT_EQ(FindOne(h, CKO_DATA, "D"), made["D"]);
  // Another application's write: the card is read again, handles stay.
  ReloadByCounter();
  EXPECT_EQ(Find(h, Tmpl()).size(), 4u);
  for (const auto& [label, handle] : made) EXPECT_EQ(Get(h, handle, CKA_LABEL), Text(label)) << label;

  // Another application removes certificate B.
  const Octets record = Get(h, made["B"], CKA_KEY_ID);
  ASSERT_EQ(record.size(), 1u);
  {
    OtherApplication other(0);
    ASSERT_TRUE(other.ForgetRecord(0, record[0]));
  }
  EXPECT_EQ(Find(h, Tmpl()).size(), 3u);
  CK_RV rv = CKR_OK;
  Get(h, made["B"], CKA_LABEL, &rv);
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  for (const char* label : {"A", "D", "S"}) EXPECT_EQ(Get(h, made[label], CKA_LABEL), Text(label)) << label;

  // A new object (perhaps in B's record) gets a handle never seen before.
  Tmpl c = Certificate(true, "C", Random(30));
  const CK_OBJECT_HANDLE third = MustCreate(h, c);
  EXPECT_EQ(FindOne(h, CKO_CERTIFICATE, "C"), third);
  for (const auto& [label, handle] : made) EXPECT_NE(third, handle) << label;
  EXPECT_EQ(FindOne(h, CKO_CERTIFICATE, "A"), made["A"]);
}

INSTANTIATE_TEST_SUITE_P(Cards, Access, ::testing::Values(0x9540u, 0x9520u), ClassName);

// Private objects are the logged-in user's: once the log-in ended with the
// application's last session (closed alone or with C_CloseAllSessions), a
// new session is public, and the security officer's session sees public
// objects only. There, private objects are not found, and their handles,
// taken while the user was logged in, name nothing to read, change or
// destroy; the user finds them unchanged at the next log-in.
enum class After { CloseSession, CloseAllSessions, SecurityOfficer };

struct HiddenCase {
  const char* name;
  After after;
  CK_STATE state;
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class PrivateObjects : public ObjectsRig, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(PrivateObjects, StayHiddenOutsideTheUsersLogIn) {
  const HiddenCase& c = GetParam();
  const CK_SESSION_HANDLE h = UserSession(0x9540u);
  Tmpl open = Data(true, "open", Text("open"));
  Tmpl secret = Data(true, "secret", Text("secret"), true);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl publicKey = PublicKey(rsa, "key");
  Tmpl key = PrivateKey(rsa, "key");
  Tmpl aes = TokenSecretKey("aes", CKK_AES, Random(16));
  // The key templates leave CKA_PRIVATE out (the card keeps keys private
  // all the same); the handles creation gave, and those a search found.
  std::map<std::string, CK_OBJECT_HANDLE> hidden;
  MustCreate(h, open);
  hidden["secret made"] = MustCreate(h, secret);
  MustCreate(h, publicKey);
  hidden["key made"] = MustCreate(h, key);
  hidden["aes made"] = MustCreate(h, aes);
  hidden["secret"] = FindOne(h, CKO_DATA, "secret");
  hidden["key"] = FindOne(h, CKO_PRIVATE_KEY, "key");
  hidden["aes"] = FindOne(h, CKO_SECRET_KEY, "aes");
  const std::vector<CK_OBJECT_HANDLE> shown = {FindOne(h, CKO_DATA, "open"), FindOne(h, CKO_PUBLIC_KEY, "key")};

  CK_SESSION_HANDLE n = h;
  switch (c.after) {
    case After::CloseSession:
      ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
      n = Open(0);
      break;
    case After::CloseAllSessions:
      ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
      n = Open(0);
      break;
    case After::SecurityOfficer:
      ASSERT_EQ(P11().C_Logout(h), CKR_OK);
      ASSERT_EQ(P11().C_Login(h, CKU_SO, Bytes(module::kSoPin), Len(module::kSoPin)), CKR_OK);
      break;
  }
  EXPECT_EQ(State(n), c.state);

  // The search lists the public objects alone.
  std::vector<CK_OBJECT_HANDLE> listed = Find(n, Tmpl());
  std::sort(listed.begin(), listed.end());
  std::vector<CK_OBJECT_HANDLE> expected = shown;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(Get(n, shown[0], CKA_VALUE), Text("open"));
  for (const auto& [label, handle] : hidden) {
    CK_RV rv = CKR_OK;
    EXPECT_TRUE(Get(n, handle, CKA_LABEL, &rv).empty()) << label;
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID) << label;
    EXPECT_EQ(Set(n, handle, Tmpl().Str(CKA_LABEL, "new")), CKR_OBJECT_HANDLE_INVALID) << label;
    EXPECT_EQ(P11().C_DestroyObject(n, handle), CKR_OBJECT_HANDLE_INVALID) << label;
    CK_ULONG size = 0;
    EXPECT_EQ(P11().C_GetObjectSize(n, handle, &size), CKR_OBJECT_HANDLE_INVALID) << label;
  }
  CK_RV rv = CKR_OK;
  Get(n, hidden.at("secret"), CKA_VALUE, &rv);
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(P11().C_SignInit(n, &sha256, hidden.at("key")), CKR_USER_NOT_LOGGED_IN);

  // The user's next log-in finds them as they were.
  if (c.after == After::SecurityOfficer) {
    ASSERT_EQ(P11().C_Logout(n), CKR_OK);
  }
  ASSERT_EQ(P11().C_Login(n, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(Find(n, Tmpl()).size(), 5u);
  EXPECT_EQ(Get(n, FindOne(n, CKO_DATA, "secret"), CKA_VALUE), Text("secret"));
  EXPECT_EQ(Get(n, FindOne(n, CKO_PRIVATE_KEY, "key"), CKA_LABEL), Text("key"));
  EXPECT_EQ(Get(n, FindOne(n, CKO_SECRET_KEY, "aes"), CKA_LABEL), Text("aes"));
}

// A token key made without CKA_PRIVATE is private on the card, and so is
// the object its creation gave this process: once the log-in ends, before
// any search read the token again, a public session does not find it.
TEST_F(PrivateObjects, AKeyMadeWithoutThePrivateFlagIsPrivateFromTheStart) {
  const CK_SESSION_HANDLE h = UserSession(0x9540u);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl publicKey = PublicKey(rsa, "key");
  Tmpl key = PrivateKey(rsa, "key");
  Tmpl aes = TokenSecretKey("aes", CKK_AES, Random(16));
  MustCreate(h, publicKey);
  const CK_OBJECT_HANDLE made[] = {MustCreate(h, key), MustCreate(h, aes)};
  for (CK_OBJECT_HANDLE handle : made) EXPECT_EQ(Get(h, handle, CKA_PRIVATE), B(true));
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  for (CK_OBJECT_HANDLE handle : made) {
    CK_RV rv = CKR_OK;
    Get(h, handle, CKA_LABEL, &rv);
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PrivateObjects,
    ::testing::Values(HiddenCase{"AfterTheOnlySessionClosed", After::CloseSession, CKS_RW_PUBLIC_SESSION},
                      HiddenCase{"AfterAllSessionsClosed", After::CloseAllSessions, CKS_RW_PUBLIC_SESSION},
                      HiddenCase{"SecurityOfficer", After::SecurityOfficer, CKS_RW_SO_FUNCTIONS}),
    [](const ::testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

}  // namespace
