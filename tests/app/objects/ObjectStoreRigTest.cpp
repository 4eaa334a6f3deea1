// The secret key and data object lists without a window: the real token
// module, reached through the proxy module (which records every call with
// its template and can refuse single calls), on private copies of the
// prepared virtual cards in the hermetic PC/SC world.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CardStates.h"
#include "DataObjectStore.h"
#include "FakeModules.h"
#include "SecretKeyForm.h"
#include "SecretKeyStore.h"
#include "SecretKeyTemplate.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "VirtualCard.h"

namespace {

namespace skt = tolmar::secretkeys;
namespace dob = tolmar::dataobjects;

std::string Utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The proxy and the wrapper over it live for the whole run: the module is
// loaded once, initialised and finalised around each test.
struct Modules {
  // The proxy is declared first, so it exists before the wrapper is built. The wrapper loads the
  // module from the proxy's folder, not the real token module, so every call passes through the
  // proxy's record.
  kit::FakeModule proxy = kit::FakeModule::Proxy();
  Tavu5Cryptoki cryptoki{kit::FakeModule::ProxyFolder() + "/libtavu5pkcs11.so"};
};
// Built by the first suite that starts and then shared by both fixtures. The early return in
// SetUpTestSuite stops later suites from building a second one.
Modules* gModules = nullptr;

class TokenOnCard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The virtual card exists only inside the rig's PC/SC world, so every test of the suite stops
    // here when run outside it.
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    if (gModules) return;
    // The module keeps its slot cache under the caller's home: a private one.
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR falls back to /tmp when it is unset or empty.
    const std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/object-stores-home";
    std::filesystem::create_directories(home);
    // HOME and both XDG folders are set before Modules is built, so the module loaded then sees
    // only this private tree.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    gModules = new Modules;
    // Confirms that the library loaded and that its function list answers, before any test relies
    // on it.
    ASSERT_TRUE(gModules->cryptoki.CheckCryptokiLibrary());
    ASSERT_EQ(gModules->cryptoki.CheckFunctionList(), CKR_OK);
  }

  // Undoes StartOn in reverse. The session is closed only if one was opened. Finalize runs only if
  // Initialize succeeded. The card goes last, once the module has let go of it.
  void TearDown() override {
    if (m_session) {
      Proxy().Reset();  // the way out is never refused
      // Points the proxy back at the real module in case a test changed its target, so that logout
      // and close reach the token.
      Proxy().SetProxy(kit::FakeModule::RealTokenModule());
      Cryptoki().LogOut(m_session);
      Cryptoki().CloseSession(m_session);
    }
    if (m_initialized) Cryptoki().Finalize();
    m_card.reset();
  }

  static fakep11::Control& Proxy() { return *gModules->proxy; }
  static Tavu5Cryptoki& Cryptoki() { return gModules->cryptoki; }

  // A private copy of a prepared token in rig slot 0, logged in with its
  // User PIN; the proxy forwards everything and its record starts empty.
  void StartOn(kit::CardState state) {
    // Drops any script and record left by an earlier test before the proxy is pointed at the real
    // token module.
    Proxy().Reset();
    ASSERT_TRUE(Proxy().SetProxy(kit::FakeModule::RealTokenModule()));
    // Each test works on its own copy of the prepared card file in its temporary folder, so one
    // test's changes never reach the next. The trace file sits next to the copy.
    const std::string file = m_dir.path() + "/" + kit::Card(state).file;
    kit::CopyState(state, file);
    m_card = std::make_unique<rig::VirtualCard>(0, file, file + ".trace");
    m_card->Insert();
    ASSERT_EQ(Cryptoki().Initialize(), CKR_OK);
    // Set only after Initialize returned CKR_OK, so TearDown finalizes just a module that was
    // initialised.
    m_initialized = true;
    CK_TOKEN_INFO info{};
    ASSERT_EQ(Cryptoki().GetTokenInfo(kSlot, &info), CKR_OK);
    ASSERT_EQ(Cryptoki().OpenSession(kSlot, &m_session), CKR_OK);
    ASSERT_EQ(Cryptoki().LogIn(CKU_USER, m_session, kit::Card(state).userPin), CKR_OK);
    // Cleared after login, so tests see only the calls caused by their own steps.
    Proxy().ClearCalls();
  }

  // Handles of the token's objects of a class, as any module client finds them.
  std::vector<CK_OBJECT_HANDLE> Search(CK_OBJECT_CLASS objectClass) {
    // The template holds CKA_CLASS alone and no CKA_TOKEN, so objects of that class are found
    // whether they live on the token or in the session.
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    // At most 64 handles are taken in one call. found says how many leading entries of the array
    // were filled.
    CK_OBJECT_HANDLE handles[64];
    CK_ULONG found = 0;
    EXPECT_EQ(Cryptoki().FindObjects(m_session, search, 1, handles, 64, &found), CKR_OK);
    return std::vector<CK_OBJECT_HANDLE>(handles, handles + found);
  }

  // Narrows the proxy's record to the calls of one entry point, in the order they were made.
  std::vector<fakep11::Call> CallsOf(const std::string& entry) { return kit::CallsOf(Proxy().Calls(), entry); }

  static constexpr CK_SLOT_ID kSlot = 0;
  testsupport::TempDir m_dir;
  std::unique_ptr<rig::VirtualCard> m_card;
  bool m_initialized = false;
  CK_SESSION_HANDLE m_session = 0;
};

