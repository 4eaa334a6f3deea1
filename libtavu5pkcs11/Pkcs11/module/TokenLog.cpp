#include "Debug.h"

// The token module's log, built while the module loads with the size factor 2
// (a 2,048,000-byte log).
DebugClass dc(2);
