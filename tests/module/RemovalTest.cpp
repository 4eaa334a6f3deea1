// A card pulled in the middle of a writing call: the virtual card leaves the
// reader at a chosen command (which it neither runs nor answers). After it is
// put back, what the call answered must match what the token holds, the
// objects made before are intact, the memory figures count only the recorded
// objects, and the token takes new objects.
#include <functional>

#include "CutStride.h"
#include "KeyRig.h"
#include "ObjectsRig.h"

namespace {

using namespace objtest;

constexpr size_t kDataLength = 100;

class Removal : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {
 protected:
  // A logged-in session on the card as `prepare` left it; every round starts
  // from the same card.
  CK_SESSION_HANDLE Start(const std::function<void(CK_SESSION_HANDLE)>& prepare) {
    InsertBaseline([&] { prepare(UserSession(GetParam())); });
    return LoggedIn();
  }

  CK_SESSION_HANDLE LoggedIn() {
    const CK_SESSION_HANDLE h = Open(0);
    EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    return h;
  }

  // Runs the call with the card set to leave at its nth command; whether it
  // left (false: the call ended before its nth command).
  bool CutAt(unsigned n, const std::function<void()>& call) {
    card->PullAt(n);
    call();
    if (card->Pulled()) return true;
    card->PullAt(0);
    return false;
  }

  // The card back in the slot: the old session ended with it.
  CK_SESSION_HANDLE PutBack(CK_SESSION_HANDLE old) {
    card->Insert();
    EXPECT_EQ(P11().C_CloseSession(old), CKR_OK);
    return LoggedIn();
  }

  static size_t Count(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass, const std::string& label) {
    Tmpl t;
    t.Ulong(CKA_CLASS, objectClass).Str(CKA_LABEL, label);
    return Find(h, std::move(t)).size();
  }
  static CK_ULONG FreePublic() {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
    return info.ulFreePublicMemory;
  }

  // The commands of a call made without a cut, as the trace shows them.
  std::vector<std::string> DryRun(const std::function<void()>& call) {
    const size_t mark = CommandCount(*card);
    call();
    return CommandsFrom(mark);
  }
  static size_t Position(const std::vector<std::string>& commands, const std::string& prefix) {
    for (size_t i = 0; i < commands.size(); ++i)
      if (commands[i].rfind(prefix, 0) == 0) return i + 1;
    ADD_FAILURE() << "no command " << prefix;
    return 0;
  }
};

// ---- key pair generation ----

class KeyPairRemoval : public Removal {
 protected:
  static CK_RV Generate(CK_SESSION_HANDLE h, const std::string& label) {
    Tmpl pub;
    pub.Bool(CKA_TOKEN, true).Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, true).Ulong(CKA_MODULUS_BITS, 1024);
    pub.Raw(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}).Str(CKA_LABEL, label).Str(CKA_ID, "id-" + label);
    Tmpl pri;
    pri.Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true).Bool(CKA_PRIVATE, true).Str(CKA_LABEL, label);
    pri.Str(CKA_ID, "id-" + label);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPub = 0, hPri = 0;
    return P11().C_GenerateKeyPair(h, &mechanism, pub.data(), pub.size(), pri.data(), pri.size(), &hPub, &hPri);
  }

  // The pair under the label is on the token whole and signs what OpenSSL
  // verifies with its public key.
  static void ExpectPairSigns(CK_SESSION_HANDLE h, const std::string& label) {
    const CK_OBJECT_HANDLE pub = FindOne(h, CKO_PUBLIC_KEY, label);
    const CK_OBJECT_HANDLE pri = FindOne(h, CKO_PRIVATE_KEY, label);
    ASSERT_NE(pub, CK_INVALID_HANDLE);
    ASSERT_NE(pri, CK_INVALID_HANDLE);
    const Octets modulus = Get(h, pub, CKA_MODULUS);
    EXPECT_EQ(Hex(Get(h, pri, CKA_MODULUS)), Hex(modulus)) << label;
    const Octets message = Text("signed after the card came back");
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(P11().C_SignInit(h, &sha256, pri), CKR_OK);
    Octets signature(modulus.size());
    CK_ULONG length = signature.size();
    ASSERT_EQ(P11().C_Sign(h, const_cast<unsigned char*>(message.data()), message.size(), signature.data(), &length),
              CKR_OK);
    signature.resize(length);
    keytest::Pkey key = keytest::RsaPublicKey(modulus, Get(h, pub, CKA_PUBLIC_EXPONENT));
    ASSERT_TRUE(key);
    EXPECT_TRUE(keytest::VerifySha256(key.get(), message, signature)) << label;
  }
};

