#include "TolmarPoll.h"

#include <wx/dynlib.h>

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
