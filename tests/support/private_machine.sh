#!/bin/sh
# private_machine.sh DIR HOST -- COMMAND...
# One "machine" of a network test: run inside a network namespace of its own and in new mount
# and PID namespaces (unshare --pid --fork --kill-child --mount-proc), it starts a system bus of
# its own (its socket DIR/system_bus_socket) and an avahi-daemon on it, named HOST, whose pid
# file and socket lie on a private /run/avahi-daemon; then runs COMMAND with
# DBUS_SYSTEM_BUS_ADDRESS set. The daemon's log is DIR/avahi.log: it says "Server startup
# complete" once the daemon is ready. Everything ends with the PID namespace.
set -e
dir=$1 host=$2
shift 3
mkdir -p "$dir"
chmod 755 "$dir" # the bus and the daemon give up root
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon
printf '[server]\nhost-name=%s\nuse-ipv4=yes\nuse-ipv6=no\n[publish]\npublish-workstation=no\npublish-hinfo=no\n' "$host" >"$dir/avahi.conf"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
dbus-daemon --system --nofork --nopidfile --address="$DBUS_SYSTEM_BUS_ADDRESS" >"$dir/bus.log" 2>&1 &
for tick in $(seq 600); do [ -S "$dir/system_bus_socket" ] && break; sleep 0.05; done
avahi-daemon --no-chroot --no-rlimits -f "$dir/avahi.conf" >"$dir/avahi.log" 2>&1 &
exec "$@"
