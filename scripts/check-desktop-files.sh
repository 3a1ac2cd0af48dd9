#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-desktop-files.sh [PACKAGING_DIR | --installed]: validates the desktop entries
# (desktop-file-validate) and AppStream files (appstreamcli validate --pedantic --no-net), and
# checks that each program with a desktop entry has its AppStream file, its man page and its
# screenshot in docs/images. --installed checks the installed files under /usr/share instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --installed ]; then
  desktop_dir=/usr/share/applications metainfo_dir=/usr/share/metainfo
  man_page() { [ -e "/usr/share/man/man1/$1.1.gz" ]; }
else
  packaging=${1:-$root/packaging}
  desktop_dir=$packaging/desktop metainfo_dir=$packaging/metainfo
  man_page() { [ -e "$packaging/man/$1.1" ]; }
fi

failed=0
entries=("$desktop_dir"/org.portvx.*.desktop)
[ -e "${entries[0]}" ] || { echo "check-desktop-files: no desktop entry in $desktop_dir" >&2; exit 1; }
desktop-file-validate "${entries[@]}" || failed=1
appstreamcli validate --pedantic --no-net --no-color "$metainfo_dir"/org.portvx.*.metainfo.xml \
  >/dev/null || {
  appstreamcli validate --pedantic --no-net --no-color "$metainfo_dir"/org.portvx.*.metainfo.xml >&2 || true
  failed=1
}
for entry in "${entries[@]}"; do
  id=$(basename "$entry" .desktop)
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  metainfo=$metainfo_dir/$id.metainfo.xml
  if [ ! -e "$metainfo" ]; then
    echo "check-desktop-files: $id has no AppStream file" >&2
    failed=1
  elif ! grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    ! grep -q "<binary>$program</binary>" "$metainfo" ||
    ! grep -q "/images/$program.png</image>" "$metainfo"; then
    echo "check-desktop-files: $metainfo does not name $id.desktop, $program and its screenshot" >&2
    failed=1
  fi
  [ -e "$root/docs/images/$program.png" ] || {
    echo "check-desktop-files: no screenshot docs/images/$program.png" >&2
    failed=1
  }
  man_page "$program" || { echo "check-desktop-files: $program has no man page" >&2; failed=1; }
done
exit $failed
