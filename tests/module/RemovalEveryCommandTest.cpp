// The card pulled at each command of a call in turn: signing, object
// creation, destruction, an attribute change, a PIN change, a PKCS#12 import,
// the token's rename and both token initialisations (key pair generation has
// its own test beside this one). After the card is put back, what the call
// answered must match what the token holds (its objects, label, flags and
// memory figures), as this process and another one see it, the objects made
// before are intact, and the token works.
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "CutStride.h"
#include "InitKinds.h"
#include "KeyRig.h"
#include "ObjectsRig.h"
#include "OtherProcess.h"
#include "P12Files.h"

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
  unsigned cardClass = 0x9540;
  // The commands are pulled at in `parts` programs of their own; this one
  // takes part `part`.
  unsigned part = 0;
  unsigned parts = 1;
};

// The memory figures C_GetTokenInfo shows.
struct Figures {
  CK_ULONG totalPublic = 0, freePublic = 0, totalPrivate = 0, freePrivate = 0;
  bool operator==(const Figures& o) const {
    return totalPublic == o.totalPublic && freePublic == o.freePublic && totalPrivate == o.totalPrivate &&
           freePrivate == o.freePrivate;
  }
};
std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "public " << f.freePublic << "/" << f.totalPublic << ", private " << f.freePrivate << "/"
             << f.totalPrivate;
}
Figures ShownFigures() {
  CK_TOKEN_INFO info{};
  EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  return {info.ulTotalPublicMemory, info.ulFreePublicMemory, info.ulTotalPrivateMemory, info.ulFreePrivateMemory};
}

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
      const CK_SESSION_HANDLE h = UserSession(call.cardClass);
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
  // The figures before the call and after the whole call.
  const Figures before = ShownFigures();
  CK_OBJECT_HANDLE object = call.find(h);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(call.run(h, object), CKR_OK);
  const size_t commands = CommandCount(*card) - mark;
  ASSERT_GT(commands, 0u);
  const Figures after = ShownFigures();
  const size_t part = (commands + call.parts) / call.parts;
  const size_t first = 1 + call.part * part;
  const size_t last = std::min(first + part - 1, commands + 1);
  std::printf("[ figures  ] %s: %zu commands, pulled at %zu to %zu\n", call.name, commands, first, last);

  for (size_t n = first; n <= last; n = cutstride::Next(n, last)) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    h = Start(call);
    // Read (and kept by the module) before the call, as a client would.
    EXPECT_EQ(ShownFigures(), before);
    object = call.find(h);
    const Cut cut = CutAt(n, [&] { return call.run(h, object); });
    if (RanWhole(cut, n, commands)) break;
    const CK_RV rv = cut.rv;
    card->Insert();
    std::printf("[ cut      ] %s at %zu (%s): answer 0x%lX\n", call.name, n, cut.at.substr(0, 14).c_str(),
                static_cast<unsigned long>(rv));
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    // The figures count what the token holds.
    EXPECT_EQ(ShownFigures(), rv == CKR_OK ? after : before) << "answer " << rv;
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
  using EveryCommand::Find;
  using EveryCommand::FindOne;
  using EveryCommand::Get;
  using EveryCommand::InitToken;
  using EveryCommand::Login;
};

using inittest::Vendor;

// The token information as C_GetTokenInfo shows it now.
CK_TOKEN_INFO TokenShown() {
  CK_TOKEN_INFO info{};
  EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  return info;
}

// Flags record 1 as another application reads it; empty when it cannot.
Octets FlagsRecord1(OtherApplication& other) {
  Octets record;
  if (!other.Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}) ||
      !other.Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x29}) || !other.Send({0x00, 0xB2, 0x01, 0x04, 0x14}, &record) ||
      record.size() != 20)
    return {};
  return record;
}
// The token information counter other processes watch (byte 18 of flags
// record 1).
int TokenInfoCounterOnCard() {
  OtherApplication other(0);
  const Octets record = FlagsRecord1(other);
  return record.empty() ? -1 : record[18];
}

