#!/bin/bash
# Resident size of Quenta Manager over card removal and insertion cycles
# (run by hand, not a test; about 2.5 s a cycle):
#   rig/pcsc-world -- tests/app/kit/xvfb-session -s "-screen 0 1024x768x24" -- \
#     tests/app/bench/card-cycles-rss.sh SOURCE_DIR BUILD_DIR CYCLES [WRAPPER...]
# The application runs from BUILD_DIR on the real modules with a prepared
# token in reader 0 (the app_card_states fixture makes it); each cycle pulls
# the card and puts it back, each time waiting until the window has rebuilt
# its slot list. Prints "cycle N rss_kB R" at the cycles listed in CHECKS
# (default 0 100 500 1000). A WRAPPER (heaptrack -o FILE, valgrind ...) runs
# the application under it.
. "$1/tests/app/kit/smoke.sh"
smoke_setup "$1" "$2"
set +e
cycles="$3"
shift 3
checks="${CHECKS:-0 100 500 1000}"
smoke_insert 0 token64-changed-pin
"$@" "$SMOKE_BUILD/bin/quenta-manager" >"$SMOKE_WORK/app.out" 2>&1 &
SMOKE_APP_PID=$!
smoke_wait_for 600 smoke_window_shown || smoke_fail "no window"
rebuilds() { cat "$TMPDIR"/pirell/* 2>/dev/null | grep -cF $'>> NEW TOKEN COUNT = \t'"$1"; }
wait_rebuilds() {
  local _
  for _ in $(seq 1 600); do
    [ "$(rebuilds "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
wait_rebuilds 1 1 || smoke_fail "no first rebuild"
sleep 2
app="$(pgrep -n -f "$SMOKE_BUILD/bin/quenta-manager")"
rss() { awk '/VmRSS/ {print $2}' "/proc/$app/status"; }
report() { case " $checks " in *" $1 "*) echo "cycle $1 rss_kB $(rss) $(date +%T)" ;; esac; }
report 0
inserted=1 removed=0
for i in $(seq 1 "$cycles"); do
  smoke_remove 0 >/dev/null
  removed=$((removed + 1))
  wait_rebuilds 0 "$removed" || smoke_fail "no rebuild after removal $i"
  "$SMOKE_SRC/rig/vcard-insert" 0 "$SMOKE_WORK/slot0.state" >/dev/null
  inserted=$((inserted + 1))
  wait_rebuilds 1 "$inserted" || smoke_fail "no rebuild after insertion $i"
  report "$i"
done
smoke_quit
echo "console output of the run:"
cat "$SMOKE_WORK/app.out"
smoke_pass
