// The log-in that C_Login and C_VEXA_Login share: the refusals that come from
// the slot's sessions, and the PIN check with its cache. Each entry keeps its
// own log texts and its own answers to a failed VERIFY.
#pragma once

#include <cstdint>

#include "Session.h"

// The log lines of one log-in entry.
struct LoginTexts {
  const char* deviceErrorCode;  // followed by the reader's result
  const char* pinLocked;
  const char* pinIncorrect;  // followed by the tries left
  const char* deviceError;
  const char* verifySuccess;
  const char* soSession;
  const char* userReadWrite;
  const char* userReadOnly;
};

// The refusal of a log-in of userType on the session's slot, with its exit
// reason, or CKR_OK.
CK_RV CheckSessionsForLogin(CK_SESSION_OBJECT* session, CK_USER_TYPE userType, const char** reason);

// Checks the PIN on the card (or finds it in the cache when no PIN change came
// between), gives every session of the slot the log-in in the state of its
// kind and keeps the PIN in the cache. failedVerify gives the answer of a VERIFY that found
// no card error and returned no success.
CK_RV VerifyLogin(CK_SESSION_OBJECT* session, CK_USER_TYPE userType, uint8_t reference, const unsigned char* pin,
                  CK_ULONG pinLength, const LoginTexts& texts, CK_RV (*failedVerify)(int verifyResult));
