#!/usr/bin/env bash
# Runs a test program in a network namespace of its own with only loopback up, so that peers
# binding the routing port on 127.0.0.x meet neither a running copy nor another test.
set -euo pipefail
if [ "${TESSALY_ISOLATED:-}" = 1 ]; then exec "$@"; fi
export TESSALY_ISOLATED=1
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- "$BASH" -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec unshare --map-root-user --net -- "$BASH" -c 'ip link set lo up && exec "$@"' isolated "$@"
