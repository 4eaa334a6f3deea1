/*
 * Keeps the per-slot records of the main window. These helpers reset the records, build a slot's
 * tree text and find a record by its tree item. They also read token fields: the default PIN
 * length and the serial number. Padded PKCS#11 text fields become text through
 * TolmarFunction::StringifiedUTF8Char.
 */
#include "SlotRecord.h"

#include <cstring>

#include "TolmarFunction.h"

namespace tolmar::slots {

void ResetRecord(STRUCT_TOLMAR_TREE_ITEM& record) {
  record.idTreeItem = TreeItemRef();
  // All bits set marks the record as having no slot.
  record.ulSlotID = ~CK_SLOT_ID{0};
  record.intSlotState = kSlotStateReset;
  record.strSlotState.clear();
  record.bIsTokenPresent = false;
  record.bSpareFlag = false;
  // Only the serial number is cleared from the token information, so SameSerial with a reset
  // record matches only an all-zero serial.
  std::memset(record.sTokenInfo.serialNumber, 0, sizeof record.sTokenInfo.serialNumber);
  record.hSession = 0;
  record.bIsLoggedIn = false;
}

void ResetRecords(STRUCT_TOLMAR_TREE_ITEM* records) {
  for (int i = 0; i < kMaxSlotRecords; ++i) ResetRecord(records[i]);
}

wxString TreeItemText(const STRUCT_TOLMAR_TREE_ITEM& record) {
  return wxString::Format("%s [%s]",
                          TolmarFunction::StringifiedUTF8Char(record.sSlotInfo.slotDescription,
                                                              sizeof record.sSlotInfo.slotDescription),
                          record.strSlotState);
}

int FindRecordOfItem(const STRUCT_TOLMAR_TREE_ITEM* records, size_t itemCount, const TreeItemRef& item) {
  if (!item.IsOk()) return -1;
  // The count is capped at 16 so the loop never reads past the array. For example, itemCount 20
  // searches records 0 to 15.
  const size_t count = itemCount < static_cast<size_t>(kMaxSlotRecords) ? itemCount : kMaxSlotRecords;
  for (size_t i = 0; i < count; ++i)
    if (records[i].idTreeItem == item) return static_cast<int>(i);
  return -1;
}

int DefaultMaxPinLen(const CK_TOKEN_INFO& token) {
  const wxString model = TolmarFunction::StringifiedUTF8Char(token.model, sizeof token.model);
  // The model text is compared after the padding is removed. "TAVU5-32", "KVT32", "TAVU5" and
  // "KVT" give 16; any other model, an empty one included, gives 8.
  return model == "TAVU5-32" || model == "KVT32" || model == "TAVU5" || model == "KVT" ? 16 : 8;
}

wxString SerialText(const CK_TOKEN_INFO& token) {
  return TolmarFunction::StringifiedUTF8Char(token.serialNumber, sizeof token.serialNumber);
}

bool SameSerial(const CK_TOKEN_INFO& a, const CK_TOKEN_INFO& b) {
  // Compares the raw 16-byte fields, padding included, whereas SerialText trims the padding.
  return std::memcmp(a.serialNumber, b.serialNumber, sizeof a.serialNumber) == 0;
}

}  // namespace tolmar::slots
