#!/bin/bash
# The token module driven by a standard PKCS#11 client (GnuTLS's p11tool,
# loading it through p11-kit), inside rig/pcsc-world with a blank 64 KB card:
# the token is listed, initialised by the client and its mechanisms listed; a
# 2048-bit and a 4096-bit key pair are generated on the card and sign (the
# client checks each signature with the public key on the token); PyKCS11
# signs into an oversized buffer with the handle of a key pair it made; a
# certificate is written, read back unchanged and deleted; the card is pulled
# during a listing and put back.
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

export GNUTLS_PIN=29470381  # the User PIN the standard initialisation writes
token="pkcs11:token=CI%20Token"
out="$(p11tool --provider "$lib" --login --generate-privkey rsa --bits 2048 --label k1 --id 01 "$token" 2>&1)"
expect "key pair generation" "$out" "-----BEGIN PUBLIC KEY-----"

out="$(p11tool --provider "$lib" --login --list-all "$token")"
expect "objects" "$out" "Type: Public key (RSA-2048)" "Type: Private key (RSA-2048)" \
  "URL: pkcs11:model=TAVU5-64;manufacturer=Vexa%20Smart%20Devices%20Limited;serial=0102030405A6;token=CI%20Token;id=%01;object=k1;type=private" \
  "Flags: CKA_PRIVATE; CKA_NEVER_EXTRACTABLE; CKA_SENSITIVE;"
# Without the log-in the private key is not listed.
out="$(p11tool --provider "$lib" --list-all "$token")"
if grep -q "type=private" <<<"$out"; then echo "$out"; fail "private key listed without log-in"; fi

out="$(p11tool --provider "$lib" --login --test-sign "$token;object=k1" 2>&1)"
expect "signing" "$out" "Signing using RSA-SHA256... ok" "Verifying against public key in the token... ok"

# A 4096-bit pair: its 512-byte signature comes from the card in two pieces.
out="$(p11tool --provider "$lib" --login --generate-privkey rsa --bits 4096 --label k4 --id 04 "$token" 2>&1)"
expect "4096-bit key pair generation" "$out" "-----BEGIN PUBLIC KEY-----"
out="$(p11tool --provider "$lib" --login --test-sign "$token;object=k4" 2>&1)" || true
expect "4096-bit signing" "$out" "Signing using RSA-SHA256... ok" "Verifying against public key in the token... ok"

# PyKCS11 makes a key pair, searches the token, then signs with the handle
# the generation gave, CKM_RSA_PKCS into a buffer larger than the signature;
# OpenSSL verifies the signature with the public key p11tool exports.
printf 'signed by a standard client' >"$work/message"
out="$(/usr/bin/python3 "$root/tests/module/pykcs11-sign.py" "$lib" "CI Token" "$GNUTLS_PIN" "$work/message" \
  "$work/message.sig" 2>&1)" || { echo "$out"; fail "PyKCS11 signing"; }
expect "PyKCS11 signing" "$out" "signed with CKM_RSA_PKCS into a 512-byte buffer"
p11tool --provider "$lib" --export "$token;object=py;type=public" >"$work/py.pem"
out="$(openssl dgst -sha256 -verify "$work/py.pem" -signature "$work/message.sig" "$work/message" 2>&1)" || true
expect "OpenSSL verifies the PyKCS11 signature" "$out" "Verified OK"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cert.key" -out "$work/cert.pem" -subj "/CN=Rig Cert" \
  -days 30 2>/dev/null
p11tool --provider "$lib" --login --write --load-certificate "$work/cert.pem" --label "Rig Cert" --id 02 "$token"
p11tool --provider "$lib" --export "$token;object=Rig%20Cert;type=cert" >"$work/back.pem"
cmp <(openssl x509 -in "$work/cert.pem" -outform der) <(openssl x509 -in "$work/back.pem" -outform der) ||
  fail "certificate read back differs"
passed=$((passed + 1))
out="$(p11tool --provider "$lib" --login --batch --delete "$token;object=Rig%20Cert" 2>&1)"
expect "deletion" "$out" "1 objects deleted"
if p11tool --provider "$lib" --list-all-certs "$token" >/dev/null 2>&1; then fail "certificate still listed"; fi
passed=$((passed + 1))

# The card pulled at the first command of the client's listing: the client
# ends without the token, the card shows which command it did not answer, and
# put back it is listed as before.
"$root/rig/vcard-pull" 0 1
out="$(p11tool --provider "$lib" --list-tokens 2>&1)" || true
"$TAVU5_RIG_WAIT" 0 absent 5 || fail "card not pulled"
[ "$(tail -n 1 "$work/card.trace")" = "# pulled" ] || fail "trace does not end with the pull"
if grep -qF "token=CI%20Token" <<<"$out"; then echo "$out"; fail "pulled token listed"; fi
"$root/rig/vcard-insert" 0 "$work/card.state" "$work/card.trace"
out="$(p11tool --provider "$lib" --list-tokens)"
expect "token put back" "$out" "Label: CI Token"

echo "$passed passed, 0 failed"
