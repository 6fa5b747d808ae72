#!/usr/bin/env bash
# Publishing a release of six 128 MiB binaries on a fresh data directory, next to the floor
# of the same work done by standard tools: sha256sum of the six files, then cp of them into
# a directory and sync. Prints wall time and peak memory of each and their ratios.
# Usage: bench/release.sh VELKO_BINARY
set -euo pipefail

velko=${1:?usage: $0 VELKO_BINARY}
size=$((128 * 1024 * 1024))
for tool in /usr/bin/time sha256sum openssl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=(velko-linux-amd64 velko-linux-arm64 velko-windows-amd64.exe velko-windows-arm64.exe
  velko-darwin-amd64 velko-darwin-arm64)
mkdir "$work/dist"
# Distinct, incompressible content per file; a keyed stream cipher over zeros is much faster than /dev/urandom.
for name in "${names[@]}"; do
  head -c "$size" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -pass "pass:$name" -pbkdf2 2>/dev/null >"$work/dist/$name"
  [ "$(stat -c %s "$work/dist/$name")" = "$size" ] || { echo "could not make $name" >&2; exit 1; }
done
sync  # the binaries' own write-back must not be charged to either side

# Runs a command under /usr/bin/time -v; prints "wall-seconds peak-KiB".
measure() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ {n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i]}
    /Maximum resident set size/ {rss = $2}
    END {printf "%.3f %d\n", wall, rss}' "$work/time.txt"
}

"$velko" init -data "$work/data" >/dev/null
read -r v_wall v_rss <<<"$(measure "$velko" publish-release -data "$work/data" -dist "$work/dist" -sequence 1)"
# Publishing the same binaries again only compares them with the store.
read -r r_wall r_rss <<<"$(measure "$velko" publish-release -data "$work/data" -dist "$work/dist" -sequence 2)"
stored=$(find "$work/data/artifacts" -type f | wc -l)
[ "$stored" = 6 ] || { echo "expected 6 stored artifacts, found $stored" >&2; exit 1; }

mkdir "$work/copy"
read -r b_wall b_rss <<<"$(measure bash -c 'cd "$1" && sha256sum -- * && cp -- * "$2" && sync' _ "$work/dist" "$work/copy")"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'publish-release (6 x 128 MiB, fresh)  %7.3f s  peak %7.1f MiB\n' "$v_wall" "$(ratio "$v_rss" 1024)"
printf 'publish-release (same binaries again) %7.3f s  peak %7.1f MiB\n' "$r_wall" "$(ratio "$r_rss" 1024)"
printf 'sha256sum + cp + sync                 %7.3f s  peak %7.1f MiB\n' "$b_wall" "$(ratio "$b_rss" 1024)"
printf 'fresh publish / (sha256sum + cp + sync): %s (goal <= 1.20); peak memory %s MiB (goal < 300)\n' \
  "$(ratio "$v_wall" "$b_wall")" "$(ratio "$v_rss" 1024)"
