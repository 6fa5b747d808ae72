#!/usr/bin/env bash
# A bounded soak of one velko-server over TLS (not part of the tests): mixed load for
# SOAK_SECONDS (default 180) from
#   wrk, HTTP/1.1: GET /healthz, authenticated GET /v1/definitions, POST /v1/events batches;
#   h2load, HTTP/2: GET /healthz and authenticated GET /v1/definitions over a few connections;
# while the server's resident memory is sampled every SOAK_SAMPLE seconds (default 5).
# Passes when no request failed (no non-2xx reply, no socket error) and the resident
# memory after the warm-up (SOAK_WARMUP seconds, default 30) grew by no more than
# SOAK_TOLERANCE_KIB (default 4096).
# Usage: bench/soak.sh VELKO_BINARY
set -euo pipefail

velko=${1:?usage: $0 VELKO_BINARY}
duration=${SOAK_SECONDS:-180}
sample=${SOAK_SAMPLE:-5}
warmup=${SOAK_WARMUP:-30}
tolerance=${SOAK_TOLERANCE_KIB:-4096}
((warmup < duration)) || { echo "SOAK_WARMUP must be shorter than SOAK_SECONDS" >&2; exit 1; }
for tool in wrk h2load openssl python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="https://127.0.0.1:$port"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$velko" init -data "$work/data" >/dev/null
"$velko" seed -data "$work/data" >/dev/null
"$velko" serve -data "$work/data" -listen "127.0.0.1:$port" -tls-cert "$work/cert.pem" -tls-key "$work/key.pem" \
  >"$work/velko.out" 2>"$work/velko.err" &
velko_pid=$!
pids+=("$velko_pid")
for _ in $(seq 100); do
  curl -skf -o /dev/null "$base/healthz" && break
  sleep 0.1
done

# One enrolled device supplies the token of every authenticated request.
device=$(openssl rand -hex 32)
token=$(curl -sk --data-binary "{\"device_id\":\"$device\",\"hostname\":\"soak\",\"os\":\"linux\",\"arch\":\"amd64\",\"version\":\"1.0\"}" \
  "$base/v1/activate" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
auth="Authorization: Bearer $token"
curl -skf -o /dev/null -H "$auth" "$base/v1/definitions" || { echo "definitions not served" >&2; exit 1; }

# Each upload is a batch of ten events, so the retained list stays at its 1000-event cap.
python3 - "$work/events.lua" <<'PY'
import json, sys
events = [{"program": "scanner", "level": "high", "time": "2026-12-01T10:00:00Z", "type": "detection",
           "path": f"/home/user/download/sample{i}.bin", "action": "quarantined"} for i in range(10)]
with open(sys.argv[1], "w") as lua:
    lua.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n')
    lua.write(f"wrk.body = {json.dumps(json.dumps(events))}\n")
PY

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$velko_pid/status"; }
(
  start=$SECONDS
  while kill -0 "$velko_pid" 2>/dev/null; do
    echo "$((SECONDS - start)) $(rss_kib)"
    sleep "$sample"
  done
) >"$work/rss.txt" &
pids+=($!)

load=()
wrk -t1 -c16 -d"${duration}s" "$base/healthz" >"$work/wrk-healthz.txt" & load+=($!)
wrk -t1 -c8 -d"${duration}s" -H "$auth" "$base/v1/definitions" >"$work/wrk-definitions.txt" & load+=($!)
wrk -t1 -c4 -d"${duration}s" -H "$auth" -s "$work/events.lua" "$base/v1/events" >"$work/wrk-events.txt" & load+=($!)
h2load -c4 -m8 -t1 -D"$duration" -H "$auth" "$base/healthz" "$base/v1/definitions" >"$work/h2load.txt" & load+=($!)
pids+=("${load[@]}")
failed=0
for pid in "${load[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || echo "FAIL  a load generator exited with an error"

# Requests, failures and rate of each wrk run; non-2xx replies and socket errors are failures.
for run in healthz definitions events; do
  awk -v name="wrk $run" '
    / requests in / {requests = $1}
    /Requests\/sec:/ {rate = $2}
    /Non-2xx or 3xx responses:/ {bad += $NF}
    /Socket errors:/ {for (i = 3; i <= NF; i += 2) {v = $(i + 1); gsub(",", "", v); bad += v}}
    END {printf "%-4s  %-16s %9d requests, %6.0f req/s, %d failed\n", bad || !requests ? "FAIL" : "PASS", name, requests, rate, bad
         exit (bad || !requests)}' "$work/wrk-$run.txt" || failed=1
done
awk '
  /^requests:/ {total = $2; ok = $8; failed_n = $10; errored = $12; timeout = $14}
  /^status codes:/ {non2xx = $5 + $7 + $9}
  /^finished in/ {rate = $4}
  END {bad = failed_n + errored + timeout + non2xx
       printf "%-4s  %-16s %9d requests, %6.0f req/s, %d failed\n", bad || !ok ? "FAIL" : "PASS", "h2load", total, rate, bad
       exit (bad || !ok)}' "$work/h2load.txt" || failed=1
kill -0 "$velko_pid" 2>/dev/null || { echo "FAIL  velko-server exited during the soak"; failed=1; }
[ -s "$work/velko.err" ] && { echo "server's standard error:"; tail -5 "$work/velko.err"; }

# Resident memory: the first sample after the warm-up against the last one and the peak.
awk -v warmup="$warmup" -v tolerance="$tolerance" '
  {printf "%s%s s: %d KiB", (NR > 1 ? ", " : "RSS samples: "), $1, $2}
  $1 >= warmup && base == "" {base = $2}
  $1 >= warmup {last = $2; if ($2 > peak) peak = $2}
  END {print ""
       growth = last - base
       printf "%-4s  RSS after warm-up %d KiB, at the end %d KiB (growth %d KiB, tolerance %d), peak %d KiB\n",
              growth <= tolerance ? "PASS" : "FAIL", base, last, growth, tolerance, peak
       exit (growth > tolerance)}' "$work/rss.txt" || failed=1

exit "$failed"
