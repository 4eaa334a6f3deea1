#include "SessionLookup.h"

#include "Reader.h"
#include "Session.h"

bool IsOpenSession(CK_SESSION_HANDLE hSession) { return pReaderClass && HEC_GetSessionObject(hSession) != nullptr; }
