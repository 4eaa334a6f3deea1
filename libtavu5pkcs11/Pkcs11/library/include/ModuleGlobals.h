// Process-wide state of the token module's front end.
#pragma once

#include <cstdint>

// Set by a successful C_Initialize, cleared by C_Finalize.
extern uint8_t IsCInitializeCalled;
