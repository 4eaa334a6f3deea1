// Whether a handle names an open session of this module.
#pragma once

#include "VexaPkcs11.h"

bool IsOpenSession(CK_SESSION_HANDLE hSession);
