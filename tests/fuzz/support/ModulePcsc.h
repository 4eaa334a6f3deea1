// The token module linked into a fuzz program reaches PC/SC through the
// reader given here (the program's own SystemPcsc() replaces pcsc-lite's).
#pragma once

#include "FakeReader.h"

namespace fuzz {

// The reader of the module's next C_Initialize; it must outlive C_Finalize.
void UseReader(FakeReader* reader);

// Puts the module back as a new process finds it (ForgetProcessState) and
// removes the slot cache files, so that an input runs as in a new process on
// a machine of its own, whatever ran before it. Between C_Finalize and the
// next C_Initialize only.
void StartNewProcess();

}  // namespace fuzz
