#!/bin/sh
# A private D-Bus session bus with an unlocked GNOME Keyring of its own, for
# tests of the keychain path. Everything lives in a fresh temporary directory
# (HOME, XDG directories, the bus socket) that is removed at the end; the bus
# has no service activation, so nothing but the daemon started here can own
# the Secret Service name.
#
#   with_keyring.sh COMMAND [ARGUMENT...]
#       runs COMMAND inside, with DBUS_SESSION_BUS_ADDRESS set, and exits with
#       its status.
#   with_keyring.sh
#       prints "DBUS_SESSION_BUS_ADDRESS=<address>" as one line once the
#       keyring is ready, then keeps it until standard input closes.
set -eu

if [ "${1:-}" = "--inside-bus" ]; then
  shift
  # The password only matters for creating the "login" keyring, which then
  # becomes the default collection, unlocked.
  printf '%s' quorvel-test | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$KEYRING_ROOT/daemon.log" 2>&1 &
  daemon=$!
  trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

  # Wait (bounded: 20 s) until the daemon owns the Secret Service name and its
  # default collection exists.
  tries=0
  until gdbus call --session --dest org.freedesktop.secrets \
      --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null |
      grep -q "/collection/"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 400 ] || ! kill -0 "$daemon" 2>/dev/null; then
      echo "with_keyring.sh: the keyring daemon did not come up" >&2
      cat "$KEYRING_ROOT/daemon.log" >&2
      exit 1
    fi
    sleep 0.05
  done

  if [ "$#" -gt 0 ]; then
    status=0
    "$@" || status=$?
    exit "$status"
  fi
  echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
  cat >/dev/null
  exit 0
fi

KEYRING_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring.XXXXXX")
export KEYRING_ROOT
trap 'rm -rf "$KEYRING_ROOT"' EXIT
mkdir -m 700 "$KEYRING_ROOT/home" "$KEYRING_ROOT/runtime" "$KEYRING_ROOT/bus"
cat >"$KEYRING_ROOT/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$KEYRING_ROOT/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$KEYRING_ROOT/home"
export XDG_DATA_HOME="$KEYRING_ROOT/home/.local/share"
export XDG_CONFIG_HOME="$KEYRING_ROOT/home/.config"
export XDG_CACHE_HOME="$KEYRING_ROOT/home/.cache"
export XDG_RUNTIME_DIR="$KEYRING_ROOT/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
status=0
dbus-run-session --config-file="$KEYRING_ROOT/bus.conf" -- sh "$0" --inside-bus "$@" || status=$?
exit "$status"