// What the token holds, as a client that reads it anew sees it: another
// application moves the token information counter, so the module reads the
// token's records again.
CK_TOKEN_INFO TokenHeld() {
  {
    OtherApplication other(0);
    Octets record = FlagsRecord1(other);
    const bool read = !record.empty();
    EXPECT_TRUE(read);
    if (read) {
      // 0xFF would mean "unknown"; the counter goes round without it.
      record[18] = static_cast<unsigned char>(record[18] >= 0xFE ? 1 : record[18] + 1);
      Octets update = {0x00, 0xDC, 0x01, 0x04, 0x14};
      update.insert(update.end(), record.begin(), record.end());
      EXPECT_TRUE(other.Send(update));
    }
  }
  return TokenShown();
}

std::string Label(const CK_TOKEN_INFO& info) {
  return std::string(reinterpret_cast<const char*>(info.label), sizeof(info.label));
}
std::string Padded(const std::string& text) { return text + std::string(32 - text.size(), ' '); }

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
constexpr const char* kThirdUserPin = "13572468";
constexpr const char* kNewTokenLabel = "Renamed while pulled";

CK_RV Import(CK_SESSION_HANDLE h) {
  const std::string path = vendortest::Files().Path("named.p12");
  return Vendor().C_VEXA_LoadCert(h, path.c_str(), Bytes(vendortest::kPassword), Len(vendortest::kPassword));
}
size_t CountOf(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass) {
  Tmpl t;
  t.Ulong(CKA_CLASS, objectClass);
  return Calls::Find(h, std::move(t)).size();
}
CK_OBJECT_HANDLE OneOf(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass) {
  Tmpl t;
  t.Ulong(CKA_CLASS, objectClass);
  const auto found = Calls::Find(h, std::move(t));
  return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

CK_RV Rename(CK_SESSION_HANDLE h) {
  return Vendor().C_VEXA_SetTokenLabel(h, Bytes(kNewTokenLabel), Len(kNewTokenLabel));
}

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

// A call on the 32 KB card.
Call On32K(Call call, const char* name) {
  call.name = name;
  call.cardClass = 0x9520;
  return call;
}
// One of `parts` programs of a long call.
Call Part(Call call, const char* name, unsigned part, unsigned parts) {
  call.name = name;
  call.part = part;
  call.parts = parts;
  return call;
}

Call CreateCall() {
  return {"CreateCertificate", [](CK_SESSION_HANDLE) {}, NoObject,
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
          }};
}

Call DestroyCall() {
  return {"DestroyData",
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
          }};
}

