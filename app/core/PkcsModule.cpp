/*
 * Wraps one dynamically loaded PKCS#11 module. The constructor loads the file with the given
 * flags, and CheckFunctionList fetches the function table through the module's C_GetFunctionList
 * entry. The log helpers prefix each trace line with the class name given at construction. The
 * destructor detaches the library rather than unloading it.
 */
#include "PkcsModule.h"

#include <wx/dynlib.h>

#include "SecureBuffer.h"
#include "TolmarDebug.h"

PkcsModule::PkcsModule(const char* className, const std::string& file, int loadFlags)
    : m_class(className),
      m_library(std::make_unique<wxDynamicLibrary>(wxString::FromUTF8(file.c_str()), loadFlags)) {}

PkcsModule::~PkcsModule() {
  const std::string name = m_class + "::~" + m_class + "()";
  dc.LOG(name.c_str(), true);
  dc.LOG((name + " - Detach").c_str(), true);
  // The module stays mapped until the process ends: code it registered
  // (OpenSSL, threads of its own) must not vanish under a late caller.
  m_library->Detach();
  dc.LOG((name + " - Unload").c_str(), true);
  m_library.reset();
}

bool PkcsModule::IsLoaded() const { return m_library->IsLoaded(); }

CK_RV PkcsModule::CheckFunctionList() {
  LogLine("CheckFunctionList", "() - ENTER");
  // Keeps this starting code when the module is not loaded or lacks the entry; a null table gives
  // the other code.
  CK_RV result = 5;
  if (IsLoaded() && m_library->HasSymbol("C_GetFunctionList")) {
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(m_library->GetSymbol("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR table = nullptr;
    getFunctionList(&table);  // its result is not trusted; the table is
    // Stored even when null, replacing any earlier table.
    m_pFunctionList = table;
    result = table ? 0 : 6;
  }
  if (result != 0) LogError("CheckFunctionList", "C_GetFunctionList", result);
  LogLine("CheckFunctionList", "() - EXIT");
  return result;
}

void PkcsModule::LogLine(const char* method, const char* suffix) const {
  dc.LOG((m_class + "::" + method + suffix).c_str(), true);
}

void PkcsModule::LogError(const char* method, const char* entry, CK_RV rv) const {
  dc.LOG((m_class + "::" + method + "() - " + entry + " Error = ").c_str(), rv, false, true);
}

bool PkcsModule::ToLowBytes(const wxString& text, SecureBuffer& buffer) {
  // Fails when the text is longer than the buffer. Otherwise the low 8 bits of each character fill
  // the first positions, and the rest of the buffer is left as it was: "1234" fills bytes 0 to 3.
  if (text.length() > buffer.size()) return false;
  for (size_t i = 0; i < text.length(); ++i)
    buffer[i] = static_cast<unsigned char>(static_cast<unsigned>(text[i].GetValue()) & 0xFF);
  return true;
}
