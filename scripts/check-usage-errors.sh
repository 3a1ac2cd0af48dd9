#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-usage-errors.sh TOOL OPTION: fails unless the command-line tool answers a usage error as
# every PORTVX tool does: exit status 2, nothing on standard output and one line on standard
# error that starts with the tool's name. The errors tried: an unknown option, a stray argument
# and OPTION (one that takes a value) given without its value.
set -uo pipefail
tool=$1
option_with_value=$2
name=$(basename "$tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
try() {
  "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  local code=$? lines
  lines=$(wc -l <"$work/err")
  if [ "$code" -ne 2 ] || [ -s "$work/out" ] || [ "$lines" -ne 1 ] ||
    ! grep -q "^$name: " "$work/err"; then
    echo "check-usage-errors: '$name $*' exited with $code, printed $(wc -c <"$work/out") bytes" \
      "and $lines lines on stderr:" >&2
    cat "$work/err" >&2
    failed=1
  fi
}
try --no-such-option
try no-such-argument
try "$option_with_value"
exit $failed
