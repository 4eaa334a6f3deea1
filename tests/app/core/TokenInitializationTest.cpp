// The initialisation without windows: the policy records and label from the
// settings, the argument with its buffers, the worker's module calls over the
// fake token module (session close, 0xB3, 0xB6 with one retry) and the
// texts of each outcome.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FakeModules.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TokenInitialization.h"
#include "TolmarSettings.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace init = tolmar::init;

namespace {

// Fixture that points HOME and XDG_CONFIG_HOME into a fresh temporary folder, so each test reads
// and writes its own settings. The member order matters: m_dir must exist before both ScopedEnv
// members build paths from it, and both variables must be set before m_settings is constructed.
class InitSettings : public testing::Test {
 protected:
  TempDir m_dir;
  ScopedEnv m_home{"HOME", m_dir / "home"};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  TolmarSettings m_settings{true};
};

// The user and SO values differ everywhere (type 2 against 1, limit 5 against 3, lengths 6 to 12
// against 7 to 9), so any crossover between the two key sets would fail here. The character-class
// switches that are not set read back as true. Each record must therefore take only its own
// switches: the user record turns off symbols only, and the SO record turns off numbers and
// uppercase.
TEST_F(InitSettings, PinRecordsComeFromTheirOwnKeys) {
  m_settings.SetIntUserPinType(2);
  m_settings.SetIntUserPinErrorLimit(5);
  m_settings.SetStrDefaultUserPinValue("11112222");
  m_settings.SetIntUserPinMinLen(6);
  m_settings.SetIntUserPinMaxLen(12);
  m_settings.SetBoolRandomUserPinUseSymbols(false);
  m_settings.SetIntSoPinType(1);
  m_settings.SetIntSoPinErrorLimit(3);
  m_settings.SetStrDefaultSoPinValue("99990000");
  m_settings.SetIntSoPinMinLen(7);
  m_settings.SetIntSoPinMaxLen(9);
  m_settings.SetBoolRandomSoPinUseNumbers(false);
  m_settings.SetBoolRandomSoPinUseUppercaseLetters(false);
  const STRUCT_PIN_SETTINGS user = init::UserPinSettings(m_settings);
  EXPECT_EQ(user.intPinType, 2);
  EXPECT_EQ(user.intPinErrorLimit, 5);
  EXPECT_EQ(user.strDefaultPinValue, "11112222");
  EXPECT_EQ(user.intPinMinLen, 6);
  EXPECT_EQ(user.intPinMaxLen, 12);
  EXPECT_TRUE(user.bUseNumbers && user.bUseUppercaseLetters && user.bUseLowercaseLetters);
  EXPECT_FALSE(user.bUseSymbols);
  const STRUCT_PIN_SETTINGS so = init::SoPinSettings(m_settings);
  EXPECT_EQ(so.intPinType, 1);
  EXPECT_EQ(so.intPinErrorLimit, 3);
  EXPECT_EQ(so.strDefaultPinValue, "99990000");
  EXPECT_EQ(so.intPinMinLen, 7);
  EXPECT_EQ(so.intPinMaxLen, 9);
  EXPECT_FALSE(so.bUseNumbers || so.bUseUppercaseLetters);
  EXPECT_TRUE(so.bUseLowercaseLetters && so.bUseSymbols);
}

// The label is the configured text alone until appending is switched on. It then becomes text,
// underscore and serial, as in "Office_0102030405A0". The policy is read again after the change,
// because TokenLabel works from the InitPolicy it is given and not from the settings.
TEST_F(InitSettings, LabelGetsTheSerialNumberOnlyWhenAsked) {
  CK_TOKEN_INFO token{};
  // The 16-byte serial field is padded with spaces and only 12 characters are written. The
  // expected label has no trailing spaces, so the padding is dropped before the serial is
  // appended.
  std::memset(token.serialNumber, ' ', sizeof token.serialNumber);
  std::memcpy(token.serialNumber, "0102030405A0", 12);
  m_settings.SetStrTokenLabel("Office");
  init::InitPolicy policy = init::ReadInitPolicy(m_settings);
  EXPECT_EQ(init::TokenLabel(policy, token), "Office");
  m_settings.SetBoolAppendSerialNumberToLabel(true);
  policy = init::ReadInitPolicy(m_settings);
  EXPECT_EQ(init::TokenLabel(policy, token), "Office_0102030405A0");
  // The factory policy.
  TempDir other;
  // XDG_CONFIG_HOME now points at a second, empty folder, so a settings object built there has
  // nothing stored and ReadInitPolicy yields the factory values checked below.
  ScopedEnv config("XDG_CONFIG_HOME", other / "config");
  const init::InitPolicy factory = init::ReadInitPolicy(TolmarSettings(true));
  EXPECT_EQ(factory.label, "Vexa Card OS 5");
  EXPECT_FALSE(factory.appendSerial);
  EXPECT_EQ(factory.user.errorLimit, 8);
  EXPECT_EQ(factory.user.maxLen, 8);
  EXPECT_EQ(factory.user.minLen, 4);
  EXPECT_EQ(factory.so.errorLimit, 8);
  EXPECT_EQ(factory.maxRsaKeyPairs, 10);
}

// Shared policy whose fields all differ, so a test can tell which value landed where. The braces
// are errorLimit, maxLen, minLen: user 5/12/6 and SO 3/14/7. Its four key pairs appear in the
// fake's record as keyPairs=4.
init::InitPolicy Policy() {
  init::InitPolicy policy;
  policy.user = {5, 12, 6};
  policy.so = {3, 14, 7};
  policy.maxRsaKeyPairs = 4;
  return policy;
}

// Copies exactly size raw bytes, embedded zeros included, so a comparison covers the whole fixed
// buffer instead of stopping at the first zero.
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// The label buffer is 33 bytes: 14 characters and 19 zeros. Each PIN buffer is 16 bytes: the
// 8-digit user PIN is followed by 8 zeros and the 7-digit SO PIN by 9, with the lengths stored in
// their own fields. The last Fill argument sets IsClearCardEnabled to 1 or 0.
TEST(InitRecord, FieldsAndBuffersInTheirOrder) {
  init::InitRecord record;
  ASSERT_TRUE(record.Fill("Vexa Card OS 5", "29470381", "8765432", Policy(), true));
  const CK_VEXA_TOKEN_INFO& info = record.Info();
  EXPECT_EQ(Bytes(info.pLabel, 33), std::string("Vexa Card OS 5") + std::string(19, '\0'));
  EXPECT_EQ(Bytes(info.pUserPin, 16), std::string("29470381") + std::string(8, '\0'));
  EXPECT_EQ(info.ulUserPinLen, 8u);
  EXPECT_EQ(info.ulUserPinErrorLimit, 5u);
  EXPECT_EQ(info.ulUserPinMaxLen, 12u);
  EXPECT_EQ(info.ulUserPinMinLen, 6u);
  EXPECT_EQ(Bytes(info.pSoPin, 16), std::string("8765432") + std::string(9, '\0'));
  EXPECT_EQ(info.ulSoPinLen, 7u);
  EXPECT_EQ(info.ulSoPinErrorLimit, 3u);
  EXPECT_EQ(info.ulSoPinMaxLen, 14u);
  EXPECT_EQ(info.ulSoPinMinLen, 7u);
  EXPECT_EQ(info.ulMaxRsaKeyPairs, 4u);
  EXPECT_EQ(info.IsClearCardEnabled, 1);
  // Thirteen 8-byte fields, the flag in the low byte of the last.
  EXPECT_EQ(sizeof(CK_VEXA_TOKEN_INFO), 13 * 8u);
  EXPECT_EQ(offsetof(CK_VEXA_TOKEN_INFO, IsClearCardEnabled), 12 * 8u);
  init::InitRecord off;
  ASSERT_TRUE(off.Fill("x", "1", "2", Policy(), false));
  EXPECT_EQ(off.Info().IsClearCardEnabled, 0);
}

// Each character is cut to its low byte, so é (U+00E9) becomes the single byte 0xE9 and the PIN
// length is 2 characters, not 3 UTF-8 bytes. The label "Café " plus 40 L is 45 characters. Only
// the first 32 are kept (5 plus 27 L), and the 33rd byte stays zero.
TEST(InitRecord, CharactersGoOutAsTheirLowByteAndTheLabelIsCutAt32) {
  init::InitRecord record;
  const wxString label = wxString::FromUTF8("Caf\xC3\xA9 ") + wxString('L', 40);
  ASSERT_TRUE(record.Fill(label, wxString::FromUTF8("\xC3\xA9") + "1", "2", Policy(), false));
  EXPECT_EQ(Bytes(record.Info().pLabel, 33), "Caf\xE9 " + std::string(27, 'L') + std::string(1, '\0'));
  EXPECT_EQ(Bytes(record.Info().pUserPin, 2), "\xE9" "1");
  EXPECT_EQ(record.Info().ulUserPinLen, 2u);
}

// Sixteen characters fill a PIN buffer exactly, with no closing zero needed. Seventeen in either
// PIN makes Fill return false.
TEST(InitRecord, PinsLongerThanTheirBufferAreRefused) {
  init::InitRecord record;
  EXPECT_TRUE(record.Fill("x", std::string(16, '1'), std::string(16, '2'), Policy(), false));
  EXPECT_FALSE(record.Fill("x", std::string(17, '1'), "2", Policy(), false));
  EXPECT_FALSE(record.Fill("x", "1", std::string(17, '2'), Policy(), false));
}

// The worker's calls over the fake token module.
class InitRun : public testing::Test {
 protected:
  // The function list must be obtained before Run can reach the module. Reset clears whatever an
  // earlier test left in the fake. Slot 3 then holds m_named, the token Run is told to expect, and
  // the record is filled from Policy(), which gives flag=0 and keyPairs=4 in kInit.
  void SetUp() override {
    ASSERT_EQ(m_cryptoki.CheckFunctionList(), 0u);
    m_token->Reset();
    m_token->SetSlots({kit::FakeSlotOf(3, "Reader", m_named)});
    ASSERT_TRUE(m_record.Fill("Token", "1234", "5678", Policy(), false));
  }
  // Resetting after each test as well means no scripted answers or slots remain for the next one.
  void TearDown() override { m_token->Reset(); }
  // Flattens the fake's recorded calls into "entry args" strings, so a whole call sequence
  // compares against one vector.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (const fakep11::Call& call : m_token->Calls()) calls.push_back(call.entry + " " + call.args);
    return calls;
  }
  kit::FakeModule m_token = kit::FakeModule::Token();
  // The wrapper loads the module file from the fake's folder, which is why its calls show up in
  // m_token's record.
  Tavu5Cryptoki m_cryptoki{kit::FakeModule::Folder() + "/libtavu5pkcs11.so"};
  init::InitRecord m_record;
  // The token the form was opened for, in slot 3.
  CK_TOKEN_INFO m_named = kit::FakeToken("Named", "TAVU5-64", "0000000000A1");
};

