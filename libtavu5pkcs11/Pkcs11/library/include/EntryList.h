// Every entry of the modules, written once, in function table order: the 68
// standard entries of PKCS#11 v2.20, the twelve vendor entries, and the one
// entry exported under its C++ name outside the table.
//
// X(name, exit, token, polling, (parameters), (arguments))
//   exit     Colon: "name() Exit: OK - " (library, slot, token, session and
//            PIN entries); Dash: "name() Exit - OK: " (the others)
//   token    the token module's answer: Body, the entry's own body
//            entries::name; Fixed, the fixed answer of TAVU5_FIXED_ANSWERS in
//            its frame; Ready, CKR_OK at once with no log line
//   polling  the polling module's answer: Own, its own body entries::name;
//            NonBlocking, its own body for a call whose flags (the first
//            parameter) ask it not to block, else as Unsupported; Same, the
//            token module's Fixed or Ready answer; Unsupported,
//            CKR_FUNCTION_NOT_SUPPORTED at once with no log line; Absent, not
//            in its table and not exported
//
// EntryThunks.h turns these lists into the C thunks, both function tables
// and the declarations of the bodies; the version scripts are written from
// this file when the build is configured.
#pragma once

// Row order is the function table order, so inserting, removing or moving a row shifts every later
// table slot. In the polling module only eight rows have their own bodies: the four library
// entries, the slot list and slot info, and the two mechanism entries. C_WaitForSlotEvent runs its
// body only for non-blocking calls, the twelve Fixed rows keep their fixed answer, and every other
// row answers unsupported. Each Fixed row has a row with the same name and result in
// TAVU5_FIXED_ANSWERS and the exit style that FixedResults.cpp passes.
#define TAVU5_STANDARD_ENTRIES(X)                                                                               \
  X(C_Initialize, Colon, Body, Own, (CK_VOID_PTR pInitArgs), (pInitArgs))                                       \
  X(C_Finalize, Colon, Body, Own, (CK_VOID_PTR pReserved), (pReserved))                                         \
  X(C_GetInfo, Colon, Body, Own, (CK_INFO_PTR pInfo), (pInfo))                                                  \
  X(C_GetFunctionList, Colon, Body, Own, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList), (ppFunctionList))           \
  X(C_GetSlotList, Colon, Body, Own,                                                                            \
    (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount),                                   \
    (tokenPresent, pSlotList, pulCount))                                                                        \
  X(C_GetSlotInfo, Colon, Body, Own, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo), (slotID, pInfo))              \
  X(C_GetTokenInfo, Colon, Body, Unsupported, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo), (slotID, pInfo))    \
  X(C_GetMechanismList, Colon, Body, Own,                                                                       \
    (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),                           \
    (slotID, pMechanismList, pulCount))                                                                         \
  X(C_GetMechanismInfo, Colon, Body, Own,                                                                       \
    (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo),                                   \
    (slotID, type, pInfo))                                                                                      \
  X(C_InitToken, Colon, Body, Unsupported,                                                                      \
    (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel),                       \
    (slotID, pPin, ulPinLen, pLabel))                                                                           \
  X(C_InitPIN, Colon, Body, Unsupported,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),                                      \
    (hSession, pPin, ulPinLen))                                                                                 \
  X(C_SetPIN, Colon, Body, Unsupported,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,           \
     CK_ULONG ulNewLen),                                                                                        \
    (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))                                                           \
  X(C_OpenSession, Colon, Body, Unsupported,                                                                    \
    (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,                             \
     CK_SESSION_HANDLE_PTR phSession),                                                                          \
    (slotID, flags, pApplication, Notify, phSession))                                                           \
  X(C_CloseSession, Colon, Body, Unsupported, (CK_SESSION_HANDLE hSession), (hSession))                         \
  X(C_CloseAllSessions, Colon, Body, Unsupported, (CK_SLOT_ID slotID), (slotID))                                \
  X(C_GetSessionInfo, Colon, Body, Unsupported,                                                                 \
    (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo),                                                    \
    (hSession, pInfo))                                                                                          \
  X(C_GetOperationState, Colon, Fixed, Same,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen),               \
    (hSession, pOperationState, pulOperationStateLen))                                                          \
  X(C_SetOperationState, Colon, Fixed, Same,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,                     \
     CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey),                                     \
    (hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey))                       \
  X(C_Login, Colon, Body, Unsupported,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),               \
    (hSession, userType, pPin, ulPinLen))                                                                       \
  X(C_Logout, Colon, Body, Unsupported, (CK_SESSION_HANDLE hSession), (hSession))                               \
  X(C_CreateObject, Dash, Body, Unsupported,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject),  \
    (hSession, pTemplate, ulCount, phObject))                                                                   \
  X(C_CopyObject, Dash, Fixed, Same,                                                                            \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,        \
     CK_OBJECT_HANDLE_PTR phNewObject),                                                                         \
    (hSession, hObject, pTemplate, ulCount, phNewObject))                                                       \
  X(C_DestroyObject, Dash, Body, Unsupported,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject),                                                     \
    (hSession, hObject))                                                                                        \
  X(C_GetObjectSize, Dash, Body, Unsupported,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize),                               \
    (hSession, hObject, pulSize))                                                                               \
  X(C_GetAttributeValue, Dash, Body, Unsupported,                                                               \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),       \
    (hSession, hObject, pTemplate, ulCount))                                                                    \
  X(C_SetAttributeValue, Dash, Body, Unsupported,                                                               \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),       \
    (hSession, hObject, pTemplate, ulCount))                                                                    \
  X(C_FindObjectsInit, Dash, Body, Unsupported,                                                                 \
    (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),                                 \
    (hSession, pTemplate, ulCount))                                                                             \
  X(C_FindObjects, Dash, Body, Unsupported,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,                      \
     CK_ULONG_PTR pulObjectCount),                                                                              \
    (hSession, phObject, ulMaxObjectCount, pulObjectCount))                                                     \
  X(C_FindObjectsFinal, Dash, Body, Unsupported, (CK_SESSION_HANDLE hSession), (hSession))                      \
  X(C_EncryptInit, Dash, Body, Unsupported,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                           \
    (hSession, pMechanism, hKey))                                                                               \
  X(C_Encrypt, Dash, Body, Unsupported,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,             \
     CK_ULONG_PTR pulEncryptedDataLen),                                                                         \
    (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))                                          \
  X(C_EncryptUpdate, Dash, Body, Unsupported,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,             \
     CK_ULONG_PTR pulEncryptedPartLen),                                                                         \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                                          \
  X(C_EncryptFinal, Dash, Body, Unsupported,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen),         \
    (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))                                                    \
  X(C_DecryptInit, Dash, Body, Unsupported,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                           \
    (hSession, pMechanism, hKey))                                                                               \
  X(C_Decrypt, Dash, Body, Unsupported,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,    \
     CK_ULONG_PTR pulDataLen),                                                                                  \
    (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen))                                          \
  X(C_DecryptUpdate, Dash, Body, Unsupported,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,    \
     CK_ULONG_PTR pulPartLen),                                                                                  \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                                          \
  X(C_DecryptFinal, Dash, Body, Unsupported,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),                           \
    (hSession, pLastPart, pulLastPartLen))                                                                      \
  X(C_DigestInit, Dash, Body, Unsupported,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism),                                                  \
    (hSession, pMechanism))                                                                                     \
  X(C_Digest, Dash, Body, Unsupported,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,                    \
     CK_ULONG_PTR pulDigestLen),                                                                                \
    (hSession, pData, ulDataLen, pDigest, pulDigestLen))                                                        \
  X(C_DigestUpdate, Dash, Body, Unsupported,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                                        \
    (hSession, pPart, ulPartLen))                                                                               \
  X(C_DigestKey, Dash, Fixed, Same, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey), (hSession, hKey))      \
  X(C_DigestFinal, Dash, Body, Unsupported,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen),                               \
    (hSession, pDigest, pulDigestLen))                                                                          \
  X(C_SignInit, Dash, Body, Unsupported,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                           \
    (hSession, pMechanism, hKey))                                                                               \
  X(C_Sign, Dash, Body, Unsupported,                                                                            \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                 \
     CK_ULONG_PTR pulSignatureLen),                                                                             \
    (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                                                  \
  X(C_SignUpdate, Dash, Body, Unsupported,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                                        \
    (hSession, pPart, ulPartLen))                                                                               \
  X(C_SignFinal, Dash, Body, Unsupported,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen),                         \
    (hSession, pSignature, pulSignatureLen))                                                                    \
  X(C_SignRecoverInit, Dash, Body, Unsupported,                                                                 \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                           \
    (hSession, pMechanism, hKey))                                                                               \
  X(C_SignRecover, Dash, Body, Unsupported,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                 \
     CK_ULONG_PTR pulSignatureLen),                                                                             \
    (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                                                  \
  X(C_VerifyInit, Dash, Body, Unsupported,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                           \
    (hSession, pMechanism, hKey))                                                                               \
  X(C_Verify, Dash, Body, Unsupported,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                 \
     CK_ULONG ulSignatureLen),                                                                                  \
    (hSession, pData, ulDataLen, pSignature, ulSignatureLen))                                                   \
  X(C_VerifyUpdate, Dash, Fixed, Same,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                                        \
    (hSession, pPart, ulPartLen))                                                                               \
  X(C_VerifyFinal, Dash, Fixed, Same,                                                                           \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen),                              \
    (hSession, pSignature, ulSignatureLen))                                                                     \
  X(C_VerifyRecoverInit, Dash, Body, Unsupported,                                                               \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                           \
    (hSession, pMechanism, hKey))                                                                               \
  X(C_VerifyRecover, Dash, Body, Unsupported,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,            \
     CK_ULONG_PTR pulDataLen),                                                                                  \
    (hSession, pSignature, ulSignatureLen, pData, pulDataLen))                                                  \
  X(C_DigestEncryptUpdate, Dash, Fixed, Same,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,             \
     CK_ULONG_PTR pulEncryptedPartLen),                                                                         \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                                          \
  X(C_DecryptDigestUpdate, Dash, Fixed, Same,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,    \
     CK_ULONG_PTR pulPartLen),                                                                                  \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                                          \
  X(C_SignEncryptUpdate, Dash, Fixed, Same,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,             \
     CK_ULONG_PTR pulEncryptedPartLen),                                                                         \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                                          \
  X(C_DecryptVerifyUpdate, Dash, Fixed, Same,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,    \
     CK_ULONG_PTR pulPartLen),                                                                                  \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                                          \
  X(C_GenerateKey, Dash, Body, Unsupported,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,     \
     CK_OBJECT_HANDLE_PTR phKey),                                                                               \
    (hSession, pMechanism, pTemplate, ulCount, phKey))                                                          \
  X(C_GenerateKeyPair, Dash, Body, Unsupported,                                                                 \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,              \
     CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,                                  \
     CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey), \
    (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,                  \
     ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey))                                                    \
  X(C_WrapKey, Dash, Body, Unsupported,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,                    \
     CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),                            \
    (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen))                                  \
  X(C_UnwrapKey, Dash, Body, Unsupported,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,                  \
     CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,  \
     CK_OBJECT_HANDLE_PTR phKey),                                                                               \
    (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey))   \
  X(C_DeriveKey, Dash, Body, Unsupported,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,                        \
     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),                        \
    (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey))                                       \
  X(C_SeedRandom, Dash, Body, Unsupported,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen),                                        \
    (hSession, pSeed, ulSeedLen))                                                                               \
  X(C_GenerateRandom, Dash, Body, Unsupported,                                                                  \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen),                                \
    (hSession, pRandomData, ulRandomLen))                                                                       \
  X(C_GetFunctionStatus, Dash, Fixed, Same, (CK_SESSION_HANDLE hSession), (hSession))                           \
  X(C_CancelFunction, Dash, Fixed, Same, (CK_SESSION_HANDLE hSession), (hSession))                              \
  X(C_WaitForSlotEvent, Colon, Body, NonBlocking,                                                               \
    (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved),                                              \
    (flags, pSlot, pReserved))

