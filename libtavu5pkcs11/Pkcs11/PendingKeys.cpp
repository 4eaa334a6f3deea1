// Entries for key generation, derivation, wrapping and unwrapping not offered yet: each answers
// CKR_FUNCTION_NOT_SUPPORTED inside the usual frame until it is built in its
// own file.
#include "PendingEntry.h"

extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_GenerateKey", ExitStyle::Dash); }
extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_GenerateKeyPair", ExitStyle::Dash); }
extern "C" CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetSupported("C_WrapKey", ExitStyle::Dash); }
extern "C" CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_UnwrapKey", ExitStyle::Dash); }
extern "C" CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_DeriveKey", ExitStyle::Dash); }
