// Handles this process (A) holds while another process (B, a program of its
// own on the same token) changes the token's objects. A holds handles of
// objects it loaded with a search and of objects it made itself; B changes
// one of them, and A uses the held handle, after its next search read the
// token again or before any search. A handle names one object for the life
// of the process: an object another process replaced or changed is not the
// one A knew, so the old handle answers as invalid and the search finds the
// object there under a new handle. A third, fresh process then lists the
// token: nothing of B's is lost. Handles of objects B left alone keep
// working, and so do the handles of A's own writes.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "KeyRig.h"
#include "ObjectsRig.h"
#include "ObjectSteps.h"
#include "OtherProcess.h"
#include "P12Files.h"
#include "VexaPkcs11.h"

namespace {

using namespace objtest;

constexpr const char* kAesKey = "000102030405060708090A0B0C0D0E0F";
constexpr const char* kOtherAesKey = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
constexpr const char* kCertificate = "C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1";
const Octets kMessage = Text("a message A signs");
const Octets kBlock = Text("sixteen bytes in");

// An object another process listed.
struct Listed {
  std::string objectClass;
  unsigned record = 0;
  std::string label;
  std::string hex;  // "-" for none
};

std::ostream& operator<<(std::ostream& out, const Listed& o) {
  return out << o.objectClass << " " << o.record << " '" << o.label << "' " << o.hex.substr(0, 16);
}

// The slot cache folder of a process of another OS user: each user's
// processes keep their own.
const std::string& OtherUsersCache() {
  static rig::TempDir dir;
  return dir.path();
}

// Another process's steps on slot 0 (tavu5-object-client, logged in as the
// user), run as another OS user's when `otherUser`; its output lines.
std::vector<std::string> OtherProcess(const std::vector<std::string>& steps, bool otherUser = false) {
  std::vector<std::string> args = {TAVU5_OBJECT_CLIENT_PATH, TAVU5_MODULE_PATH, "0", kUserPin};
  if (otherUser) args.insert(args.begin(), {"/usr/bin/env", "XDG_CACHE_HOME=" + OtherUsersCache()});
  args.insert(args.end(), steps.begin(), steps.end());
  std::string failure;
  const auto lines = other::Lines(args, &failure);
  EXPECT_EQ(failure, "");
  return lines;
}

// B's change: the steps ("@p12" and "@password" name the PKCS#12 test file),
// each of which must answer CKR_OK.
void ChangeInOtherProcess(std::vector<std::string> steps, bool otherUser = false) {
  for (std::string& step : steps) {
    if (step == "@p12") step = vendortest::Files().Path("named.p12");
    if (step == "@password") step = vendortest::kPassword;
  }
  const auto answers = OtherProcess(steps, otherUser);
  EXPECT_FALSE(answers.empty());
  for (const std::string& answer : answers) EXPECT_EQ(answer.substr(answer.find(' ') + 1), "0x0") << answer;
}

// What a fresh process lists of the token.
std::vector<Listed> FreshList() {
  std::vector<Listed> out;
  for (const std::string& line : OtherProcess({"list"})) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 4 || words[0] != "object") continue;
    Listed o;
    o.objectClass = words[1];
    o.record = static_cast<unsigned>(std::stoul(words[2]));
    o.hex = words.back();
    for (size_t i = 3; i + 1 < words.size(); ++i) o.label += (i > 3 ? " " : "") + words[i];
    out.push_back(o);
  }
  return out;
}

// An object the fresh process must list: class, label and the hex of its
// value or modulus ("*" for any).
struct Wanted {
  const char* objectClass;
  const char* label;
  const char* hex;
};

// What A does with the handle it holds (Encrypt with a secret key,
// EncryptRsa with a public key, Revalue a data object's value).
enum class Use { Read, Rename, Destroy, Sign, Encrypt, EncryptRsa, Revalue, Decrypt };

const char* UseName(Use use) {
  switch (use) {
    case Use::Read:
      return "C_GetAttributeValue";
    case Use::Rename:
    case Use::Revalue:
      return "C_SetAttributeValue";
    case Use::Destroy:
      return "C_DestroyObject";
    case Use::Sign:
      return "C_SignInit";
    case Use::Encrypt:
    case Use::EncryptRsa:
      return "C_EncryptInit";
    case Use::Decrypt:
      return "C_DecryptInit";
  }
  return "";
}

using Steps = std::vector<std::string>;

// What A does after B's change and before it uses the held handle: nothing;
// a write of its own, a data object o1, a certificate o1 or a key pair kO
// (each takes the lowest record B may have freed); or a call that reads the
// card's flags, C_GetTokenInfo, and then also a log-in on the token there.
enum class Between { Nothing, Data, Certificate, KeyPair, TokenInfo, TokenInfoAndLogIn };

// When A uses its held handle: after its next search read the token again, or
// before any search, where the entry itself must judge the handle by what
// the card holds now.
enum class When { AfterSearch, BeforeSearch };

struct Row {
  const char* name;
  // B's steps (ChangeInOtherProcess).
  Steps change;
  // The handle A uses: d0, c1, s1, k1 (the private key) and p1 (k1's public
  // key) A found with a search, d1 and d2 A made itself.
  std::string held;
  Use use;
  CK_RV expected;
  // What the fresh process must list afterwards.
  std::vector<Wanted> listed;
  // Whether B's change takes every object of A's (d2 included): a token
  // initialisation.
  bool initialisation = false;
  // Whether A makes d1 and d2 (its own writes make its next search read the
  // token again, whatever the counters say).
  bool aWrites = true;
  When when = When::AfterSearch;
  // Before a search: whether A's search after the use still finds the held
  // handle.
  bool foundAfter = false;
  Between between = Between::Nothing;
  // B is a process of another OS user, with a slot cache of its own.
  bool otherUser = false;
};

// The row's use made before any search, B a process of another OS user.
Row OtherUser(Row row) {
  row.when = When::BeforeSearch;
  row.otherUser = true;
  return row;
}

// The row's use made before any search; `foundAfter` as in Row.
Row BeforeSearch(Row row, bool foundAfter) {
  row.when = When::BeforeSearch;
  row.foundAfter = foundAfter;
  return row;
}

// The row's use made before any search, after what A did `between`.
Row After(Row row, Between between) {
  row.when = When::BeforeSearch;
  row.between = between;
  row.foundAfter = row.expected == CKR_OK;
  return row;
}

std::string NameOf(const Row& row) {
  const bool plain = row.when == When::BeforeSearch && row.between == Between::Nothing && !row.otherUser;
  return std::string(row.name) + (plain ? "BeforeSearch" : "");
}

void PrintTo(const Row& row, std::ostream* out) { *out << NameOf(row); }

// A block of k1's 1024-bit modulus length below any modulus.
Octets KeyLengthBlock() {
  Octets block(128, 0x5A);
  block[0] = 0x00;
  return block;
}

// A's handles and what A does with them.
class HeldHandles : public ObjectsRig {
 protected:
  // The saved state of a token on which another process made d0, c1, s1 and
  // the key pair k1 (made once per card size; each card size has its own
  // serial).
  std::string PreparedState(unsigned cardClass) {
    static std::map<unsigned, std::string> prepared;
    static rig::TempDir store;
    auto found = prepared.find(cardClass);
    if (found == prepared.end()) {
      rig::VirtualCard& made = InsertToken(0, cardClass);
      ChangeInOtherProcess({"data", "d0", "D0D0D0", "cert", "c1", kCertificate, "secret", "s1", kAesKey, "pair", "k1"});
      made.Remove();
      const std::string saved = store.File(std::to_string(cardClass) + ".state");
      std::filesystem::copy_file(made.StateFile(), saved);
      found = prepared.emplace(cardClass, saved).first;
    }
    return found->second;
  }

  // That token in slot 0, its token information cached (as a client asks for
  // it first), and a read/write session of A logged in on it.
  CK_SESSION_HANDLE Prepared(unsigned cardClass) {
    card = &InsertCopy(0, PreparedState(cardClass));
    CK_TOKEN_INFO info;
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    const CK_SESSION_HANDLE h = Open(0);
    EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    return h;
  }

  CK_OBJECT_HANDLE Held(const std::string& name) const { return held_.at(name); }

