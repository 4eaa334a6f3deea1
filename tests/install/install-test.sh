#!/bin/bash
# The install layout, inside rig/pcsc-world with a blank 64 KB card in reader 0:
# cmake --install into a temporary prefix gives the application, both modules
# in lib/ beside bin/, the catalogues and a p11-kit module file naming the
# installed token module; a staged install (DESTDIR) names the final prefix;
# the application's module search run from the prefix's bin/ loads the
# installed modules; p11tool (GnuTLS through p11-kit) finds the token through
# the module file once it is linked into a user's p11-kit configuration.
#   install-test.sh ROOT BUILD PROBE
set -euo pipefail
root="$1"
build="$2"
probe="$3"
export TAVU5_VCARD="$build/vcard/tavu5-vcard"
export TAVU5_RIG_WAIT="$build/vcard/tavu5-rig-wait"
work="$(mktemp -d /tmp/install-test.XXXXXX)"
export TAVU5_RIG_DIR="$work"
trap '"$root/rig/vcard-remove" 0 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
unset QUENTA_MODULE_DIR

passed=0
fail() { echo "FAIL: $*"; exit 1; }
expect_equal() {  # expect_equal NAME GOT WANTED
  [ "$2" = "$3" ] || { printf 'got:\n%s\nwanted:\n%s\n' "$2" "$3"; fail "$1"; }
  passed=$((passed + 1))
}
files_of() { (cd "$1" && find . \( -type f -o -type l \) | sort); }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
expect_equal "installed files" "$(files_of "$prefix")" "./bin/quenta-manager
./lib/libtavu5pkcs11.so
./lib/libtolmarpoll.so
./share/locale/bg/LC_MESSAGES/Quenta Manager.mo
./share/locale/es/LC_MESSAGES/Quenta Manager.mo
./share/locale/pt_BR/LC_MESSAGES/Quenta Manager.mo
./share/p11-kit/modules/tavu5pkcs11.module"
module_file="$prefix/share/p11-kit/modules/tavu5pkcs11.module"
expect_equal "module file" "$(grep -v '^#' "$module_file")" "module: $prefix/lib/libtavu5pkcs11.so"
cmp -s "$build/lib/libtavu5pkcs11.so" "$prefix/lib/libtavu5pkcs11.so" || fail "token module differs from the build's"

# A packager's staged install: the files under DESTDIR, the module file
# naming where they will live.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/quenta >/dev/null
expect_equal "staged module file" "$(grep -v '^#' "$work/stage/opt/quenta/share/p11-kit/modules/tavu5pkcs11.module")" \
  "module: /opt/quenta/lib/libtavu5pkcs11.so"

"$TAVU5_VCARD" --create-blank "$work/card.state" --class 9540 --serial 0102030405A6
"$root/rig/vcard-insert" 0 "$work/card.state"

# The application's module search, from the installed bin/.
cp "$probe" "$prefix/bin/"
expect_equal "module search" "$("$prefix/bin/$(basename "$probe")")" "token module: $prefix/lib/libtavu5pkcs11.so
polling module: $prefix/lib/libtolmarpoll.so
readers: 4, cards: 1
first reader: TAVU5-64 0102030405A6"

# p11-kit's clients: nothing registered yet, then the installed module file
# linked into the user's configuration. p11-kit reads a user's configuration
# only for a user other than root, so the client runs as one (a user
# namespace; pcscd still sees root).
as_user() { unshare --user --map-user=1000 --map-group=1000 "$@"; }
if as_user p11tool --list-tokens 2>/dev/null | grep -q "Model: TAVU5-64"; then fail "token listed before registration"; fi
mkdir -p "$XDG_CONFIG_HOME/pkcs11/modules"
ln -s "$module_file" "$XDG_CONFIG_HOME/pkcs11/modules/"
out="$(as_user p11tool --list-tokens)"
grep -qF "URL: pkcs11:model=TAVU5-64;manufacturer=Vexa%20Smart%20Devices%20Limited;serial=0102030405A6;token=" \
  <<<"$out" || { echo "$out"; fail "p11tool does not list the token through the module file"; }
passed=$((passed + 1))

echo "$passed passed, 0 failed"