Call ImportCall() {
  return {"LoadCert", [](CK_SESSION_HANDLE) {}, NoObject,
          [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { return Import(h); },
          [](CK_SESSION_HANDLE h, CK_RV rv) {
            Calls::Login(h);
            // The certificate and both keys, or none of them.
            const size_t certificates = CountOf(h, CKO_CERTIFICATE);
            EXPECT_EQ(certificates, rv == CKR_OK ? 1u : 0u) << "answer " << rv;
            EXPECT_EQ(CountOf(h, CKO_PUBLIC_KEY), certificates);
            EXPECT_EQ(CountOf(h, CKO_PRIVATE_KEY), certificates);
            // A retry after an error makes the one pair with its certificate.
            if (certificates == 0) {
              ASSERT_EQ(Import(h), CKR_OK);
            }
            EXPECT_EQ(CountOf(h, CKO_CERTIFICATE), 1u);
            EXPECT_EQ(CountOf(h, CKO_PUBLIC_KEY), 1u);
            ASSERT_EQ(CountOf(h, CKO_PRIVATE_KEY), 1u);
            // The certificate as the file holds it, and the key signs what it verifies.
            auto cert = vendortest::Files().Certificate();
            ASSERT_TRUE(cert);
            EXPECT_EQ(Hex(Calls::Get(h, OneOf(h, CKO_CERTIFICATE), CKA_VALUE)), Hex(vendortest::Der(cert.get())));
            Octets signature;
            ASSERT_EQ(Sign(h, OneOf(h, CKO_PRIVATE_KEY), &signature), CKR_OK);
            EXPECT_TRUE(keytest::VerifySha256(X509_get0_pubkey(cert.get()), kMessage, signature));
          }};
}

// The token information counter of the card the rounds start from.
int gBaselineCounter = -1;

Call RenameCall() {
  return {"SetTokenLabel", [](CK_SESSION_HANDLE) { gBaselineCounter = TokenInfoCounterOnCard(); }, NoObject,
          [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { return Rename(h); },
          [](CK_SESSION_HANDLE h, CK_RV rv) {
            // Other processes learn of a new label by the counter, which
            // this process's first C_GetTokenInfo after the card came back
            // has moved when the rename could not.
            if (rv == CKR_OK) {
              EXPECT_NE(TokenInfoCounterOnCard(), gBaselineCounter);
            }
            Calls::Login(h);
            // This process shows what the token holds, and that is what the answer said.
            const CK_TOKEN_INFO shown = TokenShown();
            const CK_TOKEN_INFO held = TokenHeld();
            EXPECT_EQ(Label(shown), Label(held)) << "answer " << rv;
            EXPECT_EQ(Label(held), Padded(rv == CKR_OK ? kNewTokenLabel : module::kLabel)) << "answer " << rv;
            // A retry renames it.
            if (rv != CKR_OK) {
              ASSERT_EQ(Rename(h), CKR_OK);
              EXPECT_EQ(Label(TokenShown()), Padded(kNewTokenLabel));
            }
          }};
}

Call PinCall() {
  return {"SetPin", [](CK_SESSION_HANDLE) {}, NoObject,
          [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
            return P11().C_SetPIN(h, Bytes(kUserPin), Len(kUserPin), Bytes(kNewUserPin), Len(kNewUserPin));
          },
          [](CK_SESSION_HANDLE h, CK_RV rv) {
            // The flags are those the token holds.
            const CK_TOKEN_INFO shown = TokenShown();
            // The PIN the answer names opens the token with all its tries.
            const char* pin = rv == CKR_OK ? kNewUserPin : kUserPin;
            Calls::Login(h, pin);
            const CK_TOKEN_INFO held = TokenHeld();
            EXPECT_EQ(shown.flags, held.flags) << "answer " << rv;
            EXPECT_EQ(held.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED), 0u);
            // The next change leaves no PIN to be changed, here and on the token.
            ASSERT_EQ(P11().C_SetPIN(h, Bytes(pin), Len(pin), Bytes(kThirdUserPin), Len(kThirdUserPin)), CKR_OK);
            EXPECT_EQ(TokenShown().flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
            EXPECT_EQ(TokenHeld().flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
            ASSERT_EQ(P11().C_Logout(h), CKR_OK);
            Calls::Login(h, kThirdUserPin);
          }};
}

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
      Part(CreateCall(), "CreateCertificate0", 0, 2),
      Part(CreateCall(), "CreateCertificate1", 1, 2),
      Part(DestroyCall(), "DestroyData0", 0, 2),
      Part(DestroyCall(), "DestroyData1", 1, 2),
      Part(On32K(DestroyCall(), ""), "DestroyData32K0", 0, 2),
      Part(On32K(DestroyCall(), ""), "DestroyData32K1", 1, 2),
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
      PinCall(),
      On32K(PinCall(), "SetPin32K"),
      RenameCall(),
      On32K(RenameCall(), "SetTokenLabel32K"),
      Part(ImportCall(), "LoadCert0", 0, 3),
      Part(ImportCall(), "LoadCert1", 1, 3),
      Part(ImportCall(), "LoadCert2", 2, 3),
      Part(On32K(ImportCall(), ""), "LoadCert32K0", 0, 3),
      Part(On32K(ImportCall(), ""), "LoadCert32K1", 1, 3),
      Part(On32K(ImportCall(), ""), "LoadCert32K2", 2, 3),
  };
}

std::string CallName(const ::testing::TestParamInfo<Call>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Calls, EveryCommand, ::testing::ValuesIn(TheCalls()), CallName);

// ---- token initialisation ----

using inittest::Clears;
using inittest::Initialisation;
using inittest::Initialise;
using inittest::InitKind;
using inittest::SoPinOf;
using inittest::UserPinOf;
using inittest::VerifiesWith;

// The user's log-in in a session of its own, logged out again (so that the
// module presents the PIN to no later card); the answer.
CK_RV LoginOnce(const std::string& pin) {
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
  const CK_RV rv = P11().C_Login(h, CKU_USER, Bytes(pin.c_str()), pin.size());
  if (rv == CKR_OK) {
    EXPECT_EQ(P11().C_Logout(h), CKR_OK);
  }
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  return rv;
}

// With the card back after a cut initialisation that answered rv: this
// process and another one, which never saw the initialisation, both see the
// whole new token with the same label when the card holds it, the token it
// replaces while the card was not cleared (`held`), and no token otherwise;
// neither logs in on a card that holds no whole token, with the new PINs or
// any other. The line for the figures.
std::string ExpectSeenAlike(const Initialisation& init, bool whole, CK_RV rv, bool held = false) {
  CK_TOKEN_INFO info{};
  const CK_RV infoRv = P11().C_GetTokenInfo(0, &info);
  EXPECT_TRUE(infoRv == CKR_OK || infoRv == CKR_TOKEN_NOT_RECOGNIZED) << "answer " << infoRv;
  const bool initialised = infoRv == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED);
  EXPECT_EQ(initialised, whole || held) << "answer " << rv;
  const other::View seen = other::Look(0, SoPinOf(init), {UserPinOf(init)});
  EXPECT_EQ(seen.Initialised(), whole || held) << seen;
  if (initialised && seen.Initialised()) {
    EXPECT_EQ(seen.label, Label(info));
  }
  EXPECT_EQ(seen.user == CKR_OK, whole) << seen;
  // The token before the clear holds the SO PIN of the standard initialisation.
  EXPECT_EQ(seen.so == CKR_OK, whole || (held && SoPinOf(init) == module::kSoPin)) << seen;
  const CK_RV login = LoginOnce(UserPinOf(init));
  EXPECT_EQ(login == CKR_OK, whole) << "log-in 0x" << std::hex << login;
  char line[96];
  std::snprintf(line, sizeof(line), "this process: %s, log-in 0x%lX; another: ",
                initialised ? "initialised" : "not initialised", static_cast<unsigned long>(login));
  return line + ::testing::PrintToString(seen);
}

