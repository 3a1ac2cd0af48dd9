#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# start.sh [PROGRAM]: installs what is missing, builds the program (default portdeck) and what it
# needs, nothing else, and starts it on the built-in virtual bench ($PORTVX_BENCH, default
# "default").
set -euo pipefail
cd "$(dirname "$0")/.."
programs=(portdeck ppiboard walkbit groupdesk watchbench regprobe portvx-panel)
program=${1:-portdeck}
known=0
for candidate in "${programs[@]}"; do
  [ "$candidate" = "$program" ] && known=1
done
if [ "$known" -eq 0 ]; then
  echo "start.sh: unknown program '$program'; choose one of: ${programs[*]}" >&2
  exit 2
fi
# The bench, even where portvxd serves real cards, unless the caller chose otherwise.
export PORTVX_BACKEND=${PORTVX_BACKEND:-bench}
bash scripts/deps.sh
bash scripts/build.sh plain "$program" portvx-bench
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "start.sh: no display; run it under Xvfb (xvfb-run -a bash scripts/start.sh $program) or with QT_QPA_PLATFORM=vnc (then connect a VNC viewer to port 5900)" >&2
  exit 1
fi
exec "build/bin/$program"
