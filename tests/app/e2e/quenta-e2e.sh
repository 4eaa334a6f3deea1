#!/bin/bash
# Quenta Manager from the build tree against the real modules, inside the
# hermetic PC/SC world and a virtual X server:
#   rig/pcsc-world -- xvfb-run -a -s "-screen 0 1024x768x24" quenta-e2e.sh SOURCE_DIR BUILD_DIR
# Two virtual cards (64 KB in reader 0, 32 KB in reader 1), private HOME, XDG
# folders and TMPDIR with the module log switched on; waits for the main
# window and the polling module's passes, saves a screenshot to
# BUILD_DIR/artifacts/quenta-manager.png, quits through File > Quit and checks
# that both modules were finalised.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2; exit 2; }
src="$1" build="$2"
for tool in xdotool import xvfb-run; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
app="$build/bin/quenta-manager"
shot="$build/artifacts/quenta-manager.png"
export TAVU5_VCARD="$build/vcard/tavu5-vcard"
export TAVU5_RIG_WAIT="$build/vcard/tavu5-rig-wait"

# Short folder names: the module keeps its log path in a 100-byte field.
work="$(mktemp -d /tmp/quenta-e2e.XXXXXX)"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  for slot in 0 1; do [ -f "${TAVU5_RIG_DIR:-/tmp}/vcard-$slot.pid" ] && "$src/rig/vcard-remove" "$slot" >/dev/null 2>&1; done
  [ -n "${QUENTA_E2E_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- application log:" >&2; cat "$TMPDIR"/pirell/* 2>/dev/null | tail -40 >&2 || true
  echo "--- polling log (tail):" >&2; tail -20 "$poll_log" 2>/dev/null >&2 || true
  exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
unset QUENTA_MODULE_DIR LD_LIBRARY_PATH
(umask 077 && mkdir -p "$HOME" "$XDG_CACHE_HOME" "$TMPDIR/pirell" "$XDG_CONFIG_HOME/Vexa PKCS" \
  "$XDG_CONFIG_HOME/PIRELL")
token_log="$work/pkcs.log"
poll_log="$TMPDIR/PKCS_X64_POLL.LOG"
printf '1' >"$XDG_CONFIG_HOME/Vexa PKCS/config64.txt"
printf '%s' "$token_log" >"$XDG_CONFIG_HOME/Vexa PKCS/path64.txt"

# Settings: English, no question on exit, the module log as set above.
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
StrPkcs64LogLocation=$token_log
CFG
chmod 600 "$XDG_CONFIG_HOME/PIRELL/PIRELL.CFG"

"$TAVU5_VCARD" --create-blank "$work/card64.state" --class 9540 --serial 0102030405A6
"$TAVU5_VCARD" --create-blank "$work/card32.state" --class 9520 --serial 0102030405B7
"$src/rig/vcard-insert" 0 "$work/card64.state" "$work/card64.trace"
"$src/rig/vcard-insert" 1 "$work/card32.state" "$work/card32.trace"

"$app" >"$work/app.out" 2>&1 &
app_pid=$!

# Waits up to $1 tenths of a second for the command after it to succeed
# (while the application runs).
wait_for() {
  local tenths="$1"; shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
passes() { grep -c 'C_GetSlotList() Enter' "$poll_log" 2>/dev/null || true; }
main_window() { xdotool search --onlyvisible --name '^Quenta Manager$' 2>/dev/null | head -1; }
window_shown() { [ -n "$(main_window)" ]; }
polled_twice() { [ "$(passes)" -ge 4 ]; }

wait_for 300 window_shown || fail "no window titled Quenta Manager"
# The polling thread starts only once the main window is built (a start-up
# error box has the same caption but polls nothing). Two passes of two
# calls each: the first pass's news has reached the window by then.
wait_for 300 polled_twice || fail "the polling module was not asked for slots twice"
kill -0 "$app_pid" 2>/dev/null || fail "the application ended on its own"
grep -q 'C_Initialize() Enter' "$token_log" || fail "the token module was not initialised"

mkdir -p "$(dirname "$shot")"
rm -f "$shot"
import -window root "$shot"
[ -s "$shot" ] || fail "no screenshot"
echo "screenshot: $shot"

# File > Quit from the keyboard: F10 opens the menu bar's first menu, Up
# wraps to its last item (Quit), Return chooses it. A busy machine may open
# the menu late; then Escape closes what opened and the user tries again.
exited() { ! kill -0 "$app_pid" 2>/dev/null; }
for attempt in 1 2 3; do
  xdotool windowfocus "$(main_window)" || true
  xdotool key F10
  sleep 0.5
  xdotool key Up
  sleep 0.2
  xdotool key Return
  wait_for 100 exited && break
  echo "File > Quit attempt $attempt: still running" >&2
  xdotool key Escape Escape || true
done
exited || fail "the application did not quit on File > Quit"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { cat "$work/app.out" >&2; fail "exit status $status"; }

grep -q 'C_Finalize() Enter' "$token_log" || fail "the token module's log shows no C_Finalize"
grep -q 'C_Finalize() Exit: OK - 00000000' "$token_log" || fail "the token module's log shows no successful C_Finalize"
grep -q 'C_Finalize() Enter' "$poll_log" || fail "the polling module's log shows no C_Finalize"
grep -q 'C_Finalize() Exit: OK - 00000000' "$poll_log" || fail "the polling module's log shows no successful C_Finalize"
grep -q 'TOLMAR is terminated!' "$TMPDIR"/pirell/* || fail "the application log shows no orderly end"
echo "1 passed, 0 failed"
