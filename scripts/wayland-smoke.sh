#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# wayland-smoke.sh PROGRAM TITLE: starts the built program on a private lab bench under a Wayland
# compositor of its own (weston, headless) and passes once the program has made a toplevel window
# whose title begins with TITLE and the compositor has configured it, the program still running.
# The client's own protocol log (WAYLAND_DEBUG) tells both.
set -uo pipefail
program=$1
title=$2

if [ "${3:-}" = "--under-weston" ]; then
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  WAYLAND_DEBUG=client "$program" 2>"$log" &
  pid=$!
  found=1
  for _ in $(seq 1 600); do
    if grep -qF "set_title(\"$title" "$log" && grep -q "xdg_surface@[0-9]*\.ack_configure" "$log"; then
      found=0
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "wayland-smoke: $program exited before its window appeared:" >&2
      grep -v "^\[" "$log" | head -20 >&2
      break
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ $found -eq 0 ] || echo "wayland-smoke: no window titled \"$title\" was configured" >&2
  exit $found
fi

bench_tool=$(dirname "$program")/portvx-bench
export PORTVX_BENCH="wayland-smoke-$$-$(basename "$program")"
"$bench_tool" create >/dev/null || exit 1
trap '"$bench_tool" remove >/dev/null 2>&1' EXIT
bash "$(dirname "$0")/with-weston.sh" bash "$0" "$program" "$title" --under-weston