// Each initialisation follows the check of the card in the slot.
const std::string kInit = "C_VEXA_InitToken flag=0 slot=3 keyPairs=4";
// The token-info read of slot 3 that Run makes before every initialisation attempt, including the
// retry.
const std::string kCheck = "C_GetTokenInfo slot=3";

// Given a session handle (41), Run closes that session first, then checks the card, then
// initialises. The Outcome's sessionClosed records that the close took place.
TEST_F(InitRun, ClosesTheSessionThenInitialises) {
  const init::Outcome outcome = init::Run(m_cryptoki, 3, 41, m_named, m_record);
  EXPECT_EQ(outcome.failure, init::Failure::None);
  EXPECT_TRUE(outcome.sessionClosed);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"C_CloseSession session=41", kCheck, kInit}));
}

// A handle of 0 means there is no session, so the sequence starts directly with the check.
TEST_F(InitRun, WithoutASessionOnlyInitialises) {
  EXPECT_EQ(init::Run(m_cryptoki, 3, 0, m_named, m_record).failure, init::Failure::None);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kCheck, kInit}));
}

// A session the module closed with its card, whichever way it answers.
TEST_F(InitRun, SessionAlreadyGoneIsNoFailure) {
  // Each of these four answers to C_CloseSession counts as the session already gone, so Run
  // carries on and still reports sessionClosed. The fake is reset and its slot set again each
  // time, so every answer starts from the same state.
  for (const CK_RV gone : {CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT}) {
    SCOPED_TRACE(gone);
    m_token->Reset();
    m_token->SetSlots({kit::FakeSlotOf(3, "Reader", m_named)});
    m_token->Script("C_CloseSession", {{gone}});
    const init::Outcome outcome = init::Run(m_cryptoki, 3, 41, m_named, m_record);
    EXPECT_EQ(outcome.failure, init::Failure::None);
    EXPECT_TRUE(outcome.sessionClosed);
  }
}

