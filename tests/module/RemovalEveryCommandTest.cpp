// The card pulled at each command of a call in turn: signing, object
// creation, destruction, an attribute change, a PIN change and token
// initialisation (key pair generation has its own test beside this one).
// After the card is put back, what the call answered must match what the
// token holds, the objects made before are intact, and the token works.
#include <algorithm>
#include <functional>

#include "KeyRig.h"
#include "ObjectsRig.h"

namespace {

using namespace objtest;

constexpr const char* kNewUserPin = "24681357";
const char kKeepValue[] = "kept through every removal";

// One writing (or signing) call and what the token must hold after it.
struct Call {
  const char* name;
  // What the call works on, made on the card before the rounds.
  std::function<void(CK_SESSION_HANDLE)> prepare;
  // The object the call works on, found before the card is set to leave.
  std::function<CK_OBJECT_HANDLE(CK_SESSION_HANDLE)> find;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> run;
  // With the card back and a fresh session (not logged in): the token
  // matches the call's answer.
  std::function<void(CK_SESSION_HANDLE, CK_RV)> check;
};

class EveryCommand : public ObjectsRig, public ::testing::WithParamInterface<Call> {
 protected:
  static void Login(CK_SESSION_HANDLE h, const char* pin = kUserPin) {
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(pin), Len(pin)), CKR_OK) << "PIN " << pin;
  }
  static size_t Count(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass, const std::string& label) {
    Tmpl t;
    t.Ulong(CKA_CLASS, objectClass).Str(CKA_LABEL, label);
    return Find(h, std::move(t)).size();
  }

  // The card as `prepare` left it, in the slot, and a logged-in session.
  CK_SESSION_HANDLE Start(const Call& call) {
    InsertBaseline([&] {
      const CK_SESSION_HANDLE h = UserSession(0x9540);
      Tmpl keep = Data(true, "Keep", Text(kKeepValue));
      MustCreate(h, keep);
      call.prepare(h);
    });
    const CK_SESSION_HANDLE h = Open(0);
    Login(h);
    return h;
  }

  // Earlier objects intact, and the token takes and finds a new object.
  static void ExpectUsable(CK_SESSION_HANDLE h) {
    const CK_OBJECT_HANDLE keep = FindOne(h, CKO_DATA, "Keep");
    EXPECT_EQ(Hex(Get(h, keep, CKA_VALUE)), Hex(Text(kKeepValue)));
    Tmpl fresh = Data(true, "Fresh", Text("made after the card came back"));
    MustCreate(h, fresh);
    EXPECT_EQ(Count(h, CKO_DATA, "Fresh"), 1u);
  }
};