// Every command of the generation in turn: GENERATE KEY PAIR, the read-back,
// the activations, both directory records and the flags write among them.
TEST_P(KeyPairRemoval, APairAppearsWholeOrNotAtAllWhereverTheCardIsPulled) {
  auto prepare = [](CK_SESSION_HANDLE h) {
    ASSERT_EQ(Generate(h, "Before"), CKR_OK);
    Tmpl keep = Data(true, "Keep", Text("kept through every removal"));
    MustCreate(h, keep);
  };
  CK_SESSION_HANDLE h = Start(prepare);
  const std::vector<std::string> commands = DryRun([&] { ASSERT_EQ(Generate(h, "Cut"), CKR_OK); });
  ASSERT_GT(commands.size(), 10u);
  std::printf("[ figures  ] card %04X: key pair generation of %zu commands, pulled at each\n", GetParam(),
              commands.size());

  bool beyond = false;
  for (unsigned n = 1; !beyond; n = static_cast<unsigned>(cutstride::Next(n, commands.size() + 1))) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n));
    h = Start(prepare);
    CK_RV rv = CKR_GENERAL_ERROR;
    if (!CutAt(n, [&] { rv = Generate(h, "Cut"); })) {
      // The count went past the call: it ran whole.
      EXPECT_EQ(n, commands.size() + 1);
      EXPECT_EQ(rv, CKR_OK);
      beyond = true;
    } else {
      h = PutBack(h);
    }
    const size_t publicKeys = Count(h, CKO_PUBLIC_KEY, "Cut");
    const size_t privateKeys = Count(h, CKO_PRIVATE_KEY, "Cut");
    EXPECT_EQ(publicKeys, privateKeys) << "half a pair";
    EXPECT_EQ(publicKeys, rv == CKR_OK ? 1u : 0u) << "the answer differs from the token";
    ExpectPairSigns(h, "Before");
    EXPECT_EQ(Count(h, CKO_DATA, "Keep"), 1u);
    // The token takes a new pair, and records it whole.
    ASSERT_EQ(Generate(h, "After"), CKR_OK);
    ExpectPairSigns(h, "After");
    EXPECT_EQ(Count(h, CKO_PUBLIC_KEY, "Cut") + Count(h, CKO_PRIVATE_KEY, "Cut"), 2 * publicKeys);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, KeyPairRemoval, ::testing::Values(0x9540u, 0x9520u), ClassName);

// ---- object creation ----

class CreateRemoval : public Removal {
 protected:
  static Octets Value() {
    Octets value(kDataLength);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i * 7 + 1);
    return value;
  }
  static CK_RV CreateData(CK_SESSION_HANDLE h) {
    Tmpl t = Data(true, "Cut", Value());
    CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
    return Create(h, t, &o);
  }
  static void ExpectOneCut(CK_SESSION_HANDLE h) {
    const CK_OBJECT_HANDLE o = FindOne(h, CKO_DATA, "Cut");
    EXPECT_EQ(Hex(Get(h, o, CKA_VALUE)), Hex(Value()));
  }
};

// Pulled at the write that records the object (flags record 2) and the
// command before it, and at the write of the memory figures (flags record 1)
// and the command before that.
TEST_P(CreateRemoval, TheAnswerMatchesTheTokenAndTheFiguresCountOnlyRecordedObjects) {
  auto prepare = [](CK_SESSION_HANDLE h) {
    Tmpl keep = Data(true, "Keep", Text("kept through every removal"));
    MustCreate(h, keep);
  };
  CK_SESSION_HANDLE h = Start(prepare);
  const CK_ULONG before = FreePublic();
  const std::vector<std::string> commands = DryRun([&] { ASSERT_EQ(CreateData(h), CKR_OK); });
  const CK_ULONG after = FreePublic();
  ASSERT_EQ(before - after, kDataLength);
  const size_t recording = Position(commands, "00 DC 02 04 14");
  const size_t figures = Position(commands, "00 DC 01 04 14");
  ASSERT_LT(recording, figures);

  for (size_t n : {recording - 1, recording, figures - 1, figures}) {
    SCOPED_TRACE("card pulled at command " + std::to_string(n) + ": " + commands[n - 1]);
    h = Start(prepare);
    CK_RV rv = CKR_GENERAL_ERROR;
    ASSERT_TRUE(CutAt(static_cast<unsigned>(n), [&] { rv = CreateData(h); }));
    h = PutBack(h);
    const bool recorded = n > recording;
    EXPECT_EQ(rv == CKR_OK, recorded) << "answer " << rv;
    EXPECT_EQ(Count(h, CKO_DATA, "Cut"), recorded ? 1u : 0u);
    EXPECT_EQ(FreePublic(), recorded ? after : before);
    EXPECT_EQ(Count(h, CKO_DATA, "Keep"), 1u);
    // The application's retry after an error makes the one object, which
    // takes the room of one.
    if (!recorded) {
      ASSERT_EQ(CreateData(h), CKR_OK);
    }
    ExpectOneCut(h);
    EXPECT_EQ(FreePublic(), after);
    EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, CreateRemoval, ::testing::Values(0x9540u, 0x9520u), ClassName);

}  // namespace
