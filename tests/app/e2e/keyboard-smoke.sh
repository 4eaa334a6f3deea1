#!/bin/bash
# Quenta Manager from the build tree, driven from outside with real keys
# (xdotool), as a keyboard user would: Options > Settings, closed with
# Escape; the Language submenu opened and left with Escape; Help > About,
# closed with Escape and opened again and closed with Return on its OK
# button; then File > Quit. Nothing may appear on the console meanwhile
# (no toolkit criticals, no pixman complaints, no debug lines).
#   rig/pcsc-world -- tests/app/kit/xvfb-session -s "-screen 0 1024x768x24" -- keyboard-smoke.sh SOURCE_DIR BUILD_DIR
. "$1/tests/app/kit/smoke.sh"
smoke_setup "$1" "$2"
smoke_insert 0 token64-changed-pin
smoke_start

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
shown() { [ -n "$(window_named "$1")" ]; }
gone() { [ -z "$(window_named "$1")" ]; }
# Opens a menu from the keyboard: F10 opens File; then the given keys.
menu_keys() {
  xdotool windowfocus --sync "$(smoke_window)" 2>/dev/null || true
  xdotool key F10
  sleep 0.5
  xdotool key "$@"
}
console() { cat "$SMOKE_WORK/app.out"; }

# Options > Settings (File, Actions, Options: two to the right; its first item).
for attempt in 1 2 3; do
  menu_keys Right Right
  sleep 0.3
  xdotool key Down Return
  smoke_wait_for 50 shown '^Quenta Manager - Settings$' && break
  xdotool key Escape Escape || true
done
shown '^Quenta Manager - Settings$' || smoke_fail "Settings did not open"
sleep 0.5
smoke_shot settings-from-keyboard "$(window_named '^Quenta Manager - Settings$')"
xdotool key Escape
smoke_wait_for 50 gone '^Quenta Manager - Settings$' || smoke_fail "Escape did not close Settings"
[ -z "$(console)" ] || smoke_fail "console output at the Settings opening: $(console)"

# Options > Language (below Settings and a separator), its submenu opened.
menu_keys Right Right
sleep 0.3
xdotool key Down Down Right
sleep 1
xdotool key Escape Escape Escape
sleep 0.5
[ -z "$(console)" ] || smoke_fail "console output at the Language submenu: $(console)"

# Help > About... (Help is left of File; About is its last item), closed
# with Escape, then again with Return.
for key in Escape Return; do
  for attempt in 1 2 3; do
    menu_keys Left
    sleep 0.3
    xdotool key Up Return
    smoke_wait_for 50 shown '^About Quenta Manager' && break
    xdotool key Escape Escape || true
  done
  shown '^About Quenta Manager' || smoke_fail "About did not open"
  sleep 0.5
  [ "$key" = Escape ] && smoke_shot about-from-keyboard "$(window_named '^About Quenta Manager')"
  xdotool key "$key"
  smoke_wait_for 50 gone '^About Quenta Manager' || smoke_fail "$key did not close About"
done
[ -z "$(console)" ] || smoke_fail "console output at the About opening: $(console)"

smoke_quit
[ -z "$(console)" ] || smoke_fail "console output at the end: $(console)"
smoke_pass
