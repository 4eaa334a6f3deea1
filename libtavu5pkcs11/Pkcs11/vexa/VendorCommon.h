// Pieces the vendor entries share: the session look-up and the tries-left
// answer of the PIN entries.
#pragma once

#include <string>

#include "EntryFrame.h"
#include "Session.h"
#include "SessionLookup.h"
#include "TokenState.h"

// The session of an entry that changes the token: a session on one of the
// module's slots whose state allows a change.
constexpr SessionLookup kModifyLookup{"Cryptoki not Initialized", true, false, kObjectAccessModify};

// The session of an entry that only reads or logs in: any session on one of
// the module's slots.
constexpr SessionLookup kVendorSession{"Cryptoki not Initialized", true, false, 0};

// The answer of a failed VERIFY of C_VEXA_Login and C_VEXA_UnblockUserPIN: the
// tries left (1 to 14) for a wrong PIN, CKR_PIN_LOCKED, -15 as it comes, or
// CKR_DEVICE_ERROR.
CK_RV TriesLeftResult(int verifyResult);

