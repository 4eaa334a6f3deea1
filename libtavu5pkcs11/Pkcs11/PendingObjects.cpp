// Entries for object search, attribute access, creation and modification not offered yet: each answers
// CKR_FUNCTION_NOT_SUPPORTED inside the usual frame until it is built in its
// own file.
#include "PendingEntry.h"

extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetSupported("C_CreateObject", ExitStyle::Dash); }
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return NotYetSupported("C_DestroyObject", ExitStyle::Dash); }
extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return NotYetSupported("C_GetObjectSize", ExitStyle::Dash); }
extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetSupported("C_GetAttributeValue", ExitStyle::Dash); }
extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetSupported("C_SetAttributeValue", ExitStyle::Dash); }
extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetSupported("C_FindObjectsInit", ExitStyle::Dash); }
extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) { return NotYetSupported("C_FindObjects", ExitStyle::Dash); }
extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE) { return NotYetSupported("C_FindObjectsFinal", ExitStyle::Dash); }
