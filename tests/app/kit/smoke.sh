# Helpers of real-binary smoke tests: Quenta Manager from the build tree,
# inside the hermetic PC/SC world and a virtual X server, driven from outside
# with xdotool and photographed with ImageMagick's import. Source it from a
# test script that CTest runs as
#   rig/pcsc-world -- tests/app/kit/xvfb-session -s "-screen 0 1024x768x24" -- my-smoke.sh SOURCE_DIR BUILD_DIR
# (the kit's CMake helper tolmar_add_smoke_test does this), then:
#
#   . "$1/tests/app/kit/smoke.sh"
#   smoke_setup "$1" "$2"                       # private HOME, XDG folders, TMPDIR; module logs on
#   smoke_insert 0 token64-changed-pin          # a copy of a prepared card (kit/CardStates.h)
#   smoke_insert 1 blank32
#   smoke_start                                 # starts it, waits for the window and two polling passes
#   smoke_key Down                              # keys go to the main window (xdotool names)
#   smoke_shot main-window                      # BUILD_DIR/artifacts/main-window.png
#   smoke_quit                                  # File > Quit; checks the exit status and both C_Finalize
#   smoke_pass
#
# smoke_fail prints the application log and the modules' log tails. The
# prepared cards come from TOLMAR_CARD_STATES (default BUILD_DIR/tests/app/
# card-states, made by the app_card_states fixture).
set -euo pipefail

