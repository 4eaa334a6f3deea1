// A card reset by another application under a logged-in client, or a wrong
// User PIN typed in another: the card forgets the verified User PIN, refuses
// the next use of a key, and the module presents the PIN it cached at the
// log-in and uses the key. Checked against the card's trace and OpenSSL.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CryptoRig.h"
#include "ObjectsKeys.h"
#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace {

using module::Octets;
using module::P11;
using objtest::Hex;

// VERIFY of the User PIN standard initialisation writes, "29470381".
const std::string kVerifyUser = "> 00 20 00 81 08 32 39 34 37 30 33 38 31";
const Octets kSha256Prefix = module::FromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

Octets Reversed(Octets b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Octets Slice(const Octets& b, size_t from, size_t length) {
  return Octets(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + length));
}

size_t VerifyCount(const std::vector<std::string>& apdus) {
  return static_cast<size_t>(std::count(apdus.begin(), apdus.end(), kVerifyUser));
}

// The lines of `apdus` from the first command that starts with `header` on;
// empty when none does.
std::vector<std::string> From(const std::vector<std::string>& apdus, const std::string& header) {
  const auto first = std::find_if(apdus.begin(), apdus.end(),
                                  [&](const std::string& line) { return line.rfind("> " + header, 0) == 0; });
  return {first, apdus.end()};
}

// The card's first answer to the operation, the two VERIFYs of the cached
// PIN that answer it (the reader's repair of a refused command, then its
// resend's), and the operation again.
std::vector<std::string> RefusedThenVerified(const std::string& command) {
  return {"> " + command, "< 69 82", kVerifyUser, "< 90 00", kVerifyUser, "< 90 00", "> " + command};
}

// The EMSA-PKCS1-v1_5 block of a SHA-256 signature of `message` with an
// L-byte modulus.
Octets Sha256Block(const Octets& message, size_t L) {
  const Octets tail = module::Cat(kSha256Prefix, module::Digest(EVP_sha256(), message));
  Octets block = {0x00, 0x01};
  block.insert(block.end(), L - 3 - tail.size(), 0xFF);
  block.push_back(0x00);
  return module::Cat(block, tail);
}

// Between C_SignInit and C_Sign the card loses the PIN this process
// verified: another application resets it, with a 2048-bit key on the 64 KB
// card (the operand in two commands) and a 1024-bit key on the 32 KB card
// (one command, least significant byte first); or another process types a
// wrong User PIN.
enum class LostBy { Reset, WrongPinElsewhere };

struct SignCase {
  const char* name;
  unsigned cardClass;
  unsigned bits;
  LostBy lostBy;
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class PinLostBeforeSign : public module::CryptoRig, public ::testing::WithParamInterface<SignCase> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    h = KeyToken(0, GetParam().cardClass, GetParam().bits);
    priv = FindKey(h, CKO_PRIVATE_KEY);
  }
  size_t L() const { return GetParam().bits / 8; }

  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE priv = 0;
};