  // A 1024-bit token key pair of A's with the label, its private key signing
  // and, when `allUses`, also signing with recovery, deciphering and
  // unwrapping; the handles of its public and private keys.
  static std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> GeneratePair(CK_SESSION_HANDLE h, const std::string& label,
                                                                     bool allUses = false) {
    CK_MECHANISM pairGen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    Tmpl pub;
    pub.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 1024);
    pub.Raw(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}).Str(CKA_LABEL, label);
    Tmpl pri;
    pri.Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bool(CKA_SIGN, true).Str(CKA_LABEL, label);
    if (allUses) pri.Bool(CKA_SIGN_RECOVER, true).Bool(CKA_DECRYPT, true).Bool(CKA_UNWRAP, true);
    CK_OBJECT_HANDLE pubKey = 0, priKey = 0;
    EXPECT_EQ(P11().C_GenerateKeyPair(h, &pairGen, pub.data(), pub.size(), pri.data(), pri.size(), &pubKey, &priKey),
              CKR_OK);
    return {pubKey, priKey};
  }

  // A's own write between B's change and its use of a held handle.
  void WriteBetween(CK_SESSION_HANDLE h, Between between) {
    switch (between) {
      case Between::Nothing:
        return;
      case Between::Data: {
        Tmpl t = Data(true, "o1", Text("o1"));
        MustCreate(h, t);
        return;
      }
      case Between::Certificate: {
        Tmpl t = Certificate(true, "o1", Text("o1"));
        MustCreate(h, t);
        return;
      }
      case Between::TokenInfo:
      case Between::TokenInfoAndLogIn: {
        CK_TOKEN_INFO info;
        EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
        if (between == Between::TokenInfoAndLogIn) {
          EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
        }
        return;
      }
      case Between::KeyPair:
        GeneratePair(h, "kO");
        return;
    }
  }

  // A's handles: those of the prepared objects from a search, d1 and d2
  // made by A (unless `writes` is false), and what the keys do now.
  void Hold(CK_SESSION_HANDLE h, bool writes = true) {
    held_["d0"] = FindOne(h, CKO_DATA, "d0");
    held_["c1"] = FindOne(h, CKO_CERTIFICATE, "c1");
    held_["s1"] = FindOne(h, CKO_SECRET_KEY, "s1");
    held_["k1"] = FindOne(h, CKO_PRIVATE_KEY, "k1");
    const CK_OBJECT_HANDLE pub = FindOne(h, CKO_PUBLIC_KEY, "k1");
    held_["p1"] = pub;
    modulus_ = Get(h, pub, CKA_MODULUS);
    exponent_ = Get(h, pub, CKA_PUBLIC_EXPONENT);
    if (!writes) return;
    for (const char* label : {"d1", "d2"}) {
      Tmpl t = Data(true, label, Text(label));
      held_[label] = MustCreate(h, t);
    }
  }

  // C_SignInit with the key, then C_Sign of kMessage: the first answer that
  // is not CKR_OK, and with CKR_OK the signature.
  static CK_RV Sign(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, Octets* signature) {
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    const CK_RV rv = P11().C_SignInit(h, &sha256, key);
    if (rv != CKR_OK) return rv;
    return FinishSign(h, signature);
  }
  // C_Sign of kMessage in a signature started before.
  static CK_RV FinishSign(CK_SESSION_HANDLE h, Octets* signature) {
    signature->resize(256);
    CK_ULONG length = signature->size();
    const CK_RV rv =
        P11().C_Sign(h, const_cast<unsigned char*>(kMessage.data()), kMessage.size(), signature->data(), &length);
    signature->resize(rv == CKR_OK ? length : 0);
    return rv;
  }
  // C_EncryptInit with the key (AES ECB), then C_Encrypt of kBlock: the first
  // answer that is not CKR_OK, and with CKR_OK the cipher text.
  static CK_RV Encrypt(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, Octets* out) {
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    const CK_RV rv = P11().C_EncryptInit(h, &ecb, key);
    if (rv != CKR_OK) return rv;
    out->resize(kBlock.size());
    CK_ULONG length = out->size();
    const CK_RV done =
        P11().C_Encrypt(h, const_cast<unsigned char*>(kBlock.data()), kBlock.size(), out->data(), &length);
    out->resize(done == CKR_OK ? length : 0);
    return done;
  }

  // C_EncryptInit with the public key (raw RSA); with CKR_OK, a block below
  // the modulus enciphered.
  static CK_RV EncryptRsa(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, Octets* out) {
    CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};
    const CK_RV rv = P11().C_EncryptInit(h, &raw, key);
    if (rv != CKR_OK) return rv;
    Octets block = KeyLengthBlock();
    out->resize(block.size());
    CK_ULONG length = out->size();
    EXPECT_EQ(P11().C_Encrypt(h, block.data(), block.size(), out->data(), &length), CKR_OK);
    out->resize(length);
    return rv;
  }

  // A's use of a handle, and when it answered CKR_OK, that it acted on the
  // object A knew under it.
  CK_RV UseHeld(CK_SESSION_HANDLE h, const std::string& name, Use use) {
    const CK_OBJECT_HANDLE o = Held(name);
    CK_RV rv = CKR_OK;
    Octets out;
    switch (use) {
      case Use::Read: {
        const Octets label = Get(h, o, CKA_LABEL, &rv);
        if (rv == CKR_OK) {
          EXPECT_EQ(label, Text(name)) << "the handle names another object";
        }
        return rv;
      }
      case Use::Rename:
        return Set(h, o, Tmpl().Str(CKA_LABEL, "A-renamed"));
      case Use::Revalue:
        return Set(h, o, Tmpl().Raw(CKA_VALUE, {0xA5, 0xA5}));
      case Use::Destroy:
        return P11().C_DestroyObject(h, o);
      case Use::Sign: {
        rv = Sign(h, o, &out);
        if (rv == CKR_OK) {
          keytest::Pkey key = keytest::RsaPublicKey(modulus_, exponent_);
          EXPECT_TRUE(keytest::VerifySha256(key.get(), kMessage, out)) << "signed with another key than k1";
        }
        return rv;
      }
      case Use::Encrypt:
        rv = Encrypt(h, o, &out);
        if (rv == CKR_OK) {
          EXPECT_EQ(out, keytest::Cipher("AES-128-ECB", keytest::FromHex(kAesKey), {}, kBlock, true))
              << "enciphered with another key than s1";
        }
        return rv;
      case Use::Decrypt: {
        CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
        rv = P11().C_DecryptInit(h, &ecb, o);
        if (rv != CKR_OK) return rv;
        out.resize(kBlock.size());
        CK_ULONG length = out.size();
        rv = P11().C_Decrypt(h, const_cast<unsigned char*>(kBlock.data()), kBlock.size(), out.data(), &length);
        if (rv == CKR_OK) {
          out.resize(length);
          EXPECT_EQ(out, keytest::Cipher("AES-128-ECB", keytest::FromHex(kAesKey), {}, kBlock, false))
              << "deciphered with another key than s1";
        }
        return rv;
      }
      case Use::EncryptRsa:
        rv = EncryptRsa(h, o, &out);
        if (rv == CKR_OK) {
          keytest::Pkey key = keytest::RsaPublicKey(modulus_, exponent_);
          EXPECT_EQ(out, keytest::RsaEncrypt(key.get(), KeyLengthBlock(), true))
              << "enciphered with another key than k1's";
        }
        return rv;
    }
    return CKR_GENERAL_ERROR;
  }

 private:
  std::map<std::string, CK_OBJECT_HANDLE> held_;
  Octets modulus_, exponent_;
};

class OtherProcessChanges : public HeldHandles, public ::testing::WithParamInterface<std::tuple<Row, unsigned>> {
 protected:
  const Row& row() const { return std::get<0>(GetParam()); }
};

TEST_P(OtherProcessChanges, TheHeldHandleNamesOnlyTheObjectAKnew) {
  const CK_SESSION_HANDLE h = Prepared(std::get<1>(GetParam()));
  Hold(h, row().aWrites);
  ChangeInOtherProcess(row().change, row().otherUser);
  WriteBetween(h, row().between);

  if (row().when == When::AfterSearch) {
    // A's next search reads the token again.
    const auto found = Find(h, Tmpl());
    // The held handle is found again only where it still names A's object.
    const bool kept = row().expected == CKR_OK;
    EXPECT_EQ(std::count(found.begin(), found.end(), Held(row().held)), kept ? 1 : 0);
  }
  EXPECT_EQ(UseHeld(h, row().held, row().use), row().expected) << UseName(row().use);
  if (row().when == When::BeforeSearch) {
    // What the entry read of the token stands: the search finds the held
    // handle only where it still names A's object.
    const auto found = Find(h, Tmpl());
    EXPECT_EQ(std::count(found.begin(), found.end(), Held(row().held)), row().foundAfter ? 1 : 0);
  }

  // B's change left alone what it did not touch: d2's handle still names d2.
  if (!row().initialisation) {
    EXPECT_EQ(Get(h, Held("d2"), CKA_LABEL), Text("d2"));
  }

  // Nothing of B's is lost, and A's refused use changed nothing.
  const auto listed = FreshList();
  for (const Wanted& wanted : row().listed) {
    const bool there = std::any_of(listed.begin(), listed.end(), [&](const Listed& o) {
      return o.objectClass == wanted.objectClass && o.label == wanted.label &&
             (std::string(wanted.hex) == "*" || o.hex == wanted.hex);
    });
    EXPECT_TRUE(there) << wanted.objectClass << " '" << wanted.label << "' " << wanted.hex << " is not on the token";
  }
  if (::testing::Test::HasFailure())
    for (const Listed& o : listed) ADD_FAILURE() << "listed: " << o;
}

// B's changes.
const Steps kDestroyD1 = {"destroy", "data", "d1"};
const Steps kReplaceD1 = {"destroy", "data", "d1", "data", "dB", "BBBBBB"};
const Steps kReplaceD0 = {"destroy", "data", "d0", "data", "dB", "BBBBBB"};
const Steps kReplaceC1 = {"destroy", "cert", "c1", "cert", "cB", "CBCBCBCB"};
const Steps kRelabelD1 = {"label", "data", "d1", "dL"};
const Steps kRelabelD0 = {"label", "data", "d0", "dL"};
const Steps kRevalueD1 = {"value", "d1", "EEEEEEEE"};
const Steps kRevalueD0 = {"value", "d0", "EEEEEEEE"};
// The import and the generation take the records (and key files) freed.
const Steps kImport = {"destroy", "cert",   "c1", "destroy", "private", "k1",
                       "destroy", "public", "k1", "import",  "@p12",    "@password"};
const Steps kRegenerate = {"destroy", "private", "k1", "destroy", "public", "k1", "pair", "kB"};
const Steps kReplaceS1 = {"destroy", "secret", "s1", "secret", "sB", kOtherAesKey};
const Steps kReinitialise = {"init", module::kSoPin, "pair", "kB"};
// As many object writes after the initialisation as the prepared token had
// after its own: the object change counter ends where A last read it.
const Steps kReinitialiseAndRefill = {"init", module::kSoPin, "data", "dB", "BBBBBB", "cert", "cB", "CBCBCBCB",
                                      "secret", "sB", kOtherAesKey, "pair", "kB"};
const Steps kAddElsewhere = {"data", "dX", "0A0B"};
const Steps kDestroyD0 = {"destroy", "data", "d0"};
const Steps kDestroyC1 = {"destroy", "cert", "c1"};
const Steps kDestroyK1 = {"destroy", "private", "k1", "destroy", "public", "k1"};

constexpr CK_RV kObjectGone = CKR_OBJECT_HANDLE_INVALID;
constexpr CK_RV kKeyGone = CKR_KEY_HANDLE_INVALID;

