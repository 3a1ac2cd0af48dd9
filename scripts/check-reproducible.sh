#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-reproducible.sh: builds the binary packages a second time from the source package in
# dist/ (scripts/package.sh), in another folder (a longer path), with another time zone, umask
# and locale and without the tests (nocheck: the packages must not depend on it), and compares
# every .deb with dist/'s byte for byte. On a difference diffoscope says where (its report also
# in dist/rebuild/diffoscope.txt) and the script exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
dsc=$(ls dist/portvx_*.dsc)
work=dist/rebuild/a/folder/of/another/length
rm -rf dist/rebuild
mkdir -p "$work"
dpkg-source -q -x "$dsc" "$work/portvx" >/dev/null
if ! (cd "$work/portvx" && umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
  DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" nice dpkg-buildpackage -us -uc -b) \
  >dist/rebuild/build.log 2>&1; then
  tail -n 40 dist/rebuild/build.log >&2
  echo "check-reproducible: the second build failed; its log is dist/rebuild/build.log" >&2
  exit 1
fi
different=0
count=0
for deb in dist/*.deb; do
  again=$work/$(basename "$deb")
  count=$((count + 1))
  if [ ! -e "$again" ]; then
    echo "check-reproducible: the second build made no $(basename "$deb")" >&2
    different=1
  elif ! cmp -s "$deb" "$again"; then
    echo "check-reproducible: $(basename "$deb") differs:" >&2
    diffoscope --text dist/rebuild/diffoscope.txt "$deb" "$again" >/dev/null 2>&1 || true
    head -n 60 dist/rebuild/diffoscope.txt >&2
    different=1
  fi
done
[ "$different" -eq 0 ] || exit 1
echo "check-reproducible: the $count .debs of two builds in two folders are byte for byte the same"
