#include "SessionLookup.h"

#include "Reader.h"

// The module keeps no sessions yet: C_OpenSession is not offered, so no
// handle can name one.
bool IsOpenSession(CK_SESSION_HANDLE) { return false; }
