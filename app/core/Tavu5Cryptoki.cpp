/*
 * Forwards each application request to the token module through the function table held by
 * m_module. Standard entries are reached through Std() and vendor entries through Vexa(), which
 * read the same pointer. Most methods wrap their call in PkcsModule::Framed; the others write the
 * same ENTER, error and EXIT lines by hand. While no table has been obtained, each method returns
 * CKR_CRYPTOKI_NOT_INITIALIZED without reaching the module. So CheckFunctionList must succeed
 * first, and PKCS#11 then wants Initialize before the rest. PINs, labels and passwords are copied
 * into SecureBuffer bytes before the call. Apart from the local length codes, the module's result
 * is returned unchanged.
 */
#include "Tavu5Cryptoki.h"

#include <cstring>

#include <wx/dynlib.h>

#include "SecureBuffer.h"
#include "TolmarDebug.h"

// wxDL_NOW resolves every symbol of the module when it loads, so a missing symbol fails here and
// not at its first call.
Tavu5Cryptoki::Tavu5Cryptoki(const std::string& moduleFile) : m_module("Tavu5Cryptoki", moduleFile, wxDL_NOW) {}

// Reports only whether the file loaded. The function table comes separately, from
// CheckFunctionList.
bool Tavu5Cryptoki::CheckCryptokiLibrary() const { return m_module.IsLoaded(); }

CK_RV Tavu5Cryptoki::CheckFunctionList() { return m_module.CheckFunctionList(); }

CK_RV Tavu5Cryptoki::Initialize() {
  // The null argument asks for PKCS#11's default initialisation, with no locking callbacks
  // supplied.
  return m_module.Framed("Initialize", "C_Initialize", [&] { return Std()->C_Initialize(nullptr); });
}

CK_RV Tavu5Cryptoki::Finalize() {
  return m_module.Framed("Finalize", "C_Finalize", [&] { return Std()->C_Finalize(nullptr); });
}

CK_RV Tavu5Cryptoki::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count) {
  // Passed through as it stands, so PKCS#11's two-call pattern works: a null slotList only returns
  // the count in *count.
  return m_module.Framed("GetSlotList", "C_GetSlotList",
                         [&] { return Std()->C_GetSlotList(tokenPresent, slotList, count); });
}

CK_RV Tavu5Cryptoki::GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  return m_module.Framed("GetSlotInfo", "C_GetSlotInfo", [&] { return Std()->C_GetSlotInfo(slot, info); });
}

CK_RV Tavu5Cryptoki::GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  return m_module.Framed("GetTokenInfo", "C_GetTokenInfo", [&] { return Std()->C_GetTokenInfo(slot, info); });
}

CK_RV Tavu5Cryptoki::GetTokenSerial(CK_SLOT_ID slot, char* serial16) {
  m_module.LogLine("GetTokenSerial", "() - ENTER");
  // Written out without Framed, so it tests Std() itself before reaching the vendor entry. Its
  // failure is logged through dc.LOG and not through LogError.
  const CK_RV rv = Std() ? Vexa()->C_VEXA_GetSerialNumber(slot, serial16) : CKR_CRYPTOKI_NOT_INITIALIZED;
  if (rv != CKR_OK) dc.LOG("C_VEXA_GetSerialNumber Error = ", rv, false, true);
  m_module.LogLine("GetTokenSerial", "() - EXIT");
  return rv;
}

CK_RV Tavu5Cryptoki::GetSoPinLenRange(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  // The log line names this step GetSOPINLengthRange, not the method's own name.
  return m_module.Framed("GetSOPINLengthRange", "C_VEXA_GetPinMinMax",
                         [&] { return Vexa()->C_VEXA_GetPinMinMax(1, slot, info); });
}

CK_RV Tavu5Cryptoki::InitializeToken(CK_BYTE flag, CK_SLOT_ID slot, CK_VEXA_TOKEN_INFO info) {
  m_module.LogLine("InitializeToken", "() - ENTER");
  m_module.LogLine("InitializeToken", "() - RQS7 Flag = ");
  // info is taken by value, and the module gets the address of this local copy, so the caller's
  // structure is never written.
  const CK_RV rv = Std() ? Vexa()->C_VEXA_InitToken(flag, slot, &info) : CKR_CRYPTOKI_NOT_INITIALIZED;
  if (rv != CKR_OK) m_module.LogError("InitializeToken", "C_VEXA_InitToken", rv);
  m_module.LogLine("InitializeToken", "() - EXIT");
  return rv;
}

