// Vendor extensions of the Tavu5 PKCS#11 modules: the extended function table,
// the vendor attribute types and the token initialisation record.
// Standard PKCS#11 v2.20 types come from p11-kit's header.
#pragma once

#include <p11-kit/pkcs11.h>

// Vendor attribute types.
#define CKA_KEY_ID          0x80000002UL  // one byte: record or key index on the card
#define CKA_DEFAULT_CERT    0x80000003UL  // one byte: 1 marks the default certificate
#define CKA_SECRET_KEY_TYPE 0xFFFFFFFFUL  // CK_ULONG, upper 32 bits zero

// Argument of C_VEXA_InitToken: thirteen 8-byte fields.
typedef struct CK_VEXA_TOKEN_INFO {
  char* pLabel;
  CK_BYTE_PTR pUserPin;
  CK_ULONG ulUserPinLen;
  CK_ULONG ulUserPinErrorLimit;
  CK_ULONG ulUserPinMaxLen;
  CK_ULONG ulUserPinMinLen;
  CK_BYTE_PTR pSoPin;
  CK_ULONG ulSoPinLen;
  CK_ULONG ulSoPinErrorLimit;
  CK_ULONG ulSoPinMaxLen;
  CK_ULONG ulSoPinMinLen;
  CK_ULONG ulMaxRsaKeyPairs;
  CK_BYTE IsClearCardEnabled;
} CK_VEXA_TOKEN_INFO;
typedef CK_VEXA_TOKEN_INFO* CK_VEXA_TOKEN_INFO_PTR;

#ifdef __cplusplus
extern "C" {
#endif

// The twelve vendor entries, in table order after the 68 standard entries.
typedef CK_RV (*CK_C_VEXA_SetTokenLabel)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLabel, CK_ULONG ulLabelLen);
typedef CK_RV (*CK_C_VEXA_UnblockUserPIN)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSoPin, CK_ULONG ulSoPinLen,
                                          CK_BYTE_PTR pNewPin, CK_ULONG ulNewPinLen);
typedef CK_RV (*CK_C_VEXA_InitToken)(CK_BYTE IsRX7, CK_SLOT_ID slotID, CK_VEXA_TOKEN_INFO_PTR pInfo);
typedef CK_RV (*CK_C_VEXA_LoadCert)(CK_SESSION_HANDLE hSession, const char* pPath, CK_BYTE_PTR pPassword,
                                    CK_ULONG ulPasswordLen);
typedef CK_RV (*CK_C_VEXA_GetSerialNumber)(CK_SLOT_ID slotID, char* pSerial16);
typedef CK_RV (*CK_C_VEXA_RefreshTokenFlag)(CK_SLOT_ID slotID);
typedef CK_RV (*CK_C_VEXA_Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_BYTE_PTR pPin,
                                 CK_ULONG ulPinLen);
typedef CK_RV (*CK_C_VEXA_GetPinMinMax)(CK_BYTE IsSO, CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
typedef CK_RV (*CK_C_VEXA_FindPriPubKey)(CK_SESSION_HANDLE hSession, CK_BYTE Direction, CK_BYTE KeyIndex,
                                         CK_BYTE_PTR pOut);
typedef CK_RV (*CK_C_VEXA_IsTokenReady)(CK_SLOT_ID slotID, void* pReserved);
typedef CK_RV (*CK_C_VEXA_ResetObjectFlags)(CK_SLOT_ID slotID);
typedef CK_RV (*CK_C_VEXA_PINVerificationStatus)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pStatus);

// The extended function table: version, the 68 standard entries in v2.20
// order, the vendor entries, and a terminating null pointer.
typedef struct CK_VEXA_FUNCTION_LIST {
  CK_FUNCTION_LIST standard;
  CK_C_VEXA_SetTokenLabel C_VEXA_SetTokenLabel;
  CK_C_VEXA_UnblockUserPIN C_VEXA_UnblockUserPIN;
  CK_C_VEXA_InitToken C_VEXA_InitToken;
  CK_C_VEXA_LoadCert C_VEXA_LoadCert;
  CK_C_VEXA_GetSerialNumber C_VEXA_GetSerialNumber;
  CK_C_VEXA_RefreshTokenFlag C_VEXA_RefreshTokenFlag;
  CK_C_VEXA_Login C_VEXA_Login;
  CK_C_VEXA_GetPinMinMax C_VEXA_GetPinMinMax;
  CK_C_VEXA_FindPriPubKey C_VEXA_FindPriPubKey;
  CK_C_VEXA_IsTokenReady C_VEXA_IsTokenReady;
  CK_C_VEXA_ResetObjectFlags C_VEXA_ResetObjectFlags;
  CK_C_VEXA_PINVerificationStatus C_VEXA_PINVerificationStatus;
  void* terminator;
} CK_VEXA_FUNCTION_LIST;

#ifdef __cplusplus
}

// Exported under its C++ (decorated) name, outside the table.
CK_RV C_RX7_InitToken(CK_SLOT_ID slotID, CK_BYTE_PTR pPin, CK_ULONG ulPinLen, CK_BYTE_PTR pLabel);
#endif