// B's changes, each against a use of A's held handle with its answer.
const Row kRows[] = {
    // A's handle of an object another process destroyed.
    {"Destroyed", kDestroyD1, "d1", Use::Read, kObjectGone, {{"data", "d2", "6432"}}},
    // Another object in the freed record.
    {"Replaced", kReplaceD1, "d1", Use::Read, kObjectGone, {{"data", "dB", "BBBBBB"}}},
    {"ReplacedRename", kReplaceD1, "d1", Use::Rename, kObjectGone, {{"data", "dB", "BBBBBB"}}},
    {"ReplacedDestroy", kReplaceD1, "d1", Use::Destroy, kObjectGone, {{"data", "dB", "BBBBBB"}}},
    {"ReplacedLoadedDestroy", kReplaceD0, "d0", Use::Destroy, kObjectGone, {{"data", "dB", "BBBBBB"}}},
    {"ReplacedCertificateDestroy", kReplaceC1, "c1", Use::Destroy, kObjectGone, {{"cert", "cB", "CBCBCBCB"}}},
    // A label or a value another process changed.
    {"Label", kRelabelD1, "d1", Use::Read, kObjectGone, {{"data", "dL", "6431"}}},
    {"LabelLoadedRename", kRelabelD0, "d0", Use::Rename, kObjectGone, {{"data", "dL", "D0D0D0"}}},
    {"Value", kRevalueD1, "d1", Use::Read, kObjectGone, {{"data", "d1", "EEEEEEEE"}}},
    {"ValueLoadedDestroy", kRevalueD0, "d0", Use::Destroy, kObjectGone, {{"data", "d0", "EEEEEEEE"}}},
    // Keys and a certificate another process put in the records of A's.
    {"ImportSign", kImport, "k1", Use::Sign, kKeyGone, {{"private", "", "*"}, {"cert", "Vendor Import", "*"}}},
    {"ImportCertificateRead", kImport, "c1", Use::Read, kObjectGone, {{"cert", "Vendor Import", "*"}}},
    {"KeyPairSign", kRegenerate, "k1", Use::Sign, kKeyGone, {{"private", "kB", "*"}, {"public", "kB", "*"}}},
    {"KeyPairDestroy", kRegenerate, "k1", Use::Destroy, kObjectGone, {{"private", "kB", "*"}}},
    {"SecretKeyEncrypt", kReplaceS1, "s1", Use::Encrypt, kKeyGone, {{"secret", "sB", "-"}}},
    // Another process initialised the token again and made a key pair: A's
    // log-in ended with the token it was made on.
    {"InitialisationSign", kReinitialise, "k1", Use::Sign, CKR_USER_NOT_LOGGED_IN, {{"private", "kB", "*"}}, true},
    {"InitialisationRead", kReinitialise, "d1", Use::Read, kObjectGone, {{"private", "kB", "*"}}, true},
    // A has not written since its last search, and the counter is back where
    // A read it: only a process that notices the initialisation reads the
    // token again.
    {"InitialisationSameCounterSign", kReinitialiseAndRefill, "k1", Use::Sign, CKR_USER_NOT_LOGGED_IN,
     {{"private", "kB", "*"}}, true, false},
    // Another process changed other objects: A's handles still name A's.
    {"ElsewhereRead", kAddElsewhere, "d1", Use::Read, CKR_OK, {{"data", "dX", "0A0B"}, {"data", "d1", "6431"}}},
    {"ElsewhereReadLoaded", kRelabelD1, "d0", Use::Read, CKR_OK, {{"data", "dL", "6431"}}},
    {"ElsewhereRename", kRelabelD0, "d1", Use::Rename, CKR_OK, {{"data", "A-renamed", "6431"}}},
    {"ElsewhereDestroy", kAddElsewhere, "d1", Use::Destroy, CKR_OK, {{"data", "dX", "0A0B"}}},
    {"ElsewhereSign", kReplaceC1, "k1", Use::Sign, CKR_OK, {{"cert", "cB", "CBCBCBCB"}}},
    {"ElsewhereEncrypt", kRegenerate, "s1", Use::Encrypt, CKR_OK, {{"private", "kB", "*"}, {"secret", "s1", "-"}}},
    // A uses the held handle before any search: the entries that act on the
    // card through it judge it by what the card holds now.
    BeforeSearch({"ReplacedDestroy", kReplaceD1, "d1", Use::Destroy, kObjectGone, {{"data", "dB", "BBBBBB"}}}, false),
    BeforeSearch({"ReplacedLoadedDestroy", kReplaceD0, "d0", Use::Destroy, kObjectGone, {{"data", "dB", "BBBBBB"}}},
                 false),
    BeforeSearch(
        {"ReplacedCertificateDestroy", kReplaceC1, "c1", Use::Destroy, kObjectGone, {{"cert", "cB", "CBCBCBCB"}}},
        false),
    BeforeSearch({"ReplacedRename", kReplaceD1, "d1", Use::Rename, kObjectGone, {{"data", "dB", "BBBBBB"}}}, false),
    BeforeSearch({"LabelLoadedRename", kRelabelD0, "d0", Use::Rename, kObjectGone, {{"data", "dL", "D0D0D0"}}}, false),
    BeforeSearch({"KeyPairSign", kRegenerate, "k1", Use::Sign, kKeyGone, {{"private", "kB", "*"}}}, false),
    BeforeSearch({"ImportSign", kImport, "k1", Use::Sign, kKeyGone, {{"private", "", "*"}}}, false),
    BeforeSearch({"SecretKeyEncrypt", kReplaceS1, "s1", Use::Encrypt, kKeyGone, {{"secret", "sB", "-"}}}, false),
    BeforeSearch({"KeyPairEncrypt", kRegenerate, "p1", Use::EncryptRsa, kKeyGone, {{"public", "kB", "*"}}}, false),
    // Another process initialised the token again: every held handle is of a
    // token that is gone.
    BeforeSearch({"InitialisationSign", kReinitialise, "k1", Use::Sign, CKR_USER_NOT_LOGGED_IN,
                  {{"private", "kB", "*"}}, true},
                 false),
    BeforeSearch({"InitialisationSameCounterSign", kReinitialiseAndRefill, "k1", Use::Sign, CKR_USER_NOT_LOGGED_IN,
                  {{"private", "kB", "*"}}, true, false},
                 false),
    // A's log-in ended with the token it was made on: the write is refused
    // before the handle is looked at, and B's dB in d0's place stays.
    BeforeSearch({"InitialisationDestroy", kReinitialiseAndRefill, "d0", Use::Destroy, CKR_USER_NOT_LOGGED_IN,
                  {{"data", "dB", "BBBBBB"}, {"private", "kB", "*"}}, true, false},
                 false),
    // C_GetAttributeValue reads what A last knew of the object: it sends the
    // card nothing, and A's next search or card entry reads the token again.
    BeforeSearch({"ReplacedRead", kReplaceD1, "d1", Use::Read, CKR_OK, {{"data", "dB", "BBBBBB"}}}, false),
    // Another process changed other objects: A's handles still name A's.
    BeforeSearch({"ElsewhereDestroy", kAddElsewhere, "d1", Use::Destroy, CKR_OK, {{"data", "dX", "0A0B"}}}, false),
    BeforeSearch({"ElsewhereRename", kRelabelD0, "d1", Use::Rename, CKR_OK, {{"data", "A-renamed", "6431"}}}, true),
    BeforeSearch({"ElsewhereSign", kReplaceC1, "k1", Use::Sign, CKR_OK, {{"cert", "cB", "CBCBCBCB"}}}, true),
    BeforeSearch({"ElsewhereEncrypt", kRegenerate, "s1", Use::Encrypt, CKR_OK, {{"private", "kB", "*"}}}, true),
    BeforeSearch({"ElsewhereEncryptRsa", kReplaceS1, "p1", Use::EncryptRsa, CKR_OK, {{"secret", "sB", "-"}}}, true),
    // A writes after B's change and before it uses the held handle: A's own
    // write does not make B's change its own, and nothing of either is lost.
    After({"OwnWriteDestroy", kDestroyD0, "d0", Use::Destroy, kObjectGone, {{"data", "o1", "6F31"}}},
          Between::Data),
    After({"OwnWriteRename", kDestroyD0, "d0", Use::Rename, kObjectGone, {{"data", "o1", "6F31"}}},
          Between::Data),
    After({"OwnWriteLabelRename", kRelabelD0, "d0", Use::Rename, kObjectGone,
           {{"data", "dL", "D0D0D0"}, {"data", "o1", "6F31"}}},
          Between::Data),
    After({"OwnWriteLabelDestroy", kRelabelD0, "d0", Use::Destroy, kObjectGone,
           {{"data", "dL", "D0D0D0"}, {"data", "o1", "6F31"}}},
          Between::Data),
    After({"OwnWriteValue", kRevalueD0, "d0", Use::Revalue, kObjectGone,
           {{"data", "d0", "EEEEEEEE"}, {"data", "o1", "6F31"}}},
          Between::Data),
    After({"OwnWriteCertificateDestroy", kDestroyC1, "c1", Use::Destroy, kObjectGone, {{"cert", "o1", "6F31"}}},
          Between::Certificate),
    After({"OwnWriteKeyPairSign", kRegenerate, "k1", Use::Sign, kKeyGone,
           {{"private", "kB", "*"}, {"data", "o1", "6F31"}}},
          Between::Data),
    After({"OwnWriteOwnKeyPairSign", kDestroyK1, "k1", Use::Sign, kKeyGone, {{"private", "kO", "*"}}},
          Between::KeyPair),
    After({"OwnWriteSecretKeyEncrypt", kReplaceS1, "s1", Use::Encrypt, kKeyGone,
           {{"secret", "sB", "-"}, {"data", "o1", "6F31"}}},
          Between::Data),
    // A read the card's counter since B's change (any call does): a read
    // through the held handle judges it by what the card holds now.
    After({"ReplacedReadAfterTokenInfo", kReplaceD1, "d1", Use::Read, kObjectGone, {{"data", "dB", "BBBBBB"}}},
          Between::TokenInfo),
    After({"DestroyedReadAfterTokenInfo", kDestroyD0, "d0", Use::Read, kObjectGone, {{"data", "d2", "6432"}}},
          Between::TokenInfo),
    After({"ElsewhereReadAfterTokenInfo", kAddElsewhere, "d0", Use::Read, CKR_OK, {{"data", "dX", "0A0B"}}},
          Between::TokenInfo),
    // B is a process of another OS user, whose slot cache A never reads: the
    // card operation finds the key gone in its own transaction.
    OtherUser({"KeyPairSignOtherUser", kRegenerate, "k1", Use::Sign, kKeyGone, {{"private", "kB", "*"}}}),
    OtherUser({"SecretKeyEncryptOtherUser", kReplaceS1, "s1", Use::Encrypt, kKeyGone, {{"secret", "sB", "-"}}}),
    // B initialised the token again; A shows the new token and logs in to
    // it: none of A's handles names anything on it.
    After({"InitialisationReadAfterLogIn", kReinitialise, "d2", Use::Read, kObjectGone, {{"private", "kB", "*"}},
           true},
          Between::TokenInfoAndLogIn),
};

// The 32 KB card: a row of each kind of object and change, and of uses before
// a search.
std::vector<Row> Rows32K() {
  std::vector<Row> rows;
  for (const Row& row : kRows)
    for (const char* name :
         {"Replaced", "LabelLoadedRename", "KeyPairSign", "SecretKeyEncrypt", "InitialisationSign", "ElsewhereSign",
          "ReplacedDestroyBeforeSearch", "KeyPairSignBeforeSearch", "SecretKeyEncryptBeforeSearch", "OwnWriteDestroy",
          "OwnWriteOwnKeyPairSign"})
      if (NameOf(row) == name) rows.push_back(row);
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<Row, unsigned>>& info) {
  return NameOf(std::get<0>(info.param)) + (std::get<1>(info.param) == 0x9540u ? "64K" : "32K");
}

INSTANTIATE_TEST_SUITE_P(Card64K, OtherProcessChanges,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values(0x9540u)), RowName);
INSTANTIATE_TEST_SUITE_P(Card32K, OtherProcessChanges,
                         ::testing::Combine(::testing::ValuesIn(Rows32K()), ::testing::Values(0x9520u)), RowName);

// A's own writes: a client keeps the handles its writes give and those it
// held before across its next searches, also when another process wrote
// elsewhere in between.
class OwnWrites : public HeldHandles, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Every handle A holds is found by a search and names the object with its
  // label.
  void ExpectAllNamed(CK_SESSION_HANDLE h, const char* after) {
    SCOPED_TRACE(after);
    const auto found = Find(h, Tmpl());
    for (const auto& [handle, label] : labels) {
      EXPECT_EQ(std::count(found.begin(), found.end(), handle), 1) << label;
      EXPECT_EQ(Get(h, handle, CKA_LABEL), Text(label));
    }
  }

  std::map<CK_OBJECT_HANDLE, std::string> labels;
};

TEST_P(OwnWrites, HandlesLastAcrossThisProcesssWritesAndOtherWritesElsewhere) {
  const CK_SESSION_HANDLE h = Prepared(GetParam());
  Hold(h);
  for (const char* name : {"d0", "c1", "s1", "k1", "d1", "d2"}) labels[Held(name)] = name;
  ExpectAllNamed(h, "the first search after A's own creations");

  // Each of A's writes, then a search.
  Tmpl cert = Certificate(true, "cA", Random(30));
  labels[MustCreate(h, cert)] = "cA";
  ExpectAllNamed(h, "C_CreateObject of a certificate");
  Tmpl secret = TokenSecretKey("sA", CKK_AES, keytest::FromHex(kOtherAesKey));
  const CK_OBJECT_HANDLE sA = MustCreate(h, secret);
  labels[sA] = "sA";
  ExpectAllNamed(h, "C_CreateObject of a secret key");
  const auto [kAPub, kA] = GeneratePair(h, "kA");
  ASSERT_FALSE(HasFailure());
  labels[kAPub] = labels[kA] = "kA";
  ExpectAllNamed(h, "C_GenerateKeyPair");
  CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
  Tmpl generated;
  generated.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16);
  generated.Bool(CKA_TOKEN, true).Bool(CKA_EXTRACTABLE, false).Str(CKA_LABEL, "gA").Raw(CKA_ID, {0x67});
  CK_OBJECT_HANDLE gA = 0;
  ASSERT_EQ(P11().C_GenerateKey(h, &aesGen, generated.data(), generated.size(), &gA), CKR_OK);
  labels[gA] = "gA";
  ExpectAllNamed(h, "C_GenerateKey");
  for (const char* name : {"d0", "d1"}) {
    ASSERT_EQ(Set(h, Held(name), Tmpl().Str(CKA_LABEL, std::string(name) + "x")), CKR_OK);
    labels[Held(name)] = std::string(name) + "x";
  }
  ExpectAllNamed(h, "C_SetAttributeValue");
  const std::string p12 = vendortest::Files().Path("named.p12");
  auto* password = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(vendortest::kPassword));
  ASSERT_EQ(module::Get().table->C_VEXA_LoadCert(h, p12.c_str(), password, std::strlen(vendortest::kPassword)), CKR_OK);
  ExpectAllNamed(h, "C_VEXA_LoadCert");
  ASSERT_EQ(P11().C_DestroyObject(h, Held("d2")), CKR_OK);
  labels.erase(Held("d2"));
  ExpectAllNamed(h, "C_DestroyObject");

  // A's writes, then another process's write elsewhere before A's next
  // search.
  Tmpl later = Data(true, "dI", Text("dI"));
  labels[MustCreate(h, later)] = "dI";
  Tmpl laterCert = Certificate(true, "cI", Random(30));
  labels[MustCreate(h, laterCert)] = "cI";
  ASSERT_EQ(Set(h, Held("c1"), Tmpl().Str(CKA_LABEL, "c1x")), CKR_OK);
  labels[Held("c1")] = "c1x";
  ChangeInOtherProcess(kAddElsewhere);
  ExpectAllNamed(h, "A's writes and another process's");

  // The handles still name A's keys: OpenSSL checks what they do.
  Octets signature;
  ASSERT_EQ(Sign(h, kA, &signature), CKR_OK);
  keytest::Pkey key = keytest::RsaPublicKey(Get(h, kAPub, CKA_MODULUS), Get(h, kAPub, CKA_PUBLIC_EXPONENT));
  EXPECT_TRUE(keytest::VerifySha256(key.get(), kMessage, signature));
  Octets enciphered;
  ASSERT_EQ(Encrypt(h, sA, &enciphered), CKR_OK);
  EXPECT_EQ(enciphered, keytest::Cipher("AES-128-ECB", keytest::FromHex(kOtherAesKey), {}, kBlock, true));
}

