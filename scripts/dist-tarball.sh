#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# dist-tarball.sh DIR: writes DIR/portvx_VERSION.orig.tar.xz, the upstream tarball of the
# checkout (VERSION from the top CMakeLists.txt's project()): every file git tracks, or would
# track (not ignored), as it is in the work tree, debian/ left out, under portvx-VERSION/. The same files give the same bytes
# wherever and whenever it runs: names sorted, owner root, modes from git's two (0644, 0755),
# every time stamp the last commit's, single-threaded xz. Prints the tarball's path.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: dist-tarball.sh DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$(sed -n 's/^project(portvx .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "dist-tarball.sh: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
stamp=$(git -C "$root" log -1 --format=%ct)
tarball=$out/portvx_$version.orig.tar.xz
# Those files that are still there (a deletion not yet committed leaves the tarball too).
(cd "$root" && git ls-files -z --cached --others --exclude-standard -- ':!:debian' | while IFS= read -r -d '' file; do
  [ -e "$file" ] && printf '%s\0' "$file"
done) | tar -C "$root" --create --null --files-from=- --sort=name --format=pax \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  --mtime="@$stamp" --owner=0 --group=0 --numeric-owner --mode='u+rw,go=rX,a-s' \
  --transform="s,^,portvx-$version/," | xz -T1 -6 >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "$tarball"
