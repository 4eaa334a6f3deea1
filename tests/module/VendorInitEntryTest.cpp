// C_VEXA_InitToken and C_RX7_InitToken through the loaded module: the policy
// on the card's trace, the refusals that come before any clearing command,
// the extended function table and the answers before C_Initialize.
#include <cstring>
#include <string>
#include <vector>

#include "VendorRig.h"

namespace {

using module::Bytes;
using module::Len;
using module::P11;
using vendor::Contains;
using vendor::CountPrefix;
using vendor::IsClear;
using vendor::Policy;
using vendor::V;

// The fixture adds nothing to VendorRig; it only gives these tests their group name.
class VendorInit : public vendor::VendorRig {};

TEST_F(VendorInit, TableHoldsTheVendorEntriesAfterTheStandardOnes) {
  // The standard function list is read as a flat array of entry pointers, so index i is the i-th
  // field of the list; C_Initialize at 0 and C_WaitForSlotEvent at 67 mean the 68 standard entries
  // take indexes 0 to 67.
  auto* pointers = reinterpret_cast<void* const*>(&P11().C_Initialize);
  const char* names[] = {"C_VEXA_SetTokenLabel",    "C_VEXA_UnblockUserPIN",       "C_VEXA_InitToken",
                         "C_VEXA_LoadCert",         "C_VEXA_GetSerialNumber",      "C_VEXA_RefreshTokenFlag",
                         "C_VEXA_Login",            "C_VEXA_GetPinMinMax",         "C_VEXA_FindPriPubKey",
                         "C_VEXA_IsTokenReady",     "C_VEXA_ResetObjectFlags",     "C_VEXA_PINVerificationStatus"};
  EXPECT_EQ(pointers[0], module::Symbol("C_Initialize"));
  EXPECT_EQ(pointers[67], module::Symbol("C_WaitForSlotEvent"));
  // Each vendor name must resolve and sit in this order right after the standard entries; for
  // example i = 2, C_VEXA_InitToken, is expected at index 68 + 2 = 70.
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_NE(module::Symbol(names[i]), nullptr);
    EXPECT_EQ(pointers[68 + i], module::Symbol(names[i]));
  }
  // Index 80 is 68 + 12, one past the last vendor entry, and it must hold a null pointer.
  EXPECT_EQ(pointers[80], nullptr);
  // C_RX7_InitToken is exported under its decorated name only, outside the table.
  void* rx7 = module::Symbol("_Z15C_RX7_InitTokenmPhmS_");
  ASSERT_NE(rx7, nullptr);
  EXPECT_EQ(module::Symbol("C_RX7_InitToken"), nullptr);
  // None of the 80 table entries may point at the decorated export, so that entry is reachable
  // only through module::Symbol.
  for (int i = 0; i < 80; ++i) EXPECT_NE(pointers[i], rx7);
}

