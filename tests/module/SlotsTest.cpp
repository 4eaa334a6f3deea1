// Slots and mechanisms of the loaded module, with virtual cards in the rig.
#include <gtest/gtest.h>

#include <cstring>

#include "LoadedModule.h"
#include "VirtualCard.h"

namespace {

// All tests call through the standard PKCS#11 function list of the module that module::Get()
// loads.
CK_FUNCTION_LIST& P11() { return module::Get().table->standard; }

// Each test runs against a freshly initialised module; SetUp stops the test unless the process
// runs inside the rig's PC/SC world.
class Slots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    module::Get();
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  }
  // The result is ignored because some tests finalise the module themselves first.
  void TearDown() override { P11().C_Finalize(nullptr); }

  // Two-call slot listing: the first call learns the count, the second fills the vector; resizing
  // to the count from the second call keeps only the slots written.
  std::vector<CK_SLOT_ID> SlotList(CK_BBOOL tokenPresent) {
    CK_ULONG count = 0;
    EXPECT_EQ(P11().C_GetSlotList(tokenPresent, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    EXPECT_EQ(P11().C_GetSlotList(tokenPresent, slots.data(), &count), CKR_OK);
    slots.resize(count);
    return slots;
  }

  // Temporary directory holding each test's card state and trace files.
  rig::TempDir dir;
};

TEST_F(Slots, ListsEveryReaderAndOnlyThoseWithACardWhenAsked) {
  // The rig has four readers, slots 0 to 3, and none has a card at the start.
  EXPECT_EQ(SlotList(CK_FALSE), (std::vector<CK_SLOT_ID>{0, 1, 2, 3}));
  EXPECT_TRUE(SlotList(CK_TRUE).empty());

  rig::CreateBlankCard(dir.File("a.state"), 0x9540, "0102030405A6");
  rig::CreateBlankCard(dir.File("b.state"), 0x9520, "0102030405A7");
  rig::VirtualCard a(0, dir.File("a.state"), dir.File("a.trace"));
  rig::VirtualCard b(2, dir.File("b.state"), dir.File("b.trace"));
  a.Insert();
  b.Insert();
  // Cards in slots 0 and 2 appear in the present list in slot order; removing b drops slot 2 at
  // the next listing.
  EXPECT_EQ(SlotList(CK_TRUE), (std::vector<CK_SLOT_ID>{0, 2}));
  b.Remove();
  EXPECT_EQ(SlotList(CK_TRUE), (std::vector<CK_SLOT_ID>{0}));
  // Listing never talks to the card.
  EXPECT_TRUE(a.Apdus().empty());
}

TEST_F(Slots, TooSmallListGetsTheNeededCount) {
  CK_SLOT_ID list[1];
  CK_ULONG count = 1;
  // With room for one of four slots the call fails but writes the needed count, 4, into count; a
  // null count pointer is refused.
  EXPECT_EQ(P11().C_GetSlotList(CK_FALSE, list, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(P11().C_GetSlotList(CK_FALSE, list, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Slots, SlotInfoDescribesTheReaderAndWhetherACardIsIn) {
  // The slot list is read first as clients do; its result is not used here.
  SlotList(CK_FALSE);
  rig::CreateBlankCard(dir.File("a.state"), 0x9540, "0102030405A6");
  rig::VirtualCard card(3, dir.File("a.state"), dir.File("a.trace"));
  card.Insert();

  CK_SLOT_INFO info;
  ASSERT_EQ(P11().C_GetSlotInfo(0, &info), CKR_OK);
  const std::string name = "Tavu5 Virtual Reader 00 00";
  // The description is blank-padded to its 64 bytes and the manufacturer to 32, with no
  // terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 64), name + std::string(64 - name.size(), ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), "Vexa" + std::string(28, ' '));
  // Under PKCS#11, 6 is CKF_REMOVABLE_DEVICE (2) | CKF_HW_SLOT (4) for slot 0 without a card; slot
  // 3 with its card adds CKF_TOKEN_PRESENT (1), giving 7.
  EXPECT_EQ(info.flags, 6u);
  EXPECT_EQ(info.hardwareVersion.major, 5);
  EXPECT_EQ(info.hardwareVersion.minor, 0);
  EXPECT_EQ(info.firmwareVersion.major, 0);

  ASSERT_EQ(P11().C_GetSlotInfo(3, &info), CKR_OK);
  EXPECT_EQ(info.flags, 7u);
  // Only the first 29 bytes are compared; the trailing space shows the padding follows the name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 29), "Kelvane Virtual Reader 00 01 ");

  // Slot 4 is one past the last reader.
  EXPECT_EQ(P11().C_GetSlotInfo(4, &info), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(P11().C_GetSlotInfo(0, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Slots, MechanismTableHas28Rows) {
  SlotList(CK_FALSE);
  CK_ULONG count = 0;
  ASSERT_EQ(P11().C_GetMechanismList(0, nullptr, &count), CKR_OK);
  // A buffer of 27 fails with CKR_BUFFER_TOO_SMALL and reports 28; with 28 entries the list fills,
  // starting with RSA key-pair generation, AES key generation at index 16, and ending with SHA-1
  // RSA signing.
  EXPECT_EQ(count, 28u);
  std::vector<CK_MECHANISM_TYPE> types(27);
  count = 27;
  EXPECT_EQ(P11().C_GetMechanismList(0, types.data(), &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 28u);
  types.resize(28);
  ASSERT_EQ(P11().C_GetMechanismList(0, types.data(), &count), CKR_OK);
  EXPECT_EQ(types.front(), CKM_RSA_PKCS_KEY_PAIR_GEN);
  EXPECT_EQ(types[16], CKM_AES_KEY_GEN);
  EXPECT_EQ(types.back(), CKM_SHA1_RSA_PKCS);
  EXPECT_EQ(P11().C_GetMechanismList(0, types.data(), nullptr), CKR_ARGUMENTS_BAD);
  // Slot 9 is not a reader.
  EXPECT_EQ(P11().C_GetMechanismList(9, nullptr, &count), CKR_SLOT_ID_INVALID);
}

// Expected C_GetMechanismInfo answer for one mechanism: key size bounds and capability flags.
struct MechanismCase {
  CK_MECHANISM_TYPE type;
  CK_ULONG min, max;
  CK_FLAGS flags;
};

TEST_F(Slots, MechanismInfoRows) {
  SlotList(CK_FALSE);
  // Digest rows such as CKM_SHA512 still report the RSA key size bounds 512 to 2048.
  const MechanismCase cases[] = {
      {CKM_RSA_PKCS_KEY_PAIR_GEN, 512, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
      {CKM_RSA_PKCS, 512, 2048,
       CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY | CKF_VERIFY_RECOVER | CKF_WRAP |
           CKF_UNWRAP},
      {CKM_SHA512, 512, 2048, CKF_HW | CKF_DIGEST},
      {CKM_DES3_CBC_PAD, 16, 24, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
      {CKM_DES2_KEY_GEN, 16, 16, CKF_HW | CKF_GENERATE},
      {CKM_DES3_ECB_ENCRYPT_DATA, 8, 24, CKF_HW | CKF_DERIVE},
      {CKM_SHA256_RSA_PKCS, 512, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
  };
  for (const auto& c : cases) {
    CK_MECHANISM_INFO info{};
    // Each failure prints the mechanism type in hex so the failing row can be found.
    ASSERT_EQ(P11().C_GetMechanismInfo(1, c.type, &info), CKR_OK) << std::hex << c.type;
    EXPECT_EQ(info.ulMinKeySize, c.min) << std::hex << c.type;
    EXPECT_EQ(info.ulMaxKeySize, c.max) << std::hex << c.type;
    EXPECT_EQ(info.flags, c.flags) << std::hex << c.type;
  }
  CK_MECHANISM_INFO info;
  // CKM_SHA384_RSA_PKCS is not among the 28 rows, so slot 1 refuses it.
  EXPECT_EQ(P11().C_GetMechanismInfo(1, CKM_SHA384_RSA_PKCS, &info), CKR_MECHANISM_INVALID);
  EXPECT_EQ(P11().C_GetMechanismInfo(1, CKM_RSA_PKCS, nullptr), CKR_ARGUMENTS_BAD);
}

// A client that knows its slot (a configured slot 0 or 3) uses it right
// after C_Initialize, without asking for the slot list; reading the readers
// sends nothing to a card.
TEST_F(Slots, SlotIdsAreValidRightAfterInitialize) {
  rig::CreateBlankCard(dir.File("a.state"), 0x9540, "0102030405A6");
  rig::VirtualCard a(3, dir.File("a.state"), dir.File("a.trace"));
  a.Insert();
  // Re-initialising after the card is in shows that start-up reads the readers but sends no APDU
  // to the card.
  ASSERT_EQ(P11().C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  EXPECT_TRUE(a.Apdus().empty());
  CK_SLOT_INFO info;
  ASSERT_EQ(P11().C_GetSlotInfo(3, &info), CKR_OK);
  EXPECT_TRUE(info.flags & CKF_TOKEN_PRESENT);
  // Slot 0 has no card but is still a valid slot, and mechanisms are listed without any slot list
  // call first.
  EXPECT_EQ(P11().C_GetSlotInfo(0, &info), CKR_OK);
  CK_ULONG count = 0;
  EXPECT_EQ(P11().C_GetMechanismList(0, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 28u);
  CK_SESSION_HANDLE h = 0;
  // A session opens on slot 3 without any C_GetSlotList call since initialising.
  ASSERT_EQ(P11().C_OpenSession(3, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
  EXPECT_EQ(P11().C_CloseSession(h), CKR_OK);
  // Only the readers there are.
  EXPECT_EQ(P11().C_GetSlotInfo(4, &info), CKR_SLOT_ID_INVALID);
}

// After Finalize, slot queries return CKR_CRYPTOKI_NOT_INITIALIZED; TearDown's further Finalize
// has its result ignored.
TEST_F(Slots, SlotEntriesNeedTheModuleInitialised) {
  P11().C_Finalize(nullptr);
  CK_ULONG count = 0;
  CK_SLOT_INFO info;
  CK_MECHANISM_INFO mech;
  EXPECT_EQ(P11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_GetSlotInfo(0, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_GetMechanismList(0, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_GetMechanismInfo(0, CKM_RSA_PKCS, &mech), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
