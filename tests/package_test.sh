#!/usr/bin/env bash
# Installs velko-server the two ways an operator can, and checks what they get:
# `cmake --install` layout, then the Debian package's dependencies, its program
# (run from a scratch root), manual page and systemd unit.
# Usage: tests/package_test.sh [BUILD_DIR]   (a configured tree; default ./build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: FAIL: $*" >&2; exit 1; }

# Runs a step quietly, showing its output only when it fails.
quiet() { local log; log=$("$@" 2>&1) || fail "$* failed: $log"; }

quiet cmake --build "$build" --target velko-server -j 2

# cmake --install
prefix=$scratch/prefix
quiet cmake --install "$build" --prefix "$prefix"
for file in bin/velko-server share/man/man1/velko-server.1 lib/systemd/system/velko-server.service; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done

# The package and its dependencies
quiet cpack -G DEB -B "$scratch/pkg" --config "$build/CPackConfig.cmake"
debs=("$scratch"/pkg/velko-server_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
depends=$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')
for library in libssl3 libnghttp2-14; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./postinst || fail "the package has no postinst"
sh -n "$scratch/postinst" || fail "postinst is not valid sh"

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/velko-server usr/share/man/man1/velko-server.1 \
    usr/lib/systemd/system/velko-server.service usr/lib/sysusers.d/velko-server.conf \
    usr/share/doc/velko-server/api.md usr/share/doc/velko-server/operations.md \
    usr/share/doc/velko-server/openapi.yaml; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
binary=$root/usr/bin/velko-server

# The installed program initialises a private data directory.
data=$scratch/data
out=$("$binary" init -data "$data") || fail "init failed"
[ "$out" = "Initialized. Transfer trust.json to clients separately; protect *.key and admin.token." ] ||
  fail "init printed: $out"
[ "$(stat -c %a "$data")" = 700 ] || fail "data directory mode $(stat -c %a "$data")"
for file in updates.key licenses.key admin.token trust.json state.json; do
  [ "$(stat -c %a "$data/$file")" = 600 ] || fail "$file mode $(stat -c %a "$data/$file")"
done
grep -qxE '[0-9a-f]{64}' "$data/admin.token" && [ "$(stat -c %s "$data/admin.token")" = 64 ] ||
  fail "admin.token is not 64 hexadecimal characters"
grep -q '"updates_ed25519"' "$data/trust.json" && grep -q '"licenses_ed25519"' "$data/trust.json" ||
  fail "trust.json lacks a pinned key"
[ "$(tr -d ' \n' <"$data/state.json")" = '{"devices":{},"events":[]}' ] || fail "state.json: $(cat "$data/state.json")"
"$binary" seed -data "$data" >/dev/null || fail "seed on the new directory failed"

# The manual page: no groff warning, and every flag with its default as the program lists it.
man=$root/usr/share/man/man1/velko-server.1
warnings=$(groff -z -ww -man "$man" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
rendered=$(groff -man -Tascii -rLL=300n -P-cbou "$man")
usage=$("$binary" serve -h 2>&1) && fail "serve -h exited with status 0"
flags=0
while read -r name kind; do
  grep -qF -- "$name $kind" <<<"$rendered" || fail "the manual page lacks '$name $kind'"
  flags=$((flags + 1))
done < <(sed -n 's/^  \(-[a-z-]*\) \([a-z]*\)$/\1 \2/p' <<<"$usage")
[ "$flags" = 9 ] || fail "expected 9 flags in the usage listing, read $flags"
while read -r default; do
  grep -qF -- "$default" <<<"$rendered" || fail "the manual page lacks '$default'"
done < <(grep -o '(default .*)' <<<"$usage")

# The unit: the sandbox it promises, and systemd's own check.
unit=$root/usr/lib/systemd/system/velko-server.service
for setting in NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    CapabilityBoundingSet= StateDirectory=velko StateDirectoryMode=0700 Restart=on-failure \
    'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' SystemCallFilter=@system-service; do
  grep -qxF -- "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -qE '^ExecStart=/usr/bin/velko-server serve -data /var/lib/velko -listen [^ ]+ -tls-cert [^ ]+ -tls-key [^ ]+$' "$unit" ||
  fail "unexpected ExecStart: $(grep ^ExecStart= "$unit")"
if command -v systemd-analyze >/dev/null; then
  # Checked against this host's systemd, so the program path points into the scratch
  # root and man finds the packaged page; every other line is verified as shipped.
  mkdir "$scratch/unit"
  sed "s|/usr/bin/velko-server|$binary|g" "$unit" >"$scratch/unit/velko-server.service"
  verified=$(MANPATH=$root/usr/share/man systemd-analyze verify "$scratch/unit/velko-server.service" 2>&1) ||
    fail "systemd-analyze verify: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
else
  echo "package_test: systemd-analyze not installed; unit not verified"
fi

echo "package_test: OK ($(basename "$deb"); Depends: $depends)"
