// What the two module wrappers share: loading a PKCS#11 module by file name,
// obtaining its function table, the log frame of every method and the
// conversion of texts into the byte buffers the modules expect.
#pragma once

#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

class SecureBuffer;
class wxDynamicLibrary;

class PkcsModule {
 public:
  // className names the wrapper in log lines ("Tavu5Cryptoki", "TolmarPoll").
  PkcsModule(const char* className, const std::string& file, int loadFlags);
  ~PkcsModule();
  PkcsModule(const PkcsModule&) = delete;
  PkcsModule& operator=(const PkcsModule&) = delete;

  bool IsLoaded() const;
  // 0 table obtained, 5 no "C_GetFunctionList", 6 the table stayed empty.
  CK_RV CheckFunctionList();
  CK_FUNCTION_LIST_PTR Table() const { return m_pFunctionList; }

  // Log frame: "<class>::<method>() - ENTER", the error line on a non-zero
  // result, "<class>::<method>() - EXIT".
  void LogLine(const char* method, const char* suffix) const;
  void LogError(const char* method, const char* entry, CK_RV rv) const;
  template <typename Call>
  CK_RV Framed(const char* method, const char* entry, Call call) const {
    LogLine(method, "() - ENTER");
    const CK_RV rv = m_pFunctionList ? call() : CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK) LogError(method, entry, rv);
    LogLine(method, "() - EXIT");
    return rv;
  }

  // One byte per character (its low 8 bits) into a zeroed buffer; false
  // when the text does not fit.
  static bool ToLowBytes(const wxString& text, SecureBuffer& buffer);

 private:
  std::string m_class;
  std::unique_ptr<wxDynamicLibrary> m_library;
  CK_FUNCTION_LIST_PTR m_pFunctionList = nullptr;
};