CK_RV Tavu5Cryptoki::SetPIN(CK_SESSION_HANDLE session, const wxString& oldPin, const wxString& newPin) {
  return m_module.Framed("SetPIN", "C_SetPIN", [&]() -> CK_RV {
    // The buffers are built inside the lambda, so nothing is converted when Framed finds no table.
    SecureBuffer oldBytes(kSetPinBufferSize), newBytes(kSetPinBufferSize);
    if (!PkcsModule::ToLowBytes(oldPin, oldBytes) || !PkcsModule::ToLowBytes(newPin, newBytes))
      return CKR_PIN_LEN_RANGE;
    // The lengths are character counts. These equal the byte counts because ToLowBytes writes one
    // byte per character.
    return Std()->C_SetPIN(session, oldBytes.data(), oldPin.length(), newBytes.data(), newPin.length());
  });
}

CK_RV Tavu5Cryptoki::ChangeTokenName(CK_SESSION_HANDLE session, const wxString& label) {
  m_module.LogLine("ChangeTokenName", "() - ENTER1");
  SecureBuffer bytes(kLabelBufferSize);
  // The label is converted before the table check, between the ENTER1 and ENTER2 lines.
  const bool fits = PkcsModule::ToLowBytes(label, bytes);
  m_module.LogLine("ChangeTokenName", "() - ENTER2");
  // A label that does not fit the 32-byte buffer, for example one of 33 characters, leaves this
  // CKR_ARGUMENTS_BAD. The PIN methods give CKR_PIN_LEN_RANGE instead.
  CK_RV rv = CKR_ARGUMENTS_BAD;
  if (!Std())
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  else if (fits)
    rv = Vexa()->C_VEXA_SetTokenLabel(session, bytes.data(), label.length());
  if (rv != CKR_OK) m_module.LogError("ChangeTokenName", "C_VEXA_SetTokenLabel", rv);
  m_module.LogLine("ChangeTokenName", "() - EXIT");
  return rv;
}

CK_RV Tavu5Cryptoki::UnblockUserPIN(CK_SESSION_HANDLE session, const wxString& soPin, const wxString& newUserPin) {
  return m_module.Framed("UnblockUserPIN", "C_VEXA_UnblockUserPIN", [&]() -> CK_RV {
    // These buffers are 16 bytes, half of SetPIN's, so a 20-character SO PIN is refused here with
    // CKR_PIN_LEN_RANGE.
    SecureBuffer soBytes(kUnblockPinBufferSize), newBytes(kUnblockPinBufferSize);
    if (!PkcsModule::ToLowBytes(soPin, soBytes) || !PkcsModule::ToLowBytes(newUserPin, newBytes))
      return CKR_PIN_LEN_RANGE;
    return Vexa()->C_VEXA_UnblockUserPIN(session, soBytes.data(), soPin.length(), newBytes.data(),
                                         newUserPin.length());
  });
}

CK_RV Tavu5Cryptoki::RefreshTokenFlag(CK_SLOT_ID slot) {
  return m_module.Framed("RefreshTokenFlag", "C_VEXA_RefreshTokenFlag",
                         [&] { return Vexa()->C_VEXA_RefreshTokenFlag(slot); });
}

CK_RV Tavu5Cryptoki::IsTokenReady(CK_SLOT_ID slot) {
  return m_module.Framed("IsTokenReady", "C_VEXA_IsTokenReady",
                         [&] { return Vexa()->C_VEXA_IsTokenReady(slot, nullptr); });
}

CK_RV Tavu5Cryptoki::GetPinVerificationStatus(CK_SESSION_HANDLE session, CK_BYTE_PTR status) {
  return m_module.Framed("GetPinVerificationStatus", "C_VEXA_PINVerificationStatus",
                         [&] { return Vexa()->C_VEXA_PINVerificationStatus(session, status); });
}

CK_RV Tavu5Cryptoki::OpenSession(CK_SLOT_ID slot, CK_SESSION_HANDLE_PTR session) {
  return m_module.Framed("OpenSession", "C_OpenSession", [&] {
    // Every session is read-write. CKF_SERIAL_SESSION is the flag PKCS#11 requires on each
    // session, and no notification callback is given.
    return Std()->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, session);
  });
}

CK_RV Tavu5Cryptoki::GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
  return m_module.Framed("GetSessionInfo", "C_GetSessionInfo", [&] { return Std()->C_GetSessionInfo(session, info); });
}

CK_RV Tavu5Cryptoki::CloseSession(CK_SESSION_HANDLE session) {
  return m_module.Framed("CloseSession", "C_CloseSession", [&] { return Std()->C_CloseSession(session); });
}

CK_RV Tavu5Cryptoki::CloseAllSessions(CK_SLOT_ID slot) {
  return m_module.Framed("CloseAllSessions", "C_CloseAllSessions", [&] { return Std()->C_CloseAllSessions(slot); });
}

