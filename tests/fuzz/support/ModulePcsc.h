// The token module linked into a fuzz program reaches PC/SC through the
// reader given here (the program's own SystemPcsc() replaces pcsc-lite's).
#pragma once

#include "FakeReader.h"

namespace fuzz {

// The reader of the module's next C_Initialize; it must outlive C_Finalize.
void UseReader(FakeReader* reader);

// Forgets what the module learnt of the card in slot 0 before, so that an
// input runs as in a new process.
void ForgetSlotState();

}  // namespace fuzz
