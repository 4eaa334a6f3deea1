// Wrapper of the token module (libtavu5pkcs11): one logged method per entry
// the application uses, each returning the module's result unchanged.
#pragma once

#include <string>

#include <VexaPkcs11.h>
#include <wx/string.h>

#include "PkcsModule.h"
#include "Paths.h"

// Holds a single PkcsModule, which cannot be copied, so neither can this class.
class Tavu5Cryptoki {
 public:
  // Without an argument, loads the file that tolmar::paths::TokenModuleFile() names. The load
  // happens during construction.
  explicit Tavu5Cryptoki(const std::string& moduleFile = tolmar::paths::TokenModuleFile());
  // Virtual so that a test subclass overriding the object calls is destroyed properly through a
  // base pointer.
  virtual ~Tavu5Cryptoki() = default;

  bool CheckCryptokiLibrary() const;
  // Must return 0 before any later method reaches the module.
  CK_RV CheckFunctionList();
  CK_RV Initialize();
  CK_RV Finalize();
  CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count);
  CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
  CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
  CK_RV GetTokenSerial(CK_SLOT_ID slot, char* serial16);
  CK_RV GetSoPinLenRange(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
  // The vendor structure is taken by value, so the caller's copy is never changed by the module.
  CK_RV InitializeToken(CK_BYTE flag, CK_SLOT_ID slot, CK_VEXA_TOKEN_INFO info);
  CK_RV SetPIN(CK_SESSION_HANDLE session, const wxString& oldPin, const wxString& newPin);
  CK_RV ChangeTokenName(CK_SESSION_HANDLE session, const wxString& label);
  CK_RV UnblockUserPIN(CK_SESSION_HANDLE session, const wxString& soPin, const wxString& newUserPin);
  CK_RV RefreshTokenFlag(CK_SLOT_ID slot);
  CK_RV IsTokenReady(CK_SLOT_ID slot);
  CK_RV GetPinVerificationStatus(CK_SESSION_HANDLE session, CK_BYTE_PTR status);
  CK_RV OpenSession(CK_SLOT_ID slot, CK_SESSION_HANDLE_PTR session);
  CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);
  CK_RV CloseSession(CK_SESSION_HANDLE session);
  CK_RV CloseAllSessions(CK_SLOT_ID slot);
  // userType is logged by name for CKU_USER and CKU_SO and by number otherwise. The PIN is limited
  // to kLogInPinBufferSize characters.
  CK_RV LogIn(CK_USER_TYPE userType, CK_SESSION_HANDLE session, const wxString& pin);
  CK_RV LogOut(CK_SESSION_HANDLE session);
  // The object calls are virtual: tests answer them with objects no card
  // can hold.
  virtual CK_RV FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                            CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjects, CK_ULONG_PTR found);
  virtual CK_RV CreateCryptoObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                   CK_OBJECT_HANDLE_PTR object);
  virtual CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  virtual CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                  CK_ULONG count);
  virtual CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                  CK_ULONG count);
  virtual CK_RV GetKeyPairIndex(CK_SESSION_HANDLE session, CK_BYTE keyKind, CK_BYTE keyIndex, CK_BYTE_PTR partner);
  // Has no length limit: the password buffer is sized from its UTF-8 length.
  CK_RV LoadCertificate(CK_SESSION_HANDLE session, const wxString& filePath, const wxString& password);

  // Fixed buffer sizes, which are also the longest texts accepted.
  static constexpr size_t kSetPinBufferSize = 32;
  // The rename buffer. A longer label is refused with CKR_ARGUMENTS_BAD.
  static constexpr size_t kLabelBufferSize = 32;
  static constexpr size_t kUnblockPinBufferSize = 16;
  // A 17-character PIN passes SetPIN's 32-byte limit but is refused by LogIn and UnblockUserPIN.
  static constexpr size_t kLogInPinBufferSize = 16;

 private:
  CK_FUNCTION_LIST_PTR Std() const { return m_module.Table(); }
  // The same pointer as Std(), read as the vendor's list. Since both are null together, the single
  // null check before each call covers vendor entries too.
  CK_VEXA_FUNCTION_LIST* Vexa() const { return reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(m_module.Table()); }

  PkcsModule m_module;
};
