// The bad-argument sweep: every entry of both modules' tables (and the token
// module's decorated RX7 entry) called with null pointers, invalid and closed
// session and object handles, zero and huge lengths, templates whose value
// pointer is null while a length is given, wrong mechanism parameters,
// through read-only and read/write sessions, before C_Initialize and after
// C_Finalize. Each row names the answer it expects. The modules run over the
// PC/SC world inside the test program, with an initialised 64 KB token that
// holds a data object, an RSA key pair and a secret key.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CardStateFile.h"
#include "EntrySweep.h"
#include "LoadedModule.h"
#include "ScriptedPcsc.h"

namespace {

using namespace sweep;
using scripted::World;

struct Poll {
  void* handle = nullptr;
  CK_VEXA_FUNCTION_LIST* table = nullptr;
};

// Loads the polling module on its first call and returns the same Poll on every later call.
// module::Get() runs first, so the token module is loaded before this one. A failed dlopen or
// C_GetFunctionList throws, and because the static's initialiser exited by an exception, the next
// call tries again.
Poll& PollModule() {
  static Poll poll = [] {
    module::Get();
    Poll p;
    p.handle = dlopen(TAVU5_POLL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!p.handle) throw std::runtime_error(dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(p.handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (!getList || getList(&list) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    // The standard list the module returns is read as the vendor table; Poll() later reaches the
    // standard entries through its standard member.
    p.table = reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(list);
    return p;
  }();
  return poll;
}

// ---- preparation ----

struct Attr {
  CK_ATTRIBUTE_TYPE type;
  // The attribute owns its bytes; Template points into them, so the list must stay alive and
  // unresized while a template built from it is used.
  std::vector<unsigned char> value;
};
// Copies the value in host byte order, giving sizeof(CK_ULONG) bytes; U(1024) is the modulus
// length the key-pair template asks for.
std::vector<unsigned char> U(CK_ULONG v) {
  std::vector<unsigned char> out(sizeof(v));
  std::memcpy(out.data(), &v, sizeof(v));
  return out;
}
// The text without its terminating null, so the label "gone" is 4 bytes long.
std::vector<unsigned char> S(const char* s) { return std::vector<unsigned char>(s, s + std::strlen(s)); }
// One-byte CK_BBOOL values for true and false.
const std::vector<unsigned char> kYes{1};
const std::vector<unsigned char> kNo{0};

// The attributes as a template; the values stay with the list.
std::vector<CK_ATTRIBUTE> Template(std::vector<Attr>& attributes) {
  std::vector<CK_ATTRIBUTE> t;
  // Each pValue is the Attr's own buffer and ulValueLen its size.
  for (Attr& a : attributes) t.push_back({a.type, a.value.data(), static_cast<CK_ULONG>(a.value.size())});
  return t;
}

// The token flag chooses between a token object and a session object that vanishes when its
// session closes.
std::vector<Attr> DataTemplate(bool token, const char* label) {
  return {{CKA_CLASS, U(CKO_DATA)}, {CKA_TOKEN, token ? kYes : kNo}, {CKA_LABEL, S(label)},
          {CKA_APPLICATION, S("sweep")}, {CKA_VALUE, S("a value")}};
}

// Returns a handle only when exactly one object of the class matches; no match, several matches,
// or a failed C_FindObjectsInit all give CK_INVALID_HANDLE. Room for 4 lets a second match raise
// count above 1. C_FindObjectsFinal always runs so the session can search again.
CK_OBJECT_HANDLE FindOne(CK_FUNCTION_LIST& p, CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass) {
  std::vector<Attr> a = {{CKA_CLASS, U(objectClass)}};
  auto t = Template(a);
  if (p.C_FindObjectsInit(h, t.data(), t.size()) != CKR_OK) return CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 0;
  p.C_FindObjects(h, found, 4, &count);
  p.C_FindObjectsFinal(h);
  return count == 1 ? found[0] : CK_INVALID_HANDLE;
}

// The token every row starts from: made once per program through the module.
const std::string& PreparedCard() {
  // Runs once: a blank card goes in the reader, is initialised with the SO PIN, and a user session
  // adds a data object and a 1024-bit RSA pair. The lambda returns a string, so it reports
  // failures with EXPECT and carries on.
  static const std::string state = [] {
    CK_FUNCTION_LIST& p = module::Get().table->standard;
    World& w = World::Get();
    w.Clear();
    w.Plug("Tavu5 Virtual Reader 00 00");
    w.Insert(0, vcard::blankCard(0x9540, vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, 0x5E}));
    EXPECT_EQ(p.C_Initialize(nullptr), CKR_OK);
    CK_UTF8CHAR label[32];
    // The token label is a fixed 32 bytes, padded with spaces rather than ended by a null.
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "Sweep", 5);
    EXPECT_EQ(p.C_InitToken(0, Text(kSoPin), std::strlen(kSoPin), label), CKR_OK);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p.C_GetTokenInfo(0, &info), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(p.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    // A read/write session logged in as user can create token objects and the private key marked
    // CKA_PRIVATE.
    EXPECT_EQ(p.C_Login(h, CKU_USER, Text(kUserPin), std::strlen(kUserPin)), CKR_OK);
    auto data = DataTemplate(true, "sweep data");
    auto t = Template(data);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(p.C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
    std::vector<Attr> pub = {{CKA_TOKEN, kYes}, {CKA_ENCRYPT, kYes}, {CKA_VERIFY, kYes},
                             {CKA_MODULUS_BITS, U(1024)}, {CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}},
                             {CKA_LABEL, S("sweep key")}, {CKA_ID, S("sweep")}};
    std::vector<Attr> pri = {{CKA_TOKEN, kYes}, {CKA_SIGN, kYes}, {CKA_DECRYPT, kYes}, {CKA_PRIVATE, kYes},
                             {CKA_LABEL, S("sweep key")}, {CKA_ID, S("sweep")}};
    auto pubT = Template(pub);
    auto priT = Template(pri);
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPub = 0, hPri = 0;
    EXPECT_EQ(p.C_GenerateKeyPair(h, &generate, pubT.data(), pubT.size(), priT.data(), priT.size(), &hPub, &hPri),
              CKR_OK);
    EXPECT_EQ(p.C_CloseSession(h), CKR_OK);
    EXPECT_EQ(p.C_Finalize(nullptr), CKR_OK);
    // The card is read only after C_Finalize, so the snapshot holds everything the module wrote.
    return vcard::formatState(w.readers.at(0).card->state());
  }();
  return state;
}

// ---- the fixture ----

class EntrySweep : public ::testing::TestWithParam<Row> {
 protected:
  // Building the card clears and refills the World, so it has to happen before any row's SetUp
  // fills the World for that row.
  static void SetUpTestSuite() {
    PreparedCard();
    PollModule();
  }

  // Each row starts from a fresh World with a copy of the prepared card. Both modules are
  // finalised first with their results ignored, since either may or may not be initialised.
  // BeforeInitialize stops there, AfterFinalize initialises and finalises again, and Ready goes on
  // to build sessions and objects.
  void SetUp() override {
    const Row& row = GetParam();
    World& w = World::Get();
    w.Clear();
    w.Plug("Tavu5 Virtual Reader 00 00");
    w.Insert(0, vcard::parseState(PreparedCard()));
    s.folder = module::Get().home + "/tmp";
    const bool token = row.module == Module::Token;
    // The RX7 entry is looked up by its decorated name in whichever module the row tests.
    s.rx7 = reinterpret_cast<Rx7InitToken>(token ? module::Symbol("_Z15C_RX7_InitTokenmPhmS_")
                                                  : dlsym(PollModule().handle, "_Z15C_RX7_InitTokenmPhmS_"));
    Token().C_Finalize(nullptr);
    Poll().C_Finalize(nullptr);
    // s.p holds the standard table and s.v the vendor table of the module under test.
    s.p = token ? &Token() : &Poll();
    s.v = token ? module::Get().table : PollModule().table;
    if (row.when == When::BeforeInitialize) return;
    // Both modules are initialised, whichever one the row tests.
    ASSERT_EQ(Token().C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(Poll().C_Initialize(nullptr), CKR_OK);
    if (row.when == When::AfterFinalize) {
      ASSERT_EQ(Token().C_Finalize(nullptr), CKR_OK);
      ASSERT_EQ(Poll().C_Finalize(nullptr), CKR_OK);
      return;
    }
    // Sessions and objects are always made through the token module, even for polling-module rows.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(Token().C_GetTokenInfo(0, &info), CKR_OK);
    // s.closed is a handle that was valid and is closed again, for rows that pass a stale session.
    ASSERT_EQ(Token().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s.closed), CKR_OK);
    ASSERT_EQ(Token().C_CloseSession(s.closed), CKR_OK);
    ASSERT_EQ(Token().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s.rw), CKR_OK);
    ASSERT_EQ(Token().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s.ro), CKR_OK);
    // Login is per token, so the read-only session also sees the user logged in.
    ASSERT_EQ(Token().C_Login(s.rw, CKU_USER, Text(kUserPin), std::strlen(kUserPin)), CKR_OK);
    s.data = FindOne(Token(), s.rw, CKO_DATA);
    s.publicKey = FindOne(Token(), s.rw, CKO_PUBLIC_KEY);
    s.privateKey = FindOne(Token(), s.rw, CKO_PRIVATE_KEY);
    // Exactly one of each is on the prepared card; the session data object is made only after
    // these searches.
    ASSERT_NE(s.data, CK_INVALID_HANDLE);
    ASSERT_NE(s.publicKey, CK_INVALID_HANDLE);
    ASSERT_NE(s.privateKey, CK_INVALID_HANDLE);
    // A fresh 16-byte session AES key for each row, allowed to encrypt, decrypt, wrap, unwrap and
    // derive.
    std::vector<Attr> aes = {{CKA_CLASS, U(CKO_SECRET_KEY)}, {CKA_KEY_TYPE, U(CKK_AES)}, {CKA_VALUE_LEN, U(16)},
                             {CKA_TOKEN, kNo},  {CKA_ENCRYPT, kYes},  {CKA_DECRYPT, kYes},
                             {CKA_WRAP, kYes},  {CKA_UNWRAP, kYes},   {CKA_DERIVE, kYes}};
    auto aesT = Template(aes);
    CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
    ASSERT_EQ(Token().C_GenerateKey(s.rw, &aesGen, aesT.data(), aesT.size(), &s.secretKey), CKR_OK);
    auto gone = DataTemplate(false, "gone");
    auto goneT = Template(gone);
    // s.destroyed is a handle to an object that no longer exists, for rows that pass a stale
    // object.
    ASSERT_EQ(Token().C_CreateObject(s.rw, goneT.data(), goneT.size(), &s.destroyed), CKR_OK);
    ASSERT_EQ(Token().C_DestroyObject(s.rw, s.destroyed), CKR_OK);
  }

  // Finalises both modules, ignoring their results, and empties the World so the next row starts
  // from the snapshot again.
  void TearDown() override {
    Token().C_Finalize(nullptr);
    Poll().C_Finalize(nullptr);
    World::Get().Clear();
  }

  static CK_FUNCTION_LIST& Token() { return module::Get().table->standard; }
  static CK_FUNCTION_LIST& Poll() { return PollModule().table->standard; }

  Sweep s;
};

TEST_P(EntrySweep, AnswersAsTheRowSays) {
  const Row& row = GetParam();
  // On a mismatch the message shows the entry, the case and both return codes in hex.
  const CK_RV rv = row.call(s);
  EXPECT_EQ(rv, row.expected) << std::hex << row.entry << " " << row.kase << ": 0x" << rv << " instead of 0x"
                              << row.expected;
}

std::vector<Row> Rows() {
  std::vector<Row> rows = StandardRows();
  // Standard rows come first, then vendor rows, then generated rows.
  for (auto* more : {&VendorRows, &GeneratedRows}) {
    std::vector<Row> part = more();
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

// Every character that is not a letter or digit becomes an underscore: Token, C_Login and "null
// pin" give Token_C_Login_null_pin.
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  std::string name = std::string(r.module == Module::Token ? "Token_" : "Poll_") + r.entry + "_" + r.kase;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Entries, EntrySweep, ::testing::ValuesIn(Rows()), RowName);

// Every entry of both tables has its rows: a bad argument while ready (an
// entry that ignores its arguments answers the same for any), before
// C_Initialize and after C_Finalize.
TEST(EntrySweepRows, CoverEveryEntryOfBothTables) {
  // For each module, records which entry and state pairs appear in some row, then expects every
  // entry in each of the three states; a failure prints the state as its number.
  for (Module m : {Module::Token, Module::Poll}) {
    std::set<std::pair<std::string, When>> covered;
    for (const Row& r : Rows())
      if (r.module == m) covered.emplace(r.entry, r.when);
    for (const std::string& entry : EntryNames(m))
      for (When when : {When::Ready, When::BeforeInitialize, When::AfterFinalize})
        EXPECT_TRUE(covered.count({entry, when}))
            << (m == Module::Token ? "token module: " : "polling module: ") << entry << " has no row for state "
            << static_cast<int>(when);
  }
}

}  // namespace
