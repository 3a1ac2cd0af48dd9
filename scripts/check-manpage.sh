#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-manpage.sh TOOL PAGE: fails when the man page misses an option the tool's --help lists
# (--version too), or, for a tool with subcommands (portvx-bench), a subcommand without its own
# section (.SS) or a subcommand option that the page never mentions.
set -euo pipefail
tool=$1
page=$2
name=$(basename "$tool")

missing=0
# Options are written \-\-name in a page.
in_page() { grep -qF -- "${1//-/\\-}" "$page"; }

help=$("$tool" --help)
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  [ "$option" = "--help" ] && continue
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
  for option in $("$tool" "$subcommand" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    [ "$option" = "--help" ] && continue
    in_page "$option" || {
      echo "check-manpage: option $option of '$subcommand' is not in $page" >&2
      missing=1
    }
  done
done
exit $missing
