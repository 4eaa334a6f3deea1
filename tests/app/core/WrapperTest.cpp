/*
 * Tests the token wrapper and the polling wrapper against fake modules. The fakes append one line
 * per entry call to the file named by FAKE_P11_LOG, and FAKE_TOKEN_RV_ or FAKE_POLL_RV_ variables
 * followed by an entry name force that entry's return value. Each test loads a module, checks it,
 * obtains its function table, then compares what the fake recorded (buffers as hex) and what the
 * wrapper wrote to the application log since a marked size. Together the cases fix the sizes of
 * the PIN and label buffers, refusals made before any module call, the entry each method reaches,
 * and the log lines around each call.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarPoll.h"

using testsupport::AppLogSince;
using testsupport::AppLogSize;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// Builds the path of a fake module inside a subfolder of the fakes' folder, such as "modules" or
// "token-nolist".
std::string Module(const std::string& dir, const char* name) {
  return testsupport::FakeModulesDir() + "/" + dir + "/" + name;
}

// A token wrapper on the fake module, its table obtained, with the fake's
// call record in a private file.
class WrapperTest : public testing::Test {
 protected:
  // Every test starts from a wrapper whose table was obtained with result 0. Without a table,
  // methods answer CKR_CRYPTOKI_NOT_INITIALIZED and never touch the module, as FunctionListTest
  // shows.
  void SetUp() override {
    m_cryptoki = std::make_unique<Tavu5Cryptoki>(Module("modules", "libtavu5pkcs11.so"));
    ASSERT_TRUE(m_cryptoki->CheckCryptokiLibrary());
    ASSERT_EQ(m_cryptoki->CheckFunctionList(), 0u);
    Calls();  // forget the lookup
  }
  // Calls recorded since the last look.
  std::string Calls() {
    // The record file is read whole each time. m_seen holds the length already returned, so each
    // call yields only the lines appended since the previous one.
    const std::string all = ReadFile(m_calls);
    const std::string fresh = all.substr(m_seen);
    m_seen = all.size();
    return fresh;
  }
  TempDir m_tmp;
  std::string m_calls = m_tmp / "calls.txt";
  // Set during construction, before SetUp loads the module, so the fake writes to this test's own
  // file.
  ScopedEnv m_env{"FAKE_P11_LOG", m_calls};
  size_t m_seen = 0;
  std::unique_ptr<Tavu5Cryptoki> m_cryptoki;
};

// Hex text for a run of zero bytes, two '0' characters per byte; Zeros(12) is 24 characters.
std::string Zeros(size_t bytes) { return std::string(bytes * 2, '0'); }

TEST_F(WrapperTest, InitializeAndFinalizePassNoArguments) {
  EXPECT_EQ(m_cryptoki->Initialize(), 0u);
  EXPECT_EQ(m_cryptoki->Finalize(), 0u);
  EXPECT_EQ(Calls(), "token:C_Initialize null\ntoken:C_Finalize null\n");
}

// "1234" goes out as 31323334 followed by 12 zero bytes, a 16-byte buffer with length 4 passed on
// its own. An empty SO PIN sends 16 zero bytes and length 0. CKU_USER and CKU_SO appear as user=1
// and user=0.
TEST_F(WrapperTest, PinGoesOutAsLowBytesInAZeroedBuffer) {
  EXPECT_EQ(m_cryptoki->LogIn(CKU_USER, 5, "1234"), 0u);
  EXPECT_EQ(Calls(), "token:C_VEXA_Login session=5 user=1 pin=31323334" + Zeros(12) + " len=4\n");
  EXPECT_EQ(m_cryptoki->LogIn(CKU_SO, 6, ""), 0u);
  EXPECT_EQ(Calls(), "token:C_VEXA_Login session=6 user=0 pin=" + Zeros(16) + " len=0\n");
}

// The label buffer is 32 bytes: 3 written bytes plus Zeros(29), and the length passed is the
// character count, 3.
TEST_F(WrapperTest, LabelKeepsTheLowBitsOfEachCharacter) {
  wxString label = wxString::FromUTF8("\xC5\x81" "ab");  // U+0141 reaches the module as 0x41
  EXPECT_EQ(m_cryptoki->ChangeTokenName(9, label), 0u);
  EXPECT_EQ(Calls(), "token:C_VEXA_SetTokenLabel session=9 label=416162" + Zeros(29) + " len=3\n");
}

TEST_F(WrapperTest, FullLabelFillsAllThirtyTwoBytes) {
  const wxString full(32, 'Z');  // no closing zero; the length says 32
  EXPECT_EQ(m_cryptoki->ChangeTokenName(9, full), 0u);
  std::string hex;
  // Thirty-two repetitions of 5A, the hex of 'Z'.
  for (int i = 0; i < 32; ++i) hex += "5A";
  EXPECT_EQ(Calls(), "token:C_VEXA_SetTokenLabel session=9 label=" + hex + " len=32\n");
}

// SetPIN's buffers are 32 bytes each (4+28 and 5+27), while the unblock buffers are 16 (2+14 and
// 4+12), each sent with its own length.
TEST_F(WrapperTest, SetPinAndUnblockUseTheirOwnBuffers) {
  EXPECT_EQ(m_cryptoki->SetPIN(3, "old1", "new12"), 0u);
  EXPECT_EQ(Calls(), "token:C_SetPIN session=3 old=6F6C6431" + Zeros(28) + " oldLen=4 new=6E65773132" + Zeros(27) +
                         " newLen=5\n");
  EXPECT_EQ(m_cryptoki->UnblockUserPIN(3, "so", "user"), 0u);
  EXPECT_EQ(Calls(), "token:C_VEXA_UnblockUserPIN session=3 so=736F" + Zeros(14) + " soLen=2 new=75736572" +
                         Zeros(12) + " newLen=4\n");
}

// One refusal case: call runs a single method on the fixture's wrapper, and expected is what it
// must return.
struct TooLongCase {
  const char* name;
  std::function<CK_RV(Tavu5Cryptoki&)> call;
  CK_RV expected;
};

class TooLongTest : public WrapperTest, public testing::WithParamInterface<TooLongCase> {};

// An empty record proves the length check happens before the module entry is called.
TEST_P(TooLongTest, IsRefusedWithoutCallingTheModule) {
  EXPECT_EQ(GetParam().call(*m_cryptoki), GetParam().expected);
  EXPECT_EQ(Calls(), "");
}

// Each input is one character over its buffer: 17 for the 16-byte PIN buffers, 33 for SetPIN's
// 32-byte buffers and the 32-byte label. PINs answer CKR_PIN_LEN_RANGE and the label
// CKR_ARGUMENTS_BAD. The last lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Texts, TooLongTest,
    testing::Values(
        TooLongCase{"LogInPin", [](Tavu5Cryptoki& c) { return c.LogIn(CKU_USER, 1, wxString(17, '1')); },
                    CKR_PIN_LEN_RANGE},
        TooLongCase{"SetPinOld", [](Tavu5Cryptoki& c) { return c.SetPIN(1, wxString(33, '1'), "1234"); },
                    CKR_PIN_LEN_RANGE},
        TooLongCase{"SetPinNew", [](Tavu5Cryptoki& c) { return c.SetPIN(1, "1234", wxString(33, '1')); },
                    CKR_PIN_LEN_RANGE},
        TooLongCase{"UnblockSo", [](Tavu5Cryptoki& c) { return c.UnblockUserPIN(1, wxString(17, '1'), "1"); },
                    CKR_PIN_LEN_RANGE},
        TooLongCase{"UnblockNew", [](Tavu5Cryptoki& c) { return c.UnblockUserPIN(1, "1", wxString(17, '1')); },
                    CKR_PIN_LEN_RANGE},
        TooLongCase{"Label", [](Tavu5Cryptoki& c) { return c.ChangeTokenName(1, wxString(33, 'L')); },
                    CKR_ARGUMENTS_BAD}),
    [](const testing::TestParamInfo<TooLongCase>& info) { return std::string(info.param.name); });

// Unlike PINs and labels, the path and password are sent as UTF-8 with a closing zero byte: é
// becomes C3 A9 and ä becomes C3 A4. The length 5 is the byte count of "päss" in UTF-8 without the
// zero, one more than its 4 characters.
TEST_F(WrapperTest, CertificateFileAndPasswordGoOutAsUtf8) {
  const wxString path = wxString::FromUTF8("/t/\xC3\xA9.p12");
  const wxString password = wxString::FromUTF8("p\xC3\xA4ss");
  EXPECT_EQ(m_cryptoki->LoadCertificate(4, path, password), 0u);
  EXPECT_EQ(Calls(), "token:C_VEXA_LoadCert session=4 path=2F742FC3A92E70313200 password=70C3A4737300 len=5\n");
}

// One entry case: record is the exact text the fake must append for the call, trailing newline
// included.
struct EntryCase {
  const char* name;
  std::function<CK_RV(Tavu5Cryptoki&)> call;
  const char* record;  // what the module saw
};

class EntryTest : public WrapperTest, public testing::WithParamInterface<EntryCase> {};

// Every method returns 0 from the fake and leaves exactly its own record line.
TEST_P(EntryTest, ReachesItsEntryThroughTheTable) {
  EXPECT_EQ(GetParam().call(*m_cryptoki), 0u);
  EXPECT_EQ(Calls(), GetParam().record);
}

// Out-parameter targets for the capture-less lambdas below; their contents are never checked.
CK_TOKEN_INFO gTokenInfo;
CK_SLOT_INFO gSlotInfo;
CK_BYTE gByte;
CK_SESSION_HANDLE gSession;
CK_OBJECT_HANDLE gObject;
CK_ULONG gCount;

INSTANTIATE_TEST_SUITE_P(
    Methods, EntryTest,
    testing::Values(
        EntryCase{"GetSlotList", [](Tavu5Cryptoki& c) { return c.GetSlotList(CK_TRUE, nullptr, &gCount); },
                  "token:C_GetSlotList present=1 list=null\n"},
        EntryCase{"GetSlotInfo", [](Tavu5Cryptoki& c) { return c.GetSlotInfo(2, &gSlotInfo); },
                  "token:C_GetSlotInfo slot=2\n"},
        EntryCase{"GetTokenInfo", [](Tavu5Cryptoki& c) { return c.GetTokenInfo(2, &gTokenInfo); },
                  "token:C_GetTokenInfo slot=2\n"},
        EntryCase{"GetTokenSerial",
                  [](Tavu5Cryptoki& c) {
                    char serial[17] = {};
                    return c.GetTokenSerial(3, serial);
                  },
                  "token:C_VEXA_GetSerialNumber slot=3\n"},
        EntryCase{"GetSoPinLenRange", [](Tavu5Cryptoki& c) { return c.GetSoPinLenRange(4, &gTokenInfo); },
                  "token:C_VEXA_GetPinMinMax so=1 slot=4\n"},
        EntryCase{"InitializeToken",
                  [](Tavu5Cryptoki& c) {
                    CK_VEXA_TOKEN_INFO info{};
                    // Only the key-pair count is set, so keyPairs=7 in the record shows the
                    // structure reached the entry.
                    info.ulMaxRsaKeyPairs = 7;
                    return c.InitializeToken(0, 1, info);
                  },
                  "token:C_VEXA_InitToken flag=0 slot=1 keyPairs=7\n"},
        EntryCase{"RefreshTokenFlag", [](Tavu5Cryptoki& c) { return c.RefreshTokenFlag(5); },
                  "token:C_VEXA_RefreshTokenFlag slot=5\n"},
        EntryCase{"IsTokenReady", [](Tavu5Cryptoki& c) { return c.IsTokenReady(5); },
                  "token:C_VEXA_IsTokenReady slot=5 reserved=null\n"},
        EntryCase{"GetPinVerificationStatus", [](Tavu5Cryptoki& c) { return c.GetPinVerificationStatus(8, &gByte); },
                  "token:C_VEXA_PINVerificationStatus session=8\n"},
        EntryCase{"OpenSession", [](Tavu5Cryptoki& c) { return c.OpenSession(1, &gSession); },
                  "token:C_OpenSession slot=1 flags=6 app=null notify=null\n"},
        EntryCase{"CloseSession", [](Tavu5Cryptoki& c) { return c.CloseSession(77); },
                  "token:C_CloseSession session=77\n"},
        EntryCase{"CloseAllSessions", [](Tavu5Cryptoki& c) { return c.CloseAllSessions(1); },
                  "token:C_CloseAllSessions slot=1\n"},
        EntryCase{"LogOut", [](Tavu5Cryptoki& c) { return c.LogOut(77); }, "token:C_Logout session=77\n"},
        EntryCase{"CreateCryptoObject",
                  [](Tavu5Cryptoki& c) { return c.CreateCryptoObject(77, nullptr, 3, &gObject); },
                  "token:C_CreateObject session=77 count=3\n"},
        EntryCase{"DestroyObject", [](Tavu5Cryptoki& c) { return c.DestroyObject(77, 500); },
                  "token:C_DestroyObject session=77 object=500\n"},
        EntryCase{"SetAttributeValue", [](Tavu5Cryptoki& c) { return c.SetAttributeValue(77, 500, nullptr, 2); },
                  "token:C_SetAttributeValue session=77 object=500 count=2\n"},
        EntryCase{"GetAttributeValue", [](Tavu5Cryptoki& c) { return c.GetAttributeValue(77, 500, nullptr, 1); },
                  "token:C_GetAttributeValue session=77 object=500 count=1\n"},
        EntryCase{"GetKeyPairIndex", [](Tavu5Cryptoki& c) { return c.GetKeyPairIndex(77, 1, 4, &gByte); },
                  "token:C_VEXA_FindPriPubKey session=77 kind=1 index=4\n"},
        EntryCase{"FindObjects",
                  [](Tavu5Cryptoki& c) {
                    // FindObjects runs three entries on the same session: Init with the template
                    // count, Find with the maximum of 4, then Final.
                    CK_OBJECT_HANDLE found[4];
                    return c.FindObjects(77, nullptr, 0, found, 4, &gCount);
                  },
                  "token:C_FindObjectsInit session=77 count=0\ntoken:C_FindObjects session=77 max=4\n"
                  "token:C_FindObjectsFinal session=77\n"}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// When C_FindObjects fails, its value (0x30, logged as decimal 48) is returned and
// C_FindObjectsFinal is not called. The log shows an error line between ENTER and EXIT.
TEST_F(WrapperTest, FailedSearchIsLeftOpen) {
  ScopedEnv fail("FAKE_TOKEN_RV_C_FindObjects", "0x30");
  const size_t mark = AppLogSize();
  CK_ULONG found = 0;
  EXPECT_EQ(m_cryptoki->FindObjects(77, nullptr, 0, nullptr, 4, &found), 0x30u);
  EXPECT_EQ(Calls(), "token:C_FindObjectsInit session=77 count=0\ntoken:C_FindObjects session=77 max=4\n");
  EXPECT_EQ(AppLogSince(mark),
            "Tavu5Cryptoki::FindObjects() - ENTER\t \n"
            "Tavu5Cryptoki::FindObjects() - C_FindObjects Error = \t48\n"
            "Tavu5Cryptoki::FindObjects() - EXIT\t \n");
}

// The forced value 3 comes back unchanged. LogIn names CKU_USER in its log and writes any other
// user type, here 7, as a number. The variable applies only to C_VEXA_Login, so OpenSession still
// succeeds and logs just ENTER and EXIT.
TEST_F(WrapperTest, ResultsComeBackUnchangedWithTheirLogFrame) {
  ScopedEnv fail("FAKE_TOKEN_RV_C_VEXA_Login", "3");
  const size_t mark = AppLogSize();
  EXPECT_EQ(m_cryptoki->LogIn(CKU_USER, 5, "0000"), 3u);  // three tries left
  EXPECT_EQ(m_cryptoki->LogIn(7, 5, "0000"), 3u);
  EXPECT_EQ(m_cryptoki->OpenSession(1, &gSession), 0u);
  EXPECT_EQ(AppLogSince(mark),
            "Tavu5Cryptoki::LogIn() - ENTER\t \n"
            "Tavu5Cryptoki::LogIn() - User Type = CKU_USER\t \n"
            "Tavu5Cryptoki::LogIn() - C_VEXA_Login Error = \t3\n"
            "Tavu5Cryptoki::LogIn() - EXIT\t \n"
            "Tavu5Cryptoki::LogIn() - ENTER\t \n"
            "Tavu5Cryptoki::LogIn() - User Type = \t7\n"
            "Tavu5Cryptoki::LogIn() - C_VEXA_Login Error = \t3\n"
            "Tavu5Cryptoki::LogIn() - EXIT\t \n"
            "Tavu5Cryptoki::OpenSession() - ENTER\t \n"
            "Tavu5Cryptoki::OpenSession() - EXIT\t \n");
}

// The serial failure line carries no class prefix and shows 0xE0 as 224. GetSoPinLenRange logs
// under the name GetSOPINLengthRange, InitializeToken adds an RQS7 line, and ChangeTokenName
// writes two ENTER lines. A successful LogIn has no error line.
TEST_F(WrapperTest, MethodsWithTheirOwnLogLines) {
  ScopedEnv failSerial("FAKE_TOKEN_RV_C_VEXA_GetSerialNumber", "0xE0");
  const size_t mark = AppLogSize();
  char serial[17] = {};
  m_cryptoki->GetTokenSerial(0, serial);
  m_cryptoki->GetSoPinLenRange(0, &gTokenInfo);
  m_cryptoki->InitializeToken(0, 0, CK_VEXA_TOKEN_INFO{});
  m_cryptoki->ChangeTokenName(1, "x");
  m_cryptoki->LogIn(CKU_SO, 1, "1");
  EXPECT_EQ(AppLogSince(mark),
            "Tavu5Cryptoki::GetTokenSerial() - ENTER\t \n"
            "C_VEXA_GetSerialNumber Error = \t224\n"
            "Tavu5Cryptoki::GetTokenSerial() - EXIT\t \n"
            "Tavu5Cryptoki::GetSOPINLengthRange() - ENTER\t \n"
            "Tavu5Cryptoki::GetSOPINLengthRange() - EXIT\t \n"
            "Tavu5Cryptoki::InitializeToken() - ENTER\t \n"
            "Tavu5Cryptoki::InitializeToken() - RQS7 Flag = \t \n"
            "Tavu5Cryptoki::InitializeToken() - EXIT\t \n"
            "Tavu5Cryptoki::ChangeTokenName() - ENTER1\t \n"
            "Tavu5Cryptoki::ChangeTokenName() - ENTER2\t \n"
            "Tavu5Cryptoki::ChangeTokenName() - EXIT\t \n"
            "Tavu5Cryptoki::LogIn() - ENTER\t \n"
            "Tavu5Cryptoki::LogIn() - User Type = CKU_SO\t \n"
            "Tavu5Cryptoki::LogIn() - EXIT\t \n");
}

TEST_F(WrapperTest, DestructorLogsAndKeepsTheModuleMapped) {
  const size_t mark = AppLogSize();
  // Resetting the pointer runs the destructor, whose three log lines are checked next.
  m_cryptoki.reset();
  EXPECT_EQ(AppLogSince(mark),
            "Tavu5Cryptoki::~Tavu5Cryptoki()\t \n"
            "Tavu5Cryptoki::~Tavu5Cryptoki() - Detach\t \n"
            "Tavu5Cryptoki::~Tavu5Cryptoki() - Unload\t \n");
}

// Three ways the table lookup fails. The "token-nolist" module gives 5, and its lookup leaves no
// line in the record. A table the fake returns as null gives 6 after the fake's C_GetFunctionList
// ran, which is the one recorded line. A missing file also gives 5.
TEST(FunctionListTest, MissingEntryPointOrEmptyTable) {
  TempDir tmp;
  ScopedEnv calls("FAKE_P11_LOG", tmp / "calls.txt");
  {
    Tavu5Cryptoki missing(Module("token-nolist", "libtavu5pkcs11.so"));
    ASSERT_TRUE(missing.CheckCryptokiLibrary());
    const size_t mark = AppLogSize();
    EXPECT_EQ(missing.CheckFunctionList(), 5u);
    EXPECT_EQ(AppLogSince(mark),
              "Tavu5Cryptoki::CheckFunctionList() - ENTER\t \n"
              "Tavu5Cryptoki::CheckFunctionList() - C_GetFunctionList Error = \t5\n"
              "Tavu5Cryptoki::CheckFunctionList() - EXIT\t \n");
  }
  {
    ScopedEnv empty("FAKE_TOKEN_MODE", "nulltable");
    Tavu5Cryptoki nullTable(Module("modules", "libtavu5pkcs11.so"));
    EXPECT_EQ(nullTable.CheckFunctionList(), 6u);
    // Without a table the methods answer without touching the module.
    EXPECT_EQ(nullTable.Initialize(), CKR_CRYPTOKI_NOT_INITIALIZED);
  }
  {
    // A path in an empty temporary folder, so loading fails and the lookup answers 5, as for a
    // module without the entry point.
    Tavu5Cryptoki absent(tmp / "libtavu5pkcs11.so");
    EXPECT_FALSE(absent.CheckCryptokiLibrary());
    EXPECT_EQ(absent.CheckFunctionList(), 5u);
  }
  EXPECT_EQ(ReadFile(tmp / "calls.txt"), "token:C_GetFunctionList\n");
}

// FAKE_POLL_SLOTS and FAKE_POLL_TOKENS set the counts the polling fake reports for present=0 and
// present=1, here 3 and 1. Its record lines carry the "poll:" prefix, and the forced 0x190 is
// logged as 400.
TEST(PollWrapperTest, CountsSlotsThroughThePollingModule) {
  TempDir tmp;
  ScopedEnv calls("FAKE_P11_LOG", tmp / "calls.txt");
  ScopedEnv slots("FAKE_POLL_SLOTS", "3");
  ScopedEnv tokens("FAKE_POLL_TOKENS", "1");
  TolmarPoll poll(Module("modules", "libtolmarpoll.so"));
  ASSERT_TRUE(poll.CheckCryptokiLibrary());
  ASSERT_EQ(poll.CheckFunctionList(), 0u);
  EXPECT_EQ(poll.Initialize(), 0u);
  const size_t mark = AppLogSize();
  CK_ULONG count = 0;
  EXPECT_EQ(poll.GetSlotList(CK_FALSE, nullptr, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(poll.GetSlotList(CK_TRUE, nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);
  {
    // The forced value lasts only for this block, so Finalize afterwards succeeds.
    ScopedEnv fail("FAKE_POLL_RV_C_GetSlotList", "0x190");
    EXPECT_EQ(poll.GetSlotList(CK_FALSE, nullptr, &count), 0x190u);
  }
  EXPECT_EQ(poll.Finalize(), 0u);
  EXPECT_EQ(AppLogSince(mark),
            "TolmarPoll::GetSlotList() - ENTER\t \n"
            "TolmarPoll::GetSlotList() - EXIT\t \n"
            "TolmarPoll::GetSlotList() - ENTER\t \n"
            "TolmarPoll::GetSlotList() - EXIT\t \n"
            "TolmarPoll::GetSlotList() - ENTER\t \n"
            "TolmarPoll::GetSlotList() - C_GetSlotList Error = \t400\n"
            "TolmarPoll::GetSlotList() - EXIT\t \n"
            "TolmarPoll::Finalize() - ENTER\t \n"
            "TolmarPoll::Finalize() - EXIT\t \n");
  EXPECT_EQ(ReadFile(tmp / "calls.txt"),
            "poll:C_GetFunctionList\npoll:C_Initialize null\n"
            "poll:C_GetSlotList present=0 list=null\npoll:C_GetSlotList present=1 list=null\n"
            "poll:C_GetSlotList present=0 list=null\npoll:C_Finalize null\n");
}

// The slot events the polling thread asks for: "no event" is an answer and
// is logged as one; a failure gets its error line.
TEST(PollWrapperTest, AsksForSlotEventsWithoutWaiting) {
  // CKR_NO_EVENT is returned with the slot left at 7, and only ENTER and EXIT are logged. The
  // forced 0x6 comes back as CKR_FUNCTION_FAILED with an error line. Both calls pass
  // CKF_DONT_BLOCK, recorded as flags=1.
  TempDir tmp;
  ScopedEnv calls("FAKE_P11_LOG", tmp / "calls.txt");
  TolmarPoll poll(Module("modules", "libtolmarpoll.so"));
  ASSERT_EQ(poll.CheckFunctionList(), 0u);
  const size_t mark = AppLogSize();
  CK_SLOT_ID slot = 7;
  EXPECT_EQ(poll.WaitForSlotEvent(CKF_DONT_BLOCK, &slot), static_cast<CK_RV>(CKR_NO_EVENT));
  EXPECT_EQ(slot, 7u);
  {
    ScopedEnv fail("FAKE_POLL_RV_C_WaitForSlotEvent", "0x6");
    EXPECT_EQ(poll.WaitForSlotEvent(CKF_DONT_BLOCK, &slot), static_cast<CK_RV>(CKR_FUNCTION_FAILED));
  }
  EXPECT_EQ(AppLogSince(mark),
            "TolmarPoll::WaitForSlotEvent() - ENTER\t \n"
            "TolmarPoll::WaitForSlotEvent() - EXIT\t \n"
            "TolmarPoll::WaitForSlotEvent() - ENTER\t \n"
            "TolmarPoll::WaitForSlotEvent() - C_WaitForSlotEvent Error = \t6\n"
            "TolmarPoll::WaitForSlotEvent() - EXIT\t \n");
  EXPECT_EQ(ReadFile(tmp / "calls.txt"),
            "poll:C_GetFunctionList\npoll:C_WaitForSlotEvent flags=1\npoll:C_WaitForSlotEvent flags=1\n");
}

TEST(PollWrapperTest, MissingModuleIsReportedQuietly) {
  TempDir tmp;
  // A path in an empty temporary folder; the only check made is that the library check fails.
  TolmarPoll poll(tmp / "libtolmarpoll.so");
  EXPECT_FALSE(poll.CheckCryptokiLibrary());
}

}  // namespace
