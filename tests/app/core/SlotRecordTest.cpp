// The slot record, its reset and lookups, and the details list's rows.
#include <cstring>

#include <gtest/gtest.h>

#include "FakeModules.h"
#include "SlotRecord.h"
#include "TokenDetails.h"

namespace {

// Builds a record in which every field the reset test reads holds something other than its cleared
// value, so each expectation below can tell a field ResetRecords clears from one it leaves alone.
STRUCT_TOLMAR_TREE_ITEM FilledRecord() {
  STRUCT_TOLMAR_TREE_ITEM record;
  int anchor = 0;
  record.idTreeItem = TreeItemRef(&anchor);
  record.ulSlotID = 3;
  kit::Pad(record.sSlotInfo.slotDescription, sizeof record.sSlotInfo.slotDescription, "Tavu5 Virtual Reader 00 00");
  kit::Pad(record.sSlotInfo.manufacturerID, sizeof record.sSlotInfo.manufacturerID, "Virtual");
  record.sSlotInfo.flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  record.intSlotState = kSlotCardPresent;
  record.strSlotState = "Card Present";
  record.bIsTokenPresent = true;
  record.bIsTokenSupported = true;
  record.bIsUserPinToBeChanged = true;
  record.rvSlotInfo = 0x30;
  record.rvTokenInfo = 0x31;
  record.bSpareFlag = true;
  record.sTokenInfo = kit::FakeToken("Quenta Token 64", "TAVU5-64", "0102030405C1");
  record.hSession = 9;
  record.bIsLoggedIn = true;
  record.strUserPin = "scrambled";
  return record;
}

// Every one of the kMaxSlotRecords records is filled and reset, so a reset that stopped early
// would leave a record whose tree item is still set.
TEST(SlotRecord, ResetLeavesSlotInformationAndTheKeptPin) {
  STRUCT_TOLMAR_TREE_ITEM records[kMaxSlotRecords];
  for (auto& record : records) record = FilledRecord();
  tolmar::slots::ResetRecords(records);
  for (const auto& record : records) {
    EXPECT_FALSE(record.idTreeItem.IsOk());
    // All bits set in a CK_SLOT_ID is the value a reset slot ID must take; building it from the
    // type keeps it right whatever the width of CK_SLOT_ID.
    EXPECT_EQ(record.ulSlotID, ~CK_SLOT_ID{0});
    EXPECT_EQ(record.intSlotState, -1);
    EXPECT_TRUE(record.strSlotState.empty());
    EXPECT_FALSE(record.bIsTokenPresent);
    EXPECT_FALSE(record.bSpareFlag);
    EXPECT_EQ(record.hSession, 0u);
    EXPECT_FALSE(record.bIsLoggedIn);
    // The serial number's first 16 bytes must all be zero, while the token's maximum PIN length
    // checked below still reads 8.
    const unsigned char zeros[16] = {};
    EXPECT_EQ(std::memcmp(record.sTokenInfo.serialNumber, zeros, 16), 0);
    // Left as they were.
    EXPECT_EQ(record.strUserPin, "scrambled");
    EXPECT_EQ(record.sSlotInfo.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_TRUE(record.bIsTokenSupported);
    EXPECT_TRUE(record.bIsUserPinToBeChanged);
    EXPECT_EQ(record.rvSlotInfo, 0x30u);
    EXPECT_EQ(record.rvTokenInfo, 0x31u);
    EXPECT_EQ(record.sTokenInfo.ulMaxPinLen, 8u);
  }
}

// The text is the slot description as set, a blank, then the slot state in square brackets: "Tavu5
// Virtual Reader 00 00" and "Card Present" give the string shown.
TEST(SlotRecord, TreeItemTextIsDescriptionAndState) {
  EXPECT_EQ(tolmar::slots::TreeItemText(FilledRecord()), "Tavu5 Virtual Reader 00 00 [Card Present]");
}

// FindRecordOfItem returns the index of the matching record among the first count records, or -1.
// A count of 2 or 0 hides record 2 or 0, and a count of 20 still finds record 15 but stops at
// sixteen records, so items[17] is not found.
TEST(SlotRecord, ItemLookupStaysWithinTheItemsAndTheSixteenRecords) {
  STRUCT_TOLMAR_TREE_ITEM records[kMaxSlotRecords];
  // Two spare entries give items[17] a real address that no record holds.
  int items[kMaxSlotRecords + 2];
  for (int i = 0; i < kMaxSlotRecords; ++i) records[i].idTreeItem = TreeItemRef(&items[i]);
  EXPECT_EQ(tolmar::slots::FindRecordOfItem(records, 3, TreeItemRef(&items[2])), 2);
  EXPECT_EQ(tolmar::slots::FindRecordOfItem(records, 2, TreeItemRef(&items[2])), -1);
  EXPECT_EQ(tolmar::slots::FindRecordOfItem(records, 0, TreeItemRef(&items[0])), -1);
  EXPECT_EQ(tolmar::slots::FindRecordOfItem(records, 20, TreeItemRef(&items[15])), 15);
  EXPECT_EQ(tolmar::slots::FindRecordOfItem(records, 20, TreeItemRef(&items[17])), -1);
  EXPECT_EQ(tolmar::slots::FindRecordOfItem(records, 16, TreeItemRef()), -1);
}

// One table row: a model to pad into the token, or nullptr to leave the zeroed model field as it
// is, and the length expected for it.
struct MaxPinCase {
  const char* model;
  int expected;
};

class DefaultMaxPinLen : public testing::TestWithParam<MaxPinCase> {};

TEST_P(DefaultMaxPinLen, FollowsTheModel) {
  CK_TOKEN_INFO token{};
  if (GetParam().model) kit::Pad(token.model, sizeof token.model, GetParam().model);
  EXPECT_EQ(tolmar::slots::DefaultMaxPinLen(token), GetParam().expected);
}

// Per the table, the 32 models and the bare TAVU5 and KVT give 16, while the 64 models, the
// lower-case tavu5 and a token with no model give 8, so the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(Models, DefaultMaxPinLen,
                         testing::Values(MaxPinCase{"TAVU5-32", 16}, MaxPinCase{"KVT32", 16}, MaxPinCase{"TAVU5", 16},
                                         MaxPinCase{"KVT", 16}, MaxPinCase{"TAVU5-64", 8}, MaxPinCase{"KVT64", 8},
                                         MaxPinCase{"tavu5", 8}, MaxPinCase{nullptr, 8}));

// Converts the rows to std::string so whole vectors compare with EXPECT_EQ and print readably when
// they differ.
std::vector<std::string> Strings(const std::vector<wxString>& values) {
  std::vector<std::string> out;
  for (const wxString& value : values) out.push_back(value.ToStdString());
  return out;
}

// With CKF_TOKEN_PRESENT taken out of the flags, ForEmptySlot gives only the three slot rows, the
// flag names joined by ", " lowest bit first.
TEST(TokenDetails, EmptySlotShowsItsThreeRows) {
  STRUCT_TOLMAR_TREE_ITEM record = FilledRecord();
  record.sSlotInfo.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  const tolmar::details::Details details = tolmar::details::ForEmptySlot(record);
  EXPECT_EQ(Strings(details.values), (std::vector<std::string>{"Tavu5 Virtual Reader 00 00", "Virtual",
                                                                "CKF_REMOVABLE_DEVICE, CKF_HW_SLOT"}));
  EXPECT_EQ(details.status, "There is no token present in the slot.");
}

// With CKR_OK and a complete token, ForToken gives fifteen rows: three slot rows, label,
// manufacturer, model, serial, token flags, then the numeric rows ending with the hardware
// version, whose minor number prints as two digits, so {2, 1} gives "2.01".
TEST(TokenDetails, ReadyTokenShowsItsFifteenRows) {
  STRUCT_TOLMAR_TREE_ITEM record = FilledRecord();
  record.bIsUserPinToBeChanged = true;
  record.sTokenInfo.hardwareVersion = {2, 1};
  const tolmar::details::Details details = tolmar::details::ForToken(record, CKR_OK);
  EXPECT_EQ(Strings(details.values),
            (std::vector<std::string>{"Tavu5 Virtual Reader 00 00", "Virtual",
                                      "CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT", "Quenta Token 64",
                                      "Vexa", "TAVU5-64", "0102030405C1",
                                      "CKF_RNG, CKF_LOGIN_REQUIRED, CKF_USER_PIN_INITIALIZED, CKF_TOKEN_INITIALIZED",
                                      "8", "4", "65536", "40000", "65536", "40000", "2.01"}));
  EXPECT_EQ(details.status, "Token is ready.");
  EXPECT_FALSE(record.bIsUserPinToBeChanged);  // initialised: the flag follows the token
}

// CKF_TOKEN_INITIALIZED is still set, but a minimum PIN length of 0 makes ForToken fill rows 3 to
// 14 with the placeholder; the PIN flag, false before, is still taken from the token's
// CKF_USER_PIN_TO_BE_CHANGED.
TEST(TokenDetails, InitialisedButIncompleteTokenIsNotReady) {
  STRUCT_TOLMAR_TREE_ITEM record = FilledRecord();
  record.bIsUserPinToBeChanged = false;
  record.sTokenInfo.ulMinPinLen = 0;
  record.sTokenInfo.flags |= CKF_USER_PIN_TO_BE_CHANGED;
  const tolmar::details::Details details = tolmar::details::ForToken(record, CKR_OK);
  ASSERT_EQ(details.values.size(), 15u);
  for (size_t row = 3; row < 15; ++row) EXPECT_EQ(details.values[row], "<Token has not been initialized.>");
  EXPECT_EQ(details.status, "Token has not been initialized.");
  EXPECT_TRUE(record.bIsUserPinToBeChanged);
}

TEST(TokenDetails, UninitialisedTokenKeepsThePinFlag) {
  STRUCT_TOLMAR_TREE_ITEM record = FilledRecord();
  record.bIsUserPinToBeChanged = true;
  // Without CKF_TOKEN_INITIALIZED the token rows become placeholders and the record's PIN flag,
  // true here, is left as it was.
  record.sTokenInfo.flags = CKF_RNG;
  const tolmar::details::Details details = tolmar::details::ForToken(record, CKR_OK);
  EXPECT_EQ(details.values[14], "<Token has not been initialized.>");
  EXPECT_EQ(details.status, "Token has not been initialized.");
  EXPECT_TRUE(record.bIsUserPinToBeChanged);
}

// CKR_TOKEN_NOT_RECOGNIZED still fills the slot rows and marks the record unsupported; another
// failing result shows its code as eight hex digits in the last row and in the status.
TEST(TokenDetails, UnsupportedTokenAndFailedRead) {
  STRUCT_TOLMAR_TREE_ITEM record = FilledRecord();
  tolmar::details::Details details = tolmar::details::ForToken(record, CKR_TOKEN_NOT_RECOGNIZED);
  ASSERT_EQ(details.values.size(), 15u);
  EXPECT_EQ(details.values[2], "CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT");
  EXPECT_EQ(details.values[3], "<Token is not supported.>");
  EXPECT_EQ(details.status, "Token is not supported.");
  EXPECT_FALSE(record.bIsTokenSupported);

  // A fresh record, since the first call cleared bIsTokenSupported.
  record = FilledRecord();
  details = tolmar::details::ForToken(record, 0x30);
  EXPECT_EQ(details.values[14], "<Error 0x00000030>");
  EXPECT_EQ(details.status, "Failed to retrieve token info. [Error 0x00000030]");
  EXPECT_TRUE(record.bIsTokenSupported);
  EXPECT_TRUE(record.bIsUserPinToBeChanged);  // not read: the flag stays
}

// The refill after a rename shows the token's values whatever its readiness.
TEST(TokenDetails, AllRowsIgnoreReadiness) {
  STRUCT_TOLMAR_TREE_ITEM record = FilledRecord();
  record.sTokenInfo.ulMinPinLen = 0;
  // AllRows takes no result code and prints the token info as it stands: a minimum PIN length of 0
  // shows as "0" in row 9 instead of turning the rows into placeholders.
  const std::vector<std::string> rows = Strings(tolmar::details::AllRows(record));
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[3], "Quenta Token 64");
  EXPECT_EQ(rows[9], "0");
  EXPECT_EQ(rows[14], "1.00");
}

}  // namespace
