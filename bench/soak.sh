#!/usr/bin/env bash
# The soak: the program in its window under Xvfb for ten minutes (or SECONDS) against the demo
# service with one stream host in five misbehaving, driven as a user would (bench/soak.cpp).
# Prints the figures once a minute, every download's outcome and the close times at the end.
# Usage: bench/soak.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-600}

source "$(dirname "$0")/common.sh"

start_demo_service "$build" --hostile-hosts 5
sleep 8 # the service composes its music at start
start_xvfb
"$build/soak_bench" "demo.localhost:$port" "$seconds" 2>"$work/soak.log" || { tail -20 "$work/soak.log"; exit 1; }
echo "requests to the service: $(grep -c ' GET ' "$work/requests");" \
  "to stream hosts: $(grep -c '/audio/' "$work/requests"), of which faulty: $(grep -c ' fault ' "$work/requests")"
grep -o ' fault .*' "$work/requests" | sort | uniq -c
