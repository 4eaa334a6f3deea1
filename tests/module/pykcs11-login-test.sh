#!/bin/bash
# The plain PyKCS11 client (open a session, log in, find the private key,
# sign, and sign again in a session opened after the log-in) against the token
# module on both card sizes, inside rig/pcsc-world: the client never asks for
# the token information, and its log-in holds for its later calls and
# sessions. OpenSSL verifies each signature with the public key p11tool
# exports.
#   pykcs11-login-test.sh ROOT BUILD
set -euo pipefail
root="$1"
build="$2"
export TAVU5_VCARD="$build/vcard/tavu5-vcard"
export TAVU5_RIG_WAIT="$build/vcard/tavu5-rig-wait"
lib="$(cd "$build/lib" && pwd)/libtavu5pkcs11.so"
work="$(mktemp -d /tmp/pykcs11.XXXXXX)"
export TAVU5_RIG_DIR="$work"
trap '"$root/rig/vcard-remove" 0 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

passed=0
fail() { echo "FAIL: $*"; exit 1; }
client() { /usr/bin/python3 "$root/tests/module/pykcs11-login.py" "$@"; }

printf 'signed by a client that never asks for the token information' >"$work/message"
for card in "9540 0102030405B1 2048" "9520 0102030405B2 1024"; do
  read -r class serial bits <<<"$card"
  "$TAVU5_VCARD" --create-blank "$work/$class.state" --class "$class" --serial "$serial"
  "$root/rig/vcard-insert" 0 "$work/$class.state" "$work/$class.trace"
  out="$(client prepare "$lib" 87654321 "Snippet $class" "$bits" 2>&1)" || { echo "$out"; fail "$class: prepare"; }

  before="$(wc -l <"$work/$class.trace")"
  out="$(client snippet "$lib" 29470381 "$work/message" "$work/$class.sig" "$work/$class.second.sig" 2>&1)" ||
    { echo "$out"; fail "$class: snippet"; }
  grep -qF "found the private key and signed with it" <<<"$out" || { echo "$out"; fail "$class: snippet output"; }
  # One VERIFY for the log-in: the later calls did not lose it.
  verifies="$(sed -n "$((before + 1)),\$p" "$work/$class.trace" | grep -c '^> 00 20 00 81 08' || true)"
  [ "$verifies" -eq 1 ] || fail "$class: $verifies VERIFY commands"
  p11tool --provider "$lib" --export "pkcs11:token=Snippet%20$class;object=snippet;type=public" >"$work/$class.pem"
  for sig in "$class.sig" "$class.second.sig"; do
    out="$(openssl dgst -sha256 -verify "$work/$class.pem" -signature "$work/$sig" "$work/message" 2>&1)" ||
      { echo "$out"; fail "$sig: OpenSSL verification"; }
    grep -qF "Verified OK" <<<"$out" || fail "$sig: OpenSSL verification"
  done
  passed=$((passed + 1))
  "$root/rig/vcard-remove" 0
done

echo "$passed passed, 0 failed"
