/*
 * Fills the 15 values of the details list for a slot record: the three slot rows always come
 * first. They are followed by twelve token rows when the token is ready, or by enough copies of
 * one marker text to reach 15 otherwise. A status line names the case. ForToken also writes the
 * record's supported and PIN-to-be-changed flags from the result it is given.
 */
#include "TokenDetails.h"

#include <wx/intl.h>

#include "TolmarFunction.h"

namespace tolmar::details {
namespace {

// The three slot rows, in the order of the first three labels; the fixed-size PKCS#11 text fields
// are passed with their size because they are blank-padded rather than zero-terminated.
std::vector<wxString> SlotRows(const CK_SLOT_INFO& slot) {
  return {TolmarFunction::StringifiedUTF8Char(slot.slotDescription, sizeof slot.slotDescription),
          TolmarFunction::StringifiedUTF8Char(slot.manufacturerID, sizeof slot.manufacturerID),
          TolmarFunction::StringifiedSlotFlag(slot.flags)};
}

// Appends twelve rows, from label to hardware version, so that after SlotRows the vector lines up
// with RowLabelIds: five text and flag rows, six numbers from maximum PIN length to free private
// space, then the version.
void AddTokenRows(std::vector<wxString>& rows, const CK_TOKEN_INFO& token) {
  rows.push_back(TolmarFunction::StringifiedTokenLabel(token.label));
  rows.push_back(TolmarFunction::StringifiedUTF8Char(token.manufacturerID, sizeof token.manufacturerID));
  rows.push_back(TolmarFunction::StringifiedUTF8Char(token.model, sizeof token.model));
  rows.push_back(TolmarFunction::StringifiedUTF8Char(token.serialNumber, sizeof token.serialNumber));
  rows.push_back(TolmarFunction::StringifiedTokenFlag(token.flags));
  for (CK_ULONG value : {token.ulMaxPinLen, token.ulMinPinLen, token.ulTotalPublicMemory, token.ulFreePublicMemory,
                         token.ulTotalPrivateMemory, token.ulFreePrivateMemory})
    rows.push_back(TolmarFunction::StringifiedULongValue(value));
  rows.push_back(TolmarFunction::StringifiedVersionNumber(token.hardwareVersion));
}

// Pads with the marker up to kRowCount, e.g. three slot rows plus twelve markers; a vector already
// holding 15 gets none.
void AddMarkerRows(std::vector<wxString>& rows, const wxString& marker) {
  while (rows.size() < kRowCount) rows.push_back(marker);
}

}  // namespace

const std::array<const char*, kRowCount>& RowLabelIds() {
  static const std::array<const char*, kRowCount> labels = {
      wxTRANSLATE("Slot Description"),    wxTRANSLATE("Slot Manufacturer"),   wxTRANSLATE("Slot Flags"),
      wxTRANSLATE("Token Name"),          wxTRANSLATE("Token Manufacturer"),  wxTRANSLATE("Token Model"),
      wxTRANSLATE("Token Serial Number"), wxTRANSLATE("Token Flags"),         wxTRANSLATE("Maximum PIN Length"),
      wxTRANSLATE("Minimum PIN Length"),  wxTRANSLATE("Total Public Space"),  wxTRANSLATE("Free Public Space"),
      wxTRANSLATE("Total Private Space"), wxTRANSLATE("Free Private Space"), wxTRANSLATE("Token Hardware Version")};
  return labels;
}

std::vector<wxString> TokenRows(const STRUCT_TOLMAR_TREE_ITEM& record) {
  std::vector<wxString> rows = SlotRows(record.sSlotInfo);
  AddTokenRows(rows, record.sTokenInfo);
  return rows;
}

bool IsTokenInitialized(const CK_TOKEN_INFO& token) { return (token.flags & CKF_TOKEN_INITIALIZED) != 0; }

bool IsTokenReady(const CK_TOKEN_INFO& token) {
  return IsTokenInitialized(token) && token.ulTotalPublicMemory != 0 && token.ulTotalPrivateMemory != 0 &&
         token.ulMaxPinLen != 0 && token.ulMinPinLen != 0;
}

void ApplyPinToBeChangedRule(STRUCT_TOLMAR_TREE_ITEM& record) {
  if (IsTokenInitialized(record.sTokenInfo))
    record.bIsUserPinToBeChanged = (record.sTokenInfo.flags & CKF_USER_PIN_TO_BE_CHANGED) != 0;
}

std::vector<wxString> AllRows(const STRUCT_TOLMAR_TREE_ITEM& record) {
  std::vector<wxString> rows = SlotRows(record.sSlotInfo);
  AddTokenRows(rows, record.sTokenInfo);
  return rows;
}

Details ForEmptySlot(const STRUCT_TOLMAR_TREE_ITEM& record) {
  return {SlotRows(record.sSlotInfo), _("There is no token present in the slot.")};
}

Details ForToken(STRUCT_TOLMAR_TREE_ITEM& record, CK_RV rv) {
  Details details{SlotRows(record.sSlotInfo), wxString()};
  // Only the low 32 bits are kept, so the code fits the %08X format of the texts below.
  const unsigned code = static_cast<unsigned>(rv & 0xFFFFFFFFUL);
  if (rv == CKR_TOKEN_NOT_RECOGNIZED) {
    record.bIsTokenSupported = false;
    AddMarkerRows(details.values, _("<Token is not supported.>"));
    details.status = _("Token is not supported.");
  } else if (rv != CKR_OK) {
    AddMarkerRows(details.values, wxString::Format(_("<Error 0x%08X>"), code));
    details.status = wxString::Format(_("Failed to retrieve token info. [Error 0x%08X]"), code);
  } else if (IsTokenReady(record.sTokenInfo)) {
    AddTokenRows(details.values, record.sTokenInfo);
    details.status = _("Token is ready.");
  } else {
    // Reached with rv CKR_OK for any token IsTokenReady rejects, including an initialised one with
    // a zero PIN length or memory total.
    AddMarkerRows(details.values, _("<Token has not been initialized.>"));
    details.status = _("Token has not been initialized.");
  }
  // Only a successful read updates the PIN-to-be-changed flag; for an uninitialised token
  // ApplyPinToBeChangedRule leaves the flag as it was.
  if (rv == CKR_OK) ApplyPinToBeChangedRule(record);
  return details;
}

}  // namespace tolmar::details
