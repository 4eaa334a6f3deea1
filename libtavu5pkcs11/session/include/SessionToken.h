// The token of a session's slot, over the card connection the session opened.
#pragma once

#include <cstdint>

#include "Reader.h"
#include "Session.h"
#include "TokenAccess.h"

inline TokenAccess SessionToken(CK_SESSION_OBJECT& session, TokenAccess::Transaction transaction,
                                uint16_t forcedVersion = 0) {
  return TokenAccess(pReaderClass, session.cardHandle.Handle(), session.SessionInfo.slotID, transaction,
                     forcedVersion);
}