INSTANTIATE_TEST_SUITE_P(Cards, OwnWrites, ::testing::Values(0x9540u, 0x9520u), ClassName);

// An operation started with a key before another process replaced it (or
// initialised the token again): the card operation judges the key, in the
// transaction in which the card would use it, by what the card holds now,
// and the key in its place never signs or enciphers for it. The operation
// ends with the answer.
enum class Op { Sign, EncryptAes, DecryptAes, DecryptRsa };

struct RunningRow {
  const char* name;
  Op op;
  // B's change; A's key is k1 (Sign), s1, or kR, a key pair of A's own that
  // deciphers (DecryptRsa).
  Steps change;
  CK_RV expected;
  // A searched after B's change (its handle of the key then already ended).
  bool search = false;
  bool otherUser = false;
};

void PrintTo(const RunningRow& row, std::ostream* out) { *out << row.name; }

class RunningOperation : public HeldHandles, public ::testing::WithParamInterface<RunningRow> {
 protected:
  // Starts the row's operation in the session.
  static CK_RV Start(Op op, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM rsa{CKM_RSA_X_509, nullptr, 0};
    switch (op) {
      case Op::Sign: return P11().C_SignInit(h, &sha256, key);
      case Op::EncryptAes: return P11().C_EncryptInit(h, &ecb, key);
      case Op::DecryptAes: return P11().C_DecryptInit(h, &ecb, key);
      case Op::DecryptRsa: return P11().C_DecryptInit(h, &rsa, key);
    }
    return CKR_GENERAL_ERROR;
  }
  // The operation's card call.
  static CK_RV Finish(Op op, CK_SESSION_HANDLE h) {
    Octets out(256);
    CK_ULONG length = out.size();
    Octets block = op == Op::DecryptRsa ? KeyLengthBlock() : kBlock;
    switch (op) {
      case Op::Sign: return FinishSign(h, &out);
      case Op::EncryptAes: return P11().C_Encrypt(h, block.data(), block.size(), out.data(), &length);
      case Op::DecryptAes:
      case Op::DecryptRsa: return P11().C_Decrypt(h, block.data(), block.size(), out.data(), &length);
    }
    return CKR_GENERAL_ERROR;
  }
};

TEST_P(RunningOperation, TheCardUsesNoKeyInTheHeldKeysPlace) {
  const RunningRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h, false);
  const CK_OBJECT_HANDLE key =
      row.op == Op::DecryptRsa ? GeneratePair(h, "kR", true).second : Held(row.op == Op::Sign ? "k1" : "s1");
  const CK_SESSION_HANDLE running = Open(0);
  ASSERT_EQ(Start(row.op, running, key), CKR_OK);
  ChangeInOtherProcess(row.change, row.otherUser);
  if (row.search) Find(h, Tmpl());

  const size_t mark = CommandCount(*card);
  EXPECT_EQ(Finish(row.op, running), row.expected);
  // No private-key or cipher operation reached the card.
  for (const std::string& command : Commands(*card, mark)) EXPECT_NE(command.rfind("00 2A", 0), 0u) << command;
  EXPECT_EQ(Finish(row.op, running), CKR_OPERATION_NOT_INITIALIZED);
}

const Steps kRegenerateR = {"destroy", "private", "kR", "destroy", "public", "kR", "pair", "kB"};

const RunningRow kRunningRows[] = {
    {"SignAfterSearch", Op::Sign, kRegenerate, kKeyGone, true},
    {"Sign", Op::Sign, kRegenerate, kKeyGone},
    {"SignOtherUser", Op::Sign, kRegenerate, kKeyGone, false, true},
    // A's log-in ended with the token it was made on.
    {"SignInitialisation", Op::Sign, kReinitialise, CKR_USER_NOT_LOGGED_IN},
    {"EncryptAes", Op::EncryptAes, kReplaceS1, kKeyGone},
    {"DecryptAes", Op::DecryptAes, kReplaceS1, kKeyGone},
    {"DecryptAesOtherUser", Op::DecryptAes, kReplaceS1, kKeyGone, false, true},
    {"DecryptRsa", Op::DecryptRsa, kRegenerateR, kKeyGone},
};

INSTANTIATE_TEST_SUITE_P(Operations, RunningOperation, ::testing::ValuesIn(kRunningRows),
                         [](const ::testing::TestParamInfo<RunningRow>& info) { return info.param.name; });

// Four threads of A sign with k1 over and over, each in a session of its own,
// while another process replaces the key pair: every signature A gets is by
// k1, and once the card holds another key in k1's place the signing threads
// are told the key is gone.
TEST_F(HeldHandles, ThreadsSigningBesideAReplacementSignOnlyWithTheirKey) {
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h, false);
  const CK_OBJECT_HANDLE k1 = Held("k1");
  keytest::Pkey key = keytest::RsaPublicKey(Get(h, Held("p1"), CKA_MODULUS), {0x01, 0x00, 0x01});
  std::atomic<bool> replaced{false};
  std::mutex lock;
  std::vector<std::string> wrong;
  unsigned signatures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      CK_SESSION_HANDLE own = 0;
      if (P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &own) != CKR_OK) return;
      for (int i = 0; i < 200; ++i) {
        Octets signature;
        const CK_RV rv = Sign(own, k1, &signature);
        std::lock_guard<std::mutex> guard(lock);
        if (rv == CKR_OK) {
          ++signatures;
          if (!keytest::VerifySha256(key.get(), kMessage, signature)) wrong.push_back("a signature by another key");
        } else if (rv == kKeyGone || rv == kObjectGone) {
          break;
        } else {
          wrong.push_back("answer " + std::to_string(rv));
          break;
        }
        // Until the replacement is done, sign about ten times a second.
        if (!replaced) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      P11().C_CloseSession(own);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ChangeInOtherProcess(kRegenerate);
  replaced = true;
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong of " << signatures << ", first: " << wrong.front();
  EXPECT_GT(signatures, 0u);
  EXPECT_LT(signatures, 800u) << "the threads were never told that k1 is gone";
}

// L (this process) logged in, with a read/write session, its handle of k1 and
// a signature with k1 started in a second session; another process ends the
// log-in: it changes the User PIN, the SO sets or unblocks it, or the token
// is initialised again. Every session of L then tells the public state its
// calls act on, as after C_Logout: no private-key use, no private object
// made or found, a new session public, and a log-in with the new PIN that
// works, with its VERIFY. No VERIFY reaches the card that L's user did not
// type.
struct EndedRow {
  const char* name;
  Steps change;
  const char* newPin;
  // k1 is still on the token afterwards.
  bool keyStays;
  // The other process is another OS user's, with a slot cache of its own.
  bool otherUser = false;
};

void PrintTo(const EndedRow& row, std::ostream* out) { *out << row.name; }

class LogInEndedElsewhere : public HeldHandles, public ::testing::WithParamInterface<EndedRow> {
 protected:
  // The User PIN VERIFYs among the card's commands since the mark.
  size_t Verifies(size_t mark) const {
    const auto commands = Commands(*card, mark);
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                              [](const std::string& c) { return c.rfind("00 20 00 81", 0) == 0; }));
  }
};

constexpr const char* kNewPin = "24681357";

TEST_P(LogInEndedElsewhere, EverySessionTellsThePublicState) {
  const EndedRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h, false);
  const CK_SESSION_HANDLE signing = Open(0);
  EXPECT_EQ(State(signing), CKS_RW_USER_FUNCTIONS);
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(signing, &sha256, Held("k1")), CKR_OK);
  ChangeInOtherProcess(row.change);

  // C_GetSessionInfo runs on the host: it tells what the slot cache showed
  // at most kHostCallCardCheck ago.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const size_t mark = CommandCount(*card);
  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
  Octets signature;
  EXPECT_EQ(FinishSign(signing, &signature), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(State(signing), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(Sign(h, Held("k1"), &signature), CKR_USER_NOT_LOGGED_IN);
  // A private object is refused as in a public session.
  Tmpl privateData = Data(true, "dP", Text("dP"), true);
  CK_OBJECT_HANDLE made = 0;
  EXPECT_EQ(Create(h, privateData, &made), CKR_TEMPLATE_INCONSISTENT);
  Tmpl privateKeys;
  privateKeys.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  EXPECT_TRUE(Find(h, privateKeys).empty());
  EXPECT_FALSE(Find(h, Tmpl()).empty());
  const CK_SESSION_HANDLE next = Open(0);
  EXPECT_EQ(State(next), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(P11().C_Logout(h), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Verifies(mark), 0u) << "a PIN went to the card that L's user did not type";

  // The log-in with the card's PIN, and its VERIFY.
  const size_t before = CommandCount(*card);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(row.newPin), Len(row.newPin)), CKR_OK);
  const auto commands = Commands(*card, before);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "00 20 00 81 08 " + Hex(Text(row.newPin))), 1);
  EXPECT_EQ(Verifies(before), 1u);
  for (CK_SESSION_HANDLE session : {h, signing, next}) EXPECT_EQ(State(session), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(UseHeld(h, "k1", Use::Sign), row.keyStays ? CKR_OK : kKeyGone);
  EXPECT_EQ(Create(h, privateData, &made), CKR_OK);
}

const EndedRow kEndedRows[] = {
    {"SetPin", {"setpin", kUserPin, kNewPin}, kNewPin, true},
    {"InitPin", {"initpin", module::kSoPin, kNewPin}, kNewPin, true},
    {"Unblock", {"unblock", module::kSoPin, kNewPin}, kNewPin, true},
    {"Initialisation", kReinitialise, kUserPin, false},
};

INSTANTIATE_TEST_SUITE_P(Changes, LogInEndedElsewhere, ::testing::ValuesIn(kEndedRows),
                         [](const ::testing::TestParamInfo<EndedRow>& info) { return info.param.name; });

// L's log-in with the card's PIN is its first call after the other process
// ended L's log-in, a process of this OS user (its slot cache tells L) or of
// another (nothing L reads on the host tells): before L would answer that
// its user is logged in already, it asks the card, finds the log-in ended
// and logs in with the one VERIFY of the PIN typed. Its sessions then act on
// that log-in.
class LogInFirstAfterItEnded : public LogInEndedElsewhere {};

