// The polling module's function table: the 68 standard entries, the eleven
// vendor entries it shares with the token module, then a null pointer.
#include "EntryFrame.h"
#include "Export.h"

namespace {

struct PollingFunctionList {
  CK_FUNCTION_LIST standard;
#define TAVU5_VENDOR_FIELD(name) CK_##name name;
  TAVU5_SHARED_VENDOR_ENTRIES(TAVU5_VENDOR_FIELD)
#undef TAVU5_VENDOR_FIELD
  void* terminator;
};

#define TAVU5_TABLE_ENTRY(name) name,
const PollingFunctionList PKCS_FunctionList = {
    {{1, 0}, TAVU5_STANDARD_ENTRIES(TAVU5_TABLE_ENTRY)},
    TAVU5_SHARED_VENDOR_ENTRIES(TAVU5_TABLE_ENTRY) nullptr,
};
#undef TAVU5_TABLE_ENTRY

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  return RunEntry("C_GetFunctionList", ExitStyle::Colon, [&](EntryFrame& f) {
    if (!ppFunctionList) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
    *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&PKCS_FunctionList.standard);
    return f.Ok();
  });
}
