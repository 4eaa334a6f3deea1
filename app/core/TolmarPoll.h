// Wrapper of the polling module (libtolmarpoll): initialise, finalise, the
// slot list and the slot events, which the polling thread asks once a second.
#pragma once

#include <string>

#include <p11-kit/pkcs11.h>

#include "PkcsModule.h"
#include "Paths.h"

class TolmarPoll {
 public:
  explicit TolmarPoll(const std::string& moduleFile = tolmar::paths::PollModuleFile());
  virtual ~TolmarPoll() = default;

  bool CheckCryptokiLibrary() const;
  CK_RV CheckFunctionList();
  CK_RV Initialize();
  CK_RV Finalize();
  CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count);
  // C_WaitForSlotEvent; CKR_NO_EVENT is an answer, not an error, and a
  // module without the entry answers CKR_FUNCTION_NOT_SUPPORTED.
  CK_RV WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot);

 private:
  PkcsModule m_module;
};
