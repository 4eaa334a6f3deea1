// The module's own state as a new process finds it (Session.h).
#include "Debug.h"
#include "Object.h"
#include "Reader.h"
#include "Session.h"
#include "TokenAccess.h"
#include "TokenState.h"

bool ForgetProcessState() {
  if (pReaderClass || g_SessionList.head || g_ClosedSessions.head) return false;
  ForgetTokenSlots();
  ForgetObjectSlots();
  ForgetSlotCacheWrites();
  ctrSessionID = 0;
  dc.ForgetSwitch();
  return true;
}
