// Wrapper of the polling module (libtolmarpoll): initialise, finalise and
// the slot list, which the polling thread asks once a second.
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

 private:
  PkcsModule m_module;
};