TEST_F(VendorInit, EntriesBeforeInitialize) {
  // Finalizing first means each entry below meets a module that is not initialised.
  ASSERT_EQ(P11().C_Finalize(nullptr), CKR_OK);
  Policy policy;
  CK_TOKEN_INFO info;
  char serial[16];
  CK_BYTE out = 0;
  // Every entry that needs the module answers CKR_CRYPTOKI_NOT_INITIALIZED, including
  // C_VEXA_InitToken with a complete policy.
  EXPECT_EQ(V().C_VEXA_InitToken(0, 0, policy.Bind()), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_GetPinMinMax(0, 0, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_GetSerialNumber(0, serial), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_RefreshTokenFlag(0), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_ResetObjectFlags(0), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_Login(1, CKU_USER, Bytes("123456"), 6), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_SetTokenLabel(1, Bytes("x"), 1), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_LoadCert(1, "/nonexistent.p12", Bytes("x"), 1), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_FindPriPubKey(1, 0, 1, &out), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_PINVerificationStatus(1, &out), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(V().C_VEXA_UnblockUserPIN(1, Bytes("7654321"), 7, Bytes("123456"), 6), CKR_CRYPTOKI_NOT_INITIALIZED);
  // The decorated symbol is cast to the type of the declared C_RX7_InitToken so that it can be
  // called with the same arguments.
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  ASSERT_NE(rx7, nullptr);
  EXPECT_EQ(rx7(0, Bytes("12345678"), 8, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  // A missing argument of the unblock is refused before anything else.
  const size_t mark = Log().size();
  // Even before C_Initialize, the null new User PIN wins over the initialisation check: the answer
  // is CKR_ARGUMENTS_BAD, whose code 7 appears in the exit line.
  EXPECT_EQ(V().C_VEXA_UnblockUserPIN(1, Bytes("7654321"), 7, nullptr, 6), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(Logged("C_VEXA_UnblockUserPIN: New User PIN argument should not be NULL", mark));
  EXPECT_TRUE(Logged("C_VEXA_UnblockUserPIN() Exit - ERROR: CKR_ARGUMENTS_BAD 00000007", mark));
  // C_VEXA_IsTokenReady answers CKR_OK here even with a null argument and no initialisation.
  EXPECT_EQ(V().C_VEXA_IsTokenReady(0, nullptr), CKR_OK);
  // Puts the module back into the initialised state after the C_Finalize at the start of the test.
  ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
}

// The policy of the desktop application on a blank 64 KB card: the PIN
// records carry the limit bytes (n << 4) | n and the authentication objects
// the lengths and try limits; the module then reports those limits.
TEST_F(VendorInit, PolicyReachesThePinRecordsAndTheLimits) {
  // The card goes into slot 1, which the initialisation, the limits and the session below all use;
  // each test passes its own serial string.
  rig::VirtualCard& card = Insert(1, 0x9540, "0102030405C1");
  Policy policy;
  // Only commands sent after this count are examined, so nothing the insertion sent is counted.
  const size_t mark = CommandCount(card);
  // The first argument 0 selects the vendor profile, while 1 selects RX7 as in the RX7 test; the
  // second argument is the slot.
  ASSERT_EQ(V().C_VEXA_InitToken(0, 1, policy.Bind()), CKR_OK);
  const auto commands = Commands(card, mark);
  // The limit byte follows (n << 4) | n: the SO try limit 5 gives 0x55 here, and the User try
  // limit 3 gives 0x33 on the next line.
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 0A 81 55 07 37 36 35 34 33 32 31"));  // SO PIN record of 0001
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 09 81 33 06 31 32 33 34 35 36"));     // User PIN record of 4101
  // Authentication objects: minimum, stored and maximum length, try limit.
  auto aod = [&](const std::string& record, const std::string& limits) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
      // rfind with position 0 is a prefix test, because it can only find the text at the very
      // start.
      return c.rfind("00 DC " + record + " 04", 0) == 0 && c.find(limits) != std::string::npos;
    });
  };
  // Record 01 carries the lengths 7, 8 and 0x0E = 14 with try limit 5; record 02 carries 6, 8 and
  // 0x0C = 12 with try limit 3.
  EXPECT_TRUE(aod("01", "02 01 07 02 01 08 02 01 0E A0 03 02 01 05"));
  EXPECT_TRUE(aod("02", "02 01 06 02 01 08 02 01 0C A0 03 02 01 03"));
  // Two key pairs, as the policy asks: public key files 4131 and 4132.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) {
                            // Counts create-file commands that name a file id beginning 41 3, so
                            // exactly two key pairs' files must appear.
                            return c.rfind("00 E0", 0) == 0 && c.find("83 02 41 3") != std::string::npos;
                          }),
            2);

  CK_TOKEN_INFO limits;
  // Selector 0 reports the 6 to 12 range carried by record 02, and selector 1 reports the 7 to 14
  // range of record 01.
  ASSERT_EQ(V().C_VEXA_GetPinMinMax(0, 1, &limits), CKR_OK);
  EXPECT_EQ(limits.ulMinPinLen, 6u);
  EXPECT_EQ(limits.ulMaxPinLen, 12u);
  // The session count field must come back as zero.
  EXPECT_EQ(limits.ulMaxSessionCount, 0u);
  ASSERT_EQ(V().C_VEXA_GetPinMinMax(1, 1, &limits), CKR_OK);
  EXPECT_EQ(limits.ulMinPinLen, 7u);
  EXPECT_EQ(limits.ulMaxPinLen, 14u);

  CK_TOKEN_INFO info;
  ASSERT_EQ(P11().C_GetTokenInfo(1, &info), CKR_OK);
  // The policy's label is left at its default, so the token shows "Vendor Token" in its first 12
  // bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 12), "Vendor Token");
  // The User PIN of the policy logs in; a wrong one reports the tries left.
  const CK_SESSION_HANDLE h = Open(1);
  // A wrong User PIN returns the tries left as the return value: try limit 3 minus this one
  // failure leaves 2.
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_USER, Bytes("654321"), 6), 2u);
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_USER, Bytes("123456"), 6), CKR_OK);
  EXPECT_EQ(State(h), CKS_RW_USER_FUNCTIONS);
}

