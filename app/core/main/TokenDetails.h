// The slot and token details list of the main window: 15 rows of slot and
// token information for a slot record, the readiness of its token and the
// status text that goes with them.
#pragma once

#include <array>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "SlotRecord.h"

namespace tolmar::details {

constexpr size_t kRowCount = 15;
constexpr size_t kSlotRowCount = 3;

// The row labels' message identifiers, in row order (translated by the
// window once, when it is built).
const std::array<const char*, kRowCount>& RowLabelIds();

// Initialised: CKF_TOKEN_INITIALIZED; ready: initialised with both memory
// totals and both PIN lengths non-zero.
bool IsTokenInitialized(const CK_TOKEN_INFO& token);
bool IsTokenReady(const CK_TOKEN_INFO& token);

// The values of the rows to show and the status text of the last step.
struct Details {
  std::vector<wxString> values;  // 3 rows without a token, else 15
  wxString status;
};

// A slot without a token: its three slot rows.
Details ForEmptySlot(const STRUCT_TOLMAR_TREE_ITEM& record);
// A slot with a token whose information was read with result `rv` (into
// the record): the 15 rows. Updates the record's token-supported flag (0xE1)
// and, for an initialised token, its PIN-to-be-changed flag.
Details ForToken(STRUCT_TOLMAR_TREE_ITEM& record, CK_RV rv);
// The 15 values of a token as read, without the readiness check (after the
// token was initialised).
std::vector<wxString> TokenRows(const STRUCT_TOLMAR_TREE_ITEM& record);
// After a log-in: only the PIN-to-be-changed rule, for a token read with 0.
void ApplyPinToBeChangedRule(STRUCT_TOLMAR_TREE_ITEM& record);
// The 15 rows of the record's slot and token, whatever the token's readiness
// (the refill after a rename).
std::vector<wxString> AllRows(const STRUCT_TOLMAR_TREE_ITEM& record);

}  // namespace tolmar::details
