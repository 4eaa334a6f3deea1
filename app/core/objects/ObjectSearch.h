// The search both object managers make before they read their objects.
#pragma once

#include <p11-kit/pkcs11.h>

class Tavu5Cryptoki;

namespace tolmar::objects {

// Refreshes the slot's token flag, counts the objects the template matches
// (at most `max`) and, when there are any, reads their handles. Returns the
// first failing call's result; `found` holds the handles read.
CK_RV FindListedObjects(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                        CK_ATTRIBUTE_PTR search, CK_ULONG searchCount, CK_OBJECT_HANDLE* handles, CK_ULONG max,
                        CK_ULONG& found);

}  // namespace tolmar::objects