TEST_P(PinLostBeforeSign, TheCachedPinIsPresentedAndTheKeySigns) {
  const bool is32K = GetParam().cardClass != 0x9540u;
  const Octets message = module::Text("signed after the card lost the verified PIN");
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(P11().C_SignInit(h, &mechanism, priv), CKR_OK);
  if (GetParam().lostBy == LostBy::Reset) {
    ASSERT_TRUE(rig::ResetCard(0));
  } else {
    const other::View elsewhere = other::Look(0, module::kSoPin, {"11111111"});
    ASSERT_EQ(elsewhere.user, CKR_PIN_INCORRECT) << elsewhere;
  }
  const rig::VirtualCard& card = *cards.back();
  const size_t mark = card.Apdus().size();
  CK_RV rv = CKR_GENERAL_ERROR;
  const Octets signature = Sign(h, message, &rv);
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), message, signature));

  // The card order of the block and of the signature.
  const Octets block = is32K ? Reversed(Sha256Block(message, L())) : Sha256Block(message, L());
  const Octets answer = is32K ? Reversed(signature) : signature;
  const bool chained = L() == 256;
  std::vector<std::string> expected = RefusedThenVerified(
      (chained ? "10 2A 80 84 80 " + Hex(Slice(block, 0, 128)) : "00 2A 80 84 80 " + Hex(block)));
  expected.insert(expected.begin(), {"> 00 22 01 B8 0A 80 01 13 81 02 41 F1 95 01 40", "< 90 00"});
  if (chained) {
    expected.insert(expected.end(), {"< 90 00", "> 00 2A 80 84 80 " + Hex(Slice(block, 128, 128)), "< 61 00",
                                     "> 00 C0 00 00 00"});
  } else {
    expected.insert(expected.end(), {"< 61 80", "> 00 C0 00 00 80"});
  }
  expected.push_back("< " + Hex(answer) + " 90 00");
  const std::vector<std::string> apdus = ApdusFrom(card, mark);
  EXPECT_EQ(From(apdus, "00 22 01 B8"), expected);
  // The call presented the PIN only where the card asked for it.
  EXPECT_EQ(VerifyCount(apdus), 2u);
  if (GetParam().lostBy == LostBy::WrongPinElsewhere) {
    // The right PIN gave back the try the wrong one took.
    const other::View after = other::Look(0, module::kSoPin, {module::kUserPin});
    ASSERT_EQ(after.info, CKR_OK) << after;
    EXPECT_EQ(after.flags & CKF_USER_PIN_COUNT_LOW, 0u) << after;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PinLostBeforeSign,
    ::testing::Values(SignCase{"ResetRsa2048Card64K", 0x9540u, 2048, LostBy::Reset},
                      SignCase{"ResetRsa1024Card32K", 0x9520u, 1024, LostBy::Reset},
                      SignCase{"WrongPinElsewhereRsa2048Card64K", 0x9540u, 2048, LostBy::WrongPinElsewhere}),
    [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

// A token AES key: the card refuses the secret key as it refuses the
// private one.
class ResetBeforeEncrypt : public module::CryptoRig {};

TEST_F(ResetBeforeEncrypt, TheCachedPinIsPresentedAndTheSecretKeyEnciphers) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  const Octets value = module::FromHex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  const CK_OBJECT_HANDLE key = TokenSecretKey(h, CKK_AES, value);
  Octets iv = module::FromHex("0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00");
  CK_MECHANISM mechanism{CKM_AES_CBC, iv.data(), iv.size()};
  ASSERT_EQ(P11().C_EncryptInit(h, &mechanism, key), CKR_OK);
  ASSERT_TRUE(rig::ResetCard(0));
  const rig::VirtualCard& card = *cards.back();
  const size_t mark = card.Apdus().size();
  const Octets data = module::Text("thirty-two bytes of plain text..");
  CK_RV rv = CKR_GENERAL_ERROR;
  const Octets encrypted = Encrypt(h, data, &rv);
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_EQ(encrypted, module::CipherWithOpenSsl("AES-128-CBC", value, iv, data, true, false));

  std::vector<std::string> expected = RefusedThenVerified("00 2A 84 80 20 " + Hex(data));
  expected.push_back("< 61 20");
  expected.push_back("> 00 C0 00 00 20");
  expected.push_back("< " + Hex(encrypted) + " 90 00");
  const std::vector<std::string> apdus = ApdusFrom(card, mark);
  EXPECT_EQ(From(apdus, "00 2A 84 80"), expected);
  EXPECT_EQ(VerifyCount(apdus), 2u);
}

// Two processes logged in on one token sign in turn, another application
// resetting the card before each signature: every signature is made, each
// after its process presented its cached PIN.
class ResetBetweenProcesses : public module::CryptoRig {};

TEST_F(ResetBetweenProcesses, BothSignEveryTime) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  const CK_OBJECT_HANDLE priv = FindKey(h, CKO_PRIVATE_KEY);
  other::Stayed second(0);
  ASSERT_EQ(second.Hold(module::kUserPin).login, CKR_OK);
  const rig::VirtualCard& card = *cards.back();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string text = "round-" + std::to_string(round);
    ASSERT_TRUE(rig::ResetCard(0));
    size_t mark = card.Apdus().size();
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(P11().C_SignInit(h, &mechanism, priv), CKR_OK);
    CK_RV rv = CKR_GENERAL_ERROR;
    const Octets own = Sign(h, module::Text(text + "-first"), &rv);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), module::Text(text + "-first"), own));
    EXPECT_EQ(VerifyCount(ApdusFrom(card, mark)), 2u) << "this process";

    ASSERT_TRUE(rig::ResetCard(0));
    mark = card.Apdus().size();
    const other::View view = second.Sign(text + "-second");
    EXPECT_EQ(view.sign, CKR_OK) << view;
    EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), module::Text(text + "-second"),
                                          module::FromHex(view.signature)));
    EXPECT_EQ(VerifyCount(ApdusFrom(card, mark)), 2u) << "the other process";
  }
}

}  // namespace

