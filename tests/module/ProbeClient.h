// What the probe programs share: the token module loaded as a client of its
// own loads it, initialised and its slots listed, and an end of the program
// with a code of its own at the first call that fails.
#pragma once

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>

namespace probe {

// Ends the program with `code` unless the call answered CKR_OK.
inline void Must(const char* program, CK_RV rv, const char* what, int code) {
  if (rv == CKR_OK) return;
  std::fprintf(stderr, "%s: %s answered 0x%lX\n", program, what, rv);
  std::exit(code);
}

// The module at `path`, initialised, its slots with a token listed. The
// program ends with 3 or 4 when the module does not load, 10 to 12 when one
// of these calls fails.
inline CK_FUNCTION_LIST* LoadModule(const char* program, const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "%s: %s\n", program, dlerror());
    std::exit(3);
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (!getList) std::exit(4);
  CK_FUNCTION_LIST* p11 = nullptr;
  Must(program, getList(&p11), "C_GetFunctionList", 10);
  Must(program, p11->C_Initialize(nullptr), "C_Initialize", 11);
  CK_ULONG count = 0;
  Must(program, p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList", 12);
  return p11;
}

}  // namespace probe
