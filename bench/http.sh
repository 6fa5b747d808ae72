#!/usr/bin/env bash
# Compares velko-server's HTTP front with nginx serving the same bytes on loopback, in one run:
#   "GET /healthz", the authenticated "GET /v1/definitions" and a 64 MiB "GET /v1/artifacts/{hash}",
#   each over HTTP/1.1 keep-alive with wrk and over HTTP/2 with TLS with h2load;
# then "POST /v1/events" (batches of 100) on a full state (10000 devices, 1000 events) against the
# floor of one durable replacement of a state file of that size (state_bench BM_DurableReplaceFloor);
# then velko-server's resident memory when idle and with 10000 idle keep-alive connections.
# Usage: bench/http.sh VELKO_BINARY [STATE_BENCH]   (STATE_BENCH defaults to bench/state_bench
# next to the binary)
set -euo pipefail

velko=${1:?usage: $0 VELKO_BINARY [STATE_BENCH]}
state_bench=${2:-$(dirname "$velko")/bench/state_bench}
duration=${BENCH_SECONDS:-10}
artifact_size=$((64 * 1024 * 1024))
for tool in wrk h2load nginx openssl python3 curl "$state_bench"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
# 10000 client sockets in one process and as many on the server side.
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ] || ((hard >= 16384)); then ulimit -n 16384; else ulimit -n "$hard"; fi

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers drop root and must read the reply files
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits (at most 10 s) until URL answers; curl -k because the certificate is self-signed.
wait_ready() {
  for _ in $(seq 100); do
    curl -skf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "not answering: $1" >&2
  exit 1
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# The served data directory: seeded definitions and a release whose six binaries are one 64 MiB file.
data="$work/data"
"$velko" init -data "$data" >/dev/null
"$velko" seed -data "$data" >/dev/null
mkdir "$work/dist"
head -c "$artifact_size" /dev/zero | openssl enc -aes-128-ctr -nosalt -pass pass:artifact -pbkdf2 2>/dev/null \
  >"$work/dist/velko-linux-amd64"
for name in velko-linux-arm64 velko-windows-amd64.exe velko-windows-arm64.exe velko-darwin-amd64 velko-darwin-arm64; do
  cp "$work/dist/velko-linux-amd64" "$work/dist/$name"
done
"$velko" publish-release -data "$data" -dist "$work/dist" >/dev/null
artifact_hash=$(sha256sum "$work/dist/velko-linux-amd64" | cut -d' ' -f1)

# Starts velko-server serve on DATA_DIR with the given extra flags on a free port; sets velko_pid
# and velko_port.
start_velko() {
  local dir=$1
  shift
  velko_port=$(free_port)
  "$velko" serve -data "$dir" -listen "127.0.0.1:$velko_port" "$@" >"$work/velko.out" 2>"$work/velko.err" &
  velko_pid=$!
  pids+=("$velko_pid")
  for _ in $(seq 100); do
    [ -s "$work/velko.out" ] && break
    sleep 0.1
  done
  [ -s "$work/velko.out" ] || { echo "velko-server did not start:" >&2; cat "$work/velko.err" >&2; exit 1; }
}

stop_velko() {
  kill -TERM "$velko_pid"
  wait "$velko_pid" 2>/dev/null || true
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# One enrolled device; nginx serves the very bytes of velko-server's replies.
start_velko "$data"
velko_url="http://127.0.0.1:$velko_port"
wait_ready "$velko_url/healthz"
idle_rss=$(rss_kib "$velko_pid")
token=$(curl -sf -X POST --data-binary \
  '{"device_id":"'"$(printf 'd%.0s' {1..64})"'","hostname":"bench","os":"linux","arch":"amd64","version":"0.1.1"}' \
  "$velko_url/v1/activate" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
auth="Authorization: Bearer $token"
mkdir -p "$work/www/v1/artifacts"
curl -sf -o "$work/www/healthz" "$velko_url/healthz"
curl -sf -H "$auth" -o "$work/www/v1/definitions" "$velko_url/v1/definitions"
cp "$work/dist/velko-linux-amd64" "$work/www/v1/artifacts/$artifact_hash"
chmod -R a+rX "$work/www"

nginx_plain=$(free_port)
nginx_tls=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 16384; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  types {}
  server {
    listen 127.0.0.1:$nginx_plain;
    listen 127.0.0.1:$nginx_tls ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
    location / { default_type application/json; }
    location /v1/artifacts/ { default_type application/octet-stream; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_ready "http://127.0.0.1:$nginx_plain/healthz"

# awk: bytes from a size with a binary unit, as wrk and h2load print it ("1.50MB").
to_bytes='
  function to_bytes(v,  n) {
    n = v + 0
    if (v ~ /KB/) n *= 1024; else if (v ~ /MB/) n *= 1048576; else if (v ~ /GB/) n *= 1073741824
    return n
  }'

# Prints "requests/s p99-ms bytes/s" from a wrk run: connections, URL, further wrk arguments.
run_wrk() {
  local connections=$1 url=$2
  shift 2
  wrk -t2 -c"$connections" -d"${duration}s" --timeout 30s --latency "$@" "$url" >"$work/wrk.txt"
  if grep -q "Non-2xx\|Socket errors" "$work/wrk.txt"; then
    echo "error replies from $url:" >&2
    cat "$work/wrk.txt" >&2
    exit 1
  fi
  awk '/Requests\/sec:/ {rps = $2}
       /Transfer\/sec:/ {bytes = to_bytes($2)}
       $1 == "99%" {v = $2; ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /[^m]s$/) ms *= 1000; p99 = ms}
       END {printf "%.1f %.3f %.0f\n", rps, p99, bytes}'"$to_bytes" "$work/wrk.txt"
}

# Prints "requests/s p99-ms bytes/s" from an h2load run: connections, streams per connection, URL,
# further h2load arguments.
run_h2load() {
  local connections=$1 streams=$2 url=$3
  shift 3
  rm -f "$work/h2load.log"
  h2load -c"$connections" -m"$streams" -t2 -D"$duration" --log-file="$work/h2load.log" "$@" "$url" >"$work/h2load.txt"
  if ! grep -q "status codes: [0-9]* 2xx, 0 3xx, 0 4xx, 0 5xx" "$work/h2load.txt"; then
    echo "error replies from $url:" >&2
    cat "$work/h2load.txt" >&2
    exit 1
  fi
  local rps p99 bytes
  rps=$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^req\/s/) print $i}' "$work/h2load.txt")
  bytes=$(awk '/^finished in/ {sub(/\/s$/, "", $NF); printf "%.0f", to_bytes($NF)}'"$to_bytes" "$work/h2load.txt")
  p99=$(awk -F'\t' '$2 == 200 {print $3}' "$work/h2load.log" | sort -n |
    awk '{v[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f", v[i] / 1000}')
  echo "$rps $p99 $bytes"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

report() {  # name velko-result nginx-result
  read -r v_rps v_p99 _ <<<"$2"
  read -r n_rps n_p99 _ <<<"$3"
  printf '%-34s velko %9s req/s  p99 %8s ms | nginx %9s req/s  p99 %8s ms | velko/nginx %s\n' \
    "$1" "$v_rps" "$v_p99" "$n_rps" "$n_p99" "$(ratio "$v_rps" "$n_rps")"
}

report_bytes() {  # name velko-result nginx-result
  read -r _ _ v_bytes <<<"$2"
  read -r _ _ n_bytes <<<"$3"
  printf '%-34s velko %9s MiB/s              | nginx %9s MiB/s              | velko/nginx %s\n' \
    "$1" "$(ratio "$v_bytes" 1048576)" "$(ratio "$n_bytes" 1048576)" "$(ratio "$v_bytes" "$n_bytes")"
}

nginx_url="http://127.0.0.1:$nginx_plain"
artifact_path="/v1/artifacts/$artifact_hash"

# Plain HTTP/1.1.
report "HTTP/1.1 healthz 64 conns (wrk)" "$(run_wrk 64 "$velko_url/healthz")" "$(run_wrk 64 "$nginx_url/healthz")"
report "HTTP/1.1 definitions 64 conns" "$(run_wrk 64 "$velko_url/v1/definitions" -H "$auth")" \
  "$(run_wrk 64 "$nginx_url/v1/definitions" -H "$auth")"
report_bytes "HTTP/1.1 64 MiB artifact 4 conns" "$(run_wrk 4 "$velko_url$artifact_path" -H "$auth")" \
  "$(run_wrk 4 "$nginx_url$artifact_path" -H "$auth")"

# 10000 idle keep-alive connections: each sends one request, reads the reply, then stays open.
python3 - "$velko_port" "$velko_pid" >"$work/idle.txt" <<'PY'
import resource, socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
wanted = min(10000, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 100)
request = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
deadline = time.time() + 60
sockets = []
for _ in range(wanted):
    if time.time() > deadline:
        break
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(request)
    reply = b""
    while b'"version"' not in reply:
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    sockets.append(s)
time.sleep(1)
with open(f"/proc/{pid}/status") as status:
    rss = next(line.split()[1] for line in status if line.startswith("VmRSS:"))
print(len(sockets), rss)
for s in sockets:
    s.close()
PY
read -r idle_conns busy_rss <"$work/idle.txt"
stop_velko

# HTTP/2 over TLS.
start_velko "$data" -tls-cert "$work/cert.pem" -tls-key "$work/key.pem"
velko_tls="https://127.0.0.1:$velko_port"
nginx_tls_url="https://127.0.0.1:$nginx_tls"
wait_ready "$velko_tls/healthz"
report "HTTP/2 TLS healthz 8x8 (h2load)" "$(run_h2load 8 8 "$velko_tls/healthz")" \
  "$(run_h2load 8 8 "$nginx_tls_url/healthz")"
report "HTTP/2 TLS definitions 8x8" "$(run_h2load 8 8 "$velko_tls/v1/definitions" -H "$auth")" \
  "$(run_h2load 8 8 "$nginx_tls_url/v1/definitions" -H "$auth")"
report_bytes "HTTP/2 TLS 64 MiB artifact 4x1" "$(run_h2load 4 1 "$velko_tls$artifact_path" -H "$auth")" \
  "$(run_h2load 4 1 "$nginx_tls_url$artifact_path" -H "$auth")"
stop_velko

# Event uploads on a full state: 10000 devices, the last of which uploads, and 1000 events.
full="$work/full"
"$velko" init -data "$full" >/dev/null
python3 - "$full/state.json" "$work/events.lua" <<'PY'
import hashlib, json, sys
state_path, script_path = sys.argv[1], sys.argv[2]
now = "2025-01-01T00:00:00Z"
devices = {}
for i in range(10000):
    device_id = "%064x" % i
    devices[device_id] = {"id": device_id, "token_hash": hashlib.sha256(device_id.encode()).hexdigest(),
                          "hostname": "host-%d" % i, "os": "windows", "arch": "amd64", "version": "1.2.3",
                          "last_seen": now, "revoked": False}
def event(i):
    return {"program": "scanner", "message": "detected a test file", "level": "high", "time": now,
            "type": "detection", "path": "C:\\Users\\someone\\Downloads\\file-%d.exe" % i,
            "name": "EICAR-Test-File", "sha256": "b" * 64, "action": "quarantined", "detail": "details"}
events = [dict(event(i), device_id="a" * 64) for i in range(1000)]
with open(state_path, "w") as out:
    json.dump({"devices": devices, "events": events}, out, indent=2)
token = "%064x.%064x" % (9999, 9999)  # the secret whose digest the last device stores
body = json.dumps([event(i) for i in range(100)], separators=(",", ":"))
with open(script_path, "w") as out:
    out.write('wrk.method = "POST"\n')
    out.write('wrk.headers["Content-Type"] = "application/json"\n')
    out.write('wrk.headers["Authorization"] = "Bearer %s"\n' % token)
    out.write("wrk.body = [==[%s]==]\n" % body)
PY
start_velko "$full"
wait_ready "http://127.0.0.1:$velko_port/healthz"
read -r events_rps events_p99 _ <<<"$(run_wrk 4 "http://127.0.0.1:$velko_port/v1/events" -s "$work/events.lua")"
stop_velko
floor_ms=$("$state_bench" --benchmark_filter=BM_DurableReplaceFloor --benchmark_format=json 2>/dev/null |
  python3 -c 'import json, sys; b = json.load(sys.stdin)["benchmarks"][0]; assert b["time_unit"] == "ms"; print(b["real_time"])')
floor_rps=$(awk -v ms="$floor_ms" 'BEGIN {printf "%.1f", 1000 / ms}')
printf '%-34s velko %9s req/s  p99 %8s ms | floor %9s req/s (%.2f ms)        | velko/floor %s\n' \
  "POST /v1/events 100/batch 4 conns" "$events_rps" "$events_p99" "$floor_rps" "$floor_ms" \
  "$(ratio "$events_rps" "$floor_rps")"

printf 'velko-server RSS idle: %s KiB; with %s idle keep-alive connections: %s KiB (%.1f KiB per connection)\n' \
  "$idle_rss" "$idle_conns" "$busy_rss" "$(awk -v a="$busy_rss" -v b="$idle_rss" -v n="$idle_conns" 'BEGIN {print (a - b) / n}')"