TEST_P(LogInFirstAfterItEnded, LogsInWithTheCardsPin) {
  const EndedRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h, false);
  ChangeInOtherProcess(row.change, row.otherUser);

  const size_t before = CommandCount(*card);
  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(row.newPin), Len(row.newPin)), CKR_OK);
  const auto commands = Commands(*card, before);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "00 20 00 81 08 " + Hex(Text(row.newPin))), 1);
  EXPECT_EQ(Verifies(before), 1u);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(UseHeld(h, "k1", Use::Sign), row.keyStays ? CKR_OK : kKeyGone);
  Tmpl privateData = Data(true, "dP", Text("dP"), true);
  CK_OBJECT_HANDLE made = 0;
  EXPECT_EQ(Create(h, privateData, &made), CKR_OK);
}

const EndedRow kFirstLoginRows[] = {
    {"SetPin", {"setpin", kUserPin, kNewPin}, kNewPin, true},
    {"Initialisation", kReinitialise, kUserPin, false},
    {"SetPinOtherUser", {"setpin", kUserPin, kNewPin}, kNewPin, true, true},
    {"InitPinOtherUser", {"initpin", module::kSoPin, kNewPin}, kNewPin, true, true},
    {"UnblockOtherUser", {"unblock", module::kSoPin, kNewPin}, kNewPin, true, true},
    {"InitialisationOtherUser", kReinitialise, kUserPin, false, true},
};

INSTANTIATE_TEST_SUITE_P(Changes, LogInFirstAfterItEnded, ::testing::ValuesIn(kFirstLoginRows),
                         [](const ::testing::TestParamInfo<EndedRow>& info) { return info.param.name; });

// The security officer logged in on L's session while another process
// initialises the token again (with the same SO PIN) or changes the SO PIN:
// the officer's log-in ended with it. L's C_InitPIN of the User PIN and
// C_SetPIN of the SO PIN learn so from the card's flags in the transaction
// that would carry their PIN commands and answer that the officer is not
// logged in, with no VERIFY (no try spent) and no write; the session is
// public.
enum class OfficerCall { InitPin, SetPin };

struct OfficerRow {
  const char* name;
  Steps change;
  OfficerCall call;
};

void PrintTo(const OfficerRow& row, std::ostream* out) { *out << row.name; }

class OfficerLogInEndedElsewhere : public HeldHandles, public ::testing::WithParamInterface<OfficerRow> {};

TEST_P(OfficerLogInEndedElsewhere, SetsNoPin) {
  card = &InsertToken(0, 0x9540u);
  const CK_SESSION_HANDLE so = Open(0);
  ASSERT_EQ(P11().C_Login(so, CKU_SO, Bytes(module::kSoPin), Len(module::kSoPin)), CKR_OK);
  ChangeInOtherProcess(GetParam().change);

  const size_t mark = CommandCount(*card);
  if (GetParam().call == OfficerCall::InitPin) {
    EXPECT_EQ(P11().C_InitPIN(so, Bytes("13572468"), 8), CKR_USER_NOT_LOGGED_IN);
  } else {
    EXPECT_EQ(P11().C_SetPIN(so, Bytes(module::kSoPin), Len(module::kSoPin), Bytes("24681357"), 8),
              CKR_USER_NOT_LOGGED_IN);
  }
  for (const std::string& command : Commands(*card, mark)) {
    for (const char* refused : {"00 20 ", "00 24 ", "00 2C ", "00 DC ", "00 D6 ", "00 E2 "})
      EXPECT_NE(command.rfind(refused, 0), 0u) << command;
  }
  EXPECT_EQ(State(so), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(P11().C_Logout(so), CKR_USER_NOT_LOGGED_IN);
  // The User PIN is the one the token had.
  EXPECT_EQ(P11().C_Login(so, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OfficerLogInEndedElsewhere,
    ::testing::Values(OfficerRow{"Reinitialised", {"init", module::kSoPin}, OfficerCall::InitPin},
                      OfficerRow{"SoPinChanged", {"sopin", module::kSoPin, "11223344"}, OfficerCall::InitPin},
                      OfficerRow{"ReinitialisedSetPin", {"init", module::kSoPin}, OfficerCall::SetPin},
                      OfficerRow{"SoPinChangedSetPin", {"sopin", module::kSoPin, "11223344"}, OfficerCall::SetPin}),
    [](const ::testing::TestParamInfo<OfficerRow>& info) { return info.param.name; });

// This process's own C_SetPIN: the card took the new PIN from the logged-in
// user, whose log-in goes on with it; its sessions keep their state, and
// private objects, creations and key uses work as before.
TEST_F(HeldHandles, OwnPinChangeKeepsTheLogIn) {
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h, false);
  ASSERT_EQ(P11().C_SetPIN(h, Bytes(kUserPin), Len(kUserPin), Bytes(kNewPin), Len(kNewPin)), CKR_OK);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(State(Open(0)), CKS_RW_USER_FUNCTIONS);
  Tmpl privateKeys;
  privateKeys.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  EXPECT_EQ(Find(h, privateKeys).size(), 1u);
  EXPECT_EQ(UseHeld(h, "k1", Use::Sign), CKR_OK);
  Tmpl privateData = Data(true, "dP", Text("dP"), true);
  CK_OBJECT_HANDLE made = 0;
  EXPECT_EQ(Create(h, privateData, &made), CKR_OK);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kNewPin), Len(kNewPin)), CKR_USER_ALREADY_LOGGED_IN);
  // Logged out, the new PIN logs in and the old one is refused.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_PIN_INCORRECT);
  EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kNewPin), Len(kNewPin)), CKR_OK);
}

// The other entries that act on the card through a held private key: A's own
// key pair, replaced by another process before A's next search, is refused
// before the card uses the key in its place.
struct PrivateKeyUse {
  const char* name;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> use;
};

void PrintTo(const PrivateKeyUse& row, std::ostream* out) { *out << row.name; }

class ReplacedKeyPair : public HeldHandles, public ::testing::WithParamInterface<PrivateKeyUse> {};

TEST_P(ReplacedKeyPair, TheHeldPrivateKeyIsRefusedBeforeTheCardUsesIt) {
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  const CK_OBJECT_HANDLE kR = GeneratePair(h, "kR", true).second;
  ASSERT_FALSE(HasFailure());
  ChangeInOtherProcess({"destroy", "private", "kR", "destroy", "public", "kR", "pair", "kB"});

  EXPECT_EQ(GetParam().use(h, kR), CKR_KEY_HANDLE_INVALID);
  const auto listed = FreshList();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [](const Listed& o) { return o.objectClass == "private" && o.label == "kB"; }));
}

const PrivateKeyUse kPrivateKeyUses[] = {
    {"C_SignRecoverInit",
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
       CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
       return P11().C_SignRecoverInit(h, &rsa, key);
     }},
    {"C_DecryptInit",
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
       CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
       return P11().C_DecryptInit(h, &rsa, key);
     }},
    {"C_UnwrapKey",
     [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
       CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
       Octets wrapped(128, 0x5A);
       wrapped[0] = 0x00;
       Tmpl t;
       t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, false);
       CK_OBJECT_HANDLE unwrapped = 0;
       return P11().C_UnwrapKey(h, &rsa, key, wrapped.data(), wrapped.size(), t.data(), t.size(), &unwrapped);
     }},
};

INSTANTIATE_TEST_SUITE_P(Entries, ReplacedKeyPair, ::testing::ValuesIn(kPrivateKeyUses),
                         [](const ::testing::TestParamInfo<PrivateKeyUse>& info) { return info.param.name; });

// A's own write on one card, then another card (another serial) whose object
// change counter stands where A's write left the first card's, with another
// object in the record of A's: the counter alone cannot tell the cards apart,
// and A's handle does not name the other card's object.
class AnotherCard : public HeldHandles {
 protected:
  // The object change counter of the card in slot 0.
  static unsigned ObjectCounter() {
    OtherApplication other(0);
    Octets flags;
    static const unsigned char kFlags[2] = {0x41, 0x29};
    EXPECT_TRUE(other.ReadRecord(kFlags, 2, 0x14, &flags));
    return flags.size() == 20 ? flags[11] : 0x100;
  }
};

TEST_F(AnotherCard, WithTheSameCounterHoldsNoneOfAsObjects) {
  // A's token made first: making it takes the slot.
  PreparedState(0x9540u);
  // The same history on a card of another serial, and one more object.
  Insert(0, 0x9540u, "0102030405AA");
  ASSERT_EQ(InitToken(0), CKR_OK);
  ChangeInOtherProcess({"data", "d0", "D0D0D0", "cert", "c1", kCertificate, "secret", "s1", kAesKey, "pair", "k1",
                        "data", "dY", "AAAA"});
  const unsigned otherCounter = ObjectCounter();
  cards.back()->Remove();
  const std::string other = cards.back()->StateFile();

  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Find(h, Tmpl());
  Tmpl d1 = Data(true, "d1", Text("d1"));
  const CK_OBJECT_HANDLE held = MustCreate(h, d1);
  ASSERT_EQ(ObjectCounter(), otherCounter);

  ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  card->Remove();
  card = &InsertCopy(0, other);
  const CK_SESSION_HANDLE next = Open(0);
  ASSERT_EQ(P11().C_Login(next, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(P11().C_DestroyObject(next, held), CKR_OBJECT_HANDLE_INVALID);
  const auto listed = FreshList();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [](const Listed& o) { return o.objectClass == "data" && o.label == "dY" && o.hex == "AAAA"; }))
      << "the other card's dY is gone";
}

// The card A listed left the slot and another took its place, holding
// objects of the same labels in the same records: once A knows the card
// left (a session of A's finds it gone, or a call finds another card), none
// of A's handles names anything, reads included.
struct SwapRow {
  const char* name;
  // A closed its sessions before the swap, so that none sees the card go,
  // and its first call after it is C_GetTokenInfo.
  bool sessionsClosed;
};

void PrintTo(const SwapRow& row, std::ostream* out) { *out << row.name; }

class CardSwapped : public HeldHandles, public ::testing::WithParamInterface<SwapRow> {};

TEST_P(CardSwapped, NoHandleOfTheCardThatLeftNamesAnything) {
  const std::string other = PreparedState(0x9520u);
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h);
  if (GetParam().sessionsClosed) {
    ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  }
  card->Remove();
  card = &InsertCopy(0, other);
  if (GetParam().sessionsClosed) {
    CK_TOKEN_INFO info;
    ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  }
  const CK_SESSION_HANDLE next = Open(0);
  for (const char* name : {"d0", "c1"}) EXPECT_EQ(UseHeld(next, name, Use::Read), kObjectGone) << name;
  ASSERT_EQ(P11().C_Login(next, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  EXPECT_EQ(UseHeld(next, "k1", Use::Sign), kKeyGone);
  EXPECT_EQ(UseHeld(next, "d1", Use::Destroy), kObjectGone);
  // The other card's objects are found under handles of their own.
  const auto found = Find(next, Tmpl());
  EXPECT_EQ(found.size(), 5u);
  for (const char* name : {"d0", "c1", "s1", "k1", "p1", "d1", "d2"})
    EXPECT_EQ(std::count(found.begin(), found.end(), Held(name)), 0) << name;
}

const SwapRow kSwapRows[] = {{"SessionOpen", false}, {"SessionsClosed", true}};

INSTANTIATE_TEST_SUITE_P(Entries, CardSwapped, ::testing::ValuesIn(kSwapRows),
                         [](const ::testing::TestParamInfo<SwapRow>& info) { return info.param.name; });

// A call found no token on the card (a blank card of the same serial), then
// the token A listed came back as it was: the process knew its objects gone,
// so no handle of them names anything, though the serial and the object
// change counter are those A last read.
TEST_F(HeldHandles, NoneOfAGoneTokensHandlesNamesTheTokenThatCameBack) {
  const std::string saved = PreparedState(0x9540u);
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h, false);
  ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  CK_TOKEN_INFO info;
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  const std::string serial(reinterpret_cast<const char*>(info.serialNumber), 12);
  card->Remove();
  rig::VirtualCard& blank = Insert(0, 0x9540u, serial);
  info.flags = 0;
  const CK_RV blankInfo = P11().C_GetTokenInfo(0, &info);
  EXPECT_TRUE(blankInfo != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) == 0) << blankInfo;
  blank.Remove();
  card = &InsertCopy(0, saved);
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serialNumber), 12), serial);
  const CK_SESSION_HANDLE next = Open(0);
  ASSERT_EQ(P11().C_Login(next, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  for (const char* name : {"d0", "c1"}) EXPECT_EQ(UseHeld(next, name, Use::Read), kObjectGone) << name;
  const CK_OBJECT_HANDLE d0 = FindOne(next, CKO_DATA, "d0");
  EXPECT_NE(d0, CK_INVALID_HANDLE);
  EXPECT_NE(d0, Held("d0"));
}

// A client that cached the token information of one card logs in on the next
// card put in the slot (another serial) without asking for it again: the
// log-in is made on the card in the slot, so A's later calls keep it. Another
// card put in after the log-in still ends it.
enum class LogIn { Standard, Vendor };

void PrintTo(LogIn entry, std::ostream* out) { *out << (entry == LogIn::Standard ? "C_Login" : "C_VEXA_Login"); }

CK_RV LogInWith(LogIn entry, CK_SESSION_HANDLE h) {
  if (entry == LogIn::Standard) return P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin));
  return module::Get().table->C_VEXA_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin));
}