// The vendor entries, in table order after the standard ones.
#define TAVU5_VENDOR_ENTRIES(X)                                                                              \
  X(C_VEXA_SetTokenLabel, Dash, Body, Unsupported,                                                           \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLabel, CK_ULONG ulLabelLen),                                   \
    (hSession, pLabel, ulLabelLen))                                                                          \
  X(C_VEXA_UnblockUserPIN, Dash, Body, Unsupported,                                                          \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSoPin, CK_ULONG ulSoPinLen, CK_BYTE_PTR pNewPin,               \
     CK_ULONG ulNewPinLen),                                                                                  \
    (hSession, pSoPin, ulSoPinLen, pNewPin, ulNewPinLen))                                                    \
  X(C_VEXA_InitToken, Dash, Body, Unsupported,                                                               \
    (CK_BYTE isRX7, CK_SLOT_ID slotID, CK_VEXA_TOKEN_INFO_PTR pInfo),                                        \
    (isRX7, slotID, pInfo))                                                                                  \
  X(C_VEXA_LoadCert, Dash, Body, Unsupported,                                                                \
    (CK_SESSION_HANDLE hSession, const char* pPath, CK_BYTE_PTR pPassword, CK_ULONG ulPasswordLen),          \
    (hSession, pPath, pPassword, ulPasswordLen))                                                             \
  X(C_VEXA_GetSerialNumber, Colon, Body, Unsupported, (CK_SLOT_ID slotID, char* pSerial), (slotID, pSerial)) \
  X(C_VEXA_RefreshTokenFlag, Dash, Body, Unsupported, (CK_SLOT_ID slotID), (slotID))                         \
  X(C_VEXA_Login, Dash, Body, Unsupported,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_BYTE_PTR pPin, CK_ULONG ulPinLen),                \
    (hSession, userType, pPin, ulPinLen))                                                                    \
  X(C_VEXA_GetPinMinMax, Dash, Body, Unsupported,                                                            \
    (CK_BYTE isSO, CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo),                                              \
    (isSO, slotID, pInfo))                                                                                   \
  X(C_VEXA_FindPriPubKey, Dash, Body, Unsupported,                                                           \
    (CK_SESSION_HANDLE hSession, CK_BYTE direction, CK_BYTE keyIndex, CK_BYTE_PTR pOut),                     \
    (hSession, direction, keyIndex, pOut))                                                                   \
  X(C_VEXA_IsTokenReady, Dash, Ready, Same, (CK_SLOT_ID slotID, void* pReserved), (slotID, pReserved))       \
  X(C_VEXA_ResetObjectFlags, Dash, Body, Unsupported, (CK_SLOT_ID slotID), (slotID))                         \
  X(C_VEXA_PINVerificationStatus, Dash, Body, Absent,                                                        \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pStatus),                                                       \
    (hSession, pStatus))

