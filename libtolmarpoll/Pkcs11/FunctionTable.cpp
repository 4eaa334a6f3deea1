// The polling module's boundary, generated from the entry list: its own
// library, slot and mechanism entries, the token module's fixed answers, every
// other entry answering "not supported" at once (for any arguments, before and
// after C_Initialize, with no log line), and its function table: the 68
// standard entries, the vendor entries it shares with the token module, then a
// null pointer.
#include "EntryThunks.h"

extern "C" {
TAVU5_STANDARD_ENTRIES(TAVU5_POLLING_THUNK)
TAVU5_VENDOR_ENTRIES(TAVU5_POLLING_THUNK)
}
TAVU5_DECORATED_ENTRIES(TAVU5_POLLING_THUNK)

namespace {

struct PollingFunctionList {
  CK_FUNCTION_LIST standard;
  TAVU5_VENDOR_ENTRIES(TAVU5_POLLING_FIELD)
  void* terminator;
};

const PollingFunctionList PKCS_FunctionList = {
    {{1, 0}, TAVU5_STANDARD_ENTRIES(TAVU5_TABLE_ROW)},
    TAVU5_VENDOR_ENTRIES(TAVU5_POLLING_ROW) nullptr,
};

}  // namespace

CK_RV entries::C_GetFunctionList(EntryFrame& f, CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (!ppFunctionList) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&PKCS_FunctionList.standard);
  return f.Ok();
}
