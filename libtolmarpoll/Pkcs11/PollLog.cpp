#include "Debug.h"

// The polling module's log: its own fixed file and "POLL:" line prefix,
// switched by the same switch file as the token module's log.
DebugClass dc(2, DebugClass::Variant::Poll);
