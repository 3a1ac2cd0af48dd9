#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# with-xvfb.sh COMMAND [ARG...]: runs the command on a display of its own. Xvfb picks a free
# display number itself and tells it (-displayfd), so runs started side by side (ctest -j) never
# take the same one, as xvfb-run -a's guess of a free number can.
set -uo pipefail
folder=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$folder"' EXIT
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" 2>"$folder/log" &
server=$!
if ! read -r -t 60 number <"$folder/display"; then
  echo "with-xvfb: Xvfb did not start: $(cat "$folder/log")" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
