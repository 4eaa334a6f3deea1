// The main window's record of one reader slot: what the token module
// reported about the slot and its token, and the application's own log-in
// state for that token. The window keeps 16 of them.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/itemid.h>
#include <wx/string.h>

// The slot tree's item of a record; the tree's wxTreeItemId converts to
// and from it.
using TreeItemRef = wxItemId<void*>;

// Slot states, which are also the pictures of the tree's image list.
enum SlotState : int {
  kSlotStateReset = -1,
  kSlotNoCard = 0,
  kSlotCardPresent = 1,
  kSlotUnknown = 2,
  kSlotError = 3,  // a picture no state selects
};

constexpr int kMaxSlotRecords = 16;

struct STRUCT_TOLMAR_TREE_ITEM {
  TreeItemRef idTreeItem;
  CK_SLOT_ID ulSlotID = ~CK_SLOT_ID{0};
  CK_SLOT_INFO sSlotInfo{};
  int intSlotState = kSlotStateReset;
  wxString strSlotState;
  bool bIsTokenPresent = false;
  bool bIsTokenSupported = false;
  bool bIsUserPinToBeChanged = false;
  CK_RV rvSlotInfo = 0;
  CK_RV rvTokenInfo = 0;
  bool bSpareFlag = false;
  CK_TOKEN_INFO sTokenInfo{};
  CK_SESSION_HANDLE hSession = 0;  // 0: none
  bool bIsLoggedIn = false;
  wxString strUserPin;  // scrambled by TolmarFunction::EncryptDecryptString
};

namespace tolmar::slots {

// The reset of the 16 records: tree item, slot ID, state, token flag,
// serial number, session and log-in; the rest (a kept PIN among it) stays.
void ResetRecords(STRUCT_TOLMAR_TREE_ITEM* records);
void ResetRecord(STRUCT_TOLMAR_TREE_ITEM& record);

// "<slot description> [<state text>]", the text of the slot's tree item.
wxString TreeItemText(const STRUCT_TOLMAR_TREE_ITEM& record);

// Index of the first record, among the first `itemCount` (at most 16),
// whose tree item is `item`; -1 when none.
int FindRecordOfItem(const STRUCT_TOLMAR_TREE_ITEM* records, size_t itemCount, const TreeItemRef& item);

// Default longest PIN for the token's model: 16 for the 32 KB models, else 8.
int DefaultMaxPinLen(const CK_TOKEN_INFO& token);

// The token's serial number as text (blank padding removed).
wxString SerialText(const CK_TOKEN_INFO& token);

// Whether two tokens' information gives the same serial number: one card.
bool SameSerial(const CK_TOKEN_INFO& a, const CK_TOKEN_INFO& b);

}  // namespace tolmar::slots
