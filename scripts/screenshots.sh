#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# screenshots.sh: a screenshot of each built program's main window, on a private lab bench under
# Xvfb on a 1366x768 screen, into docs/images/PROGRAM.png (for the README), and PortDeck's switch
# box, opened by keyboard alone, into docs/images/portdeck-switch-box.png. Needs a plain build
# (scripts/build.sh; BUILD=folder for another).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--under-xvfb" ]; then
  need=()
  command -v import >/dev/null || need+=(imagemagick)
  command -v xwininfo >/dev/null || need+=(x11-utils)
  command -v xdotool >/dev/null || need+=(xdotool)
  if [ ${#need[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
  export BUILD=${BUILD:-build}
  export PORTVX_BENCH="screenshots-$$"
  "$BUILD/bin/portvx-bench" create >/dev/null
  trap '"$BUILD/bin/portvx-bench" remove >/dev/null 2>&1' EXIT
  "$BUILD/bin/portvx-bench" wrap 1 0 on >/dev/null
  unset QT_QPA_PLATFORM
  exec xvfb-run -a -s "-screen 0 1366x768x24" bash "$0" --under-xvfb
fi

mkdir -p docs/images
# The window whose title begins with TITLE (the bench's name follows it).
window_titled() {
  xwininfo -root -tree | grep -F "\"$1" | grep -v " 1x1+" | awk '{print $1}' | head -1
}
wait_for_window() {
  local id=""
  for _ in $(seq 1 100); do
    id=$(window_titled "$1") || true
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
shoot() {
  local program=$1 title=$2
  [ -x "$BUILD/bin/$program" ] || return 0
  "$BUILD/bin/$program" &
  local pid=$!
  local id
  id=$(wait_for_window "$title")
  sleep 1 # let the first timer ticks paint
  import -window "$id" "docs/images/$program.png"
  echo "docs/images/$program.png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
# shoot_by_keys PROGRAM TITLE KEYS OTHER NAME: KEYS typed into the program's window, then the
# window titled OTHER shot as NAME.png.
shoot_by_keys() {
  local program=$1 title=$2 keys=$3 other=$4 name=$5
  [ -x "$BUILD/bin/$program" ] || return 0
  "$BUILD/bin/$program" &
  local pid=$!
  local id
  id=$(wait_for_window "$title")
  sleep 1
  # No window manager: the keys go to the window under the pointer.
  xdotool mousemove --window "$id" 5 5
  for key in $keys; do
    xdotool key "$key"
    sleep 0.3
  done
  local shown
  shown=$(wait_for_window "$other")
  if [ -n "$shown" ]; then
    sleep 1
    import -window "$shown" "docs/images/$name.png"
    echo "docs/images/$name.png"
  else
    echo "screenshots: no window titled \"$other\" after $keys" >&2
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
shoot portdeck "Main — PortDeck"
# PortDeck's switch box by keyboard: from the page tabs to Functions, Tab to its first button.
shoot_by_keys portdeck "Main — PortDeck" "shift+Tab Right Tab space" "Basic DIO Switch Box" \
  portdeck-switch-box
shoot ppiboard "PORTVX 8255 Demo — PpiBoard"
shoot walkbit "Windows 8255 Test/Sample — WalkBit"
shoot groupdesk "DIO Sample — GroupDesk"
shoot watchbench "PORTVX Sample — WatchBench"
shoot regprobe "PORTVX Sample — RegProbe"
shoot portvx-panel "PORTVX Bench Panel"
