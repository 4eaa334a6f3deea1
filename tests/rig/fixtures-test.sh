#!/bin/bash
# The shell fixtures of the rig, run inside rig/pcsc-world: insert a blank
# card, reset it as another application would, remove it, insert it again.
set -euo pipefail
root="$1"
build="$2"
export TAVU5_VCARD="$build/vcard/tavu5-vcard"
export TAVU5_RIG_WAIT="$build/vcard/tavu5-rig-wait"
export TAVU5_RIG_RESET="$build/tests/support/tavu5-rig-reset"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$TAVU5_VCARD" --create-blank "$work/card.state" --class 9520 --serial A1A2A3A4A5A6
"$root/rig/vcard-insert" 3 "$work/card.state" "$work/card.trace"
"$TAVU5_RIG_WAIT" 3 present 1 || fail "card not present after insert"
"$TAVU5_RIG_WAIT" 0 absent 1 || fail "slot 0 should be empty"

"$root/rig/vcard-reset" 3 || fail "reset refused"
grep -qx '# reset' "$work/card.trace" || fail "trace shows no reset"

"$root/rig/vcard-remove" 3
"$TAVU5_RIG_WAIT" 3 absent 1 || fail "card still present after remove"
"$root/rig/vcard-insert" 3 "$work/card.state" "$work/card.trace"
"$root/rig/vcard-remove" 3
echo "1 passed, 0 failed"