// Any other close failure ends Run before the card is touched. The failure kind and rv are
// returned, sessionClosed stays false, and the close is the only recorded call. FailureText's
// second argument picks "re-initialize" or "initialize".
TEST_F(InitRun, FailedCloseStopsBeforeTheCard) {
  m_token->Script("C_CloseSession", {{CKR_DEVICE_ERROR}});
  const init::Outcome outcome = init::Run(m_cryptoki, 3, 41, m_named, m_record);
  EXPECT_EQ(outcome.failure, init::Failure::CloseSession);
  EXPECT_EQ(outcome.rv, CKR_DEVICE_ERROR);
  EXPECT_FALSE(outcome.sessionClosed);
  EXPECT_EQ(Calls(), std::vector<std::string>{"C_CloseSession session=41"});
  EXPECT_EQ(init::FailureText(outcome, true, false),
            "Failed to re-initialize token. Some problem has occurred with the token and/or slot.");
  EXPECT_EQ(init::FailureText(outcome, false, false),
            "Failed to initialize token. Some problem has occurred with the token and/or slot.");
}

// CKR_SESSION_EXISTS from the first InitToken makes Run close every session of slot 3, check the
// card again and try once more. The script answers CKR_OK to that second try.
TEST_F(InitRun, OpenSessionElsewhereClosesAllAndRetriesOnce) {
  m_token->Script("C_VEXA_InitToken", {{CKR_SESSION_EXISTS}, {CKR_OK}});
  EXPECT_EQ(init::Run(m_cryptoki, 3, 0, m_named, m_record).failure, init::Failure::None);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kCheck, kInit, "C_CloseAllSessions slot=3", kCheck, kInit}));
}

