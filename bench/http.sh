#!/usr/bin/env bash
# Compares velko-server's HTTP front with nginx serving the same bytes on loopback:
#   HTTP/1.1 keep-alive with wrk (64 connections, 10 s),
#   HTTP/2 over TLS with h2load (8 connections x 8 streams = 64 streams, 10 s),
# then velko-server's resident memory when idle and with 10000 idle keep-alive connections.
# Usage: bench/http.sh VELKO_BINARY DATA_DIR   (DATA_DIR is initialised when it is new)
set -euo pipefail

velko=${1:?usage: $0 VELKO_BINARY DATA_DIR}
data=${2:?usage: $0 VELKO_BINARY DATA_DIR}
duration=${BENCH_SECONDS:-10}
for tool in wrk h2load nginx openssl python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
# 10000 client sockets in one process and as many on the server side.
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ] || ((hard >= 16384)); then ulimit -n 16384; else ulimit -n "$hard"; fi

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers drop root and must read the reply file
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

[ -e "$data/state.json" ] || "$velko" init -data "$data" >/dev/null

# nginx: the same bytes as velko-server's health reply, over plain HTTP/1.1 and TLS with HTTP/2.
printf '{"status":"ok","version":"0.1.1"}\n' >"$work/healthz"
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
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_plain;
    listen 127.0.0.1:$nginx_tls ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /healthz { default_type application/json; alias $work/healthz; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_ready "http://127.0.0.1:$nginx_plain/healthz"

# Starts velko-server serve with the given extra flags on a free port; sets velko_pid and velko_port.
start_velko() {
  velko_port=$(free_port)
  "$velko" serve -data "$data" -listen "127.0.0.1:$velko_port" "$@" >"$work/velko.out" 2>"$work/velko.err" &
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

# Prints "requests/s p99-ms" from a wrk run.
run_wrk() {
  wrk -t2 -c64 -d"${duration}s" --latency "$1" >"$work/wrk.txt"
  if grep -q "Non-2xx" "$work/wrk.txt"; then
    echo "error replies from $1:" >&2
    cat "$work/wrk.txt" >&2
    exit 1
  fi
  awk '/Requests\/sec:/ {rps = $2}
       $1 == "99%" {v = $2; ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /[^m]s$/) ms *= 1000; p99 = ms}
       END {printf "%.0f %.3f\n", rps, p99}' "$work/wrk.txt"
}

# Prints "requests/s p99-ms" from an h2load run of 64 streams over 8 connections.
run_h2load() {
  rm -f "$work/h2load.log"
  h2load -c8 -m8 -t2 -D"$duration" --log-file="$work/h2load.log" "$1" >"$work/h2load.txt"
  if ! grep -q "status codes: [0-9]* 2xx, 0 3xx, 0 4xx, 0 5xx" "$work/h2load.txt"; then
    echo "error replies from $1:" >&2
    cat "$work/h2load.txt" >&2
    exit 1
  fi
  local rps p99
  rps=$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^req\/s/) print $i}' "$work/h2load.txt")
  p99=$(awk -F'\t' '$2 == 200 {print $3}' "$work/h2load.log" | sort -n |
    awk '{v[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f", v[i] / 1000}')
  echo "$rps $p99"
}

report() {  # name velko-result nginx-result
  read -r v_rps v_p99 <<<"$2"
  read -r n_rps n_p99 <<<"$3"
  printf '%-26s velko %9s req/s  p99 %8s ms | nginx %9s req/s  p99 %8s ms | velko/nginx %s\n' \
    "$1" "$v_rps" "$v_p99" "$n_rps" "$n_p99" "$(awk -v a="$v_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a / b}')"
}

# Plain HTTP/1.1.
start_velko
wait_ready "http://127.0.0.1:$velko_port/healthz"
idle_rss=$(rss_kib "$velko_pid")
velko_h1=$(run_wrk "http://127.0.0.1:$velko_port/healthz")
nginx_h1=$(run_wrk "http://127.0.0.1:$nginx_plain/healthz")
report "HTTP/1.1 keep-alive (wrk)" "$velko_h1" "$nginx_h1"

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
start_velko -tls-cert "$work/cert.pem" -tls-key "$work/key.pem"
wait_ready "https://127.0.0.1:$velko_port/healthz"
velko_h2=$(run_h2load "https://127.0.0.1:$velko_port/healthz")
nginx_h2=$(run_h2load "https://127.0.0.1:$nginx_tls/healthz")
report "HTTP/2 TLS 8x8 (h2load)" "$velko_h2" "$nginx_h2"
stop_velko

printf 'velko-server RSS idle: %s KiB; with %s idle keep-alive connections: %s KiB (%.1f KiB per connection)\n' \
  "$idle_rss" "$idle_conns" "$busy_rss" "$(awk -v a="$busy_rss" -v b="$idle_rss" -v n="$idle_conns" 'BEGIN {print (a - b) / n}')"
