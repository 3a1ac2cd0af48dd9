#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# with-weston.sh COMMAND [ARG...]: runs the command on a Wayland compositor of its own (weston's
# headless back end, a 1366x768 output) with QT_QPA_PLATFORM=wayland. The compositor's socket
# lies in a runtime folder of its own, so runs started side by side never share one.
set -uo pipefail
folder=$(mktemp -d)
chmod 0700 "$folder"
# A compositor that does not end on SIGTERM within five seconds is killed, so that a run never
# waits on it.
stop_compositor() {
  kill "$server" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$folder"
}
trap stop_compositor EXIT
export XDG_RUNTIME_DIR=$folder
weston --backend=headless-backend.so --socket=wayland-test --width=1366 --height=768 \
  --idle-time=0 --no-config >"$folder/log" 2>&1 &
server=$!
for _ in $(seq 1 600); do
  [ -S "$folder/wayland-test" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with-weston: weston did not start: $(cat "$folder/log")" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -S "$folder/wayland-test" ]; then
  echo "with-weston: no compositor socket after a minute: $(cat "$folder/log")" >&2
  exit 1
fi
env -u DISPLAY WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland "$@"