// A second CKR_SESSION_EXISTS gets no third try: exactly two attempts are recorded and the failure
// is Initialize.
TEST_F(InitRun, SecondSessionExistsIsReported) {
  m_token->Script("C_VEXA_InitToken", {{CKR_SESSION_EXISTS}, {CKR_SESSION_EXISTS}});
  const init::Outcome outcome = init::Run(m_cryptoki, 3, 0, m_named, m_record);
  EXPECT_EQ(outcome.failure, init::Failure::Initialize);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kCheck, kInit, "C_CloseAllSessions slot=3", kCheck, kInit}));
  // Only the session close names the re-initialisation.
  EXPECT_EQ(init::FailureText(outcome, true, false),
            "Failed to initialize token. A session with the token is already open, and so the token cannot be "
            "initialized.");
}

// When closing all sessions fails, Run stops there with the CloseAllSessions kind and the module's
// rv, and neither a second check nor a second attempt follows.
TEST_F(InitRun, FailedCloseAllIsReported) {
  m_token->Script("C_VEXA_InitToken", {{CKR_SESSION_EXISTS}});
  m_token->Script("C_CloseAllSessions", {{CKR_TOKEN_NOT_PRESENT}});
  const init::Outcome outcome = init::Run(m_cryptoki, 3, 0, m_named, m_record);
  EXPECT_EQ(outcome.failure, init::Failure::CloseAllSessions);
  EXPECT_EQ(outcome.rv, CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kCheck, kInit, "C_CloseAllSessions slot=3"}));
}