// ---------------------------------------------------------------------------
// Secret keys

class SecretKeys : public TokenOnCard {
 protected:
  // Builds a key as the form hands it to the store. The ID length is counted from the hex byte
  // string, and the value is random hex of the given byte length. Encrypt, decrypt, wrap, unwrap
  // and derive are set, while sign and verify keep the struct's defaults.
  static CK_VEXA_SK_INFO Key(const char* label, const char* id, CK_KEY_TYPE type, CK_ULONG length,
                             bool modifiable = true) {
    CK_VEXA_SK_INFO key;
    key.label = label;
    key.keyId = id;
    key.keyIdLen = tolmar::skform::getHexByteStringLength(id);
    key.keyType = type;
    key.keyValueLen = length;
    key.keyValue = tolmar::skform::RandomKeyValue(length);
    key.modifiable = modifiable ? CK_TRUE : CK_FALSE;
    key.encrypt = key.decrypt = key.wrap = key.unwrap = CK_TRUE;
    key.derive = CK_TRUE;
    return key;
  }

  // One listing row in the words the manager shows. It is compared field by field, so a whole list
  // compares in one EXPECT_EQ.
  struct Row {
    std::string label, type, modifiable, id;
    bool operator==(const Row& o) const {
      return label == o.label && type == o.type && modifiable == o.modifiable && id == o.id;
    }
  };
  // Uses the store's own text helpers for type and modifiable, so expected rows hold shown words
  // such as "DES3" for a 16-byte CKK_DES2 key.
  static std::vector<Row> Rows(const skt::SecretKeyStore& store) {
    std::vector<Row> rows;
    for (size_t i = 0; i < store.Count(); ++i) {
      const CK_VEXA_SK_INFO& k = store.Key(i);
      rows.push_back({Utf8(k.label), Utf8(skt::TypeText(k.keyType, k.keyValueLen)),
                      Utf8(skt::ModifiableText(k.modifiable)), Utf8(k.keyId)});
    }
    return rows;
  }

  // A fresh store for each test over the shared wrapper. Its list is empty until GetSecretKeys
  // runs.
  skt::SecretKeyStore m_store{&Cryptoki()};
};

