#!/bin/bash
# What Quenta Manager's polling costs while nothing changes (run by hand, not
# a test):
#   rig/pcsc-world -- tests/app/kit/xvfb-session -s "-screen 0 1024x768x24" -- \
#     tests/app/bench/idle-cost.sh SOURCE_DIR BUILD_DIR [SECONDS] [LOGS]
# The application runs from BUILD_DIR on the real modules with a prepared
# token in reader 0 and the other three readers empty, nothing selected, for
# SECONDS (default 60) after its first passes. LOGS "on" (the default) keeps
# the modules' and the application's logs on and prints, per polling pass,
# the polling module's entries and log lines and the application's log
# lines; "off" switches every log off, as a user's machine has them. Both
# print the CPU time of the application's threads and of the rig's pcscd
# over the stretch and, from a further stretch of SECONDS / 3 under strace,
# the messages the application sent to pcscd per pass (a PC/SC call sends
# one or two).
. "$1/tests/app/kit/smoke.sh"
smoke_setup "$1" "$2"
set +e
seconds="${3:-60}"
logs="${4:-on}"
if [ "$logs" = off ]; then
  printf '0' >"$XDG_CONFIG_HOME/Vexa PKCS/config64.txt"
  rmdir "$TMPDIR/pirell"
  sed -i 's/^BoolEnablePkcs64Log=1/BoolEnablePkcs64Log=0/' "$XDG_CONFIG_HOME/PIRELL/PIRELL.CFG"
fi
smoke_insert 0 token64-changed-pin
if [ "$logs" = off ]; then
  # No log to count passes by: the window and a few seconds.
  "$SMOKE_BUILD/bin/quenta-manager" >"$SMOKE_WORK/app.out" 2>&1 &
  SMOKE_APP_PID=$!
  smoke_wait_for 300 smoke_window_shown || smoke_fail "no window titled Quenta Manager"
  sleep 5
else
  smoke_start
  smoke_wait_passes 3
fi
app="$SMOKE_APP_PID"
# The rig's pcscd (its pid file is in the PC/SC world's folder).
pcscd="$(cat "${TAVU5_PCSC_WORLD:-/nonexistent}/pcscd.pid" 2>/dev/null)"
# Nanoseconds every thread of a process has run (their schedstat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%d", ns}'; }
count() { grep -cF -- "$1" "$2" 2>/dev/null || true; }
since() { tail -c +"$(($2 + 1))" "$1" 2>/dev/null; }

poll_mark=$(stat -c %s "$SMOKE_POLL_LOG" 2>/dev/null || echo 0)
app_log="$(ls "$TMPDIR"/pirell/* 2>/dev/null | head -1)"
app_mark=$([ -n "$app_log" ] && stat -c %s "$app_log" || echo 0)
cpu_start=$(cpu_ns "$app")
pcscd_start=$([ -n "$pcscd" ] && cpu_ns "$pcscd" || echo 0)
start=$(date +%s.%N)
sleep "$seconds"
cpu_end=$(cpu_ns "$app")
pcscd_end=$([ -n "$pcscd" ] && cpu_ns "$pcscd" || echo 0)
end=$(date +%s.%N)
cpu=$(echo "scale=4; ($cpu_end - $cpu_start) / 1000000000" | bc)
pcscd_cpu=$(echo "scale=4; ($pcscd_end - $pcscd_start) / 1000000000" | bc)
wall=$(printf "%.1f" "$(echo "$end - $start" | bc)")
echo "logs $logs: $wall s idle, application CPU $cpu s ($(echo "scale=3; 100 * $cpu / $wall" | bc) %)," \
  "pcscd CPU $pcscd_cpu s"
if [ "$logs" = on ]; then
  since "$SMOKE_POLL_LOG" "$poll_mark" >"$SMOKE_WORK/poll.part"
  [ -n "$app_log" ] && since "$app_log" "$app_mark" >"$SMOKE_WORK/app.part"
  passes=$(($(count 'C_GetSlotList() Enter' "$SMOKE_WORK/poll.part") / 2))
  per() { echo "scale=2; $1 / $passes" | bc; }
  echo "passes $passes"
  echo "per pass: C_GetSlotList $(per "$(count 'C_GetSlotList() Enter' "$SMOKE_WORK/poll.part")")," \
    "C_WaitForSlotEvent $(per "$(count 'C_WaitForSlotEvent() Enter' "$SMOKE_WORK/poll.part")")," \
    "reader listings $(per "$(count 'Calling SCardListReaders...' "$SMOKE_WORK/poll.part")")," \
    "SCardConnect $(per "$(count 'Calling SCardConnect...' "$SMOKE_WORK/poll.part")")"
  echo "per pass: polling module log lines $(per "$(grep -c '^POLL:' "$SMOKE_WORK/poll.part")")," \
    "application log lines $(per "$(wc -l <"$SMOKE_WORK/app.part" 2>/dev/null || echo 0)")"
  echo "application log lines of one pass:"
  grep -n 'TolmarPoll' "$SMOKE_WORK/app.part" | tail -8 | sed 's/^/  /'
fi
# Messages to pcscd: pcsc-lite sends each of them with send().
traced=$((seconds / 3))
strace -f -qq -e trace=sendto -p "$app" -o "$SMOKE_WORK/strace.txt" &
tracer=$!
poll_mark=$(stat -c %s "$SMOKE_POLL_LOG" 2>/dev/null || echo 0)
sleep "$traced"
kill -INT "$tracer"
wait "$tracer" 2>/dev/null
sends=$(grep -c 'sendto(' "$SMOKE_WORK/strace.txt")
if [ "$logs" = on ]; then
  passes=$(($(since "$SMOKE_POLL_LOG" "$poll_mark" | grep -cF 'C_GetSlotList() Enter') / 2))
else
  passes="$traced"
fi
echo "messages to pcscd: $sends in $traced s, $passes passes: $(echo "scale=2; $sends / $passes" | bc) per pass"
# With the logs off there is nothing for smoke_quit to check: the clean-up
# ends the application.
[ "$logs" = on ] && smoke_quit
smoke_pass
