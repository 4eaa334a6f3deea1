// Entries for encryption, decryption, digests, signing and verification not offered yet: each answers
// CKR_FUNCTION_NOT_SUPPORTED inside the usual frame until it is built in its
// own file.
#include "PendingEntry.h"

// The answer comes from the inline NotYetSupported in PendingEntry.h: not-initialised before
// C_Initialize, CKR_FUNCTION_NOT_SUPPORTED after it, with no argument read.
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_EncryptInit", ExitStyle::Dash); }
extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Encrypt", ExitStyle::Dash); }
// Update calls are answered the same way whatever the data length, zero included.
extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_EncryptUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_EncryptFinal", ExitStyle::Dash); }
// As with encryption, a refused C_DecryptInit means the one-shot, Update and Final calls never
// find an operation. Output buffers and length slots stay as the caller left them.
extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_DecryptInit", ExitStyle::Dash); }
extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Decrypt", ExitStyle::Dash); }
extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_DecryptUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_DecryptFinal", ExitStyle::Dash); }
// Digest has no key handle, and the mechanism pointer is not inspected, even when it is null.
extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return NotYetSupported("C_DigestInit", ExitStyle::Dash); }
extern "C" CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Digest", ExitStyle::Dash); }
extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_DigestUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_DigestFinal", ExitStyle::Dash); }
// Signing entries write neither a signature nor a length, so a size query with a null buffer gets
// nothing back.
extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_SignInit", ExitStyle::Dash); }
extern "C" CK_RV C_Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_Sign", ExitStyle::Dash); }
extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_SignUpdate", ExitStyle::Dash); }
extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_SignFinal", ExitStyle::Dash); }
// The recover variants answer the same way whatever mechanism or key is named.
extern "C" CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_SignRecoverInit", ExitStyle::Dash); }
extern "C" CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_SignRecover", ExitStyle::Dash); }
// C_Verify takes the signature length by value and has no output, so this code is all the caller
// gets; it never returns CKR_SIGNATURE_INVALID.
extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_VerifyInit", ExitStyle::Dash); }
extern "C" CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return NotYetSupported("C_Verify", ExitStyle::Dash); }
// Verify-recover is refused at init as well, so C_VerifyRecover below has no state to use.
extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetSupported("C_VerifyRecoverInit", ExitStyle::Dash); }
extern "C" CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_VerifyRecover", ExitStyle::Dash); }
