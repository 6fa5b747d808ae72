#!/usr/bin/env bash
# Audits velko-server's TLS listener with testssl.sh (slow: a few minutes; not part of the tests).
# Serves a fresh data directory on 127.0.0.1 with a self-signed P-256 certificate, runs testssl's
# protocol, cipher-category, forward-secrecy, server-default, per-protocol cipher and
# vulnerability checks, then summarises what matters here:
#   only TLS 1.2 and 1.3; no NULL, anonymous, export, low, 3DES or obsolete suites;
#   no TLS compression; forward secrecy on every suite; no vulnerability flagged.
# Exits 1 when any of these fails. The full testssl log is kept when TLS_CHECK_LOG names a file.
# Usage: bench/tls_check.sh VELKO_BINARY
set -euo pipefail

velko=${1:?usage: $0 VELKO_BINARY}
for tool in testssl openssl python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
velko_pid=
cleanup() {
  [ -n "$velko_pid" ] && kill "$velko_pid" 2>/dev/null && wait "$velko_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$velko" init -data "$work/data" >/dev/null
"$velko" serve -data "$work/data" -listen "127.0.0.1:$port" -tls-cert "$work/cert.pem" -tls-key "$work/key.pem" \
  >"$work/velko.out" 2>"$work/velko.err" &
velko_pid=$!
for _ in $(seq 100); do
  curl -skf -o /dev/null "https://127.0.0.1:$port/healthz" && break
  sleep 0.1
done

testssl --quiet --color 0 --warnings off --sneaky -p -s -f -S -E -U \
  --jsonfile "$work/testssl.json" "127.0.0.1:$port" >"$work/testssl.log" 2>&1 || true
[ -n "${TLS_CHECK_LOG:-}" ] && cp "$work/testssl.log" "$TLS_CHECK_LOG"
[ -s "$work/testssl.json" ] || { echo "testssl produced no findings:" >&2; cat "$work/testssl.log" >&2; exit 1; }

python3 - "$work/testssl.json" <<'PY'
import json, re, sys

findings = {f["id"]: f for f in json.load(open(sys.argv[1]))}
def finding(id):
    return findings.get(id, {}).get("finding", "(not reported)")

checks = []
def check(name, ok, detail):
    checks.append(ok)
    print(f"{'PASS' if ok else 'FAIL'}  {name}: {detail}")

for protocol in ("SSLv2", "SSLv3", "TLS1", "TLS1_1"):
    check(f"{protocol} refused", finding(protocol).startswith("not offered"), finding(protocol))
for protocol in ("TLS1_2", "TLS1_3"):
    check(f"{protocol} offered", finding(protocol).startswith("offered"), finding(protocol))
# Category names vary between testssl releases; whichever this one reports is checked.
for names in (["NULL"], ["aNULL"], ["EXPORT"], ["LOW"], ["3DES_IDEA"], ["AVERAGE", "OBSOLETED"]):
    id = next((f"cipherlist_{n}" for n in names if f"cipherlist_{n}" in findings), f"cipherlist_{names[0]}")
    check(f"no {names[0]} suites", finding(id).startswith("not offered"), finding(id))
fs = next((id for id in ("FS", "PFS") if id in findings), "FS")
check("forward secrecy offered", findings.get(fs, {}).get("severity") == "OK", finding(fs))
check("no TLS compression", "not vulnerable" in finding("CRIME_TLS"), finding("CRIME_TLS"))

# Every suite, per protocol: TLS 1.3 AEAD suites or ECDHE with an AEAD cipher, nothing else.
def suite_name(finding):  # the OpenSSL name follows the hexcode, as in "TLS 1.2  xc02c  ECDHE-ECDSA-..."
    words = finding.split()
    return next(words[i + 1] for i, w in enumerate(words) if re.fullmatch(r"x[0-9a-f]+", w))
suites = sorted({suite_name(f["finding"]) for id, f in findings.items() if re.match(r"cipher(-tls1_[23])?_x", id)})
strong = re.compile(r"^(TLS_(AES_(128|256)_GCM|CHACHA20_POLY1305)_SHA(256|384)|ECDHE-(ECDSA|RSA)-(AES(128|256)-GCM-SHA(256|384)|CHACHA20-POLY1305))$")
check("only ECDHE or TLS 1.3 AEAD suites", bool(suites) and all(strong.match(s) for s in suites), ", ".join(suites))
for key in ("FS_ECDHE_curves", "PFS_ECDHE_curves", "TLS_session_ticket", "ALPN", "ALPN_HTTP2"):
    if key in findings:
        print(f"      {key}: {finding(key)}")

weak = [f for f in findings.values() if f.get("severity") in ("MEDIUM", "HIGH", "CRITICAL")]
# The certificate is self-signed for this check, so trust findings about it are expected.
weak = [f for f in weak if not f["id"].startswith("cert_")]
for f in weak:
    print(f"FAIL  {f['id']} ({f['severity']}): {f['finding']}")
checks.append(not weak)
print(f"{sum(checks)} of {len(checks)} checks passed")
sys.exit(0 if all(checks) else 1)
PY