namespace {

// Another program that talks to the card directly changes the User PIN this
// process logged in with (VERIFY, CHANGE REFERENCE DATA) and resets the card.
// The PIN this process kept is presented once and refused: the log-in is
// over, as one another process ended. The call answers that the user is not
// logged in, the sessions are public, the private objects hidden, and a
// log-in with the card's PIN takes one VERIFY and works.
enum class KeyUse { Sign, Decrypt, Encrypt };

struct RefusedCase {
  const char* name;
  KeyUse use;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const char* const kChangedPin = "13572468";
const std::string kVerifyChanged = "> 00 20 00 81 08 31 33 35 37 32 34 36 38";
const Octets kAesKey = module::FromHex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

class KeptPinRefused : public module::CryptoRig, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  // The case's call with the token's RSA private key or AES key, its result
  // checked with OpenSSL: CKR_GENERAL_ERROR for a wrong one.
  CK_RV Use(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE secret) {
    CK_RV rv = CKR_GENERAL_ERROR;
    switch (GetParam().use) {
      case KeyUse::Sign: {
        const Octets message = module::Text("signed while the PIN changes");
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        if (CK_RV init = P11().C_SignInit(h, &mechanism, priv); init != CKR_OK) return init;
        const Octets signature = Sign(h, message, &rv);
        return rv == CKR_OK && !module::VerifyWithOpenSsl(EVP_sha256(), message, signature) ? CKR_GENERAL_ERROR : rv;
      }
      case KeyUse::Decrypt: {
        const Octets plain = module::Text("deciphered while the PIN changes");
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        if (CK_RV init = P11().C_DecryptInit(h, &mechanism, priv); init != CKR_OK) return init;
        const Octets got = Decrypt(h, module::PublicEncrypt(plain, RSA_PKCS1_PADDING), &rv);
        return rv == CKR_OK && got != plain ? CKR_GENERAL_ERROR : rv;
      }
      case KeyUse::Encrypt: {
        const Octets plain = module::Text("sixteen bytes..!");
        CK_MECHANISM mechanism{CKM_AES_ECB, nullptr, 0};
        if (CK_RV init = P11().C_EncryptInit(h, &mechanism, secret); init != CKR_OK) return init;
        const Octets got = Encrypt(h, plain, &rv);
        const Octets expected = module::CipherWithOpenSsl("AES-128-ECB", kAesKey, {}, plain, true, false);
        return rv == CKR_OK && got != expected ? CKR_GENERAL_ERROR : rv;
      }
    }
    return rv;
  }
};

TEST_P(KeptPinRefused, EndsTheLogIn) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  const CK_OBJECT_HANDLE secret = TokenSecretKey(h, CKK_AES, kAesKey);
  const CK_OBJECT_HANDLE priv = FindKey(h, CKO_PRIVATE_KEY);
  ASSERT_EQ(Use(h, priv, secret), CKR_OK);
  {
    objtest::OtherApplication other(0);
    ASSERT_TRUE(other.Send(module::FromHex("00 A4 00 00 02 41 00")));
    ASSERT_TRUE(other.Send(module::Cat(module::FromHex("00 20 00 81 08"), module::Text(module::kUserPin))));
    ASSERT_TRUE(other.Send(module::Cat(module::FromHex("00 24 01 81 08"), module::Text(kChangedPin))));
  }
  ASSERT_TRUE(rig::ResetCard(0));