// A load refreshes the token flag for slot 0 and then runs one search for on-token secret keys,
// ten handles at a time. The search template is CKA_CLASS 4 as eight bytes plus CKA_TOKEN true. On
// an empty token one C_FindObjects ends the search.
TEST_F(SecretKeys, EmptyTokenIsSearchedOnce) {
  StartOn(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  EXPECT_EQ(m_store.Count(), 0u);
  EXPECT_EQ(kit::Entries(Proxy().Calls()),
            (std::vector<std::string>{"C_VEXA_RefreshTokenFlag", "C_FindObjectsInit", "C_FindObjects",
                                      "C_FindObjectsFinal"}));
  EXPECT_EQ(CallsOf("C_VEXA_RefreshTokenFlag")[0].args, "slot=0");
  EXPECT_EQ(CallsOf("C_FindObjectsInit")[0].attributes,
            (std::vector<std::string>{"0x00000000=0400000000000000", "0x00000001=01"}));
  EXPECT_EQ(CallsOf("C_FindObjects")[0].args, "session=" + std::to_string(m_session) + " max=10");
}

TEST_F(SecretKeys, AddedKeysAreListedWithTypeFlagAndId) {
  StartOn(kit::CardState::Token64ChangedPin);
  const CK_VEXA_SK_INFO keys[] = {
      Key("Single", "01", CKK_DES, 8),
      Key("Double", "02 02", CKK_DES2, 16),
      Key("AES 128 key", "03 03 03", CKK_AES, 16, false),
      Key("AES 256 key", "04", CKK_AES, 32),
  };
  for (const CK_VEXA_SK_INFO& key : keys) ASSERT_EQ(m_store.Create(m_session, key), CKR_OK) << Utf8(key.label);

  // The template of the last key, as the module received it.
  const std::vector<fakep11::Call> created = CallsOf("C_CreateObject");
  // One C_CreateObject for each of the four keys, in the order they were added.
  ASSERT_EQ(created.size(), 4u);
  unsigned char value[32];
  skt::GetHexStringValue(keys[3].keyValue, value, sizeof value);
  std::string valueHex;
  for (unsigned char b : value) valueHex += wxString::Format("%02X", b).ToStdString();
  // The label is padded with zeros to 32 bytes: 11 characters make 22 hex digits, plus 42 zeros.
  // After it come the ID, the usage flags, CKA_MODIFIABLE, a vendor attribute, the value,
  // CKA_TOKEN and CKA_CLASS. Sign and verify go out as 00.
  EXPECT_EQ(created[3].attributes,
            (std::vector<std::string>{
                "0x00000003=41455320323536206B6579" + std::string(42, '0'), "0x00000102=04", "0x0000010C=01",
                "0x00000104=01", "0x00000105=01", "0x00000108=00", "0x0000010A=00", "0x00000106=01",
                "0x00000107=01", "0x00000170=01", "0xFFFFFFFFFFFFFFFF=1F00000000000000", "0x00000011=" + valueHex,
                "0x00000001=01", "0x00000000=0400000000000000"}));
  // The vendor attribute at index 10 differs between the DES, DES3 and AES 256 templates, so it
  // follows the key type.
  EXPECT_EQ(created[1].attributes[10], "0xFFFFFFFFFFFFFFFF=1400000000000000");
  EXPECT_EQ(created[0].attributes[10], "0xFFFFFFFFFFFFFFFF=1300000000000000");

  // Cleared so that the reads counted below belong to this load alone.
  Proxy().ClearCalls();
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  std::vector<Row> rows = Rows(m_store);
  // The listing follows the token's handle order, so rows are sorted by ID before the comparison.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  EXPECT_EQ(rows, (std::vector<Row>{{"Single", "DES", "True", "01"},
                                    {"Double", "DES3", "True", "02 02"},
                                    {"AES 128 key", "AES 128", "False", "03 03 03"},
                                    {"AES 256 key", "AES 256", "True", "04"}}));
  // Per key: the lengths with the fixed fields, then label and ID into
  // buffers of the reported lengths.
  const std::vector<fakep11::Call> reads = CallsOf("C_GetAttributeValue");
  // Two reads for each of the four keys.
  ASSERT_EQ(reads.size(), 8u);
  EXPECT_EQ(reads[0].attributes.size(), 12u);
  // The first read passes null buffers of length 0, so the module only reports lengths. The second
  // read then brings real buffers, which is why "null" is absent from it.
  EXPECT_EQ(reads[0].attributes[0], "0x00000003=null/0");
  EXPECT_EQ(reads[0].attributes[1], "0x00000102=null/0");
  EXPECT_EQ(reads[0].attributes[11].substr(0, 11), "0x00000161=");  // CKA_VALUE_LEN
  EXPECT_NE(reads[1].attributes[0].find("0x00000003="), std::string::npos);
  EXPECT_EQ(reads[1].attributes[0].find("null"), std::string::npos);
  // Each record describes its handle.
  for (size_t i = 0; i < m_store.Count(); ++i) EXPECT_NE(m_store.Handle(i), 0u);
  // KeyIds has a slot past the four listed keys, and that slot stays empty.
  const auto ids = m_store.KeyIds();
  EXPECT_EQ(ids[4], "");
  EXPECT_FALSE(ids[3].empty());
}

TEST_F(SecretKeys, RefusalsOfTheToken) {
  StartOn(kit::CardState::Token32);
  // AES 256 needs the 64 KB card.
  const CK_RV rv = m_store.Create(m_session, Key("Too long", "05", CKK_AES, 32));
  // Create hands back the token's refusal unchanged, and AddFailureText turns that code into the
  // manager's message.
  EXPECT_EQ(rv, CKR_DEVICE_ERROR);
  EXPECT_EQ(Utf8(skt::AddFailureText(rv)),
            "Failed to add the secret key. Some problem has occurred with the token and/or slot.");
  // The refused key leaves nothing behind: after one good add, exactly one key is listed.
  ASSERT_EQ(m_store.Create(m_session, Key("AES 128 key", "06", CKK_AES, 16)), CKR_OK);
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  ASSERT_EQ(m_store.Count(), 1u);
  EXPECT_EQ(Utf8(skt::TypeText(m_store.Key(0).keyType, m_store.Key(0).keyValueLen)), "AES 128");
}

