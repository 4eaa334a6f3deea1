#!/bin/bash
# Quenta Manager from the build tree against the real modules, inside the
# hermetic PC/SC world and a virtual X server:
#   rig/pcsc-world -- tests/app/kit/xvfb-session -s "-screen 0 1024x768x24" -- main-window-smoke.sh SOURCE_DIR BUILD_DIR
# A prepared 64 KB token in reader 0 and a blank 32 KB card in reader 1;
# waits for the main window and the polling module's passes, selects the
# token from the keyboard, saves BUILD_DIR/artifacts/main-window.png, quits
# through File > Quit and checks that both modules were finalised.
. "$1/tests/app/kit/smoke.sh"
smoke_setup "$1" "$2"
smoke_insert 0 token64-changed-pin
smoke_insert 1 blank32
smoke_start
grep -q 'C_Initialize() Enter' "$SMOKE_TOKEN_LOG" || smoke_fail "the token module was not initialised"
app_log() { cat "$TMPDIR"/pirell/* 2>/dev/null; }
rebuilt() { app_log | grep -qF $'>> NEW TOKEN COUNT = \t2'; }
smoke_wait_for 100 rebuilt || smoke_fail "the slot list was not rebuilt for two tokens"
# Tab brings the keyboard into the tree, Home selects its first slot.
details_shown() { app_log | grep -q 'GetTokenInfoThread::EXIT'; }
for attempt in 1 2 3; do
  smoke_key Tab Home
  smoke_wait_for 30 details_shown && break
  echo "selection attempt $attempt: no details yet" >&2
done
details_shown || smoke_fail "selecting the token showed no details"
sleep 0.5
smoke_shot main-window
smoke_quit
smoke_pass
