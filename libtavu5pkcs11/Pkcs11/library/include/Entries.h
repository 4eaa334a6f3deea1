// The bodies of the entries: entries::name runs inside the frame its C thunk
// opens (the lock, the enter line, one exit line, no exception crossing the
// C boundary) and gives the entry's answer through that frame.
#pragma once

#include "EntryFrame.h"
#include "Export.h"

#define TAVU5_BODY_Body(name, params) CK_RV name(EntryFrame& f, TAVU5_UNPAREN params);
#define TAVU5_BODY_Fixed(name, params)
#define TAVU5_BODY_Ready(name, params)
#define TAVU5_DECLARE_BODY(name, exit, token, polling, params, args) TAVU5_BODY_##token(name, params)
namespace entries {
TAVU5_STANDARD_ENTRIES(TAVU5_DECLARE_BODY)
TAVU5_VENDOR_ENTRIES(TAVU5_DECLARE_BODY)
TAVU5_DECORATED_ENTRIES(TAVU5_DECLARE_BODY)
}  // namespace entries
#undef TAVU5_DECLARE_BODY
#undef TAVU5_BODY_Body
#undef TAVU5_BODY_Fixed
#undef TAVU5_BODY_Ready