smoke_fail() {
  echo "FAIL: $*" >&2
  echo "--- application log (tail):" >&2; cat "$TMPDIR"/pirell/* 2>/dev/null | tail -40 >&2 || true
  echo "--- polling module log (tail):" >&2; tail -20 "$SMOKE_POLL_LOG" 2>/dev/null >&2 || true
  echo "--- token module log (tail):" >&2; tail -20 "$SMOKE_TOKEN_LOG" 2>/dev/null >&2 || true
  echo "--- application output:" >&2; cat "$SMOKE_WORK/app.out" 2>/dev/null >&2 || true
  if [ -n "${SMOKE_APP_PID:-}" ] && ! kill -0 "$SMOKE_APP_PID" 2>/dev/null; then
    local status=0
    wait "$SMOKE_APP_PID" 2>/dev/null || status=$?
    echo "--- the application ended with status $status" >&2
  fi
  exit 1
}

smoke_cleanup() {
  if [ -n "${SMOKE_APP_PID:-}" ] && kill -0 "$SMOKE_APP_PID" 2>/dev/null; then
    kill -KILL "$SMOKE_APP_PID" 2>/dev/null || true
  fi
  local slot
  for slot in 0 1 2 3; do
    [ -f "${TAVU5_RIG_DIR:-/tmp}/vcard-$slot.pid" ] && "$SMOKE_SRC/rig/vcard-remove" "$slot" >/dev/null 2>&1
  done
  [ -n "${SMOKE_KEEP:-}" ] || rm -rf "$SMOKE_WORK"
}

# smoke_setup SOURCE_DIR BUILD_DIR
smoke_setup() {
  SMOKE_SRC="$1" SMOKE_BUILD="$2"
  local tool
  for tool in xdotool import; do
    command -v "$tool" >/dev/null || smoke_fail "$tool is not installed (scripts/install-deps)"
  done
  export TAVU5_VCARD="$SMOKE_BUILD/vcard/tavu5-vcard"
  export TAVU5_RIG_WAIT="$SMOKE_BUILD/vcard/tavu5-rig-wait"
  SMOKE_STATES="${TOLMAR_CARD_STATES:-$SMOKE_BUILD/tests/app/card-states}"
  # Short folder names: the token module keeps its log path in a 100-byte field.
  SMOKE_WORK="$(mktemp -d /tmp/quenta-smoke.XXXXXX)"
  SMOKE_APP_PID=""
  trap smoke_cleanup EXIT
  export HOME="$SMOKE_WORK/home" XDG_CONFIG_HOME="$SMOKE_WORK/config" XDG_CACHE_HOME="$SMOKE_WORK/cache"
  export TMPDIR="$SMOKE_WORK/tmp" GSETTINGS_BACKEND=memory
  unset QUENTA_MODULE_DIR LD_LIBRARY_PATH
  (umask 077 && mkdir -p "$HOME" "$XDG_CACHE_HOME" "$TMPDIR/pirell" "$XDG_CONFIG_HOME/Vexa PKCS" \
    "$XDG_CONFIG_HOME/PIRELL")
  SMOKE_TOKEN_LOG="$SMOKE_WORK/pkcs.log"
  SMOKE_POLL_LOG="$TMPDIR/PKCS_X64_POLL.LOG"
  printf '1' >"$XDG_CONFIG_HOME/Vexa PKCS/config64.txt"
  printf '%s' "$SMOKE_TOKEN_LOG" >"$XDG_CONFIG_HOME/Vexa PKCS/path64.txt"
  smoke_settings
}

# Writes the settings file: the defaults, English, no question on exit.
smoke_settings() {
  cat >"$XDG_CONFIG_HOME/PIRELL/PIRELL.CFG" <<CFG
StrDefaultLanguage=en
BoolLaunchAtStartup=0
BoolMinimizeToTray=0
BoolAskOnExit=0
BoolAskToChangeDefaultPin=1
BoolAutoLogout=0
IntAutoLogoutTime=1
BoolInstallCertificate=0
BoolRemoveCertificate=0
BoolEnablePinCache=0
StrTokenLabel=Vexa Card OS 5
BoolAppendSerialNumberToLabel=0
IntMaxRsaKeyPairs=10
IntUserPinType=0
IntUserPinErrorLimit=8
StrDefaultUserPinValue=29470381
IntUserPinMinLen=4
IntUserPinMaxLen=8
BoolRandomUserPinUseNumbers=1
BoolRandomUserPinUseUppercaseLetters=1
BoolRandomUserPinUseLowercaseLetters=1
BoolRandomUserPinUseSymbols=1
IntSoPinType=0
IntSoPinErrorLimit=8
StrDefaultSoPinValue=29470381
IntSoPinMinLen=4
IntSoPinMaxLen=8
BoolRandomSoPinUseNumbers=1
BoolRandomSoPinUseUppercaseLetters=1
BoolRandomSoPinUseLowercaseLetters=1
BoolRandomSoPinUseSymbols=1
BoolEnableCsp86Log=0
StrCsp86LogLocation=
BoolEnableCsp64Log=0
StrCsp64LogLocation=
BoolEnableKsp86Log=0
StrKsp86LogLocation=
BoolEnableKsp64Log=0
StrKsp64LogLocation=
BoolEnablePkcs86Log=0
StrPkcs86LogLocation=
BoolEnablePkcs64Log=1
StrPkcs64LogLocation=$SMOKE_TOKEN_LOG
CFG
  chmod 600 "$XDG_CONFIG_HOME/PIRELL/PIRELL.CFG"
}

# smoke_insert SLOT STATE: a private copy of a prepared card (STATE is its
# file name without .state, e.g. token64-changed-pin, blank32).
smoke_insert() {
  local slot="$1" state="$SMOKE_STATES/$2.state"
  [ -f "$SMOKE_STATES/ready" ] || smoke_fail "no prepared card states in $SMOKE_STATES (app_card_states fixture)"
  [ -f "$state" ] || smoke_fail "no prepared card $state"
  cp "$state" "$SMOKE_WORK/slot$slot.state"
  chmod 600 "$SMOKE_WORK/slot$slot.state"
  "$SMOKE_SRC/rig/vcard-insert" "$slot" "$SMOKE_WORK/slot$slot.state" "$SMOKE_WORK/slot$slot.trace"
}

smoke_remove() { "$SMOKE_SRC/rig/vcard-remove" "$1"; }

# Waits up to $1 tenths of a second for the command after it to succeed
# while the application runs.
smoke_wait_for() {
  local tenths="$1"; shift
  local _
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    kill -0 "$SMOKE_APP_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

smoke_passes() { grep -c 'C_GetSlotList() Enter' "$SMOKE_POLL_LOG" 2>/dev/null || true; }
smoke_window() { xdotool search --onlyvisible --name '^Quenta Manager$' 2>/dev/null | head -1; }
smoke_window_shown() { [ -n "$(smoke_window)" ]; }
smoke_polled() { [ "$(smoke_passes)" -ge "$SMOKE_WANT_PASSES" ]; }

# smoke_start [ARGS...]: starts the application and waits for its window
# and two polling passes (the first pass's news has reached the window).
smoke_start() {
  "$SMOKE_BUILD/bin/quenta-manager" "$@" >"$SMOKE_WORK/app.out" 2>&1 &
  SMOKE_APP_PID=$!
  smoke_wait_for 300 smoke_window_shown || smoke_fail "no window titled Quenta Manager"
  SMOKE_WANT_PASSES=4
  smoke_wait_for 300 smoke_polled || smoke_fail "the polling module was not asked for slots twice"
  kill -0 "$SMOKE_APP_PID" 2>/dev/null || smoke_fail "the application ended on its own"
}

# smoke_wait_passes N: waits for N more polling passes.
smoke_wait_passes() {
  SMOKE_WANT_PASSES=$(($(smoke_passes) + 2 * $1))
  smoke_wait_for 300 smoke_polled || smoke_fail "no further polling passes"
}

# smoke_key KEY...: keys to the main window (xdotool key names).
smoke_key() {
  xdotool windowfocus --sync "$(smoke_window)" 2>/dev/null || true
  xdotool key "$@"
}

# smoke_shot NAME [WINDOW_ID]: the main window (or the given window) as
# BUILD_DIR/artifacts/NAME.png.
smoke_shot() {
  local shot="$SMOKE_BUILD/artifacts/$1.png" window="${2:-$(smoke_window)}"
  mkdir -p "$(dirname "$shot")"
  rm -f "$shot"
  import -window "$window" "$shot"
  [ -s "$shot" ] || smoke_fail "no screenshot $shot"
  echo "screenshot: $shot"
}

# smoke_quit: File > Quit from the keyboard (F10 opens the first menu, Up
# wraps to its last item, Return chooses it; a busy machine may open the
# menu late, so Escape and try again), then checks the exit status, both
# modules' C_Finalize and the application log's last line.
smoke_exited() { ! kill -0 "$SMOKE_APP_PID" 2>/dev/null; }
smoke_quit() {
  local attempt status=0
  for attempt in 1 2 3; do
    xdotool windowfocus "$(smoke_window)" 2>/dev/null || true
    xdotool key F10
    sleep 0.5
    xdotool key Up
    sleep 0.2
    xdotool key Return
    smoke_wait_for 100 smoke_exited && break
    echo "File > Quit attempt $attempt: still running" >&2
    xdotool key Escape Escape || true
  done
  smoke_exited || smoke_fail "the application did not quit on File > Quit"
  wait "$SMOKE_APP_PID" || status=$?
  SMOKE_APP_PID=""
  [ "$status" -eq 0 ] || smoke_fail "exit status $status"
  grep -q 'C_Finalize() Exit: OK - 00000000' "$SMOKE_TOKEN_LOG" || smoke_fail "no successful C_Finalize in the token module's log"
  grep -q 'C_Finalize() Exit: OK - 00000000' "$SMOKE_POLL_LOG" || smoke_fail "no successful C_Finalize in the polling module's log"
  grep -q 'TOLMAR is terminated!' "$TMPDIR"/pirell/* || smoke_fail "the application log shows no orderly end"
}

smoke_pass() { echo "1 passed, 0 failed"; }