// The initialisation's last command: the SO PIN file is activated.
const char kLastInitCommand[] = "00 44 00 00 02 00 01";

// The initialisation's commands in six parts, each a program of its own: they
// run side by side, and each keeps within minutes in the sanitizer tree too.
constexpr unsigned kInitParts = 6;
// The initialisation and the part.
class InitRemoval : public ObjectsRig,
                    public ::testing::WithParamInterface<std::tuple<Initialisation, unsigned>> {};

using inittest::ExpectStayedAlike;
using inittest::kOldObjects;
using inittest::kOldUserPin;

// The label the standard initialisation gives the new token: not the one the
// old token had.
constexpr const char* kInitLabel = "Initialised again";

// A token initialised again with the card pulled at each command in turn: the
// token is reported initialised, in this process and in another, exactly when
// the card holds a whole token (the one before the clear, or the whole new
// one), and the answer says whether the new one is whole (also when the card
// goes while the new token is read back); a process that logged in before
// and stayed loaded tells the same as a fresh one; the card takes a new
// initialisation whatever the cut left on it, and the new token is not taken
// for another card (the User's log-in holds for the first write).
TEST_P(InitRemoval, EveryProcessTellsTheTokenTheCardHoldsAndTheCardTakesAnotherInitialisation) {
  const auto [init, initPart] = GetParam();
  auto restart = [&] {
    InsertBaseline([&] {
      card = &InsertToken(0, init.cardClass);
      inittest::ReadyOldToken();
    });
  };
  // The commands of a round, counted in the second initialisation: the first
  // one in this process also asks the card for its version.
  size_t commands = 0;
  for (int run = 0; run < 2; ++run) {
    restart();
    const size_t mark = CommandCount(*card);
    ASSERT_EQ(Initialise(init, kInitLabel), CKR_OK);
    commands = CommandCount(*card) - mark;
  }
  const size_t part = (commands + kInitParts) / kInitParts;
  const size_t first = 1 + initPart * part;
  const size_t last = std::min(first + part - 1, commands + 1);
  std::printf("[ figures  ] %s initialisation: %zu commands, pulled at %zu to %zu\n", init.name, commands, first,
              last);

  for (size_t n = first; n <= last; n = cutstride::Next(n, last)) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    restart();
    other::Stayed stayed(0);
    const other::View started = stayed.Start(kOldUserPin);
    ASSERT_EQ(started.login, CKR_OK) << started;
    ASSERT_EQ(started.objects, std::string("0x0 ") + kOldObjects) << started;
    const size_t mark = CommandCount(*card);
    const Cut cut = CutAt(n, [&] { return Initialise(init, kInitLabel); });
    if (RanWhole(cut, n, commands)) break;
    const CK_RV rv = cut.rv;
    const bool finished = std::find(cut.taken.begin(), cut.taken.end(), kLastInitCommand) != cut.taken.end();
    const bool cleared = std::any_of(cut.taken.begin(), cut.taken.end(), Clears);
    EXPECT_EQ(rv == CKR_OK, finished) << "answer " << rv;
    card->Insert();
    const std::string stayedLine = ExpectStayedAlike(init, stayed, cleared, Commands(*card, mark)).line;
    const std::string seen = ExpectSeenAlike(init, finished, rv, !cleared);
    std::printf("[ cut      ] %s initialisation at %zu (%s): answer 0x%lX, %s; %s; %s\n", init.name, n,
                cut.at.substr(0, 14).c_str(), static_cast<unsigned long>(rv),
                finished ? "whole token" : (cleared ? "no token" : "old token"), seen.c_str(), stayedLine.c_str());
    // Initialised again, the token works.
    ASSERT_EQ(Initialise(init, kInitLabel), CKR_OK);
    const std::string userPin = UserPinOf(init);
    const CK_SESSION_HANDLE h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(userPin.c_str()), userPin.size()), CKR_OK);
    Tmpl data = Data(true, "Fresh", Text("made after initialising again"));
    MustCreate(h, data);
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_DATA).Str(CKA_LABEL, "Fresh");
    EXPECT_EQ(Find(h, std::move(t)).size(), 1u);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