TEST_F(InitRun, ClearingDisabledReadsAsItsText) {
  // The all-ones return value is the one FailureText turns into the message about the zeroize
  // function being permanently disabled.
  m_token->Script("C_VEXA_InitToken", {{~CK_RV{0}}});
  const init::Outcome outcome = init::Run(m_cryptoki, 3, 0, m_named, m_record);
  EXPECT_EQ(outcome.failure, init::Failure::Initialize);
  EXPECT_EQ(init::FailureText(outcome, false, false),
            "Failed to initialize token. The zeroize user data function for the token has been permanently "
            "disabled.");
}

// Another card in the slot, or none, when the initialisation is to begin:
// no initialisation reaches the module, and the form's cancellation is told;
// a read that tells nothing of the card is a failure of its own.
TEST_F(InitRun, CardOtherThanTheNamedOneIsNeverInitialised) {
  // One row per slot state: the token in the slot, any scripted answers for the check read, and
  // the failure and rv Run should return.
  struct Case {
    const char* what;
    CK_TOKEN_INFO inSlot;
    std::vector<fakep11::Answer> reads;  // scripted answers of the check
    init::Failure failure;
    CK_RV rv;
  };
  // Same label and model as m_named, with only the serial differing, so a match on label and model
  // alone is not enough for Run to initialise.
  const CK_TOKEN_INFO other = kit::FakeToken("Named", "TAVU5-64", "0000000000A2");
  const Case cases[] = {
      {"another token under the same label", other, {}, init::Failure::CardChanged, CKR_OK},
      {"a blank card", kit::FakeToken("", "", "0000000000B1", 0), {}, init::Failure::CardChanged, CKR_OK},
      {"no card", m_named, {{CKR_TOKEN_NOT_PRESENT}}, init::Failure::CardChanged, CKR_TOKEN_NOT_PRESENT},
      {"a card the module cannot read", m_named, {{CKR_TOKEN_NOT_RECOGNIZED}}, init::Failure::CardChanged,
       CKR_TOKEN_NOT_RECOGNIZED},
      {"no answer", m_named, {{CKR_DEVICE_ERROR}}, init::Failure::Initialize, CKR_DEVICE_ERROR},
  };
  // An empty reader the module answers with a device error.
  fakep11::Slot empty = kit::FakeSlotOf(3, "Reader");
  // In every case session 41 is closed and the check follows, but no C_VEXA_InitToken is recorded.
  // CKR_TOKEN_NOT_PRESENT and CKR_TOKEN_NOT_RECOGNIZED count as CardChanged and keep their rv.
  // CKR_DEVICE_ERROR with a card still in the slot stays an Initialize failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_token->Reset();
    m_token->SetSlots({kit::FakeSlotOf(3, "Reader", c.inSlot)});
    if (!c.reads.empty()) m_token->Script("C_GetTokenInfo", c.reads);
    const init::Outcome outcome = init::Run(m_cryptoki, 3, 41, m_named, m_record);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.rv, c.rv);
    EXPECT_TRUE(outcome.sessionClosed);
    std::vector<std::string> calls = {"C_CloseSession session=41", kCheck};
    // A read that fails without telling asks the slot whether a card is in it.
    if (c.rv == CKR_DEVICE_ERROR) calls.push_back("C_GetSlotInfo slot=3");
    EXPECT_EQ(Calls(), calls);
  }
  // The same CKR_DEVICE_ERROR read in the empty reader: this time the slot info shows no card, so
  // the outcome is CardChanged.
  m_token->Reset();
  m_token->SetSlots({empty});
  m_token->Script("C_GetTokenInfo", {{CKR_DEVICE_ERROR}});
  const init::Outcome none = init::Run(m_cryptoki, 3, 0, m_named, m_record);
  EXPECT_EQ(none.failure, init::Failure::CardChanged);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kCheck, "C_GetSlotInfo slot=3"}));
  // An Outcome built by hand as {failure, rv, sessionClosed}. For CardChanged, FailureText gives
  // the cancellation wording, and its third argument true adds the logged-out sentence.
  const init::Outcome changed{init::Failure::CardChanged, CKR_OK, true};
  EXPECT_EQ(init::FailureText(changed, true, true),
            "Token has not been re-initialized because operation was cancelled. Token has been automatically "
            "logged out.");
  EXPECT_EQ(init::FailureText(changed, false, false),
            "Token has not been initialized because operation was cancelled.");
}

