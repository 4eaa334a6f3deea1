// Entries for the vendor extensions not offered yet: each answers
// CKR_FUNCTION_NOT_SUPPORTED inside the usual frame until it is built in its
// own file.
#include "PendingEntry.h"

// Vendor entries answer through the shared NotYetSupported of PendingEntry.h; the labels, PINs and
// certificate bytes they take are never read.
extern "C" CK_RV C_VEXA_SetTokenLabel(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_SetTokenLabel", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_UnblockUserPIN(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_UnblockUserPIN", ExitStyle::Dash); }
// Takes a slot ID rather than a session, so no session has to be open. The slot is not checked and
// the info structure is not filled.
extern "C" CK_RV C_VEXA_InitToken(CK_BYTE, CK_SLOT_ID, CK_VEXA_TOKEN_INFO_PTR) { return NotYetSupported("C_VEXA_InitToken", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_LoadCert(CK_SESSION_HANDLE, const char*, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_LoadCert", ExitStyle::Dash); }
// The output string is left untouched, so after this answer it holds whatever the caller put
// there.
extern "C" CK_RV C_VEXA_GetSerialNumber(CK_SLOT_ID, char*) { return NotYetSupported("C_VEXA_GetSerialNumber", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_RefreshTokenFlag(CK_SLOT_ID) { return NotYetSupported("C_VEXA_RefreshTokenFlag", ExitStyle::Dash); }
// A refused vendor log-in leaves the slot's log-in state unchanged.
extern "C" CK_RV C_VEXA_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_Login", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_GetPinMinMax(CK_BYTE, CK_SLOT_ID, CK_TOKEN_INFO_PTR) { return NotYetSupported("C_VEXA_GetPinMinMax", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_FindPriPubKey(CK_SESSION_HANDLE, CK_BYTE, CK_BYTE, CK_BYTE_PTR) { return NotYetSupported("C_VEXA_FindPriPubKey", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_ResetObjectFlags(CK_SLOT_ID) { return NotYetSupported("C_VEXA_ResetObjectFlags", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_PINVerificationStatus(CK_SESSION_HANDLE, CK_BYTE_PTR) { return NotYetSupported("C_VEXA_PINVerificationStatus", ExitStyle::Dash); }

// The RX7 initialisation entry answers the same way, and nothing is written to the card.
CK_RV C_RX7_InitToken(CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR) {
  return NotYetSupported("C_RX7_InitToken", ExitStyle::Dash);
}
