#!/bin/bash
# The token module driven by a standard PKCS#11 client (GnuTLS's p11tool,
# loading it through p11-kit), inside rig/pcsc-world with a blank 64 KB card:
# the token is listed, initialised by the client and its mechanisms listed.
#   p11tool-test.sh ROOT BUILD
set -euo pipefail
root="$1"
build="$2"
export TAVU5_VCARD="$build/vcard/tavu5-vcard"
export TAVU5_RIG_WAIT="$build/vcard/tavu5-rig-wait"
lib="$(cd "$build/lib" && pwd)/libtavu5pkcs11.so"
work="$(mktemp -d /tmp/p11tool.XXXXXX)"
export TAVU5_RIG_DIR="$work"
trap '"$root/rig/vcard-remove" 0 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

passed=0
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect NAME OUTPUT FIXED-LINE...
  local name="$1" out="$2"
  shift 2
  for line in "$@"; do
    grep -qF -- "$line" <<<"$out" || { echo "$out"; fail "$name: no line '$line'"; }
  done
  passed=$((passed + 1))
}

"$TAVU5_VCARD" --create-blank "$work/card.state" --class 9540 --serial 0102030405A6
"$root/rig/vcard-insert" 0 "$work/card.state" "$work/card.trace"

out="$(p11tool --provider "$lib" --list-tokens)"
expect "blank token" "$out" \
  "URL: pkcs11:model=TAVU5-64;manufacturer=Vexa%20Smart%20Devices%20Limited;serial=0102030405A6;token=" \
  "Flags: RNG, Uninitialized, uPIN uninitialized" "Manufacturer: Vexa Smart Devices Limited" \
  "Model: TAVU5-64" "Serial: 0102030405A6"

out="$(p11tool --provider "$lib" --initialize --set-so-pin 87654321 --label "CI Token" "pkcs11:model=TAVU5-64" 2>&1)"
expect "initialise" "$out" "Token was successfully initialized"

out="$(p11tool --provider "$lib" --list-tokens)"
expect "initialised token" "$out" "Label: CI Token" "Flags: RNG, Requires login" \
  "URL: pkcs11:model=TAVU5-64;manufacturer=Vexa%20Smart%20Devices%20Limited;serial=0102030405A6;token=CI%20Token"

out="$(p11tool --provider "$lib" --list-mechanisms "pkcs11:token=CI%20Token")"
expect "mechanisms" "$out" \
  "[0x0000] CKM_RSA_PKCS_KEY_PAIR_GEN keysize range (512, 2048) hw generate_key_pair" \
  "[0x0001] CKM_RSA_PKCS keysize range (512, 2048) hw encrypt decrypt sign sign_recover verify verify_recover wrap unwrap" \
  "[0x0250] CKM_SHA256 keysize range (512, 2048) hw digest" \
  "[0x1082] CKM_AES_CBC keysize range (16, 32) hw encrypt decrypt wrap unwrap" \
  "[0x0040] CKM_SHA256_RSA_PKCS keysize range (512, 2048) hw sign verify"
[ "$(grep -c '^\[0x' <<<"$out")" -eq 28 ] || { echo "$out"; fail "mechanisms: not 28 rows"; }

echo "$passed passed, 0 failed"
