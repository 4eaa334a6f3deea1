#!/bin/bash
# Quenta Manager from the build tree against the real modules, inside the
# hermetic PC/SC world and a virtual X server:
#   rig/pcsc-world -- xvfb-run -a -s "-screen 0 1024x768x24" quenta-e2e.sh SOURCE_DIR BUILD_DIR
# A prepared 64 KB token in reader 0 and a blank 32 KB card in reader 1;
# waits for the main window and the polling module's passes, saves a
# screenshot to BUILD_DIR/artifacts/quenta-manager.png, quits through
# File > Quit and checks that both modules were finalised.
. "$1/tests/app/kit/smoke.sh"
smoke_setup "$1" "$2"
smoke_insert 0 token64-changed-pin
smoke_insert 1 blank32
smoke_start
grep -q 'C_Initialize() Enter' "$SMOKE_TOKEN_LOG" || smoke_fail "the token module was not initialised"
smoke_shot quenta-manager
smoke_quit
smoke_pass