TEST_P(EveryCommand, TheAnswerMatchesTheTokenAndTheTokenWorks) {
  const Call& call = GetParam();
  CK_SESSION_HANDLE h = Start(call);
  CK_OBJECT_HANDLE object = call.find(h);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(call.run(h, object), CKR_OK);
  const size_t commands = CommandCount(*card) - mark;
  ASSERT_GT(commands, 0u);
  std::printf("[ figures  ] %s: %zu commands, pulled at each\n", call.name, commands);

  for (unsigned n = 1; n <= commands + 1; ++n) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    h = Start(call);
    object = call.find(h);
    card->PullAt(n);
    const CK_RV rv = call.run(h, object);
    if (!card->Pulled()) {
      // The count went past the call: it ran whole.
      card->PullAt(0);
      EXPECT_EQ(n, commands + 1) << "the call ended early";
      EXPECT_EQ(rv, CKR_OK);
      break;
    }
    card->Insert();
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    h = Open(0);
    call.check(h, rv);
    ExpectUsable(h);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// ---- the calls ----

class Calls : public EveryCommand {
 public:
  using EveryCommand::Count;
  using EveryCommand::FindOne;
  using EveryCommand::Get;
  using EveryCommand::Login;
};

Octets Value(size_t length, unsigned seed) {
  Octets value(length);
  for (size_t i = 0; i < length; ++i) value[i] = static_cast<unsigned char>(i * seed + 1);
  return value;
}

CK_OBJECT_HANDLE DataHandle(CK_SESSION_HANDLE h, const std::string& label) {
  Tmpl t;
  t.Ulong(CKA_CLASS, CKO_DATA).Str(CKA_LABEL, label);
  EXPECT_EQ(P11().C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
  CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  EXPECT_EQ(P11().C_FindObjects(h, &found, 1, &count), CKR_OK);
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
  return count == 1 ? found : CK_INVALID_HANDLE;
}

Tmpl CertificateTemplate() {
  Tmpl t;
  t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Bool(CKA_TOKEN, true).Str(CKA_LABEL, "Cut").Str(CKA_ID, "id-Cut");
  t.Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Raw(CKA_VALUE, Value(300, 7));
  return t;
}

Tmpl KeyPublicTemplate() {
  Tmpl t;
  t.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 1024);
  t.Raw(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}).Str(CKA_LABEL, "Signer").Str(CKA_ID, "id-Signer");
  return t;
}
Tmpl KeyPrivateTemplate() {
  Tmpl t;
  t.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true).Bool(CKA_PRIVATE, true).Str(CKA_LABEL, "Signer");
  t.Str(CKA_ID, "id-Signer");
  return t;
}

CK_OBJECT_HANDLE FindKey(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass) {
  Tmpl t;
  t.Ulong(CKA_CLASS, objectClass).Str(CKA_LABEL, "Signer");
  CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  if (P11().C_FindObjectsInit(h, t.data(), t.size()) != CKR_OK) return CK_INVALID_HANDLE;
  P11().C_FindObjects(h, &found, 1, &count);
  P11().C_FindObjectsFinal(h);
  return count == 1 ? found : CK_INVALID_HANDLE;
}

const Octets kMessage = Text("signed with the card in the reader");

// A signature with the private key, checked by OpenSSL with the public key.
CK_RV Sign(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE privateKey, Octets* signature) {
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  CK_RV rv = P11().C_SignInit(h, &sha256, privateKey);
  if (rv != CKR_OK) return rv;
  signature->assign(512, 0);
  CK_ULONG length = signature->size();
  rv = P11().C_Sign(h, const_cast<unsigned char*>(kMessage.data()), kMessage.size(), signature->data(), &length);
  signature->resize(rv == CKR_OK ? length : 0);
  return rv;
}
bool Verifies(CK_SESSION_HANDLE h, const Octets& signature) {
  const CK_OBJECT_HANDLE pub = FindKey(h, CKO_PUBLIC_KEY);
  keytest::Pkey key = keytest::RsaPublicKey(Calls::Get(h, pub, CKA_MODULUS), Calls::Get(h, pub, CKA_PUBLIC_EXPONENT));
  return key && keytest::VerifySha256(key.get(), kMessage, signature);
}

// The signature of the last signing call.
Octets gSignature;

CK_OBJECT_HANDLE NoObject(CK_SESSION_HANDLE) { return CK_INVALID_HANDLE; }

