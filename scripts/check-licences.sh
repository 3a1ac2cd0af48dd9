#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-licences.sh SOURCE: `reuse lint` over a git checkout (every file has its licence and
# copyright lines, or is covered by .reuse/dep5), and every .cpp file opens, after those lines,
# with a comment that says what it holds. Skips (exit 77) outside a git checkout, where reuse
# cannot tell sources from build output, and where reuse is not installed.
set -euo pipefail
cd "$1"
if [ ! -e .git ] || ! command -v reuse >/dev/null; then
  echo "check-licences: skipped (needs a git checkout and reuse)"
  exit 77
fi
failed=0
reuse lint >/tmp/reuse-lint.$$ 2>&1 || { cat /tmp/reuse-lint.$$; failed=1; }
rm -f /tmp/reuse-lint.$$
for file in $(git ls-files '*.cpp'); do
  first=$(grep -v -m1 'SPDX-' "$file" || true)
  case "$first" in
    //\ *) ;;
    *) echo "check-licences: $file does not open with a line saying what it holds" >&2; failed=1 ;;
  esac
done
exit $failed
