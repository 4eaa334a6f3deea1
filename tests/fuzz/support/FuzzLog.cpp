#include "Debug.h"

// The log of the programs that link the layers without the module's front
// end, which otherwise defines it.
DebugClass dc(2);
