// Entries that always give the same answer, with the same log lines in both
// modules, and C_VEXA_IsTokenReady.
#include "Debug.h"
#include "EntryFrame.h"
#include "Export.h"

namespace {

// Opens the entry's frame, so the lock and the enter line come as they do for any entry, then
// writes exitText unchanged as the exit line. The style is used only if building that text throws
// and RunEntry writes the error exit itself.
CK_RV Fixed(const char* name, ExitStyle style, const char* exitText, CK_RV rv) {
  return RunEntry(name, style, [&](EntryFrame& f) { return f.Verbatim(exitText, rv); });
}

}  // namespace

// The text and result match this entry's row in TAVU5_FIXED_ANSWERS, down to the two trailing
// spaces. None of the arguments is ever read.
extern "C" CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Fixed("C_GetOperationState", ExitStyle::Colon, "C_GetOperationState() Exit: OK - Function Not Supported  ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

// The operation-state pair uses the Colon wording; every later fixed entry uses Dash.
extern "C" CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
  return Fixed("C_SetOperationState", ExitStyle::Colon, "C_SetOperationState() Exit: OK - Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

// Nothing is copied, and the new-object handle pointer is never written.
extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return Fixed("C_CopyObject", ExitStyle::Dash, "C_CopyObject() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

// The key handle is ignored, whatever it names.
extern "C" CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
  return Fixed("C_DigestKey", ExitStyle::Dash, "C_DigestKey() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

// Only the single-part verify entries have bodies in EntryList.h, so multi-part verification
// always ends here.
extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return Fixed("C_VerifyUpdate", ExitStyle::Dash, "C_VerifyUpdate() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return Fixed("C_VerifyFinal", ExitStyle::Dash, "C_VerifyFinal() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

// The four dual-function updates write no output and leave the caller's length pointer untouched.
extern "C" CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Fixed("C_DigestEncryptUpdate", ExitStyle::Dash, "C_DigestEncryptUpdate() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Fixed("C_DecryptDigestUpdate", ExitStyle::Dash, "C_DecryptDigestUpdate() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Fixed("C_SignEncryptUpdate", ExitStyle::Dash, "C_SignEncryptUpdate() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return Fixed("C_DecryptVerifyUpdate", ExitStyle::Dash, "C_DecryptVerifyUpdate() Exit - OK: Function Not Supported ",
               CKR_FUNCTION_NOT_SUPPORTED);
}

// This pair returns CKR_FUNCTION_NOT_PARALLEL rather than not supported, while the exit line still
// reads OK.
extern "C" CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
  return Fixed("C_GetFunctionStatus", ExitStyle::Dash, "C_GetFunctionStatus() Exit - OK: Function Not Parallel ",
               CKR_FUNCTION_NOT_PARALLEL);
}

extern "C" CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
  return Fixed("C_CancelFunction", ExitStyle::Dash, "C_CancelFunction() Exit - OK: Function Not Parallel ",
               CKR_FUNCTION_NOT_PARALLEL);
}

// Answers ready for any arguments, and writes no log line.
extern "C" CK_RV C_VEXA_IsTokenReady(CK_SLOT_ID, void*) { return CKR_OK; }
