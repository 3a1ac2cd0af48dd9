#!/usr/bin/env bash
# check-manpage.sh TOOL PAGE: fails when the bench tool has a subcommand without its own section
# (.SS) in the man page, or a subcommand option that the page never mentions.
set -euo pipefail
tool=$1
page=$2

subcommands=$("$tool" --help | awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}')
[ -n "$subcommands" ] || { echo "check-manpage: $tool --help lists no subcommands" >&2; exit 1; }

missing=0
for subcommand in $subcommands; do
  if ! grep -qx "\.SS $subcommand" "$page"; then
    echo "check-manpage: subcommand '$subcommand' has no section in $page" >&2
    missing=1
  fi
  for option in $("$tool" "$subcommand" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    [ "$option" = "--help" ] && continue
    if ! grep -qF -- "${option//-/\\-}" "$page"; then
      echo "check-manpage: option $option of '$subcommand' is not in $page" >&2
      missing=1
    fi
  done
done
exit $missing
