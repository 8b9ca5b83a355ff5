#!/usr/bin/env bash
# testssl.sh against the library server's HTTPS (the key it makes itself) on loopback: its
# protocols, suites, groups, headers and known weaknesses; prints what it flags (LOW, MEDIUM, HIGH,
# CRITICAL, WARN) and the count of each severity.
# Usage: bench/server_testssl.sh [BUILD_DIR]   (make bench-deps first)
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/common.sh"
mkdir -p "$work/music"
"$build/muzyka-server" --library "$work/music" --state "$work/state" --listen 127.0.0.1:0 --tls >"$work/port" 2>"$work/log" &
pids+=($!)
for _ in $(seq 200); do grep -q '^port ' "$work/port" && break; sleep 0.05; done
port=$(awk '/^port /{ print $2 }' "$work/port")
testssl --quiet --color 0 --warnings off --ip 127.0.0.1 --jsonfile "$work/findings.json" "muzyka.home.arpa:$port" >"$work/report" 2>&1 || true
python3 - "$work/findings.json" <<'PY'
import collections, json, sys
findings = json.load(open(sys.argv[1]))
counts = collections.Counter(f["severity"] for f in findings)
for f in findings:
    if f["severity"] in ("LOW", "MEDIUM", "HIGH", "CRITICAL", "WARN"):
        print("%-8s %-28s %s" % (f["severity"], f["id"], f["finding"]))
print("severities:", ", ".join("%s %d" % (k, v) for k, v in sorted(counts.items())))
PY