TEST_F(VendorInit, Rx7ProfileFromThePolicy) {
  rig::VirtualCard& card = Insert(0, 0x9540, "0102030405C2");
  Policy policy;
  policy.label = "RX7 Vendor";
  const size_t mark = CommandCount(card);
  // Profile byte 1 runs the RX7 profile, yet the PIN records written are the same as in the vendor
  // profile.
  ASSERT_EQ(V().C_VEXA_InitToken(1, 0, policy.Bind()), CKR_OK);
  const auto commands = Commands(card, mark);
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 0A 81 55 07 37 36 35 34 33 32 31"));
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 09 81 33 06 31 32 33 34 35 36"));
  CK_TOKEN_INFO info;
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 10), "RX7 Vendor");
  const CK_SESSION_HANDLE h = Open(0);
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_USER, Bytes("123456"), 6), CKR_OK);
}

TEST_F(VendorInit, CardThatRefusesClearingAnswersAllOnes) {
  rig::VirtualCard& card = Insert(0, 0x9520, "0102030405C3");
  Policy first;
  // The first initialisation writes a token with clearing turned off, which a later initialisation
  // must respect.
  first.info.IsClearCardEnabled = 0;
  ASSERT_EQ(V().C_VEXA_InitToken(0, 0, first.Bind()), CKR_OK);

  Policy again;
  again.label = "Second";
  const size_t mark = CommandCount(card);
  // The refusal is a CK_RV with all bits set; neither a create nor a record update reaches the
  // card, so the first label stays.
  EXPECT_EQ(V().C_VEXA_InitToken(0, 0, again.Bind()), static_cast<CK_RV>(-1));
  const auto commands = Commands(card, mark);
  EXPECT_EQ(CountPrefix(commands, "00 E0"), 0u);
  EXPECT_EQ(CountPrefix(commands, "00 DC"), 0u);
  CK_TOKEN_INFO info;
  ASSERT_EQ(P11().C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 12), "Vendor Token");
}

// A 32 KB card on a 64 KB chip is cleared first and becomes a 64 KB token,
// through both initialisations.
TEST_F(VendorInit, ThirtyTwoOnSixtyFourBecomesASixtyFourToken) {
  rig::VirtualCard& card = Insert(1, 0x9560, "0102030405C4");
  Policy policy;
  size_t mark = CommandCount(card);
  ASSERT_EQ(V().C_VEXA_InitToken(0, 1, policy.Bind()), CKR_OK);
  auto commands = Commands(card, mark);
  // The command that this test takes as the clearing step must appear among those of this
  // initialisation.
  EXPECT_TRUE(Contains(commands, "80 CA FF 00 00"));
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 09 81 33 06 31 32 33 34 35 36"));
  CK_TOKEN_INFO limits;
  // The limits come out as for a 64 KB token: 6 to 12 for selector 0.
  ASSERT_EQ(V().C_VEXA_GetPinMinMax(0, 1, &limits), CKR_OK);
  EXPECT_EQ(limits.ulMinPinLen, 6u);
  EXPECT_EQ(limits.ulMaxPinLen, 12u);
  const CK_SESSION_HANDLE h = Open(1);
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_USER, Bytes("123456"), 6), CKR_OK);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
}

TEST_F(VendorInit, Rx7StandardInitialisationOfAThirtyTwoOnSixtyFourCard) {
  rig::VirtualCard& card = Insert(0, 0x9560, "0102030405C5");
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  const size_t mark = CommandCount(card);
  // A null label is accepted here.
  ASSERT_EQ(rx7(0, Bytes("87654321"), 8, nullptr), CKR_OK);
  const auto commands = Commands(card, mark);
  EXPECT_TRUE(Contains(commands, "80 CA FF 00 00"));
  // The SO PIN record holds eight PIN bytes, one more than the policy's seven, which is why its
  // length bytes are 0B and 08.
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 0B 81 55 08 38 37 36 35 34 33 32 31"));
  const CK_SESSION_HANDLE h = Open(0);
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_SO, Bytes("87654321"), 8), CKR_OK);
}