class CardAfterAnother : public HeldHandles, public ::testing::WithParamInterface<std::tuple<LogIn, unsigned>> {};

TEST_P(CardAfterAnother, KeepsTheLogInMadeOnIt) {
  const LogIn entry = std::get<0>(GetParam());
  const unsigned cardClass = std::get<1>(GetParam());
  const unsigned otherClass = cardClass == 0x9540u ? 0x9520u : 0x9540u;
  const std::string mine = PreparedState(cardClass);
  const std::string other = PreparedState(otherClass);
  // Another card's token information cached.
  rig::VirtualCard& first = InsertCopy(0, other);
  CK_TOKEN_INFO info;
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  first.Remove();

  card = &InsertCopy(0, mine);
  const CK_SESSION_HANDLE h = Open(0);
  ASSERT_EQ(LogInWith(entry, h), CKR_OK);
  // The search finds the private key; d1 and d2 are made.
  Hold(h);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(UseHeld(h, "k1", Use::Sign), CKR_OK);
  Tmpl privateData = Data(true, "dP", Text("dP"), true);
  MustCreate(h, privateData);

  // The other card again, with every session closed (no session sees it
  // go): the log-in presents the PIN to it.
  ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
  card->Remove();
  rig::VirtualCard& again = InsertCopy(0, other);
  const CK_SESSION_HANDLE next = Open(0);
  EXPECT_EQ(State(next), CKS_RW_PUBLIC_SESSION);
  const size_t mark = CommandCount(again);
  ASSERT_EQ(LogInWith(entry, next), CKR_OK);
  const auto commands = Commands(again, mark);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "00 20 00 81 08 32 39 34 37 30 33 38 31"), 1);
}

INSTANTIATE_TEST_SUITE_P(Entries, CardAfterAnother,
                         ::testing::Combine(::testing::Values(LogIn::Standard, LogIn::Vendor),
                                            ::testing::Values(0x9540u, 0x9520u)),
                         [](const ::testing::TestParamInfo<std::tuple<LogIn, unsigned>>& info) {
                           return std::string(std::get<0>(info.param) == LogIn::Standard ? "C_Login" : "C_VEXA_Login") +
                                  (std::get<1>(info.param) == 0x9540u ? "64K" : "32K");
                         });

// With no other process writing, the entries that judge a held handle by what
// the card holds send the card the commands they always sent: the flags their
// facade reads anyway tell that nothing changed, also right after this
// process's own writes (which have its next search read the token again).
struct TraceRow {
  const char* name;
  std::string held;
  Use use;
  std::vector<std::string> commands;
};

void PrintTo(const TraceRow& row, std::ostream* out) { *out << row.name; }

// The facade's first commands: the card's serial, DF 4100 and both flags
// records.
const std::vector<std::string> kFacade = {"80 14 00 00 06",      "00 A4 00 00 02 41 00", "00 C0 00 00 30",
                                          "00 A4 00 00 02 41 29", "00 B2 01 04 14",       "00 B2 02 04 14"};
// Those of a facade given the session's card version: DF 4100 selected
// without its file information.
const std::vector<std::string> kNextFacade = {"80 14 00 00 06", "00 A4 00 00 02 41 00", "00 A4 00 00 02 41 29",
                                              "00 B2 01 04 14", "00 B2 02 04 14"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The card's private-key operation on kMessage's SHA-256 block (PKCS#1 v1.5
// type 1) for k1's 1024-bit key, the hash made by OpenSSL.
std::string SignatureCommand() {
  static const Octets kDigestInfo = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  Octets hash(32);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(kMessage.data(), kMessage.size(), hash.data(), &length, EVP_sha256(), nullptr), 1);
  Octets block(128, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  const size_t tail = kDigestInfo.size() + hash.size();
  block[block.size() - tail - 1] = 0x00;
  std::copy(kDigestInfo.begin(), kDigestInfo.end(), block.end() - static_cast<long>(tail));
  std::copy(hash.begin(), hash.end(), block.end() - static_cast<long>(hash.size()));
  return "00 2A 80 84 80 " + Hex(block);
}

class NoOtherWriter : public HeldHandles, public ::testing::WithParamInterface<TraceRow> {};

TEST_P(NoOtherWriter, SendsTheCommandsItAlwaysSent) {
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  Hold(h);
  // A secret key this process enciphered with is judged by the card once
  // after a change of the token's objects it did not make, and for this
  // process each test's copy of the saved token is such a change: a key an
  // earlier test used is used once before the trace.
  if (GetParam().use == Use::Encrypt || GetParam().use == Use::Decrypt) {
    EXPECT_EQ(UseHeld(h, GetParam().held, GetParam().use), CKR_OK);
  }
  const size_t mark = CommandCount(*card);
  EXPECT_EQ(UseHeld(h, GetParam().held, GetParam().use), CKR_OK) << UseName(GetParam().use);
  EXPECT_EQ(Commands(*card, mark), GetParam().commands);
}

const TraceRow kTraceRows[] = {
    // C_SetAttributeValue: d1's label in its record, and the counter moved.
    {"Rename",
     "d1",
     Use::Rename,
     Join({kFacade,
           {"00 A4 00 00 02 51 54", "00 C0 00 00 1E", "00 B2 02 04 82", "00 A4 00 00 02 41 51", "00 B0 00 03 02",
            "00 A4 00 00 02 41 51", "00 D6 00 03 02 64 31", "00 A4 00 00 02 51 54", "00 C0 00 00 1E",
            "00 DC 02 04 35 30 33 30 0F 0C 09 41 2D 72 65 6E 61 6D 65 64 03 02 06 40 30 10 04 06 6F 69 64 2D 64 31 0C "
            "06 61 70 70 2D 64 31 A1 0E 30 0C 04 02 41 51 02 02 00 03 80 02 00 02",
            "00 A4 00 00 02 41 29", "00 B2 02 04 14",
            "00 DC 02 04 14 03 00 03 00 03 00 03 00 0F 00 00 08 00 00 00 00 00 00 00 00"}})},
    // C_SignInit sends nothing; C_Sign sets k1's environment and signs.
    {"Sign",
     "k1",
     Use::Sign,
     Join({kFacade, {"00 22 01 B8 0A 80 01 13 81 02 41 F1 95 01 40", SignatureCommand(), "00 C0 00 00 80"}})},
    // C_EncryptInit sets s1's environment, C_Encrypt again and enciphers.
    {"Encrypt",
     "s1",
     Use::Encrypt,
     Join({kFacade, {"00 22 01 B8 09 80 01 04 83 01 81 95 01 FF"}, kNextFacade,
           {"00 22 01 B8 09 80 01 04 83 01 81 95 01 FF", "00 2A 84 80 10 73 69 78 74 65 65 6E 20 62 79 74 65 73 20 69 6E",
            "00 C0 00 00 10"}})},
    // C_DecryptInit and C_Decrypt as C_EncryptInit and C_Encrypt, deciphering.
    {"Decrypt",
     "s1",
     Use::Decrypt,
     Join({kFacade, {"00 22 01 B8 09 80 01 04 83 01 81 95 01 FF"}, kNextFacade,
           {"00 22 01 B8 09 80 01 04 83 01 81 95 01 FF", "00 2A 80 84 10 73 69 78 74 65 65 6E 20 62 79 74 65 73 20 69 6E",
            "00 C0 00 00 10"}})},
    // C_EncryptInit sets k1's public key file as the environment, C_Encrypt
    // again and enciphers the raw block.
    {"EncryptRsa",
     "p1",
     Use::EncryptRsa,
     Join({kFacade, {"00 22 01 B8 0A 80 01 12 81 02 41 31 95 01 FF"}, kNextFacade,
           {"00 22 01 B8 0A 80 01 12 81 02 41 31 95 01 FF", "00 2A 84 80 80 " + Hex(KeyLengthBlock()),
            "00 C0 00 00 80"}})},
    // C_GetAttributeValue runs on the host.
    {"Read", "d1", Use::Read, {}},
};

INSTANTIATE_TEST_SUITE_P(Entries, NoOtherWriter, ::testing::ValuesIn(kTraceRows),
                         [](const ::testing::TestParamInfo<TraceRow>& info) { return info.param.name; });

// Token secret keys A made on the card itself (GeneratedSecret: sensitive,
// label, ID 53), each of which enciphered a block for A, and what A does with
// them later. The card never shows a secret key's value and the directory
// records of two keys made with the same template are equal: once another
// process changed the token's objects, the card enciphers A's block again
// under the environment of the key's next use, before the key does anything
// else, and another key in its place ends the handle.
enum class KeyUse { Encrypt, Decrypt, EncryptParts, DecryptParts, Wrap, Derive, Unwrap };

// One use of a secret key: its mechanism for an AES and a triple-DES key
// (a CBC chain starts from an IV of kIvByte bytes), and whether it is an
// operation in parts.
struct UseCase {
  const char* name;
  KeyUse use;
  CK_MECHANISM_TYPE aes;
  CK_MECHANISM_TYPE des3;
  bool cbc;
  bool parts;
};

const UseCase kUseCases[] = {
    {"Encrypt", KeyUse::Encrypt, CKM_AES_CBC_PAD, CKM_DES3_CBC_PAD, true, false},
    {"Decrypt", KeyUse::Decrypt, CKM_AES_ECB, CKM_DES3_ECB, false, false},
    {"EncryptParts", KeyUse::EncryptParts, CKM_AES_CBC, CKM_DES3_CBC, true, true},
    {"DecryptParts", KeyUse::DecryptParts, CKM_AES_CBC, CKM_DES3_CBC, true, true},
    {"Wrap", KeyUse::Wrap, CKM_AES_ECB, CKM_DES3_ECB, false, false},
    {"Derive", KeyUse::Derive, CKM_AES_CBC_ENCRYPT_DATA, CKM_DES3_CBC_ENCRYPT_DATA, true, false},
    {"Unwrap", KeyUse::Unwrap, CKM_AES_ECB, CKM_DES3_ECB, false, false},
};

constexpr unsigned char kIvByte = 0x5C;
// The caller's data of every use: two AES blocks, four triple-DES ones.
const Octets kData = Text("thirty-two bytes for the key use");

// What a use gave: its answer and result (the bytes out, or the value of
// the key it made), and whether it wrote the caller's buffer or made a key
// at all (a use refused must do neither).
struct Outcome {
  CK_RV rv = CKR_GENERAL_ERROR;
  Octets result;
  bool touched = false;
};

class SecretKeyUses : public HeldHandles {
 protected:
  static bool Aes(const std::string& kind) { return kind != "des3"; }
  static CK_ULONG Block(const std::string& kind) { return Aes(kind) ? 16 : 8; }

  // A's key of the kind with the label and ID 53, which then enciphers kBlock
  // (ECB): what the card answered is what A judges the key by.
  static CK_OBJECT_HANDLE MakeAndUse(CK_SESSION_HANDLE h, const std::string& kind, const std::string& label) {
    const CK_OBJECT_HANDLE key = Generate(h, kind, label, "53");
    CK_MECHANISM ecb{Aes(kind) ? CKM_AES_ECB : CKM_DES3_ECB, nullptr, 0};
    EXPECT_EQ(P11().C_EncryptInit(h, &ecb, key), CKR_OK);
    Octets out(kBlock.size());
    CK_ULONG length = out.size();
    EXPECT_EQ(P11().C_Encrypt(h, const_cast<unsigned char*>(kBlock.data()), kBlock.size(), out.data(), &length),
              CKR_OK);
    return key;
  }
  static CK_OBJECT_HANDLE Generate(CK_SESSION_HANDLE h, const std::string& kind, const std::string& label,
                                   const std::string& id) {
    steps::GeneratedSecret t(kind, label, steps::FromHex(id));
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_EQ(P11().C_GenerateKey(h, &t.mechanism, t.attributes.data(), t.attributes.size(), &key), CKR_OK);
    return key;
  }

  // The PERFORM SECURITY OPERATION that judges the key before the use: A's
  // first block enciphered again, under the use's environment (a CBC chain
  // starts from kIv).
  static std::string CheckCommand(const std::string& kind, const UseCase& use) {
    const CK_ULONG block = Block(kind);
    Octets in(kBlock.begin(), kBlock.begin() + static_cast<long>(block));
    if (use.cbc)
      for (unsigned char& b : in) b ^= kIvByte;
    return "00 2A 84 80 " + Hex({static_cast<unsigned char>(block)}) + " " + Hex(in);
  }

  // The Init of a use in parts; CKR_OK for the others, which have none.
  static CK_RV Start(CK_SESSION_HANDLE h, const UseCase& use, const std::string& kind, CK_OBJECT_HANDLE key) {
    Octets iv(Block(kind), kIvByte);
    CK_MECHANISM m{Aes(kind) ? use.aes : use.des3, iv.data(), static_cast<CK_ULONG>(iv.size())};
    if (use.use == KeyUse::EncryptParts) return P11().C_EncryptInit(h, &m, key);
    if (use.use == KeyUse::DecryptParts) return P11().C_DecryptInit(h, &m, key);
    return CKR_OK;
  }

  // The use after its Start.
  static Outcome Finish(CK_SESSION_HANDLE h, const UseCase& use, const std::string& kind, CK_OBJECT_HANDLE key) {
    Octets iv(Block(kind), kIvByte);
    const CK_MECHANISM_TYPE type = Aes(kind) ? use.aes : use.des3;
    CK_MECHANISM m{type, use.cbc ? iv.data() : nullptr, use.cbc ? static_cast<CK_ULONG>(iv.size()) : 0};
    Octets data = kData;
    const Octets untouched(64, 0xEE);
    Octets out = untouched;
    CK_ULONG length = out.size();
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
    Outcome o;
    switch (use.use) {
      case KeyUse::Encrypt:
        o.rv = P11().C_EncryptInit(h, &m, key);
        if (o.rv == CKR_OK) o.rv = P11().C_Encrypt(h, data.data(), data.size(), out.data(), &length);
        break;
      case KeyUse::Decrypt:
        o.rv = P11().C_DecryptInit(h, &m, key);
        if (o.rv == CKR_OK) o.rv = P11().C_Decrypt(h, data.data(), data.size(), out.data(), &length);
        break;
      case KeyUse::EncryptParts:
      case KeyUse::DecryptParts: {
        const bool encrypt = use.use == KeyUse::EncryptParts;
        o.rv = encrypt ? P11().C_EncryptUpdate(h, data.data(), data.size(), out.data(), &length)
                       : P11().C_DecryptUpdate(h, data.data(), data.size(), out.data(), &length);
        CK_ULONG last = 0;
        if (o.rv == CKR_OK) {
          o.rv = encrypt ? P11().C_EncryptFinal(h, out.data() + length, &last)
                         : P11().C_DecryptFinal(h, out.data() + length, &last);
        }
        length += last;
        break;
      }
      case KeyUse::Wrap: {
        Tmpl wrapped;
        wrapped.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, false);
        wrapped.Bool(CKA_EXTRACTABLE, true).Str(CKA_LABEL, "wrapped").Raw(CKA_VALUE, keytest::FromHex(kOtherAesKey));
        const CK_OBJECT_HANDLE session = MustCreate(h, wrapped);
        o.rv = P11().C_WrapKey(h, &m, key, session, out.data(), &length);
        break;
      }
      case KeyUse::Derive:
      case KeyUse::Unwrap: {
        Tmpl t;
        t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, false);
        if (use.use == KeyUse::Derive) {
          t.Bool(CKA_EXTRACTABLE, true);
          CK_AES_CBC_ENCRYPT_DATA_PARAMS aes{};
          CK_DES_CBC_ENCRYPT_DATA_PARAMS des{};
          std::memset(aes.iv, kIvByte, sizeof(aes.iv));
          std::memset(des.iv, kIvByte, sizeof(des.iv));
          aes.pData = des.pData = data.data();
          aes.length = des.length = 16;
          CK_MECHANISM derive{type, Aes(kind) ? static_cast<void*>(&aes) : static_cast<void*>(&des),
                              Aes(kind) ? sizeof(aes) : sizeof(des)};
          o.rv = P11().C_DeriveKey(h, &derive, key, t.data(), t.size(), &made);
        } else {
          o.rv = P11().C_UnwrapKey(h, &m, key, data.data(), 16, t.data(), t.size(), &made);
        }
        length = 0;
        if (o.rv == CKR_OK) o.result = Get(h, made, CKA_VALUE);
        break;
      }
    }
    if (o.rv == CKR_OK && length > 0) o.result.assign(out.begin(), out.begin() + static_cast<long>(length));
    o.touched = out != untouched || made != CK_INVALID_HANDLE;
    return o;
  }

  static Outcome Use(CK_SESSION_HANDLE h, const UseCase& use, const std::string& kind, CK_OBJECT_HANDLE key) {
    Outcome o;
    o.rv = Start(h, use, kind, key);
    return o.rv == CKR_OK ? Finish(h, use, kind, key) : o;
  }

  // The commands that begin with `head`.
  static std::vector<std::string> Only(const std::vector<std::string>& commands, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& command : commands)
      if (command.rfind(head, 0) == 0) out.push_back(command);
    return out;
  }
  // Those the card took since the mark.
  std::vector<std::string> Sent(size_t mark, const std::string& head) const {
    return Only(Commands(*card, mark), head);
  }
};

