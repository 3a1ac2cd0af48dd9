#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# screenshots.sh: a screenshot of each built program's main window, on a private lab bench under
# Xvfb, into docs/images/PROGRAM.png (for the README). Needs a plain build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--under-xvfb" ]; then
  need=()
  command -v import >/dev/null || need+=(imagemagick)
  command -v xwininfo >/dev/null || need+=(x11-utils)
  if [ ${#need[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
  export PORTVX_BENCH="screenshots-$$"
  build/bin/portvx-bench create >/dev/null
  trap 'build/bin/portvx-bench remove >/dev/null 2>&1' EXIT
  build/bin/portvx-bench wrap 1 0 on >/dev/null
  unset QT_QPA_PLATFORM
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --under-xvfb
fi

mkdir -p docs/images
shoot() {
  local program=$1 title=$2
  [ -x "build/bin/$program" ] || return 0
  "build/bin/$program" &
  local pid=$!
  local id=""
  for _ in $(seq 1 100); do
    # The window's title with the program's display name, as the window manager shows it.
    id=$(xwininfo -root -tree | grep -F "\"$title\"" | grep -v " 1x1+" | awk '{print $1}' | head -1) || true
    [ -n "$id" ] && break
    sleep 0.1
  done
  sleep 1 # let the first timer ticks paint
  import -window "$id" "docs/images/$program.png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "docs/images/$program.png"
}
shoot portdeck "Main — PortDeck"
shoot ppiboard "PORTVX 8255 Demo — PpiBoard"
shoot walkbit "Windows 8255 Test/Sample — WalkBit"
shoot groupdesk "DIO Sample — GroupDesk"
shoot watchbench "PORTVX Sample — WatchBench"
shoot regprobe "PORTVX Sample — RegProbe"
shoot portvx-panel "PORTVX Bench Panel"
