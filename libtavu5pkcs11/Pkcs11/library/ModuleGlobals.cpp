/*
 * Holds the flag that module start sets to 1 and module stop clears.
 */
#include "ModuleGlobals.h"

uint8_t IsCInitializeCalled = 0;
