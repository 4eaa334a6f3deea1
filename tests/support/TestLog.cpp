/*
 * Defines the global DebugClass object dc, built with 2, which the tests pass as &dc.
 */
#include "Debug.h"

DebugClass dc(2);
