// The extended function table and C_GetFunctionList.
#include "EntryFrame.h"
#include "Export.h"

namespace {

#define TAVU5_TABLE_ENTRY(name) name,
const CK_VEXA_FUNCTION_LIST PKCS_FunctionList = {
    {{1, 0}, TAVU5_STANDARD_ENTRIES(TAVU5_TABLE_ENTRY)},
    TAVU5_VENDOR_ENTRIES(TAVU5_TABLE_ENTRY) nullptr,
};
#undef TAVU5_TABLE_ENTRY

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  return RunEntry("C_GetFunctionList", ExitStyle::Colon, [&](EntryFrame& f) {
    if (!ppFunctionList) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
    // The vendor entries follow the standard ones in the same static object.
    *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&PKCS_FunctionList.standard);
    return f.Ok();
  });
}