CK_RV Tavu5Cryptoki::LogIn(CK_USER_TYPE userType, CK_SESSION_HANDLE session, const wxString& pin) {
  m_module.LogLine("LogIn", "() - ENTER");
  // This branch only chooses the log text. Any other user type is logged with its number, and the
  // log-in still goes ahead.
  if (userType == CKU_USER)
    m_module.LogLine("LogIn", "() - User Type = CKU_USER");
  else if (userType == CKU_SO)
    m_module.LogLine("LogIn", "() - User Type = CKU_SO");
  else
    dc.LOG("Tavu5Cryptoki::LogIn() - User Type = ", userType, false, true);
  SecureBuffer bytes(kLogInPinBufferSize);
  // The default is the result for a PIN longer than the 16-byte buffer. Log-in goes through the
  // vendor's C_VEXA_Login, not the standard C_Login.
  CK_RV rv = CKR_PIN_LEN_RANGE;
  if (!Std())
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  else if (PkcsModule::ToLowBytes(pin, bytes))
    rv = Vexa()->C_VEXA_Login(session, userType, bytes.data(), pin.length());
  if (rv != CKR_OK) m_module.LogError("LogIn", "C_VEXA_Login", rv);
  m_module.LogLine("LogIn", "() - EXIT");
  return rv;
}

CK_RV Tavu5Cryptoki::LogOut(CK_SESSION_HANDLE session) {
  return m_module.Framed("LogOut", "C_Logout", [&] { return Std()->C_Logout(session); });
}

CK_RV Tavu5Cryptoki::FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                 CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjects, CK_ULONG_PTR found) {
  m_module.LogLine("FindObjects", "() - ENTER");
  // failed follows the step under way, so the error line names the entry that actually failed.
  const char* failed = "C_FindObjectsInit";
  CK_RV rv = Std() ? Std()->C_FindObjectsInit(session, templ, count) : CKR_CRYPTOKI_NOT_INITIALIZED;
  // Each step runs only after the previous one succeeded, so C_FindObjectsFinal is reached only
  // after a successful search.
  if (rv == CKR_OK) {
    failed = "C_FindObjects";
    rv = Std()->C_FindObjects(session, objects, maxObjects, found);
  }
  if (rv == CKR_OK) {
    failed = "C_FindObjectsFinal";
    rv = Std()->C_FindObjectsFinal(session);
  }
  if (rv != CKR_OK) m_module.LogError("FindObjects", failed, rv);
  m_module.LogLine("FindObjects", "() - EXIT");
  return rv;
}

CK_RV Tavu5Cryptoki::CreateCryptoObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                        CK_OBJECT_HANDLE_PTR object) {
  return m_module.Framed("CreateCryptoObject", "C_CreateObject",
                         [&] { return Std()->C_CreateObject(session, templ, count, object); });
}

CK_RV Tavu5Cryptoki::DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  return m_module.Framed("DestroyObject", "C_DestroyObject", [&] { return Std()->C_DestroyObject(session, object); });
}

CK_RV Tavu5Cryptoki::SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                       CK_ULONG count) {
  return m_module.Framed("SetAttributeValue", "C_SetAttributeValue",
                         [&] { return Std()->C_SetAttributeValue(session, object, templ, count); });
}

CK_RV Tavu5Cryptoki::GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                       CK_ULONG count) {
  return m_module.Framed("GetAttributeValue", "C_GetAttributeValue",
                         [&] { return Std()->C_GetAttributeValue(session, object, templ, count); });
}

CK_RV Tavu5Cryptoki::GetKeyPairIndex(CK_SESSION_HANDLE session, CK_BYTE keyKind, CK_BYTE keyIndex,
                                     CK_BYTE_PTR partner) {
  return m_module.Framed("GetKeyPairIndex", "C_VEXA_FindPriPubKey",
                         [&] { return Vexa()->C_VEXA_FindPriPubKey(session, keyKind, keyIndex, partner); });
}

CK_RV Tavu5Cryptoki::LoadCertificate(CK_SESSION_HANDLE session, const wxString& filePath, const wxString& password) {
  return m_module.Framed("LoadCertificate", "C_VEXA_LoadCert", [&]() -> CK_RV {
    // Path and password go out as UTF-8, each closed by a zero byte.
    const wxScopedCharBuffer path = filePath.utf8_str();
    const wxScopedCharBuffer utf8 = password.utf8_str();
    // One byte longer than the UTF-8 text, so the last zero byte closes it. For example, "abc"
    // gives a 4-byte buffer ending in 0, and the length passed is 3.
    SecureBuffer secret(utf8.length() + 1);
    std::memcpy(secret.data(), utf8.data(), utf8.length());
    // The converted password is overwritten as soon as it has been copied into secret.
    OPENSSL_cleanse(const_cast<char*>(utf8.data()), utf8.length());
    // path comes from utf8_str and is already closed by a zero byte.
    return Vexa()->C_VEXA_LoadCert(session, path.data(), secret.data(), utf8.length());
  });
}