// One refusal case holds the name used as the test name, the card class, the profile byte passed
// first to C_VEXA_InitToken, an edit to a complete policy (null means no policy is passed at all)
// and the expected return value.
struct Refusal {
  const char* name;
  unsigned cardClass;
  CK_BYTE rx7;
  void (*change)(Policy&);
  CK_RV expected;
};

class VendorInitRefusal : public vendor::VendorRig, public ::testing::WithParamInterface<Refusal> {};

// Nothing that could clear or create reaches the card before a refusal;
// on a 32-on-64 KB card the clearing would otherwise come first.
TEST_P(VendorInitRefusal, ComesBeforeAnyClearing) {
  const Refusal& c = GetParam();
  rig::VirtualCard& card = Insert(0, c.cardClass, "0102030405D0");
  Policy policy;
  CK_VEXA_TOKEN_INFO* info = policy.Bind();
  // The edit is made after Bind, on the same policy that the returned pointer came from.
  if (c.change) c.change(policy);
  const size_t mark = CommandCount(card);
  // With no edit the entry gets a null policy, which is the NoPolicy case.
  EXPECT_EQ(V().C_VEXA_InitToken(c.rx7, 0, c.change == nullptr ? nullptr : info), c.expected);
  const auto commands = Commands(card, mark);
  // Whatever the refusal, the card must see no clearing command, no file creation and no record
  // update.
  EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), IsClear));
  EXPECT_EQ(CountPrefix(commands, "00 E0"), 0u);
  EXPECT_EQ(CountPrefix(commands, "00 DC"), 0u);
}

// Each edit breaks one rule of an otherwise complete policy; the card class varies so that
// refusals are checked on 32 KB, 64 KB and 32-on-64 cards, the last being where clearing would
// otherwise run first.
INSTANTIATE_TEST_SUITE_P(
    Cases, VendorInitRefusal,
    ::testing::Values(
        Refusal{"Rx7On32K", 0x9520, 1, [](Policy&) {}, CKR_TOKEN_NOT_RECOGNIZED},
        Refusal{"NoPolicy", 0x9540, 0, nullptr, CKR_ARGUMENTS_BAD},
        Refusal{"NoUserPin", 0x9540, 0, [](Policy& p) { p.info.pUserPin = nullptr; }, CKR_ARGUMENTS_BAD},
        Refusal{"UserPinLengthField17", 0x9520, 0, [](Policy& p) { p.info.ulUserPinLen = 17; }, CKR_ARGUMENTS_BAD},
        Refusal{"ShortSoPin", 0x9540, 0, [](Policy& p) { p.info.pSoPin = Bytes("123"); }, CKR_ARGUMENTS_BAD},
        Refusal{"TryLimit16", 0x9540, 0, [](Policy& p) { p.info.ulUserPinErrorLimit = 16; }, CKR_ARGUMENTS_BAD},
        // Policies no PIN could meet.
        Refusal{"NoUserPinTries", 0x9540, 0, [](Policy& p) { p.info.ulUserPinErrorLimit = 0; }, CKR_ARGUMENTS_BAD},
        Refusal{"NoSoPinTries", 0x9520, 0, [](Policy& p) { p.info.ulSoPinErrorLimit = 0; }, CKR_ARGUMENTS_BAD},
        Refusal{"UserPinMinimumAboveMaximum", 0x9540, 0,
                [](Policy& p) {
                  // A minimum of 9 above a maximum of 8 leaves no PIN length possible.
                  p.info.ulUserPinMinLen = 9;
                  p.info.ulUserPinMaxLen = 8;
                },
                CKR_ARGUMENTS_BAD},
        Refusal{"SoPinMinimumAboveMaximumOn32On64", 0x9560, 0,
                [](Policy& p) {
                  // The same conflict for the SO PIN, on the card class where clearing would come
                  // first.
                  p.info.ulSoPinMinLen = 15;
                  p.info.ulSoPinMaxLen = 14;
                },
                CKR_ARGUMENTS_BAD},
        Refusal{"UserPinTooLongFor64K", 0x9540, 0, [](Policy& p) { p.info.pUserPin = Bytes("123456789"); },
                CKR_PIN_LEN_RANGE},
        Refusal{"UserPinTooLongOn32On64", 0x9560, 0, [](Policy& p) { p.info.pUserPin = Bytes("123456789"); },
                CKR_PIN_LEN_RANGE},
        Refusal{"SoPinTooLongRx7On32On64", 0x9560, 1, [](Policy& p) { p.info.pSoPin = Bytes("123456789"); },
                CKR_PIN_LEN_RANGE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorInit, SessionOnTheSlotRefusesBothInitialisations) {
  // An already initialised card with an open session; both entries must refuse before any
  // clearing.
  rig::VirtualCard& card = InsertToken(0, 0x9540);
  const CK_SESSION_HANDLE h = Open(0);
  Policy policy;
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  const size_t mark = CommandCount(card);
  EXPECT_EQ(V().C_VEXA_InitToken(0, 0, policy.Bind()), CKR_SESSION_EXISTS);
  EXPECT_EQ(rx7(0, Bytes("12345678"), 8, nullptr), CKR_SESSION_EXISTS);
  const auto commands = Commands(card, mark);
  EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), IsClear));
  EXPECT_EQ(CountPrefix(commands, "00 E0"), 0u);
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
}

