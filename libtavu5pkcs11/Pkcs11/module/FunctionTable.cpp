// The token module's boundary, generated from the entry list: the C thunk of
// every entry, the extended function table and C_GetFunctionList.
#include "EntryThunks.h"

extern "C" {
TAVU5_STANDARD_ENTRIES(TAVU5_TOKEN_THUNK)
TAVU5_VENDOR_ENTRIES(TAVU5_TOKEN_THUNK)
}
TAVU5_DECORATED_ENTRIES(TAVU5_TOKEN_THUNK)

namespace {

const CK_VEXA_FUNCTION_LIST PKCS_FunctionList = {
    {{1, 0}, TAVU5_STANDARD_ENTRIES(TAVU5_TABLE_ROW)},
    TAVU5_VENDOR_ENTRIES(TAVU5_TABLE_ROW) nullptr,
};

}  // namespace

CK_RV entries::C_GetFunctionList(EntryFrame& f, CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (!ppFunctionList) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The vendor entries follow the standard ones in the same static object.
  *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&PKCS_FunctionList.standard);
  return f.Ok();
}