std::vector<Call> TheCalls() {
  return {
      {"Sign",
       [](CK_SESSION_HANDLE h) {
         Tmpl pub = KeyPublicTemplate(), pri = KeyPrivateTemplate();
         CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
         CK_OBJECT_HANDLE a, b;
         ASSERT_EQ(P11().C_GenerateKeyPair(h, &m, pub.data(), pub.size(), pri.data(), pri.size(), &a, &b), CKR_OK);
       },
       [](CK_SESSION_HANDLE h) { return FindKey(h, CKO_PRIVATE_KEY); },
       [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) { return Sign(h, key, &gSignature); },
       [](CK_SESSION_HANDLE h, CK_RV rv) {
         Calls::Login(h);
         // A signature the call handed out is a good one.
         if (rv == CKR_OK) {
           EXPECT_TRUE(Verifies(h, gSignature));
         }
         // The key pair still signs, and the PIN keeps its tries.
         Octets signature;
         ASSERT_EQ(Sign(h, FindKey(h, CKO_PRIVATE_KEY), &signature), CKR_OK);
         EXPECT_TRUE(Verifies(h, signature));
         CK_TOKEN_INFO info{};
         EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
         EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED), 0u);
       }},
      {"CreateCertificate", [](CK_SESSION_HANDLE) {}, NoObject,
       [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
         Tmpl t = CertificateTemplate();
         CK_OBJECT_HANDLE o;
         return P11().C_CreateObject(h, t.data(), t.size(), &o);
       },
       [](CK_SESSION_HANDLE h, CK_RV rv) {
         Calls::Login(h);
         const size_t found = Calls::Count(h, CKO_CERTIFICATE, "Cut");
         EXPECT_EQ(found, rv == CKR_OK ? 1u : 0u) << "answer " << rv;
         // A retry after an error makes the one certificate.
         if (found == 0) {
           Tmpl t = CertificateTemplate();
           CK_OBJECT_HANDLE o;
           ASSERT_EQ(P11().C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
         }
         const CK_OBJECT_HANDLE o = Calls::FindOne(h, CKO_CERTIFICATE, "Cut");
         EXPECT_EQ(Hex(Calls::Get(h, o, CKA_VALUE)), Hex(Value(300, 7)));
       }},
      {"DestroyData",
       [](CK_SESSION_HANDLE h) {
         Tmpl t;
         t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Str(CKA_LABEL, "Cut").Raw(CKA_VALUE, Value(200, 3));
         CK_OBJECT_HANDLE o;
         ASSERT_EQ(P11().C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
       },
       [](CK_SESSION_HANDLE h) { return DataHandle(h, "Cut"); },
       [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) { return P11().C_DestroyObject(h, o); },
       [](CK_SESSION_HANDLE h, CK_RV rv) {
         Calls::Login(h);
         const CK_OBJECT_HANDLE o = DataHandle(h, "Cut");
         EXPECT_EQ(o == CK_INVALID_HANDLE, rv == CKR_OK) << "answer " << rv;
         if (o == CK_INVALID_HANDLE) return;
         // Still there whole, and a retry removes it.
         EXPECT_EQ(Hex(Calls::Get(h, o, CKA_VALUE)), Hex(Value(200, 3)));
         EXPECT_EQ(P11().C_DestroyObject(h, o), CKR_OK);
         EXPECT_EQ(DataHandle(h, "Cut"), CK_INVALID_HANDLE);
       }},
      {"SetLabel",
       [](CK_SESSION_HANDLE h) {
         Tmpl t;
         t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Str(CKA_LABEL, "Old label").Raw(CKA_VALUE, Value(64, 5));
         CK_OBJECT_HANDLE o;
         ASSERT_EQ(P11().C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
       },
       [](CK_SESSION_HANDLE h) { return DataHandle(h, "Old label"); },
       [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
         Tmpl t;
         t.Str(CKA_LABEL, "New label");
         return P11().C_SetAttributeValue(h, o, t.data(), t.size());
       },
       [](CK_SESSION_HANDLE h, CK_RV rv) {
         Calls::Login(h);
         const size_t before = Calls::Count(h, CKO_DATA, "Old label");
         const size_t after = Calls::Count(h, CKO_DATA, "New label");
         EXPECT_EQ(before + after, 1u) << "the object under both labels or none";
         EXPECT_EQ(after, rv == CKR_OK ? 1u : 0u) << "answer " << rv;
         const CK_OBJECT_HANDLE o = DataHandle(h, after ? "New label" : "Old label");
         EXPECT_EQ(Hex(Calls::Get(h, o, CKA_VALUE)), Hex(Value(64, 5)));
       }},
      {"SetPin", [](CK_SESSION_HANDLE) {}, NoObject,
       [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
         return P11().C_SetPIN(h, Bytes(kUserPin), Len(kUserPin), Bytes(kNewUserPin), Len(kNewUserPin));
       },
       [](CK_SESSION_HANDLE h, CK_RV rv) {
         // The PIN the answer names opens the token with all its tries.
         Calls::Login(h, rv == CKR_OK ? kNewUserPin : kUserPin);
         CK_TOKEN_INFO info{};
         EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
         EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED), 0u);
       }},
  };
}