TEST_F(VendorInit, ArgumentsAndSlots) {
  Insert(0, 0x9540, "0102030405D1");
  Policy policy;
  // Slot 9 is out of range and answers CKR_SLOT_ID_INVALID, unlike the empty slot 3.
  EXPECT_EQ(V().C_VEXA_InitToken(0, 9, policy.Bind()), CKR_SLOT_ID_INVALID);
  // Slot 3 has no card.
  EXPECT_EQ(V().C_VEXA_InitToken(0, 3, policy.Bind()), CKR_DEVICE_ERROR);
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  // The RX7 entry takes the slot as its first argument and makes the same distinction.
  EXPECT_EQ(rx7(9, Bytes("12345678"), 8, nullptr), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(rx7(3, Bytes("12345678"), 8, nullptr), CKR_DEVICE_ERROR);
}

// One C_RX7_InitToken refusal holds the name, the card class, the PIN text (null passes a null
// pointer), the length passed and the expected return value.
struct Rx7Refusal {
  const char* name;
  unsigned cardClass;
  const char* pin;
  CK_ULONG length;
  CK_RV expected;
};

class Rx7InitRefusal : public vendor::VendorRig, public ::testing::WithParamInterface<Rx7Refusal> {};

TEST_P(Rx7InitRefusal, ComesBeforeAnyClearing) {
  const Rx7Refusal& c = GetParam();
  rig::VirtualCard& card = Insert(0, c.cardClass, "0102030405D2");
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  const size_t mark = CommandCount(card);
  // The length is passed as given, so the LengthZero case still hands over eight PIN bytes.
  EXPECT_EQ(rx7(0, c.pin ? Bytes(c.pin) : nullptr, c.length, nullptr), c.expected);
  const auto commands = Commands(card, mark);
  EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), IsClear));
  EXPECT_EQ(CountPrefix(commands, "00 E0"), 0u);
}

