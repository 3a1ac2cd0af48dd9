#!/usr/bin/env bash
# start.sh [PROGRAM]: installs what is missing, builds and starts a tool (default portdeck) on the
# built-in virtual bench ($PORTVX_BENCH, default "default").
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-portdeck}
# The bench, even where portvxd serves real cards, unless the caller chose otherwise.
export PORTVX_BACKEND=${PORTVX_BACKEND:-bench}
bash scripts/deps.sh
bash scripts/build.sh plain
if [ ! -x "build/bin/$program" ]; then
  echo "start.sh: $program is not built yet; showing the bench instead"
  exec build/bin/portvx-bench status
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "start.sh: no display; run it under Xvfb (xvfb-run -a bash scripts/start.sh $program) or with QT_QPA_PLATFORM=vnc (then connect a VNC viewer to port 5900)" >&2
  exit 1
fi
exec "build/bin/$program"