TEST_F(SecretKeys, UnextractableValueLengthTakesTheShortRead) {
  StartOn(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(m_store.Create(m_session, Key("First", "01", CKK_AES, 32)), CKR_OK);
  ASSERT_EQ(m_store.Create(m_session, Key("Second", "02", CKK_DES, 8)), CKR_OK);
  Proxy().ClearCalls();
  // The script refuses only the first C_GetAttributeValue of the load; later calls reach the
  // token.
  Proxy().Script("C_GetAttributeValue", {{CKR_KEY_UNEXTRACTABLE}});
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  const std::vector<fakep11::Call> reads = CallsOf("C_GetAttributeValue");
  ASSERT_EQ(reads.size(), 5u);  // refused, repeated, second; then two for the next key
  EXPECT_EQ(reads[0].attributes.size(), 12u);
  // After the refusal every read leaves CKA_VALUE_LEN out, the next key's reads included, so they
  // carry 11 attributes instead of 12.
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i].attributes.size(), 11u) << i;
  ASSERT_EQ(m_store.Count(), 2u);
  // Without a length read each key is recorded as 16 bytes, whatever it holds. So the 32-byte AES
  // key shows as "AES 128", and the 8-byte DES key still shows as "DES".
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(m_store.Key(i).keyValueLen, 16u);
  std::vector<std::string> types;
  for (size_t i = 0; i < 2; ++i) types.push_back(Utf8(skt::TypeText(m_store.Key(i).keyType, 16)));
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"AES 128", "DES"}));
}

TEST_F(SecretKeys, FailedReadEndsTheLoadWithTheCountFound) {
  StartOn(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(m_store.Create(m_session, Key("First", "01", CKK_DES, 8)), CKR_OK);
  // The first attribute read fails. The load returns that code with the one handle found counted
  // but its record unread, so its ID is empty.
  Proxy().Script("C_GetAttributeValue", {{CKR_DEVICE_REMOVED}});
  EXPECT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_DEVICE_REMOVED);
  EXPECT_EQ(m_store.Count(), 1u);
  EXPECT_EQ(m_store.Key(0).keyId, "");
  // A refused refresh ends the load before any search, and the list drops to zero.
  Proxy().Script("C_VEXA_RefreshTokenFlag", {{CKR_DEVICE_ERROR}});
  EXPECT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_DEVICE_ERROR);
  EXPECT_EQ(m_store.Count(), 0u);
}

