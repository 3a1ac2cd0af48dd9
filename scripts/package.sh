#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# package.sh: builds the Debian packages (libportvx1, libportvx-bench1, libportvx-dev,
# portvx-tools, portvx-daemon, python3-portvx and their -dbgsym packages) with debhelper
# (debian/) into dist/. A build of its own (obj-*/, no tests, no benchmarks); its log is
# dist/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
rm -rf dist
mkdir -p dist
if ! nice dpkg-buildpackage -us -uc -b >dist/build.log 2>&1; then
  tail -n 60 dist/build.log >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is dist/build.log" >&2
  exit 1
fi
# dpkg-buildpackage leaves its results beside the source tree: every file the .changes names,
# and the .changes itself, go to dist/.
changes=$(ls ../portvx_*_"$(dpkg-architecture -qDEB_HOST_ARCH)".changes)
files=$(awk '/^Files:/ {on = 1; next} on && /^ / {print $5; next} {on = 0}' "$changes")
for file in $files; do
  mv "../$file" dist/
done
mv "$changes" dist/
ls dist/*.deb