// Exported under its C++ (decorated) name, outside the table.
#define TAVU5_DECORATED_ENTRIES(X)                                                \
  X(C_RX7_InitToken, Dash, Body, Unsupported,                                     \
    (CK_SLOT_ID slotID, CK_BYTE_PTR pPin, CK_ULONG ulPinLen, CK_BYTE_PTR pLabel), \
    (slotID, pPin, ulPinLen, pLabel))

// F(name, result, exit line): the entries whose answer is fixed, with the
// same log lines in both modules.
#define TAVU5_FIXED_ANSWERS(F)                                                                                 \
  F(C_GetOperationState, CKR_FUNCTION_NOT_SUPPORTED, "C_GetOperationState() Exit: OK - Function Not Supported  ") \
  F(C_SetOperationState, CKR_FUNCTION_NOT_SUPPORTED, "C_SetOperationState() Exit: OK - Function Not Supported ")  \
  F(C_CopyObject, CKR_FUNCTION_NOT_SUPPORTED, "C_CopyObject() Exit - OK: Function Not Supported ")                \
  F(C_DigestKey, CKR_FUNCTION_NOT_SUPPORTED, "C_DigestKey() Exit - OK: Function Not Supported ")                  \
  F(C_VerifyUpdate, CKR_FUNCTION_NOT_SUPPORTED, "C_VerifyUpdate() Exit - OK: Function Not Supported ")            \
  F(C_VerifyFinal, CKR_FUNCTION_NOT_SUPPORTED, "C_VerifyFinal() Exit - OK: Function Not Supported ")              \
  F(C_DigestEncryptUpdate, CKR_FUNCTION_NOT_SUPPORTED,                                                            \
    "C_DigestEncryptUpdate() Exit - OK: Function Not Supported ")                                                 \
  F(C_DecryptDigestUpdate, CKR_FUNCTION_NOT_SUPPORTED,                                                            \
    "C_DecryptDigestUpdate() Exit - OK: Function Not Supported ")                                                 \
  F(C_SignEncryptUpdate, CKR_FUNCTION_NOT_SUPPORTED, "C_SignEncryptUpdate() Exit - OK: Function Not Supported ")  \
  F(C_DecryptVerifyUpdate, CKR_FUNCTION_NOT_SUPPORTED,                                                            \
    "C_DecryptVerifyUpdate() Exit - OK: Function Not Supported ")                                                 \
  F(C_GetFunctionStatus, CKR_FUNCTION_NOT_PARALLEL, "C_GetFunctionStatus() Exit - OK: Function Not Parallel ")    \
  F(C_CancelFunction, CKR_FUNCTION_NOT_PARALLEL, "C_CancelFunction() Exit - OK: Function Not Parallel ")