// Another process replaced each key with one of the same template (same
// label and ID): no use of A's old handle reaches the key in its place, in a
// use begun after the change or an operation in parts running since before.
struct ReplacedRow {
  const char* name;
  const char* kind;
  // A searched after the change, so that the search's reload kept the
  // handles by their records.
  bool search;
  bool otherUser;
  // Every use, or one begun after the change and one running since before.
  bool everyUse;
};

void PrintTo(const ReplacedRow& row, std::ostream* out) { *out << row.name; }

class SameTemplate : public SecretKeyUses, public ::testing::WithParamInterface<ReplacedRow> {};

TEST_P(SameTemplate, NoUseOfTheOldHandleReachesTheKeyInItsPlace) {
  const ReplacedRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  std::map<KeyUse, CK_OBJECT_HANDLE> keys;
  std::map<KeyUse, CK_SESSION_HANDLE> running;
  std::vector<UseCase> uses;
  for (const UseCase& use : kUseCases)
    if (row.everyUse || use.use == KeyUse::Encrypt || use.use == KeyUse::DecryptParts) uses.push_back(use);
  Steps change;
  for (const UseCase& use : uses) {
    const std::string label = std::string("s") + use.name;
    keys[use.use] = MakeAndUse(h, row.kind, label);
    if (use.parts) {
      running[use.use] = Open(0);
      EXPECT_EQ(Start(running[use.use], use, row.kind, keys[use.use]), CKR_OK) << use.name;
    }
    change.insert(change.end(), {"destroy", "secret", label, "genkey", label, row.kind, "53"});
  }
  ASSERT_FALSE(HasFailure());
  ChangeInOtherProcess(change, row.otherUser);
  if (row.search) Find(h, Tmpl());

  for (const UseCase& use : uses) {
    SCOPED_TRACE(use.name);
    const CK_OBJECT_HANDLE key = keys[use.use];
    const size_t mark = CommandCount(*card);
    const Outcome o = use.parts ? Finish(running[use.use], use, row.kind, key) : Use(h, use, row.kind, key);
    EXPECT_EQ(o.rv, CKR_KEY_HANDLE_INVALID);
    EXPECT_FALSE(o.touched) << "a result by the key in the place of A's";
    // The only cipher command is the check of A's block.
    EXPECT_EQ(Sent(mark, "00 2A"), std::vector<std::string>{CheckCommand(row.kind, use)});
    EXPECT_EQ(Use(h, kUseCases[0], row.kind, key).rv, CKR_KEY_HANDLE_INVALID) << "the old handle came back";
  }
  // Each key in the place of A's is found under a handle of its own, and
  // works.
  for (const UseCase& use : uses) {
    const CK_OBJECT_HANDLE found = FindOne(h, CKO_SECRET_KEY, std::string("s") + use.name);
    EXPECT_NE(found, keys[use.use]) << use.name;
    EXPECT_EQ(Use(h, kUseCases[1], row.kind, found).rv, CKR_OK) << use.name;
  }
}