// Lengths 0 and 17 are argument errors, while 9 and 3 are range errors; On32K is refused as not
// recognised even with a valid PIN.
INSTANTIATE_TEST_SUITE_P(Cases, Rx7InitRefusal,
                         ::testing::Values(Rx7Refusal{"On32K", 0x9520, "12345678", 8, CKR_TOKEN_NOT_RECOGNIZED},
                                           Rx7Refusal{"LengthZero", 0x9540, "12345678", 0, CKR_ARGUMENTS_BAD},
                                           Rx7Refusal{"Length17", 0x9560, "12345678901234567", 17,
                                                      CKR_ARGUMENTS_BAD},
                                           Rx7Refusal{"NoPin", 0x9560, nullptr, 8, CKR_ARGUMENTS_BAD},
                                           Rx7Refusal{"TooLongForRx7", 0x9560, "123456789", 9, CKR_PIN_LEN_RANGE},
                                           Rx7Refusal{"TooShort", 0x9540, "123", 3, CKR_PIN_LEN_RANGE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The standard initialisation in the RX7 profile: the SO PIN given, the
// fixed RX7 label, a token the module then treats as RX7.
TEST_F(VendorInit, Rx7StandardInitialisation) {
  rig::VirtualCard& card = Insert(2, 0x9540, "0102030405D3");
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  // A 32-byte label filled with spaces.
  CK_BYTE label[32];
  std::memset(label, ' ', sizeof(label));
  const size_t mark = CommandCount(card);
  const size_t logMark = Log().size();
  // The slot is 2, matching the insertion, and the label is passed as the fourth argument.
  ASSERT_EQ(rx7(2, Bytes("87654321"), 8, label), CKR_OK);
  EXPECT_TRUE(Logged("C_RX7_InitToken() Exit - OK: 00000000", logMark));
  const auto commands = Commands(card, mark);
  // The SO PIN record with the RX7 limit byte.
  EXPECT_TRUE(Contains(commands, "00 DC 01 04 0B 81 55 08 38 37 36 35 34 33 32 31"));
  const CK_SESSION_HANDLE h = Open(2);
  // The SO PIN given at initialisation logs in as SO and leaves the session in
  // CKS_RW_SO_FUNCTIONS.
  EXPECT_EQ(V().C_VEXA_Login(h, CKU_SO, Bytes("87654321"), 8), CKR_OK);
  EXPECT_EQ(State(h), CKS_RW_SO_FUNCTIONS);
}

// The log lines of the initialisation body and its file creation, in order,
// for each profile and each entry that runs it.
struct InitLog {
  // Used as the test instance name.
  const char* name;
  unsigned cardClass;
  int entry;  // 0: C_VEXA_InitToken, 1: C_VEXA_InitToken in RX7, 2: C_InitToken, 3: C_RX7_InitToken
  // The expected lines, compared in full and in order.
  std::vector<std::string> lines;
};

class InitLogLines : public vendor::VendorRig, public ::testing::WithParamInterface<InitLog> {
 protected:
  // The lines the initialisation itself writes: its own frame, the file
  // creation's frame and the try limits of the vendor 64 KB form.
  static std::vector<std::string> BodyLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits the log on '\n'; a last line without a newline ends at the log's end, and start = end
    // + 1 then passes the size and ends the loop.
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      start = end + 1;
      // Only the text after the first ": " of a line counts, and lines without one are skipped.
      const size_t text = line.find(": ");
      if (text == std::string::npos) continue;
      const std::string t = line.substr(text + 2);
      // Lines of the C_ entry points are dropped, leaving the body's own lines.
      if (t.rfind("C_", 0) == 0) continue;
      // Keeps only lines that mention InitToken, PKCSFiles or Error Limit.
      if (t.find("InitToken") != std::string::npos || t.find("PKCSFiles") != std::string::npos ||
          t.find("Error Limit") != std::string::npos)
        lines.push_back(t);
    }
    return lines;
  }
};

TEST_P(InitLogLines, InTheirOrder) {
  const InitLog& c = GetParam();
  Insert(0, c.cardClass, "0102030405D6");
  Policy policy;
  CK_BYTE label[32];
  std::memset(label, ' ', sizeof(label));
  auto rx7 = reinterpret_cast<decltype(&C_RX7_InitToken)>(module::Symbol("_Z15C_RX7_InitTokenmPhmS_"));
  const size_t mark = Log().size();
  // Entry 0 and entry 1 call C_VEXA_InitToken with profile byte 0 or 1; entry 2 calls the standard
  // C_InitToken; any other value calls the decorated RX7 export, both of the last two with the SO
  // PIN and a blank label.
  switch (c.entry) {
    case 0: ASSERT_EQ(V().C_VEXA_InitToken(0, 0, policy.Bind()), CKR_OK); break;
    case 1: ASSERT_EQ(V().C_VEXA_InitToken(1, 0, policy.Bind()), CKR_OK); break;
    case 2: ASSERT_EQ(P11().C_InitToken(0, Bytes("87654321"), 8, label), CKR_OK); break;
    default: ASSERT_EQ(rx7(0, Bytes("87654321"), 8, label), CKR_OK); break;
  }
  // Only lines logged after the mark are filtered, and the result must equal the expected list
  // exactly, order included.
  EXPECT_EQ(BodyLines(LogSince(mark)), c.lines);
}

// In the Vendor64K case the logged error limits 3 and 5 are the policy's User and SO try limits,
// the same ones seen in the records of the policy test.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitLogLines,
    ::testing::Values(
        InitLog{"Vendor32K", 0x9520, 0,
                {"Tavu5Token_32_Class::VexaInitToken - Enter.", "Tavu5Token_32_Class::VexaCreatePKCSFiles() - Enter",
                 "Tavu5Token_32_Class::VexaCreatePKCSFiles: OK..", "Tavu5Token_32_Class::VexaCreatePKCSFiles() - Exit",
                 "Tavu5Token_32_Class::VexaInitToken(): OK...", "Tavu5Token_32_Class::VexaInitToken() - Exit."}},
        InitLog{"Vendor64K", 0x9540, 0,
                {"Tavu5Token_64_Class::VexaInitToken() - Enter.", "USER PIN Error Limit 3= : 3",
                 "SO PIN Error Limit 3= : 5", "Tavu5Token_64_Class::VexaCreatePKCSFiles() - Enter",
                 "Tavu5Token_64_Class::VexaCreatePKCSFiles: OK..", "Tavu5Token_64_Class::VexaCreatePKCSFiles() - Exit",
                 "Tavu5Token_64_Class::VexaInitToken(): OK...", "Tavu5Token_64_Class::VexaInitToken() - Exit."}},
        InitLog{"VendorRx7", 0x9540, 1,
                {"Tavu5Token_RX7_Class::VexaInitToken() - Enter.", "Tavu5TokenClass RX7 CreatePKCSFiles() - Enter",
                 "Tavu5TokenClass::CreatePKCSFiles: OK..", "Tavu5TokenClass::CreatePKCSFiles() - Exit",
                 "Tavu5Token_RX7_Class::VexaInitToken: OK...", "Tavu5Token_RX7_Class::VexaInitToken - Exit."}},
        InitLog{"Standard32K", 0x9520, 2,
                {"Tavu5Class::InitToken() - Enter.", "Tavu5TokenClass::CreatePKCSFiles() - Enter",
                 "Tavu5TokenClass::CreatePKCSFiles: OK..", "Tavu5TokenClass::CreatePKCSFiles() - Exit",
                 "Tavu5Class::InitToken(): OK...", "Tavu5Class::InitToken() - Exit."}},
        InitLog{"StandardRx7", 0x9540, 3,
                {"Tavu5Class RX7 InitToken() - Enter.", "Tavu5TokenClass RX7 CreatePKCSFiles() - Enter",
                 "Tavu5TokenClass::CreatePKCSFiles: OK..", "Tavu5TokenClass::CreatePKCSFiles() - Exit",
                 "Tavu5Class::InitToken(): OK...", "Tavu5Class::InitToken() - Exit."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// C_InitToken answers while it still holds the card: the facade's last slot
// cache read and the disconnect are logged after the exit line.
TEST_F(VendorInit, InitTokenAnswersBeforeItLetsTheCardGo) {
  // Slot 2, with a card of the 64 KB class.
  Insert(2, 0x9540, "0102030405D4");
  const size_t logMark = Log().size();
  CK_UTF8CHAR label[32];
  std::memset(label, ' ', sizeof(label));
  ASSERT_EQ(P11().C_InitToken(2, Bytes("87654321"), 8, label), CKR_OK);
  const std::string log = LogSince(logMark);
  // Both later lines are searched from the exit line onward, so only a cache read and a disconnect
  // logged after the answer count.
  const size_t exit = log.find("C_InitToken() Exit: OK - 00000000");
  ASSERT_NE(exit, std::string::npos);
  const size_t cacheRead = log.find("Read Slot Cache", exit);
  const size_t disconnect = log.find("Reader::Disconnect()", exit);
  EXPECT_NE(cacheRead, std::string::npos);
  EXPECT_NE(disconnect, std::string::npos);
  // The slot cache read must be logged before the disconnect.
  EXPECT_LT(cacheRead, disconnect);
}