const Initialisation kSwept[] = {
    {"Card64K", 0x9540, InitKind::Standard}, {"Card32K", 0x9520, InitKind::Standard},
    {"Vendor64K", 0x9540, InitKind::Vendor}};

INSTANTIATE_TEST_SUITE_P(Parts, InitRemoval,
                         ::testing::Combine(::testing::ValuesIn(kSwept), ::testing::Range(0u, kInitParts)),
                         [](const ::testing::TestParamInfo<std::tuple<Initialisation, unsigned>>& info) {
                           return std::get<0>(info.param).name + std::to_string(std::get<1>(info.param));
                         });

class InitEnd : public ObjectsRig, public ::testing::WithParamInterface<Initialisation> {};

// Each initialisation of a blank 64 KB card pulled at its last command and at
// the first after it (the new token read back): the card holds no token, then
// the whole token, and the answer, this process and another one say so alike.
TEST_P(InitEnd, NoTokenBeforeTheLastActivationAndTheWholeTokenAfterIt) {
  const Initialisation& init = GetParam();
  card = &Insert(0, init.cardClass, "0102030405B2");
  auto restart = [&] { InsertBaseline([] {}); };
  restart();
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(Initialise(init), CKR_OK);
  const std::vector<std::string> commands = Commands(*card, mark);
  const size_t lastActivation =
      1 + static_cast<size_t>(std::find(commands.begin(), commands.end(), kLastInitCommand) - commands.begin());
  ASSERT_LT(lastActivation, commands.size()) << "the new token is read back after its last activation";

  // A round may take a command more or fewer before the end than the first
  // (the module already knows the card, or learns of another process's
  // visit): the cuts cover the last activation and the command after it.
  bool cutAtIt = false;
  bool cutAfterIt = false;
  for (size_t n = lastActivation - 1; n <= lastActivation + 2; ++n) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    restart();
    const Cut cut = CutAt(n, [&] { return Initialise(init); });
    const CK_RV rv = cut.rv;
    ASSERT_TRUE(cut.pulled);
    const bool whole = std::find(cut.taken.begin(), cut.taken.end(), kLastInitCommand) != cut.taken.end();
    cutAtIt = cutAtIt || cut.at == kLastInitCommand;
    cutAfterIt = cutAfterIt || (!cut.taken.empty() && cut.taken.back() == kLastInitCommand);
    EXPECT_EQ(rv == CKR_OK, whole) << "answer " << rv;
    card->Insert();
    const std::string seen = ExpectSeenAlike(init, whole, rv);
    std::printf("[ cut      ] %s initialisation at %zu (%s): answer 0x%lX, %s; %s\n", init.name, n, cut.at.c_str(),
                static_cast<unsigned long>(rv), whole ? "whole token" : "no token", seen.c_str());
  }
  EXPECT_TRUE(cutAtIt);
  EXPECT_TRUE(cutAfterIt);
}

