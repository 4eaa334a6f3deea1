// Declarations of every entry the token module exports. The module is built
// with hidden visibility; only these carry default visibility (and the version
// script lists them), so the two modules loaded in one process never mix.
#pragma once

#include "EntryList.h"
#include "VexaPkcs11.h"

#define TAVU5_EXPORT __attribute__((visibility("default")))

extern "C" {
TAVU5_EXPORT CK_RV C_VEXA_SetTokenLabel(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);
TAVU5_EXPORT CK_RV C_VEXA_UnblockUserPIN(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG);
TAVU5_EXPORT CK_RV C_VEXA_InitToken(CK_BYTE, CK_SLOT_ID, CK_VEXA_TOKEN_INFO_PTR);
TAVU5_EXPORT CK_RV C_VEXA_LoadCert(CK_SESSION_HANDLE, const char*, CK_BYTE_PTR, CK_ULONG);
TAVU5_EXPORT CK_RV C_VEXA_GetSerialNumber(CK_SLOT_ID, char*);
TAVU5_EXPORT CK_RV C_VEXA_RefreshTokenFlag(CK_SLOT_ID);
TAVU5_EXPORT CK_RV C_VEXA_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_BYTE_PTR, CK_ULONG);
TAVU5_EXPORT CK_RV C_VEXA_GetPinMinMax(CK_BYTE, CK_SLOT_ID, CK_TOKEN_INFO_PTR);
TAVU5_EXPORT CK_RV C_VEXA_FindPriPubKey(CK_SESSION_HANDLE, CK_BYTE, CK_BYTE, CK_BYTE_PTR);
TAVU5_EXPORT CK_RV C_VEXA_IsTokenReady(CK_SLOT_ID, void*);
TAVU5_EXPORT CK_RV C_VEXA_ResetObjectFlags(CK_SLOT_ID);
TAVU5_EXPORT CK_RV C_VEXA_PINVerificationStatus(CK_SESSION_HANDLE, CK_BYTE_PTR);
}

// The standard entries keep p11-kit's prototypes and gain default visibility.
#define TAVU5_EXPORT_STANDARD(name) extern "C" TAVU5_EXPORT decltype(name) name;
TAVU5_STANDARD_ENTRIES(TAVU5_EXPORT_STANDARD)
#undef TAVU5_EXPORT_STANDARD

TAVU5_EXPORT CK_RV C_RX7_InitToken(CK_SLOT_ID slotID, CK_BYTE_PTR pPin, CK_ULONG ulPinLen, CK_BYTE_PTR pLabel);