TEST_F(SecretKeys, EditWritesLabelIdAndUsage) {
  StartOn(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(m_store.Create(m_session, Key("Before", "0A 0B", CKK_AES, 16)), CKR_OK);
  ASSERT_EQ(m_store.Create(m_session, Key("Fixed", "0C", CKK_DES, 8, false)), CKR_OK);
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  ASSERT_EQ(m_store.Count(), 2u);
  // The listing order is not fixed, so the modifiable key is picked by its flag. The other key is
  // then 1 - editable.
  const size_t editable = m_store.Key(0).modifiable ? 0 : 1;
  CK_VEXA_SK_INFO changed = m_store.Key(editable);
  changed.label = "After";
  changed.keyId = "FF EE DD";
  changed.keyIdLen = 3;
  changed.encrypt = CK_FALSE;
  changed.sign = CK_TRUE;
  Proxy().ClearCalls();
  ASSERT_EQ(m_store.Edit(m_session, editable, changed), CKR_OK);
  ASSERT_EQ(CallsOf("C_SetAttributeValue").size(), 1u);
  // One C_SetAttributeValue carries the label, ID and the seven usage flags. "After" is 5
  // characters in 10 hex digits plus 54 zeros, 32 bytes. Class, type, value and CKA_MODIFIABLE are
  // not written.
  EXPECT_EQ(CallsOf("C_SetAttributeValue")[0].attributes,
            (std::vector<std::string>{"0x00000003=4166746572" + std::string(54, '0'), "0x00000102=FFEEDD",
                                      "0x0000010C=01", "0x00000104=00", "0x00000105=01", "0x00000108=01",
                                      "0x0000010A=00", "0x00000106=01", "0x00000107=01"}));
  // The reload reads the token again, so the checks below see what the module stored, not the
  // form's copy.
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  bool seen = false;
  for (size_t i = 0; i < m_store.Count(); ++i) {
    const CK_VEXA_SK_INFO& key = m_store.Key(i);
    if (key.label != "After") continue;
    seen = true;
    EXPECT_EQ(key.keyId, "FF EE DD");
    EXPECT_EQ(key.keyIdLen, 3u);
    EXPECT_EQ(key.keyType, CKK_AES);
    EXPECT_EQ(key.keyValueLen, 16u);
    EXPECT_TRUE(key.modifiable);
    EXPECT_FALSE(key.encrypt);
    EXPECT_TRUE(key.sign);
  }
  EXPECT_TRUE(seen);
  // A key that is not modifiable refuses the edit.
  CK_VEXA_SK_INFO fixed = m_store.Key(1 - editable);
  ASSERT_FALSE(fixed.modifiable);
  fixed.label = "Changed";
  // The token refuses to change a key that was created with CKA_MODIFIABLE false. Only a failure
  // is checked, not which code.
  EXPECT_NE(m_store.Edit(m_session, 1 - editable, fixed), CKR_OK);
}

TEST_F(SecretKeys, DeleteOneAndAllLeaveNothingToFind) {
  StartOn(kit::CardState::Token64ChangedPin);
  for (const char* id : {"01", "02", "03"})
    ASSERT_EQ(m_store.Create(m_session, Key("Key", id, CKK_DES, 8)), CKR_OK);
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  ASSERT_EQ(m_store.Count(), 3u);
  // Destroy takes an index into the last loaded list, not a handle.
  ASSERT_EQ(m_store.Destroy(m_session, 1), CKR_OK);
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  ASSERT_EQ(m_store.Count(), 2u);
  // The list is not reloaded inside this loop, so indices 0 and 1 still name the two handles of
  // the last load.
  for (size_t i = 0; i < m_store.Count(); ++i) ASSERT_EQ(m_store.Destroy(m_session, i), CKR_OK);
  // Searches the module directly rather than through the store, as a second witness that nothing
  // is left.
  EXPECT_TRUE(Search(CKO_SECRET_KEY).empty());
  ASSERT_EQ(m_store.GetSecretKeys(kSlot, m_session), CKR_OK);
  EXPECT_EQ(m_store.Count(), 0u);
}

// ---------------------------------------------------------------------------
// Data objects

class DataObjects : public TokenOnCard {
 protected:
  // Creates a CKO_DATA object through the wrapper, bypassing the store. An empty label,
  // application or object ID leaves that attribute out of the template. Each attribute points into
  // its string's buffer, and those buffers outlive the call.
  CK_RV CreateData(const std::string& label, const std::string& application, const std::string& objectId,
                   bool isPrivate, const std::string& value = "data", bool token = true) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
    CK_BBOOL priv = isPrivate ? CK_TRUE : CK_FALSE;
    std::vector<CK_ATTRIBUTE> attributes = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                            {CKA_TOKEN, &onToken, 1},
                                            {CKA_PRIVATE, &priv, 1},
                                            {CKA_VALUE, const_cast<char*>(value.data()), value.size()}};
    if (!label.empty()) attributes.push_back({CKA_LABEL, const_cast<char*>(label.data()), label.size()});
    if (!application.empty())
      attributes.push_back({CKA_APPLICATION, const_cast<char*>(application.data()), application.size()});
    if (!objectId.empty())
      attributes.push_back({CKA_OBJECT_ID, const_cast<char*>(objectId.data()), objectId.size()});
    CK_OBJECT_HANDLE handle = 0;
    return Cryptoki().CreateCryptoObject(m_session, attributes.data(), attributes.size(), &handle);
  }

  // Application, label, object ID and type of each row.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (size_t i = 0; i < m_store.Count(); ++i) {
      const CK_VEXA_DO_INFO& o = m_store.Object(i);
      // Attributes missing from an object come out of the store as "<NONE>". Rows are sorted
      // because the token's order is not fixed.
      rows.push_back(Utf8(o.application + "|" + o.label + "|" + o.objectId + "|" + dob::TypeText(o.isPublic)));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  dob::DataObjectStore m_store{&Cryptoki()};
};

