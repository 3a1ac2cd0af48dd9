#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# package.sh: the Debian source package (3.0 (quilt): the upstream tarball of
# scripts/dist-tarball.sh and debian/) and the binary packages built from it (libportvx1,
# libportvx-bench1, libportvx-dev, portvx-tools, portvx-daemon, python3-portvx, portvx-doc and
# the -dbgsym packages), with debhelper, the test suite run by dh_auto_test (DEB_BUILD_OPTIONS
# as given: nocheck leaves it out). Everything goes to dist/: the source tree it built in is
# dist/src/portvx-VERSION, its log dist/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh
rm -rf dist
mkdir -p dist/src
tarball=$(bash scripts/dist-tarball.sh dist/src)
tar -xJf "$tarball" -C dist/src
tree=$(echo dist/src/portvx-*/)
# debian/ as the work tree has it, without what an earlier build in the checkout left there.
git ls-files -z --cached --others --exclude-standard -- debian | while IFS= read -r -d '' file; do
  [ -e "$file" ] && printf '%s\0' "$file"
done | tar --null --files-from=- -c | tar -x -C "$tree"
jobs=$(nproc)
if ! (cd "$tree" && nice dpkg-buildpackage -us -uc -j"$jobs") >dist/build.log 2>&1; then
  tail -n 80 dist/build.log >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is $root/dist/build.log" >&2
  exit 1
fi
# The tests the build ran, in ctest's words.
grep -E '^[0-9]+% tests passed|tests? skipped|\*\*\*Skipped' dist/build.log | sed 's/^/package.sh: /' | head -n 40 || true
# dpkg-buildpackage leaves its results beside the source tree: every file the .changes names,
# and the .changes itself, go to dist/.
changes=$(ls dist/src/portvx_*_"$(dpkg-architecture -qDEB_HOST_ARCH)".changes)
files=$(awk '/^(Files|Checksums-Sha256):/ {on = 1; next} on && /^ / {print $NF; next} {on = 0}' "$changes" | sort -u)
for file in $files; do
  mv "dist/src/$file" dist/ 2>/dev/null || cp "dist/src/$file" dist/
done
mv "$changes" dist/
ls dist/*.deb dist/*.dsc
