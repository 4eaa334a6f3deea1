// C_GetTokenInfo of the loaded module: the fields of initialised and blank
// virtual cards, and the per-slot cache that spares the card's directory.
#include <cstring>

#include "TokenRig.h"

namespace {

using module::P11;

std::string Field(const CK_UTF8CHAR* bytes, size_t size) { return std::string(reinterpret_cast<const char*>(bytes), size); }
std::string Padded(const std::string& text, size_t size) { return text + std::string(size - text.size(), ' '); }

struct TokenCase {
  const char* name;
  unsigned cardClass;
  int slot;
  const char* model;
  CK_ULONG maxPin;
  // Memory figures of flags record 1 as the profile writes them.
  CK_ULONG totalPublic, totalPrivate;
};

class TokenInfo : public module::TokenRig, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenInfo, InitialisedTokenFieldsAndCache) {
  const TokenCase& c = GetParam();
  rig::VirtualCard& card = InsertToken(c.slot, c.cardClass);
  char serial[13];
  std::snprintf(serial, sizeof(serial), "0102030405%02X", c.cardClass & 0xFF);

  // The first call after the insertion rebuilds from the records.
  CK_TOKEN_INFO info;
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_EQ(P11().C_GetTokenInfo(c.slot, &info), CKR_OK);
  EXPECT_EQ(Field(info.label, 32), Padded(module::kLabel, 32));
  EXPECT_EQ(Field(info.manufacturerID, 32), Padded("Vexa Smart Devices Limited", 32));
  EXPECT_EQ(Field(info.model, 16), c.model);
  EXPECT_EQ(Field(info.serialNumber, 16), Padded(serial, 16));
  // Both PINs still carry their initial-value flag in the AODF.
  EXPECT_EQ(info.flags, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED |
                            CKF_USER_PIN_TO_BE_CHANGED | CKF_SO_PIN_TO_BE_CHANGED);
  EXPECT_EQ(info.ulMaxSessionCount, 0u);
  EXPECT_EQ(info.ulMaxRwSessionCount, 0u);
  EXPECT_EQ(info.ulSessionCount, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.ulRwSessionCount, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.ulMaxPinLen, c.maxPin);
  EXPECT_EQ(info.ulMinPinLen, 4u);
  EXPECT_EQ(info.ulTotalPublicMemory, c.totalPublic);
  EXPECT_EQ(info.ulTotalPrivateMemory, c.totalPrivate);
  EXPECT_EQ(info.hardwareVersion.major, 5);
  EXPECT_EQ(info.hardwareVersion.minor, 0);
  EXPECT_EQ(info.firmwareVersion.major, 0);
  EXPECT_EQ(Field(info.utcTime, 16), std::string(16, '\0'));

  // Unchanged card: the cached answer, no TokenInfo file, no AODF.
  const size_t mark = CommandCount(card);
  CK_TOKEN_INFO again;
  ASSERT_EQ(P11().C_GetTokenInfo(c.slot, &again), CKR_OK);
  EXPECT_EQ(std::memcmp(&info, &again, sizeof(info)), 0);
  for (const std::string& command : Commands(card, mark)) {
    EXPECT_NE(command, "00 A4 00 00 02 50 32");
    EXPECT_NE(command, "00 A4 00 00 02 51 55");
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, TokenInfo,
                         ::testing::Values(TokenCase{"k64", 0x9540, 0, "TAVU5-64        ", 8, 0x974A, 0x4972},
                                           TokenCase{"k32", 0x9520, 2, "KVT32           ", 16, 21678, 6972},
                                           TokenCase{"k32on64", 0x9560, 1, "TAVU5-64        ", 8, 0x974A, 0x4972}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenInfo, BlankCardAndArguments) {
  rig::VirtualCard& card = Insert(1, 0x9520, "0102030405C1");
  CK_TOKEN_INFO info;
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_EQ(P11().C_GetTokenInfo(1, &info), CKR_OK);
  // Every later call: the card is still the slot's card, has no flags file,
  // and its "no MF" to the first selection of the initialised check ends it.
  const size_t mark = card.Apdus().size();
  CK_TOKEN_INFO again;
  std::memset(&again, 0xEE, sizeof(again));
  ASSERT_EQ(P11().C_GetTokenInfo(1, &again), CKR_OK);
  EXPECT_EQ(std::memcmp(&info, &again, sizeof(info)), 0);
  const std::vector<std::string> blank{
      "> 80 14 00 00 06", "< 01 02 03 04 05 C1 90 00", "> 00 A4 00 00 02 41 00", "< 69 86",
      "> 00 A4 00 00 02 41 29", "< 69 86", "> 00 A4 00 00 02 00 29", "< 69 86",
      "> 00 A4 00 00 02 41 29", "< 69 86", "> 00 A4 00 00 02 00 29", "< 69 86",
      "> 80 14 00 00 06", "< 01 02 03 04 05 C1 90 00", "> 00 A4 00 00 02 41 01", "< 69 86"};
  EXPECT_EQ(ApdusFrom(card, mark), blank);

  EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_RNG));
  EXPECT_EQ(Field(info.label, 32), std::string(32, ' '));
  EXPECT_EQ(Field(info.manufacturerID, 32), Padded("Vexa Smart Devices Limited", 32));
  EXPECT_EQ(Field(info.model, 16), "TAVU5-32        ");
  EXPECT_EQ(Field(info.serialNumber, 16), Padded("0102030405C1", 16));
  EXPECT_EQ(info.hardwareVersion.major, 5);
  EXPECT_EQ(info.ulMaxPinLen, 0u);
  EXPECT_EQ(info.ulTotalPublicMemory, 0u);

  EXPECT_EQ(P11().C_GetTokenInfo(1, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(P11().C_GetTokenInfo(4, &info), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(P11().C_GetTokenInfo(3, &info), CKR_DEVICE_ERROR);
}

}  // namespace