std::string CallName(const ::testing::TestParamInfo<Call>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Calls, EveryCommand, ::testing::ValuesIn(TheCalls()), CallName);

// ---- token initialisation ----

// The initialisation's commands in six parts, each a program of its own: they
// run side by side, and each keeps within minutes in the sanitizer tree too.
constexpr unsigned kInitParts = 6;
class InitRemoval : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {};

// The initialisation's last command: the SO PIN file is activated.
const char kLastInitCommand[] = "00 44 00 00 02 00 01";

// A blank card initialised with the card pulled at each command in turn: the
// token is reported initialised exactly when the card took the whole
// initialisation (an answer of OK says it did; an error may come after it, from
// the commands that read the new token back), the card takes a new
// initialisation whatever the cut left on it, and the new token is not taken
// for another card (the User's log-in holds for the first write).
TEST_P(InitRemoval, TheTokenIsInitialisedOnlyWhenTheInitialisationFinishedAndTakesAnotherInitialisation) {
  rig::VirtualCard& blank = Insert(0, 0x9540, "0102030405B1");
  card = &blank;
  auto restart = [&] { InsertBaseline([] {}); };
  restart();
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(InitToken(0), CKR_OK);
  const size_t commands = CommandCount(*card) - mark;
  const size_t part = (commands + kInitParts) / kInitParts;
  const size_t first = 1 + GetParam() * part;
  const size_t last = std::min(first + part - 1, commands + 1);
  std::printf("[ figures  ] token initialisation: %zu commands, pulled at %zu to %zu\n", commands, first, last);

  for (size_t n = first; n <= last; ++n) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    restart();
    const size_t roundMark = CommandCount(*card);
    card->PullAt(static_cast<unsigned>(n));
    const CK_RV rv = InitToken(0);
    if (!card->Pulled()) {
      card->PullAt(0);
      EXPECT_EQ(n, commands + 1) << "the initialisation ended early";
      EXPECT_EQ(rv, CKR_OK);
      break;
    }
    // The pulled command is traced but was never carried out.
    std::vector<std::string> taken = Commands(*card, roundMark);
    if (!taken.empty()) taken.pop_back();
    const bool finished = std::find(taken.begin(), taken.end(), kLastInitCommand) != taken.end();
    if (rv == CKR_OK) {
      EXPECT_TRUE(finished) << "OK for an initialisation the card did not finish";
    }
    card->Insert();
    CK_TOKEN_INFO info{};
    const CK_RV infoRv = P11().C_GetTokenInfo(0, &info);
    EXPECT_TRUE(infoRv == CKR_OK || infoRv == CKR_TOKEN_NOT_RECOGNIZED) << "answer " << infoRv;
    const bool initialised = infoRv == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(initialised, finished) << "answer " << rv;
    // Initialised again, the token works.
    ASSERT_EQ(InitToken(0), CKR_OK);
    const CK_SESSION_HANDLE h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    Tmpl data = Data(true, "Fresh", Text("made after initialising again"));
    MustCreate(h, data);
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_DATA).Str(CKA_LABEL, "Fresh");
    EXPECT_EQ(Find(h, std::move(t)).size(), 1u);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, InitRemoval, ::testing::Range(0u, kInitParts));

}  // namespace