INSTANTIATE_TEST_SUITE_P(Ends, InitEnd,
                         ::testing::Values(Initialisation{"Standard", 0x9540, InitKind::Standard},
                                           Initialisation{"Vendor", 0x9540, InitKind::Vendor},
                                           Initialisation{"RX7", 0x9540, InitKind::RX7}),
                         [](const ::testing::TestParamInfo<Initialisation>& info) {
                           return std::string(info.param.name);
                         });

// Whether a command changes the card: the clearing commands and the writes.
bool Writes(const std::string& command) {
  if (command == "80 CA FF 00 00" || command.rfind("80 30 00", 0) == 0) return true;
  static const char* const kWrites[] = {"E0", "E4", "D6", "DC", "DA", "44", "24", "2C"};
  const std::string ins = command.substr(3, 2);
  return std::any_of(std::begin(kWrites), std::end(kWrites), [&](const char* w) { return ins == w; });
}

// A token with an object initialised again, the card pulled at each command
// before the first write (the reads, the SO PIN check) and at that write: the
// card keeps its token, the answer is an error, and this process shows the
// token as the card holds it, also after C_Finalize and C_Initialize.
class InitBeforeWrite : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  void Restart() {
    InsertBaseline([&] {
      const CK_SESSION_HANDLE h = UserSession(GetParam());
      Tmpl keep = Data(true, "Keep", Text(kKeepValue));
      MustCreate(h, keep);
      EXPECT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
    });
  }
  // Label, flags and memory figures as this process shows them, with the
  // "Keep" object listed.
  static void ExpectToken(const CK_TOKEN_INFO& expected) {
    const CK_TOKEN_INFO shown = TokenShown();
    EXPECT_EQ(Label(shown), Label(expected));
    EXPECT_EQ(shown.flags, expected.flags);
    EXPECT_EQ(shown.ulFreePublicMemory, expected.ulFreePublicMemory);
    EXPECT_EQ(shown.ulFreePrivateMemory, expected.ulFreePrivateMemory);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_DATA).Str(CKA_LABEL, "Keep");
    EXPECT_EQ(Find(h, std::move(t)).size(), 1u);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  }
};

TEST_P(InitBeforeWrite, TheCardKeepsItsTokenAndTheModuleShowsIt) {
  Restart();
  const CK_TOKEN_INFO before = TokenShown();
  ASSERT_TRUE(before.flags & CKF_TOKEN_INITIALIZED);
  const size_t mark = CommandCount(*card);
  ASSERT_EQ(InitToken(0), CKR_OK);
  const std::vector<std::string> commands = Commands(*card, mark);
  const size_t firstWrite =
      1 + static_cast<size_t>(std::find_if(commands.begin(), commands.end(), Writes) - commands.begin());
  ASSERT_LE(firstWrite, commands.size());
  std::printf("[ figures  ] token initialisation again: %zu commands, the first write is command %zu\n",
              commands.size(), firstWrite);

  for (size_t n = 1; n <= firstWrite; n = cutstride::Next(n, firstWrite)) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    Restart();
    ExpectToken(before);
    const Cut cut = CutAt(n, [] { return InitToken(0); });
    ASSERT_TRUE(cut.pulled);
    EXPECT_NE(cut.rv, CKR_OK);
    std::printf("[ cut      ] token initialisation again (%s) at %zu (%s): answer 0x%lX\n",
                GetParam() == 0x9540u ? "64 KB" : "32 KB", n, cut.at.substr(0, 14).c_str(),
                static_cast<unsigned long>(cut.rv));
    card->Insert();
    ExpectToken(before);
    P11().C_Finalize(nullptr);
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
    ExpectToken(before);
    // Initialised again, with its SO PIN, the token works.
    ASSERT_EQ(InitToken(0), CKR_OK);
    const CK_SESSION_HANDLE h = Open(0);
    ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    Tmpl data = Data(true, "Fresh", Text("made after initialising again"));
    MustCreate(h, data);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, InitBeforeWrite, ::testing::Values(0x9540u, 0x9520u), ClassName);

}  // namespace
