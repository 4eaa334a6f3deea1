/*
 * Finds the handles of a token's objects that match a template, for the object managers, through
 * the token wrapper.
 */
#include "ObjectSearch.h"

#include "Tavu5Cryptoki.h"

namespace tolmar::objects {

CK_RV FindListedObjects(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                        CK_ATTRIBUTE_PTR search, CK_ULONG searchCount, CK_OBJECT_HANDLE* handles, CK_ULONG max,
                        CK_ULONG& found) {
  found = 0;
  CK_RV rv = cryptoki.RefreshTokenFlag(slot);
  if (rv != CKR_OK) return rv;
  // Counted first, without handles; read only when there is something.
  CK_ULONG counted = 0;
  rv = cryptoki.FindObjects(session, search, searchCount, nullptr, max, &counted);
  if (rv != CKR_OK || counted == 0) return rv;
  CK_ULONG read = 0;
  rv = cryptoki.FindObjects(session, search, searchCount, handles, max, &read);
  // Set from the second call even when it fails, and capped at max so the count never exceeds the
  // caller's array of max handles.
  found = read < max ? read : max;
  return rv;
}

}  // namespace tolmar::objects
