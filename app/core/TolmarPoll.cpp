/*
 * Binds the polling module's PKCS#11 entry points to named calls. The constructor loads the module
 * file through PkcsModule, and the other calls but one go through Framed with the method name and
 * the PKCS#11 function name. WaitForSlotEvent logs by hand instead, so that CKR_NO_EVENT, the
 * usual answer to a poll, is not logged as an error.
 */
#include "TolmarPoll.h"

#include <wx/dynlib.h>

// wxDL_NOW and wxDL_QUIET are the wx flags for resolving every symbol at load and for keeping load
// failures quiet.
TolmarPoll::TolmarPoll(const std::string& moduleFile)
    : m_module("TolmarPoll", moduleFile, wxDL_NOW | wxDL_QUIET) {}

bool TolmarPoll::CheckCryptokiLibrary() const { return m_module.IsLoaded(); }

CK_RV TolmarPoll::CheckFunctionList() { return m_module.CheckFunctionList(); }

CK_RV TolmarPoll::Initialize() {
  return m_module.Framed("Initialize", "C_Initialize", [&] { return m_module.Table()->C_Initialize(nullptr); });
}

CK_RV TolmarPoll::Finalize() {
  return m_module.Framed("Finalize", "C_Finalize", [&] { return m_module.Table()->C_Finalize(nullptr); });
}

CK_RV TolmarPoll::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count) {
  return m_module.Framed("GetSlotList", "C_GetSlotList",
                         [&] { return m_module.Table()->C_GetSlotList(tokenPresent, slotList, count); });
}

CK_RV TolmarPoll::WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot) {
  m_module.LogLine("WaitForSlotEvent", "() - ENTER");
  CK_RV rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  // Without a function table the result stays CKR_CRYPTOKI_NOT_INITIALIZED; the last argument is
  // the reserved pointer, passed as null.
  if (m_module.Table() != nullptr)
    rv = m_module.Table()->C_WaitForSlotEvent != nullptr ? m_module.Table()->C_WaitForSlotEvent(flags, slot, nullptr)
                                                         : CKR_FUNCTION_NOT_SUPPORTED;
  if (rv != CKR_OK && rv != CKR_NO_EVENT) m_module.LogError("WaitForSlotEvent", "C_WaitForSlotEvent", rv);
  m_module.LogLine("WaitForSlotEvent", "() - EXIT");
  return rv;
}
