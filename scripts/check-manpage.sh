#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-manpage.sh TOOL PAGE: fails when the man page misses an option the tool's --help lists
# (--version too, and single-dash ones such as Qt's -platform), or, for a tool with subcommands
# (portvx-bench), a subcommand without its own section (.SS) or a subcommand option that the page
# never mentions. The programs with windows answer --help without a display.
set -euo pipefail
tool=$1
page=$2
name=$(basename "$tool")

missing=0
# Options are written \-\-name in a page.
in_page() { grep -qF -- "${1//-/\\-}" "$page"; }
# The options a help text names: a dash or two and a letter, after a space, comma or bracket
# (so no hyphenated word counts); the help option itself aside.
options_of() {
  grep -oE -- '(^|[][ ,(|])--?[a-zA-Z][a-zA-Z-]*' | sed -E 's/^[^-]//' | sort -u |
    grep -vxE -- '-h|--help' || true
}

help=$("$tool" --help)
for option in $(options_of <<<"$help"); do
  in_page "$option" || { echo "check-manpage: option $option of $name is not in $page" >&2; missing=1; }
done
"$tool" --version | grep -qx "$name [0-9][0-9.]*" ||
  { echo "check-manpage: $name --version does not print '$name VERSION'" >&2; missing=1; }

subcommands=$(awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}' <<<"$help")
for subcommand in $subcommands; do
  if ! grep -qx "\.SS $subcommand" "$page"; then
    echo "check-manpage: subcommand '$subcommand' has no section in $page" >&2
    missing=1
  fi
  for option in $("$tool" "$subcommand" --help | options_of); do
    in_page "$option" || {
      echo "check-manpage: option $option of '$subcommand' is not in $page" >&2
      missing=1
    }
  done
done
exit $missing