const ReplacedRow kReplacedRows[] = {
    {"Aes", "aes128", false, false, true},
    {"AesAfterSearch", "aes128", true, false, false},
    {"AesOtherUser", "aes128", false, true, false},
    {"Des3", "des3", false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Keys, SameTemplate, ::testing::ValuesIn(kReplacedRows),
                         [](const ::testing::TestParamInfo<ReplacedRow>& info) { return info.param.name; });

// Another application moved the object change counter and changed no key:
// each use gives what it gave before. The first use after the change adds
// the check (a PERFORM SECURITY OPERATION and its GET RESPONSE, under the
// environment the use sets anyway); with no other writer a use sends what it
// sent before.
class KeyInPlace : public SecretKeyUses, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeyInPlace, IsJudgedByTheCardOnceAfterAnotherWriter) {
  const std::string kind = GetParam();
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  const CK_OBJECT_HANDLE key = MakeAndUse(h, kind, "sU");
  Find(h, Tmpl());
  for (const UseCase& use : kUseCases) {
    SCOPED_TRACE(use.name);
    size_t mark = CommandCount(*card);
    const Outcome alone = Use(h, use, kind, key);
    ASSERT_EQ(alone.rv, CKR_OK);
    const std::vector<std::string> commands = Commands(*card, mark);

    ReloadByCounter();
    mark = CommandCount(*card);
    const Outcome after = Use(h, use, kind, key);
    EXPECT_EQ(after.rv, CKR_OK);
    EXPECT_EQ(after.result, alone.result);
    std::vector<std::string> ciphers = {CheckCommand(kind, use)};
    for (const std::string& command : Only(commands, "00 2A")) ciphers.push_back(command);
    EXPECT_EQ(Sent(mark, "00 2A"), ciphers);
    EXPECT_EQ(Sent(mark, "00 22"), Only(commands, "00 22")) << "the check set an environment of its own";

    mark = CommandCount(*card);
    const Outcome again = Use(h, use, kind, key);
    EXPECT_EQ(again.rv, CKR_OK);
    EXPECT_EQ(again.result, alone.result);
    EXPECT_EQ(Commands(*card, mark), commands);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyInPlace, ::testing::Values("aes128", "des3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "des3" ? "Des3" : "Aes";
                         });

// A's own key replaced by another process with a key of the same label and
// another ID or length: a key A wrote is judged on everything its record
// holds, as a key it found is.
struct OwnReplacedRow {
  const char* name;
  const char* kind;
  const char* id;
  CK_ULONG length;
};

void PrintTo(const OwnReplacedRow& row, std::ostream* out) { *out << row.name; }

class OwnKeyReplaced : public SecretKeyUses, public ::testing::WithParamInterface<OwnReplacedRow> {};

TEST_P(OwnKeyReplaced, TheHandleEndsWithTheKeyItNamed) {
  const OwnReplacedRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(0x9540u);
  const CK_OBJECT_HANDLE key = Generate(h, "aes128", "sG", "53");
  ChangeInOtherProcess({"destroy", "secret", "sG", "genkey", "sG", row.kind, row.id});

  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  EXPECT_EQ(P11().C_EncryptInit(h, &ecb, key), CKR_KEY_HANDLE_INVALID);
  const auto found = Find(h, Tmpl());
  EXPECT_EQ(std::count(found.begin(), found.end(), key), 0);
  CK_RV rv = CKR_OK;
  Get(h, key, CKA_VALUE_LEN, &rv);
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  const CK_OBJECT_HANDLE other = FindOne(h, CKO_SECRET_KEY, "sG");
  Octets length(sizeof(CK_ULONG));
  std::memcpy(length.data(), &row.length, sizeof(CK_ULONG));
  EXPECT_EQ(Get(h, other, CKA_VALUE_LEN), length);
  EXPECT_EQ(Get(h, other, CKA_ID), steps::FromHex(row.id));
}

const OwnReplacedRow kOwnReplacedRows[] = {
    {"OtherId", "aes128", "54", 16},
    {"Aes256", "aes256", "53", 32},
};

INSTANTIATE_TEST_SUITE_P(Keys, OwnKeyReplaced, ::testing::ValuesIn(kOwnReplacedRows),
                         [](const ::testing::TestParamInfo<OwnReplacedRow>& info) { return info.param.name; });

// A token secret key A made with C_CreateObject, its key type given as the
// vendor attribute as the desktop application's secret key manager gives it,
// with the template of the object client's "secret" and "des2" steps (label,
// ID "id-" and the label, enciphering and deciphering): the object the
// creation leaves is what a load of its record gives.
CK_OBJECT_HANDLE CreateLikeTheManager(CK_SESSION_HANDLE h, const std::string& label, CK_KEY_TYPE type,
                                      const Octets& value) {
  Tmpl t;
  t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, true).Str(CKA_LABEL, label).Str(CKA_ID, "id-" + label);
  t.Bool(CKA_ENCRYPT, true).Bool(CKA_DECRYPT, true).Ulong(CKA_SECRET_KEY_TYPE, type).Raw(CKA_VALUE, value);
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(P11().C_CreateObject(h, t.data(), t.size(), &key), CKR_OK);
  return key;
}

Octets Ulong(CK_ULONG value) {
  Octets out(sizeof(value));
  std::memcpy(out.data(), &value, sizeof(value));
  return out;
}

constexpr const char* kAes256Key = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
constexpr const char* kDes2Key = "0123456789ABCDEFFEDCBA9876543210";

struct MadeRow {
  const char* name;
  unsigned cardClass;
  CK_KEY_TYPE type;
  const char* hex;
  // What the key answers: CKA_VALUE_LEN as a load reads it (0 for a key
  // whose type tells its length), its ECB mechanism and OpenSSL's cipher.
  CK_ULONG valueLength;
  CK_MECHANISM_TYPE ecb;
  const char* cipher;
};

void PrintTo(const MadeRow& row, std::ostream* out) { *out << row.name; }

// The attributes a load gives a token secret key.
const CK_ATTRIBUTE_TYPE kSecretKeyAttributes[] = {
    CKA_CLASS,   CKA_TOKEN,     CKA_PRIVATE,   CKA_MODIFIABLE, CKA_LABEL,       CKA_ID,
    CKA_KEY_ID,  CKA_KEY_TYPE,  CKA_VALUE_LEN, CKA_ENCRYPT,    CKA_DECRYPT,     CKA_SIGN,
    CKA_VERIFY,  CKA_WRAP,      CKA_UNWRAP,    CKA_DERIVE,     CKA_EXTRACTABLE, CKA_SENSITIVE,
    CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL};

class CreatedSecretKey : public SecretKeyUses, public ::testing::WithParamInterface<MadeRow> {
 protected:
  // Each attribute's answer and bytes.
  static std::map<CK_ATTRIBUTE_TYPE, std::pair<CK_RV, Octets>> Attributes(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    std::map<CK_ATTRIBUTE_TYPE, std::pair<CK_RV, Octets>> out;
    for (CK_ATTRIBUTE_TYPE type : kSecretKeyAttributes) {
      CK_RV rv = CKR_OK;
      const Octets value = Get(h, o, type, &rv);
      out[type] = {rv, value};
    }
    return out;
  }
};

// The key works at once: its key type and length answer, and the card
// enciphers with it what OpenSSL enciphers with its value; each attribute
// answers what a load of its record gives afterwards.
TEST_P(CreatedSecretKey, WorksAtOnceAsItsRecordReads) {
  const MadeRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(row.cardClass);
  // A lists the token first: no other process wrote since, so nothing has
  // A read the token again before the key's use.
  Find(h, Tmpl());
  const Octets value = keytest::FromHex(row.hex);
  const CK_OBJECT_HANDLE key = CreateLikeTheManager(h, "sM", row.type, value);
  ASSERT_NE(key, CK_INVALID_HANDLE);

  CK_RV rv = CKR_GENERAL_ERROR;
  EXPECT_EQ(Get(h, key, CKA_KEY_TYPE, &rv), Ulong(row.type));
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(Get(h, key, CKA_VALUE_LEN, &rv), Ulong(row.valueLength));
  EXPECT_EQ(rv, CKR_OK);
  CK_MECHANISM ecb{row.ecb, nullptr, 0};
  ASSERT_EQ(P11().C_EncryptInit(h, &ecb, key), CKR_OK);
  Octets out(kBlock.size());
  CK_ULONG length = out.size();
  ASSERT_EQ(P11().C_Encrypt(h, const_cast<unsigned char*>(kBlock.data()), kBlock.size(), out.data(), &length),
            CKR_OK);
  out.resize(length);
  EXPECT_EQ(out, keytest::Cipher(row.cipher, value, {}, kBlock, true));

  const auto made = Attributes(h, key);
  ReloadByCounter();
  const auto found = Find(h, Tmpl());
  EXPECT_EQ(std::count(found.begin(), found.end(), key), 1) << "the record no longer holds the key made";
  const auto loaded = Attributes(h, key);
  for (CK_ATTRIBUTE_TYPE type : kSecretKeyAttributes) {
    EXPECT_EQ(made.at(type), loaded.at(type)) << "attribute 0x" << std::hex << type;
  }
}

const MadeRow kMadeRows[] = {
    {"Aes128Card64K", 0x9540u, CKK_AES, kAesKey, 16, CKM_AES_ECB, "AES-128-ECB"},
    {"Aes256Card64K", 0x9540u, CKK_AES, kAes256Key, 32, CKM_AES_ECB, "AES-256-ECB"},
    {"Des2Card64K", 0x9540u, CKK_DES2, kDes2Key, 0, CKM_DES3_ECB, "DES-EDE-ECB"},
    {"Aes128Card32K", 0x9520u, CKK_AES, kAesKey, 16, CKM_AES_ECB, "AES-128-ECB"},
    {"Des2Card32K", 0x9520u, CKK_DES2, kDes2Key, 0, CKM_DES3_ECB, "DES-EDE-ECB"},
};

INSTANTIATE_TEST_SUITE_P(Keys, CreatedSecretKey, ::testing::ValuesIn(kMadeRows),
                         [](const ::testing::TestParamInfo<MadeRow>& info) { return info.param.name; });

// Another process replaced A's AES-128 key, made and never used, with a key
// of the same label, ID and flags and another key type (two-key triple DES)
// or AES length (AES-256): the old handle wraps, derives and enciphers with
// nothing; it ended with the key it named, as a key A found would, and the
// key in its place is found under a handle of its own.
struct ReplacedByRow {
  const char* name;
  unsigned cardClass;
  // The object client's step that makes the other key, and its value.
  const char* step;
  const char* hex;
  CK_KEY_TYPE type;
  CK_ULONG valueLength;
};

void PrintTo(const ReplacedByRow& row, std::ostream* out) { *out << row.name; }

class CreatedKeyReplaced : public SecretKeyUses, public ::testing::WithParamInterface<ReplacedByRow> {};

TEST_P(CreatedKeyReplaced, NoUseOfTheOldHandleReachesTheOtherKey) {
  const ReplacedByRow& row = GetParam();
  const CK_SESSION_HANDLE h = Prepared(row.cardClass);
  Find(h, Tmpl());
  std::vector<UseCase> uses;
  for (const UseCase& use : kUseCases)
    if (use.use == KeyUse::Wrap || use.use == KeyUse::Derive || use.use == KeyUse::Encrypt) uses.push_back(use);
  std::map<KeyUse, CK_OBJECT_HANDLE> keys;
  Steps change;
  for (const UseCase& use : uses) {
    const std::string label = std::string("c") + use.name;
    keys[use.use] = CreateLikeTheManager(h, label, CKK_AES, keytest::FromHex(kAesKey));
    change.insert(change.end(), {"destroy", "secret", label, row.step, label, row.hex});
  }
  ASSERT_FALSE(HasFailure());
  ChangeInOtherProcess(change);

  for (const UseCase& use : uses) {
    SCOPED_TRACE(use.name);
    const size_t mark = CommandCount(*card);
    const Outcome o = Use(h, use, "aes128", keys[use.use]);
    EXPECT_EQ(o.rv, CKR_KEY_HANDLE_INVALID);
    EXPECT_FALSE(o.touched) << "a result by the key in the place of A's";
    EXPECT_EQ(Sent(mark, "00 2A"), std::vector<std::string>{}) << "the card used the key in the place of A's";
  }
  for (const UseCase& use : uses) {
    const CK_OBJECT_HANDLE other = FindOne(h, CKO_SECRET_KEY, std::string("c") + use.name);
    EXPECT_NE(other, keys[use.use]) << use.name;
    EXPECT_EQ(Get(h, other, CKA_KEY_TYPE), Ulong(row.type)) << use.name;
    EXPECT_EQ(Get(h, other, CKA_VALUE_LEN), Ulong(row.valueLength)) << use.name;
  }
}

const ReplacedByRow kReplacedByRows[] = {
    {"Des2Card64K", 0x9540u, "des2", kDes2Key, CKK_DES2, 0},
    {"Aes256Card64K", 0x9540u, "secret", kAes256Key, CKK_AES, 32},
    // The 32 KB card holds no AES key longer than 16 bytes.
    {"Des2Card32K", 0x9520u, "des2", kDes2Key, CKK_DES2, 0},
};

INSTANTIATE_TEST_SUITE_P(Keys, CreatedKeyReplaced, ::testing::ValuesIn(kReplacedByRows),
                         [](const ::testing::TestParamInfo<ReplacedByRow>& info) { return info.param.name; });

}  // namespace