TEST_F(DataObjects, ListedWithTheirColumnsAndDeleted) {
  StartOn(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(m_store.GetDataObjects(kSlot, m_session), CKR_OK);
  EXPECT_EQ(m_store.Count(), 0u);
  // A five-byte binary object ID, control bytes included, which the listing must keep byte for
  // byte.
  ASSERT_EQ(CreateData("Notes", "Editor", std::string("\x06\x03\x2A\x03\x04", 5), false), CKR_OK);
  ASSERT_EQ(CreateData("Secret notes", "", "", true), CKR_OK);
  Proxy().ClearCalls();
  ASSERT_EQ(m_store.GetDataObjects(kSlot, m_session), CKR_OK);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"<NONE>|Secret notes|<NONE>|Private",
                                              "Editor|Notes|\x06\x03*\x03\x04|Public"}));
  // Data objects are searched by CKA_CLASS alone (0, CKO_DATA) without CKA_TOKEN, so session
  // objects are listed as well.
  EXPECT_EQ(CallsOf("C_FindObjectsInit")[0].attributes, (std::vector<std::string>{"0x00000000=0000000000000000"}));
  // Per object: the five lengths, then the values into buffers of those lengths.
  const std::vector<fakep11::Call> reads = CallsOf("C_GetAttributeValue");
  // Two reads for each of the two objects.
  ASSERT_EQ(reads.size(), 4u);
  // The length read asks for CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID, CKA_PRIVATE and CKA_VALUE,
  // in that order.
  EXPECT_EQ(reads[0].attributes, (std::vector<std::string>{"0x00000003=null/0", "0x00000010=null/0",
                                                           "0x00000012=null/0", "0x00000002=null/0",
                                                           "0x00000011=null/0"}));

  // Index 0 is whichever object the store listed first. After a reload the remaining object is
  // again at index 0.
  ASSERT_EQ(m_store.Destroy(m_session, 0), CKR_OK);
  ASSERT_EQ(m_store.GetDataObjects(kSlot, m_session), CKR_OK);
  ASSERT_EQ(m_store.Count(), 1u);
  ASSERT_EQ(m_store.Destroy(m_session, 0), CKR_OK);
  EXPECT_TRUE(Search(CKO_DATA).empty());
}

TEST_F(DataObjects, OverlongValuesAreSkippedAndLogged) {
  StartOn(kit::CardState::Token64ChangedPin);
  // The card's records hold no label that long, the module's session
  // objects do; the search for data objects finds both.
  const std::string longLabel(200, 'L');
  // A session object (token false) with a 200-character label and a 1500-byte value. Its
  // application and object ID are short enough to be read.
  ASSERT_EQ(CreateData(longLabel, "App", "1.2", false, std::string(1500, 'v'), false), CKR_OK);
  // The log's size before the load marks where this load's lines begin.
  const size_t log = testsupport::AppLogSize();
  ASSERT_EQ(m_store.GetDataObjects(kSlot, m_session), CKR_OK);
  ASSERT_EQ(m_store.Count(), 1u);
  // The skipped label shows as empty rather than "<NONE>", and the object is still listed.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"App||1.2|Public"}));
  const std::string lines = testsupport::AppLogSince(log);
  EXPECT_NE(lines.find("DataObjectManagerDlg::GetDataObjects() - CKA_LABEL does not fit, skipped: length =\t200"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("CKA_VALUE does not fit, skipped: length =\t1500"), std::string::npos) << lines;
  // The skipped values were only measured again.
  const std::vector<fakep11::Call> reads = CallsOf("C_GetAttributeValue");
  ASSERT_EQ(reads.size(), 2u);
  // In the second read, index 0 is the label and index 4 the value, both asked with null buffers
  // of the lengths reported first.
  EXPECT_EQ(reads[1].attributes[0], "0x00000003=null/200");
  EXPECT_EQ(reads[1].attributes[4], "0x00000011=null/1500");
}

TEST_F(DataObjects, RefusedAttributeFailsTheLoad) {
  StartOn(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(CreateData("One", "App", "", false), CKR_OK);
  ASSERT_EQ(CreateData("Two", "App", "", false), CKR_OK);
  // The first object's two reads pass. The third call, the second object's length read, is
  // refused.
  Proxy().Script("C_GetAttributeValue", {{CKR_OK}, {CKR_OK}, {CKR_ATTRIBUTE_TYPE_INVALID}});
  EXPECT_EQ(m_store.GetDataObjects(kSlot, m_session), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(m_store.Count(), 2u);  // the count found stays
}

}  // namespace
