#include "ModuleGlobals.h"

#include "Debug.h"

// Built while the module loads, with the size factor 2 (a 2,048,000-byte log).
DebugClass dc(2);

uint8_t IsCInitializeCalled = 0;