  const rig::VirtualCard& card = *cards.back();
  size_t mark = card.Apdus().size();
  EXPECT_EQ(Use(h, priv, secret), CKR_USER_NOT_LOGGED_IN);
  const std::vector<std::string> refused = ApdusFrom(card, mark);
  // The kept PIN went to the card once, and was refused.
  EXPECT_EQ(VerifyCount(refused), 1u);
  const auto verify = std::find(refused.begin(), refused.end(), kVerifyUser);
  ASSERT_NE(verify, refused.end());
  ASSERT_NE(verify + 1, refused.end());
  EXPECT_EQ((verify + 1)->substr(0, 6), "< 63 C");

  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(State(Open(0)), CKS_RW_PUBLIC_SESSION);
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search{CKA_CLASS, &privateClass, sizeof(privateClass)};
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 9;
  ASSERT_EQ(P11().C_FindObjectsInit(h, &search, 1), CKR_OK);
  EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  P11().C_FindObjectsFinal(h);
  // Nothing presents the refused PIN again.
  mark = card.Apdus().size();
  EXPECT_EQ(Use(h, priv, secret), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(VerifyCount(ApdusFrom(card, mark)), 0u);

  mark = card.Apdus().size();
  ASSERT_EQ(P11().C_Login(h, CKU_USER, module::Bytes(kChangedPin), module::Len(kChangedPin)), CKR_OK);
  const std::vector<std::string> login = ApdusFrom(card, mark);
  EXPECT_EQ(std::count(login.begin(), login.end(), kVerifyChanged), 1);
  EXPECT_EQ(VerifyCount(login), 0u);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(Use(h, priv, secret), CKR_OK);
}

// The security officer's kept PIN, which C_InitPIN presents when the User PIN
// is no longer the initial one: another program changed the SO PIN on the
// card. Refused once, it ends the officer's log-in and is never presented
// again (each presentation would spend an SO PIN try).
class KeptSoPinRefused : public module::CryptoRig {};

TEST_F(KeptSoPinRefused, EndsTheOfficersLogIn) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  ASSERT_EQ(P11().C_SetPIN(h, module::Bytes(module::kUserPin), 8, module::Bytes("11112222"), 8), CKR_OK);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  ASSERT_EQ(P11().C_Login(h, CKU_SO, module::Bytes(module::kSoPin), module::Len(module::kSoPin)), CKR_OK);
  const char* const changedSoPin = "24681357";
  {
    objtest::OtherApplication other(0);
    ASSERT_TRUE(other.Send(module::FromHex("00 A4 00 00 02 41 00")));
    ASSERT_TRUE(other.Send(module::Cat(module::FromHex("00 20 00 01 08"), module::Text(module::kSoPin))));
    ASSERT_TRUE(other.Send(module::Cat(module::FromHex("00 24 01 01 08"), module::Text(changedSoPin))));
  }
  ASSERT_TRUE(rig::ResetCard(0));

  const std::string verifyKept = "> 00 20 00 01 08 38 37 36 35 34 33 32 31";
  const rig::VirtualCard& card = *cards.back();
  size_t mark = card.Apdus().size();
  EXPECT_EQ(P11().C_InitPIN(h, module::Bytes("13572468"), 8), CKR_USER_NOT_LOGGED_IN);
  std::vector<std::string> sent = ApdusFrom(card, mark);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), verifyKept), 1);
  EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);

  mark = card.Apdus().size();
  EXPECT_EQ(P11().C_InitPIN(h, module::Bytes("13572468"), 8), CKR_USER_NOT_LOGGED_IN);
  sent = ApdusFrom(card, mark);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), verifyKept), 0);
  EXPECT_EQ(P11().C_Login(h, CKU_SO, module::Bytes(changedSoPin), 8), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Uses, KeptPinRefused,
                         ::testing::Values(RefusedCase{"Sign", KeyUse::Sign}, RefusedCase{"Decrypt", KeyUse::Decrypt},
                                           RefusedCase{"Encrypt", KeyUse::Encrypt}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
