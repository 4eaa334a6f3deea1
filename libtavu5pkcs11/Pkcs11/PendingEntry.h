// The answer of an entry whose behaviour is not offered yet.
#pragma once

#include "EntryFrame.h"
#include "Export.h"
#include "Reader.h"

inline CK_RV NotYetSupported(const char* name, ExitStyle style) {
  return RunEntry(name, style, [](EntryFrame& f) {
    if (!pReaderClass) return f.NotInitialized();
    return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "Function Not Supported");
  });
}
