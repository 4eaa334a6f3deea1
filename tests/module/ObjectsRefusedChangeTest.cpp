// C_SetAttributeValue that answers an error changes nothing: not the object
// in memory (its values, its visibility, its handle), not after C_Finalize
// and C_Initialize, and not the card. One row per object kind, caller and
// reason of refusal, on the scripted card (a refused card write is one
// scripted answer).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ObjectsScriptedRig.h"

namespace {

using namespace objscripted;

// Which of the six objects made in SetUp a case works on; FixedData is the data object created
// with CKA_MODIFIABLE false, and PublicKey and PrivateKey are the two halves of one RSA pair that
// share the label "pair".
enum class Kind { Data, FixedData, Certificate, PublicKey, PrivateKey, SecretKey };
// Who calls: a read/write session logged in as the user, the same session
// after C_Logout, or a read-only session beside a logged-in one.
enum class Caller { UserReadWrite, NobodyReadWrite, UserReadOnly };

// One attribute of the template handed to C_SetAttributeValue; an empty value is passed as a null
// pointer with length 0, which the empty-label and empty-value rows rely on.
struct Change {
  CK_ATTRIBUTE_TYPE type;
  Octets value;
};

struct RefusalCase {
  // Used both as the gtest parameter name and by PrintTo, so each must be unique and made only of
  // letters, digits and underscores.
  const char* name;
  Kind kind;
  Caller caller;
  // Applied in this order as one template; several rows put an acceptable change before the
  // refused one to show the earlier change is not kept either.
  std::vector<Change> changes;
  // When true, the test scripts the card to refuse write commands for the duration of the
  // C_SetAttributeValue call; when false, the test also checks that no write command reached the
  // card.
  bool cardRefusesWrites;
  // The exact return value C_SetAttributeValue must give for this row.
  CK_RV expected;
};

// gtest calls PrintTo to show a failing parameter; printing the name alone keeps messages short
// instead of dumping the attribute bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A CK_BBOOL-sized flag: one byte holding 1 for true, 0 for false.
Octets Byte(bool value) { return Octets{static_cast<unsigned char>(value)}; }
Octets Text(const std::string& s) { return Octets(s.begin(), s.end()); }
// The value as raw bytes in the machine's own order, as many as CK_ULONG has, which is how PKCS#11
// attributes of that type are passed.
Octets Ulong(CK_ULONG value) {
  Octets out(sizeof(value));
  std::memcpy(out.data(), &value, sizeof(value));
  return out;
}

// The label SetUp gave each object; both key kinds answer "pair", so a search also needs ClassOf
// to tell them apart.
const char* LabelOf(Kind kind) {
  switch (kind) {
    case Kind::Data: return "data";
    case Kind::FixedData: return "fixed";
    case Kind::Certificate: return "certificate";
    case Kind::PublicKey:
    case Kind::PrivateKey: return "pair";
    case Kind::SecretKey: return "secret";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

// The CKA_CLASS each kind was created with; Data and FixedData share CKO_DATA and differ only by
// label.
CK_OBJECT_CLASS ClassOf(Kind kind) {
  switch (kind) {
    case Kind::Data:
    case Kind::FixedData: return CKO_DATA;
    case Kind::Certificate: return CKO_CERTIFICATE;
    case Kind::PublicKey: return CKO_PUBLIC_KEY;
    case Kind::PrivateKey: return CKO_PRIVATE_KEY;
    case Kind::SecretKey: return CKO_SECRET_KEY;
  }
  // Reached only for a value outside the enumeration.
  return CKO_DATA;
}

// The attributes compared before and after; each read alone, its result
// kept with its bytes.
const CK_ATTRIBUTE_TYPE kWatched[] = {
    CKA_CLASS,     CKA_LABEL,       CKA_ID,       CKA_PRIVATE,      CKA_MODIFIABLE,        CKA_APPLICATION,
    CKA_OBJECT_ID, CKA_VALUE,       CKA_ENCRYPT,  CKA_DECRYPT,      CKA_SIGN,              CKA_VERIFY,
    CKA_WRAP,      CKA_UNWRAP,      CKA_VALUE_LEN, CKA_DEFAULT_CERT, CKA_MODULUS,          CKA_KEY_TYPE,
    CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_LOCAL,    CKA_TRUSTED,      CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
    CKA_SIGN_RECOVER, CKA_VERIFY_RECOVER, CKA_KEY_ID, CKA_DERIVE, CKA_START_DATE, CKA_END_DATE, CKA_SUBJECT,
    CKA_ALWAYS_AUTHENTICATE, CKA_WRAP_WITH_TRUSTED};
using Snapshot = std::map<CK_ATTRIBUTE_TYPE, std::pair<CK_RV, Octets>>;

// Fixture over the scripted card: SetUp leaves six token objects on it and a session h, and each
// parameterised run picks one by kind and tries a change that must be refused.
class RefusedChange : public ScriptedToken, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    ScriptedToken::SetUp();
    // A fatal ASSERT in the base SetUp only leaves that function, so this return keeps the fixture
    // from building objects on a token that failed to come up.
    if (HasFatalFailure()) return;
    // Both data objects get CKA_PRIVATE false so they stay visible to a session with nobody logged
    // in, which the NobodyReadWrite rows and the check before log-in after Restart depend on.
    const CK_BBOOL no = CK_FALSE;
    ASSERT_EQ(Make({Attr(CKA_CLASS, CKO_DATA), Attr(CKA_PRIVATE, &no, 1), Str(CKA_LABEL, "data"),
                    Str(CKA_APPLICATION, "app"), Str(CKA_OBJECT_ID, "oid"), Str(CKA_VALUE, "public contents")}),
              CKR_OK);
    // This object cannot be modified at all; ObjectNotModifiable expects CKR_ATTRIBUTE_READ_ONLY
    // for even a label change on it.
    ASSERT_EQ(Make({Attr(CKA_CLASS, CKO_DATA), Attr(CKA_PRIVATE, &no, 1), Attr(CKA_MODIFIABLE, &no, 1),
                    Str(CKA_LABEL, "fixed"), Str(CKA_VALUE, "fixed contents")}),
              CKR_OK);
    // Receives each new handle and is never read; the test finds objects again by class and label.
    CK_OBJECT_HANDLE o = 0;
    ASSERT_EQ(Create(CKO_CERTIFICATE, true, "certificate", Octets(120, 0x5A), &o), CKR_OK);
    ASSERT_EQ(Create(CKO_SECRET_KEY, true, "secret", Octets(16, 0x33), &o), CKR_OK);
    // One 1024-bit RSA key supplies both halves of the pair, so the public and private objects
    // carry the same modulus and exponent.
    const objtest::RsaKey key = objtest::MakeRsaKey(1024);
    // Label and ID are both "pair" so the two keys match each other by CKA_ID as well as by label.
    std::vector<CK_ATTRIBUTE> pub = {Attr(CKA_CLASS, CKO_PUBLIC_KEY), Str(CKA_LABEL, "pair"), Str(CKA_ID, "pair"),
                                     Raw(CKA_MODULUS, key.n), Raw(CKA_PUBLIC_EXPONENT, key.e)};
    ASSERT_EQ(Make(pub), CKR_OK);
    // The private template starts as a copy of the public one, so the CK_ATTRIBUTE entries point
    // at the same kept_ bytes; only the class entry is swapped.
    std::vector<CK_ATTRIBUTE> priv = pub;
    priv[0] = Attr(CKA_CLASS, CKO_PRIVATE_KEY);
    // Appends the CRT parts of the key taken from the RsaKey fields by pointer, so no copies are
    // made until Raw stores them in kept_.
    for (auto [type, part] : {std::pair<CK_ATTRIBUTE_TYPE, const Octets*>{CKA_PRIME_1, &key.p},
                              {CKA_PRIME_2, &key.q}, {CKA_EXPONENT_1, &key.dp}, {CKA_EXPONENT_2, &key.dq},
                              {CKA_COEFFICIENT, &key.qinv}})
      priv.push_back(Raw(type, *part));
    ASSERT_EQ(Make(priv), CKR_OK);
    // Every object as the card records it.
    BumpObjectCounter();
    // Six is one object per Kind, counted after the card's records were read again, so a failed
    // creation shows up here rather than inside a test.
    ASSERT_EQ(FindAll().size(), 6u);
  }

  // A token object from the attributes given (class first).
  CK_RV Make(std::vector<CK_ATTRIBUTE> attributes) {
    // Static so the pointer placed in the template stays valid whatever the caller does;
    // const_cast is needed only because pValue is not const.
    static const CK_BBOOL yes = CK_TRUE;
    // Appended last, so every object made through Make is a token object stored on the card, never
    // a session object.
    attributes.push_back({CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1});
    CK_OBJECT_HANDLE o = 0;
    return P11().C_CreateObject(h, attributes.data(), attributes.size(), &o);
  }
  // The value is stored in kept_ so the returned entry keeps pointing at live bytes after this
  // call returns.
  CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    kept_.push_back(Ulong(value));
    return {type, kept_.back().data(), kept_.back().size()};
  }
  // Unlike the other builders this points at the caller's storage, which must outlive the
  // C_CreateObject call; SetUp's local flag does.
  static CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const CK_BBOOL* value, CK_ULONG length) {
    return {type, const_cast<CK_BBOOL*>(value), length};
  }
  CK_ATTRIBUTE Str(CK_ATTRIBUTE_TYPE type, const std::string& text) { return Raw(type, Text(text)); }
  // Copies the bytes into kept_ and points the entry at the copy.
  CK_ATTRIBUTE Raw(CK_ATTRIBUTE_TYPE type, const Octets& bytes) {
    kept_.push_back(bytes);
    return {type, kept_.back().data(), kept_.back().size()};
  }

  // The handles a session's search for the class and label finds.
  static std::vector<CK_OBJECT_HANDLE> Search(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                              const std::string& label) {
    // objectClass is a by-value parameter, so its address is valid for the whole search done in
    // this function.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    // At most 16 handles are fetched in a single C_FindObjects call; any further matches are not
    // returned.
    std::vector<CK_OBJECT_HANDLE> found(16);
    CK_ULONG count = 0;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(P11().C_FindObjectsInit(session, t, 2), CKR_OK);
    EXPECT_EQ(P11().C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
    EXPECT_EQ(P11().C_FindObjectsFinal(session), CKR_OK);
    // Drops the unused slots, so an empty search gives an empty vector.
    found.resize(count);
    return found;
  }
  // Expects exactly one match; with none it returns CK_INVALID_HANDLE, with several the first one
  // found.
  static CK_OBJECT_HANDLE FindOne(CK_SESSION_HANDLE session, Kind kind) {
    const auto found = Search(session, ClassOf(kind), LabelOf(kind));
    EXPECT_EQ(found.size(), 1u) << LabelOf(kind);
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }

  // Reads every watched attribute on its own, so one refused attribute cannot hide the others; an
  // attribute the object lacks is recorded with its error code and no bytes, and those codes must
  // match too.
  static Snapshot Take(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    Snapshot s;
    for (CK_ATTRIBUTE_TYPE type : kWatched) {
      CK_ATTRIBUTE a{type, nullptr, 0};
      CK_RV rv = P11().C_GetAttributeValue(session, object, &a, 1);
      Octets value;
      // First call with a null pValue only asks for the length; the value is fetched with a second
      // call into a buffer of that size, and CK_UNAVAILABLE_INFORMATION leaves it empty.
      if (rv == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
        value.resize(a.ulValueLen);
        a.pValue = value.data();
        rv = P11().C_GetAttributeValue(session, object, &a, 1);
      }
      // The result of the second call overwrites the first, so the recorded code is that of the
      // read that brought the bytes.
      s[type] = {rv, value};
    }
    return s;
  }

  // Logs in on a fresh session after C_Finalize and C_Initialize.
  CK_SESSION_HANDLE Restart() {
    // Finalize and initialize drop every session, handle and log-in, so the snapshot taken
    // afterwards reflects only what the module reads again.
    EXPECT_EQ(P11().C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    // Asks only for the number of slots; the count itself is not used.
    EXPECT_EQ(P11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    // A read/write session on slot 0 with nobody logged in; the caller logs in separately where
    // the test needs it.
    EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  // Owns the bytes the builder entries point at; reallocation moves each inner vector without
  // moving its buffer, so earlier pointers stay valid for the fixture's life.
  std::vector<Octets> kept_;
};

TEST_P(RefusedChange, LeavesObjectAndCardAsTheyWere) {
  const RefusalCase& c = GetParam();
  // Found through h, the logged-in read/write session from the base fixture, before the caller is
  // changed.
  const CK_OBJECT_HANDLE object = FindOne(h, c.kind);
  ASSERT_NE(object, CK_INVALID_HANDLE);
  // The reference state: every watched attribute as the logged-in user sees it before any change
  // is tried.
  const Snapshot before = Take(h, object);
  // Confirms the snapshot really is of the object the row names, e.g. "certificate" for
  // Kind::Certificate.
  ASSERT_EQ(before.at(CKA_LABEL).second, Text(LabelOf(c.kind)));

  CK_SESSION_HANDLE caller = h;
  if (c.caller == Caller::NobodyReadWrite) {
    ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  }
  // Log-in state is per application under PKCS#11, so this read-only session is also logged in as
  // the user; only the session type differs.
  if (c.caller == Caller::UserReadOnly) {
    ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &caller), CKR_OK);
  }
  if (c.cardRefusesWrites) {
    // Each command is a hex string; one starting with "00 DC" or "00 D6" gets the scripted answer
    // "65 81", any other gets nullopt.
    World::Get().intercept = [](const std::string& command) -> std::optional<std::string> {
      if (command.rfind("00 DC", 0) == 0 || command.rfind("00 D6", 0) == 0) return std::string("65 81");
      return std::nullopt;
    };
  }
  std::vector<CK_ATTRIBUTE> t;
  // Builds the C_SetAttributeValue template from the row's changes in their given order.
  for (const Change& change : c.changes)
    t.push_back({change.type, change.value.empty() ? nullptr : const_cast<unsigned char*>(change.value.data()),
                 static_cast<CK_ULONG>(change.value.size())});
  // Commands logged from here on belong to the C_SetAttributeValue call.
  const size_t mark = World::Get().commands.size();
  EXPECT_EQ(P11().C_SetAttributeValue(caller, object, t.data(), t.size()), c.expected);
  // Cleared right after the call so the reads, restart and reload below talk to the card normally.
  World::Get().intercept = nullptr;
  // A change refused before the card was asked to take it writes nothing.
  if (!c.cardRefusesWrites) {
    for (const std::string& command : World::Get().CommandsFrom(mark, 0)) {
      // Takes the instruction byte from the text form, e.g. "00 DC 02 04 14" gives "DC".
      const std::string ins = command.substr(3, 2);
      // These five instruction bytes are the ones treated as changing the card; any of them after
      // the mark fails the row and prints the command.
      EXPECT_TRUE(ins != "D6" && ins != "DC" && ins != "E2" && ins != "E0" && ins != "E4") << command;
    }
  }

  // The same handle answers as before, and the caller's search finds it.
  EXPECT_EQ(Take(caller, object), before);
  const auto found = Search(caller, ClassOf(c.kind), LabelOf(c.kind));
  // The search must still include the very same handle, showing the object was neither replaced
  // nor hidden.
  EXPECT_NE(std::find(found.begin(), found.end(), object), found.end());

  // A new start of the module: the public objects are listed before any
  // log-in, every object is found with what it had.
  const CK_SESSION_HANDLE again = Restart();
  // Private and secret keys are searched for only after log-in.
  if (c.kind != Kind::PrivateKey && c.kind != Kind::SecretKey) {
    const CK_OBJECT_HANDLE seen = FindOne(again, c.kind);
    EXPECT_EQ(Take(again, seen), before);
  }
  // Log-in on the new session, after which all six objects are expected to be found.
  ASSERT_EQ(P11().C_Login(again, CKU_USER, Bytes(kUserPin), std::strlen(kUserPin)), CKR_OK);
  // Compares contents only; the handle found here is a new one and is not compared with the old.
  EXPECT_EQ(Take(again, FindOne(again, c.kind)), before);

  // What the card holds, read again from its records.
  BumpObjectCounter();
  // After the counter moves the module reads the card's records again, so this snapshot checks
  // what the card itself holds.
  EXPECT_EQ(Take(again, FindOne(again, c.kind)), before);
}

// Inputs for the over-long rows: 65 bytes for the ID and label rows that expect
// CKR_DATA_LEN_RANGE, 300 bytes for the rows that expect CKR_ATTRIBUTE_VALUE_INVALID.
const Octets kLong65(65, 'x');
const Octets kLong300(300, 'y');
// Eight characters, the size of a CK_DATE (four of year, two of month, two of day).
const Octets kDate = Text("20270131");

// Each row becomes its own test named after RefusalCase::name, so a failure points at the row
// rather than at an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedChange,
    ::testing::Values(
        // Nobody logged in: the token object cannot be written.
        RefusalCase{"DataMadePrivateByNobody", Kind::Data, Caller::NobodyReadWrite, {{CKA_PRIVATE, Byte(true)}},
                    false, CKR_USER_NOT_LOGGED_IN},
        RefusalCase{"DataRenamedByNobody", Kind::Data, Caller::NobodyReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_VALUE, Text("other contents")}}, false,
                    CKR_USER_NOT_LOGGED_IN},
        RefusalCase{"CertificateRenamedByNobody", Kind::Certificate, Caller::NobodyReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_DEFAULT_CERT, Byte(true)}}, false, CKR_USER_NOT_LOGGED_IN},
        RefusalCase{"PublicKeyRenamedByNobody", Kind::PublicKey, Caller::NobodyReadWrite,
                    {{CKA_ID, Text("other")}, {CKA_WRAP, Byte(false)}}, false, CKR_USER_NOT_LOGGED_IN},
        // A read-only session.
        RefusalCase{"DataInReadOnlySession", Kind::Data, Caller::UserReadOnly, {{CKA_LABEL, Text("other")}}, false,
                    CKR_SESSION_READ_ONLY},
        RefusalCase{"SecretKeyInReadOnlySession", Kind::SecretKey, Caller::UserReadOnly,
                    {{CKA_ENCRYPT, Byte(false)}}, false, CKR_SESSION_READ_ONLY},
        // Attributes that may not change: the ones before them in the
        // template are not kept either.
        RefusalCase{"ObjectNotModifiable", Kind::FixedData, Caller::UserReadWrite, {{CKA_LABEL, Text("other")}},
                    false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"LabelThenClass", Kind::Data, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_CLASS, Ulong(CKO_CERTIFICATE)}}, false,
                    CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"CertificateLabelThenValue", Kind::Certificate, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_VALUE, Octets(120, 0x11)}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"CertificateMadePrivate", Kind::Certificate, Caller::UserReadWrite,
                    {{CKA_DEFAULT_CERT, Byte(true)}, {CKA_PRIVATE, Byte(true)}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"PublicKeyNoLongerEncrypts", Kind::PublicKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_ENCRYPT, Byte(false)}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"PrivateKeyNoLongerSigns", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_ID, Text("other")}, {CKA_SIGN, Byte(false)}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"SecretKeyLabelThenLength", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_VALUE_LEN, Ulong(32)}}, false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"SecretKeyUsageThenPublic", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_ENCRYPT, Byte(false)}, {CKA_PRIVATE, Byte(false)}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"SecretKeyEmptyLabel", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_SIGN, Byte(true)}, {CKA_LABEL, Octets()}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        // Attributes the card does not keep for the class: changed, they
        // would hold in this process only.
        RefusalCase{"PrivateKeyMadePublic", Kind::PrivateKey, Caller::UserReadWrite, {{CKA_PRIVATE, Byte(false)}},
                    false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"PrivateKeyLabelThenPublic", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_PRIVATE, Byte(false)}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"PrivateKeyOtherKeyIndex", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_KEY_ID, Octets{2}}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"PublicKeyMadePrivate", Kind::PublicKey, Caller::UserReadWrite, {{CKA_PRIVATE, Byte(true)}},
                    false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"PublicKeyNoLongerVerifies", Kind::PublicKey, Caller::UserReadWrite,
                    {{CKA_WRAP, Byte(false)}, {CKA_VERIFY, Byte(false)}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"CertificateMadeSensitive", Kind::Certificate, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_SENSITIVE, Byte(true)}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"CertificateObjectId", Kind::Certificate, Caller::UserReadWrite,
                    {{CKA_OBJECT_ID, Text("other")}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"DataNotExtractable", Kind::Data, Caller::UserReadWrite, {{CKA_EXTRACTABLE, Byte(false)}}, false,
                    CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"DataId", Kind::Data, Caller::UserReadWrite,
                    {{CKA_VALUE, Text("public CONTENTS")}, {CKA_ID, Text("other")}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"SecretKeyNotLocal", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_ENCRYPT, Byte(false)}, {CKA_LOCAL, Byte(false)}}, false, CKR_ATTRIBUTE_READ_ONLY},
        RefusalCase{"SecretKeyNotExtractable", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_EXTRACTABLE, Byte(false)}}, false, CKR_ATTRIBUTE_READ_ONLY},
        // Values the card keeps otherwise than given: a flag of another
        // length or value, an empty text where the record keeps the old one.
        RefusalCase{"DataPrivateOfFourBytes", Kind::Data, Caller::UserReadWrite, {{CKA_PRIVATE, Octets{1, 0, 0, 0}}},
                    false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"DataModifiableTwo", Kind::Data, Caller::UserReadWrite, {{CKA_MODIFIABLE, Octets{2}}}, false,
                    CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"DataEmptyValue", Kind::Data, Caller::UserReadWrite, {{CKA_VALUE, Octets()}}, false,
                    CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"CertificateEmptyLabel", Kind::Certificate, Caller::UserReadWrite, {{CKA_LABEL, Octets()}}, false,
                    CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"SecretKeyUsageOfTwoBytes", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_ENCRYPT, Octets{0, 0}}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        // Values of a length the token does not take.
        RefusalCase{"SecretKeyLongId", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_ID, kLong65}}, false, CKR_DATA_LEN_RANGE},
        RefusalCase{"SecretKeyLongLabel", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_DECRYPT, Byte(false)}, {CKA_LABEL, kLong65}}, false, CKR_DATA_LEN_RANGE},
        RefusalCase{"ValueLongerThanAFile", Kind::Data, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_VALUE, Octets(0x10000, 1)}}, false,
                    CKR_ATTRIBUTE_VALUE_INVALID},
        // Attributes the object does not have: not the object's, and the
        // change before them in the template is not kept either.
        RefusalCase{"PrivateKeyDerive", Kind::PrivateKey, Caller::UserReadWrite, {{CKA_DERIVE, Byte(true)}}, false,
                    CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PrivateKeyStartDate", Kind::PrivateKey, Caller::UserReadWrite, {{CKA_START_DATE, kDate}},
                    false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PrivateKeyEndDate", Kind::PrivateKey, Caller::UserReadWrite, {{CKA_END_DATE, kDate}}, false,
                    CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PrivateKeySubject", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_SUBJECT, Octets{0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C,
                                          0x00}}},
                    false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PrivateKeyAlwaysAuthenticate", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_ALWAYS_AUTHENTICATE, Byte(true)}}, false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PrivateKeyWrapWithTrusted", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_WRAP_WITH_TRUSTED, Byte(true)}}, false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PrivateKeyLabelThenStartDate", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_START_DATE, kDate}}, false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"PublicKeyTrusted", Kind::PublicKey, Caller::UserReadWrite, {{CKA_TRUSTED, Byte(true)}}, false,
                    CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"SecretKeyStartDate", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_ENCRYPT, Byte(false)}, {CKA_START_DATE, kDate}}, false, CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"DataSubject", Kind::Data, Caller::UserReadWrite, {{CKA_SUBJECT, Text("nobody")}}, false,
                    CKR_ATTRIBUTE_TYPE_INVALID},
        RefusalCase{"CertificateStartDate", Kind::Certificate, Caller::UserReadWrite, {{CKA_START_DATE, kDate}},
                    false, CKR_ATTRIBUTE_TYPE_INVALID},
        // Names longer than the object's directory record holds: the
        // caller's value, and nothing reaches the card.
        RefusalCase{"PrivateKeyLabelTooLongForTheRecord", Kind::PrivateKey, Caller::UserReadWrite,
                    {{CKA_LABEL, kLong300}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"PrivateKeyIdTooLongForTheRecord", Kind::PrivateKey, Caller::UserReadWrite, {{CKA_ID, kLong300}},
                    false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"PublicKeyLabelTooLongForTheRecord", Kind::PublicKey, Caller::UserReadWrite,
                    {{CKA_WRAP, Byte(false)}, {CKA_LABEL, kLong300}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"CertificateIdTooLongForTheRecord", Kind::Certificate, Caller::UserReadWrite,
                    {{CKA_DEFAULT_CERT, Byte(true)}, {CKA_ID, kLong300}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"DataLabelTooLongForTheRecord", Kind::Data, Caller::UserReadWrite,
                    {{CKA_VALUE, Text("longer public contents")}, {CKA_LABEL, kLong300}}, false,
                    CKR_ATTRIBUTE_VALUE_INVALID},
        RefusalCase{"SecretKeyLabelAndIdTooLongForTheRecord", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Octets(64, 'l')}, {CKA_ID, Octets(64, 'i')}}, false, CKR_ATTRIBUTE_VALUE_INVALID},
        // The card refuses the writes.
        RefusalCase{"DataWriteRefused", Kind::Data, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_VALUE, Text("public CONTENTS")}}, true, CKR_DEVICE_ERROR},
        RefusalCase{"DataMovedWriteRefused", Kind::Data, Caller::UserReadWrite, {{CKA_PRIVATE, Byte(true)}}, true,
                    CKR_DEVICE_ERROR},
        RefusalCase{"CertificateWriteRefused", Kind::Certificate, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_DEFAULT_CERT, Byte(true)}}, true, CKR_DEVICE_ERROR},
        RefusalCase{"PublicKeyWriteRefused", Kind::PublicKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_WRAP, Byte(false)}}, true, CKR_DEVICE_ERROR},
        RefusalCase{"PrivateKeyWriteRefused", Kind::PrivateKey, Caller::UserReadWrite, {{CKA_LABEL, Text("other")}},
                    true, CKR_DEVICE_ERROR},
        RefusalCase{"SecretKeyWriteRefused", Kind::SecretKey, Caller::UserReadWrite,
                    {{CKA_LABEL, Text("other")}, {CKA_ENCRYPT, Byte(false)}}, true, CKR_DEVICE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