// The card taken out while every session of the slot is closed for the
// second try: that try is not made.
TEST_F(InitRun, CardGoneBeforeTheSecondTryIsNotInitialised) {
  // The first check answers as the fake normally would. The second, made after all sessions are
  // closed, reports no token, so the retry is never sent and CardChanged is returned.
  m_token->Script("C_VEXA_InitToken", {{CKR_SESSION_EXISTS}});
  m_token->Script("C_GetTokenInfo", {fakep11::kAsUsual, {CKR_TOKEN_NOT_PRESENT}});
  const init::Outcome outcome = init::Run(m_cryptoki, 3, 0, m_named, m_record);
  EXPECT_EQ(outcome.failure, init::Failure::CardChanged);
  EXPECT_EQ(Calls(), (std::vector<std::string>{kCheck, kInit, "C_CloseAllSessions slot=3", kCheck}));
}

// CancelText's first argument picks "re-initialized", and its second adds the logged-out sentence.
TEST(InitTexts, SuccessAndCancel) {
  EXPECT_EQ(init::SuccessText(false), "Token has been initialized successfully.");
  EXPECT_EQ(init::SuccessText(true), "Token has been re-initialized successfully.");
  EXPECT_EQ(init::CancelText(false, false), "Token has not been initialized because operation was cancelled.");
  EXPECT_EQ(init::CancelText(true, false), "Token has not been re-initialized because operation was cancelled.");
  EXPECT_EQ(init::CancelText(true, true),
            "Token has not been re-initialized because operation was cancelled. Token has been automatically "
            "logged out.");
}

// Each module return value maps onto the answer the SO login step acts on. The other codes tried
// here (15, 0x100 and 0x30) all come back as Failed.
TEST(InitTexts, SoLogInAnswers) {
  const struct {
    CK_RV rv;
    init::SoLogIn answer;
  } cases[] = {{0, init::SoLogIn::Verified},          {0x104, init::SoLogIn::AnotherLoggedIn},
               {1, init::SoLogIn::WrongPin},          {14, init::SoLogIn::WrongPin},
               {0xA0, init::SoLogIn::WrongPin},       {15, init::SoLogIn::Failed},
               {0xA4, init::SoLogIn::Locked},         {0x100, init::SoLogIn::Failed},
               {0x30, init::SoLogIn::Failed}};
  // The rv is streamed into the failure message, so a mismatch names the code that was classified.
  for (const auto& c : cases) EXPECT_EQ(init::ClassifySoLogIn(c.rv), c.answer) << c.rv;
}

}  // namespace
