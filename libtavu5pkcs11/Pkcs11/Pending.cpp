// Entries whose behaviour is not offered yet: each answers
// CKR_FUNCTION_NOT_SUPPORTED inside the usual frame. Each moves to its own
// file when it is built.
#include "EntryFrame.h"
#include "Export.h"
#include "Reader.h"

namespace {

// Shared body of every entry below. Initialisation is checked first, so before C_Initialize the
// answer is the not-initialised one, and only after it CKR_FUNCTION_NOT_SUPPORTED.
CK_RV NotYetSupported(const char* name, ExitStyle style) {
  // The lambda captures nothing and the entries pass none of their arguments through, so no caller
  // pointer or length is read or written, null ones included.
  return RunEntry(name, style, [](EntryFrame& f) {
    if (!pReaderClass) return f.NotInitialized();
    return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Function Not Supported");
  });
}

}  // namespace

// A refused C_CreateObject leaves the handle output unwritten, so no object handle ever comes back
// from these entries.
extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_CreateObject", ExitStyle::Dash); }
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return NotYetSupported("C_DestroyObject", ExitStyle::Dash); }
extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return NotYetSupported("C_GetObjectSize", ExitStyle::Dash); }
// The attribute template is left untouched, neither values nor ulValueLen change, so callers can
// go only by the return code.
extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetSupported("C_GetAttributeValue", ExitStyle::Dash); }
extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetSupported("C_SetAttributeValue", ExitStyle::Dash); }
// Search is refused at its first step, so C_FindObjects and C_FindObjectsFinal never meet an
// active search; they give the same answer without checking the session handle.
extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetSupported("C_FindObjectsInit", ExitStyle::Dash); }
extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) { return NotYetSupported("C_FindObjects", ExitStyle::Dash); }
extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE) { return NotYetSupported("C_FindObjectsFinal", ExitStyle::Dash); }
// Encryption, decryption, digest, signing and verification follow the Init, Update, Final pattern.
// Every Init is refused, so no operation is ever begun for the calls after it.
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_EncryptInit", ExitStyle::Dash); }
extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Encrypt", ExitStyle::Dash); }
extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_EncryptUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_EncryptFinal", ExitStyle::Dash); }
extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_DecryptInit", ExitStyle::Dash); }
// Length outputs are never set, so a size query with a null output buffer gets no size back
// either.
extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Decrypt", ExitStyle::Dash); }
extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_DecryptUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_DecryptFinal", ExitStyle::Dash); }
// C_DigestInit takes no key handle and is refused by the same path as the keyed Init entries.
extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return NotYetSupported("C_DigestInit", ExitStyle::Dash); }
extern "C" CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Digest", ExitStyle::Dash); }
extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_DigestUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_DigestFinal", ExitStyle::Dash); }
extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_SignInit", ExitStyle::Dash); }
extern "C" CK_RV C_Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Sign", ExitStyle::Dash); }
extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_SignUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_SignFinal", ExitStyle::Dash); }
// The recover variants are refused like the rest, whatever mechanism or key is named.
extern "C" CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_SignRecoverInit", ExitStyle::Dash); }
extern "C" CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_SignRecover", ExitStyle::Dash); }
extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_VerifyInit", ExitStyle::Dash); }
extern "C" CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_Verify", ExitStyle::Dash); }
extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_VerifyRecoverInit", ExitStyle::Dash); }
extern "C" CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_VerifyRecover", ExitStyle::Dash); }
// Key generation and key-pair generation write no handles, and the template counts are not looked
// at.
extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_GenerateKey", ExitStyle::Dash); }
extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_GenerateKeyPair", ExitStyle::Dash); }
// Wrapping, unwrapping and derivation neither touch the named keys nor produce new ones.
extern "C" CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_WrapKey", ExitStyle::Dash); }
extern "C" CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_UnwrapKey", ExitStyle::Dash); }
extern "C" CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_DeriveKey", ExitStyle::Dash); }
// Vendor extensions: the ones that take a session never check that the handle names an open
// session.
extern "C" CK_RV C_VEXA_SetTokenLabel(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_SetTokenLabel", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_UnblockUserPIN(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_UnblockUserPIN", ExitStyle::Dash); }
// Takes a slot ID and a token info structure; the slot is not checked and the structure is not
// filled.
extern "C" CK_RV C_VEXA_InitToken(CK_BYTE, CK_SLOT_ID, CK_VEXA_TOKEN_INFO_PTR) { return NotYetSupported("C_VEXA_InitToken", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_LoadCert(CK_SESSION_HANDLE, const char*, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_LoadCert", ExitStyle::Dash); }
// The serial-number buffer is left as it was, so its contents after this answer are whatever the
// caller put there.
extern "C" CK_RV C_VEXA_GetSerialNumber(CK_SLOT_ID, char*) { return NotYetSupported("C_VEXA_GetSerialNumber", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_RefreshTokenFlag(CK_SLOT_ID) { return NotYetSupported("C_VEXA_RefreshTokenFlag", ExitStyle::Dash); }
// This log-in never changes any slot's log-in state or PIN cache.
extern "C" CK_RV C_VEXA_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_VEXA_Login", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_GetPinMinMax(CK_BYTE, CK_SLOT_ID, CK_TOKEN_INFO_PTR) { return NotYetSupported("C_VEXA_GetPinMinMax", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_FindPriPubKey(CK_SESSION_HANDLE, CK_BYTE, CK_BYTE, CK_BYTE_PTR) { return NotYetSupported("C_VEXA_FindPriPubKey", ExitStyle::Dash); }
extern "C" CK_RV C_VEXA_ResetObjectFlags(CK_SLOT_ID) { return NotYetSupported("C_VEXA_ResetObjectFlags", ExitStyle::Dash); }
// The status byte output is not written.
extern "C" CK_RV C_VEXA_PINVerificationStatus(CK_SESSION_HANDLE, CK_BYTE_PTR) { return NotYetSupported("C_VEXA_PINVerificationStatus", ExitStyle::Dash); }

// Written without the extern "C" marker that the entries above carry, but it answers through the
// same body.
CK_RV C_RX7_InitToken(CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR) {
  return NotYetSupported("C_RX7_InitToken", ExitStyle::Dash);
}
