#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-install.sh: builds the Debian source and binary packages (debhelper, the test suite
# included), runs lintian over every one of them (any error or warning fails), builds them again
# in another folder and compares (scripts/check-reproducible.sh), validates the desktop entries
# and AppStream files, installs the packages on this machine (apt-get, as root or through sudo),
# starts every installed program
# under Xvfb, builds the example against the installed library with pkg-config and with CMake,
# walks a bit through a wrap plug with it, imports portvx from python3-portvx, and runs the
# autopkgtest of debian/tests on the built packages (autopkgtest ... -- null).
set -euo pipefail
cd "$(dirname "$0")/.."
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

bash scripts/deps.sh packages
bash scripts/package.sh
# The source package and every binary one, the -dbgsym ones too, with the pedantic and
# informational tags shown; overrides in debian/*.lintian-overrides say why.
lintian --pedantic -I -E --fail-on error,warning --tag-display-limit 0 \
  dist/portvx_*.changes ||
  { echo "check-install: lintian found errors or warnings (above)" >&2; exit 1; }
echo "lintian: no error and no warning in the source package or any binary package"
bash scripts/check-reproducible.sh
# The packages, not their debugging symbols; --reinstall: a machine may have the same version
# installed already, from an earlier build.
packages=()
for deb in dist/*.deb; do
  [[ $deb == *-dbgsym_* ]] || packages+=("./$deb")
done
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y -qq \
  "${packages[@]}" >/dev/null

bash scripts/check-desktop-files.sh --installed
echo "the installed desktop entries and AppStream files validate; every program has its man page"

# The designed caption with the program's display name, as the window system shows it.
declare -A titles=(
  [portdeck]="Main — PortDeck" [ppiboard]="PORTVX 8255 Demo — PpiBoard"
  [walkbit]="Windows 8255 Test/Sample — WalkBit" [groupdesk]="DIO Sample — GroupDesk"
  [watchbench]="PORTVX Sample — WatchBench" [regprobe]="PORTVX Sample — RegProbe"
  [portvx-panel]="PORTVX Bench Panel")
for program in "${!titles[@]}"; do
  installed=$(command -v "$program") || { echo "check-install: $program is not installed" >&2; exit 1; }
  if readelf -d "$installed" | grep -qE 'R(UN)?PATH'; then
    echo "check-install: $installed carries a build-tree RPATH" >&2
    exit 1
  fi
  bash scripts/smoke.sh "$installed" "${titles[$program]}"
  echo "installed $program shows its window"
done

# The service package installs without a running systemd: it makes the group portvx and the user
# portvxd, enables no unit, claims no card, its configuration is a conffile, and the setup's check
# says so.
getent group portvx >/dev/null && getent passwd portvxd >/dev/null ||
  { echo "check-install: portvx-daemon made no group portvx or user portvxd" >&2; exit 1; }
for unit in portvxd.socket portvxd.service; do
  [ "$(systemctl is-enabled "$unit" 2>/dev/null || true)" = disabled ] ||
    { echo "check-install: $unit is $(systemctl is-enabled "$unit" 2>&1) after installation" >&2; exit 1; }
done
dpkg-query --control-show portvx-daemon conffiles | grep -qx /etc/portvx/portvx.conf ||
  { echo "check-install: /etc/portvx/portvx.conf is not a conffile of portvx-daemon" >&2; exit 1; }
for file in /usr/sbin/portvx-setup /lib/systemd/system/portvxd.service \
  /usr/lib/udev/rules.d/70-portvx.rules /usr/lib/modules-load.d/portvx.conf; do
  [ -e "$file" ] || { echo "check-install: $file is not installed" >&2; exit 1; }
done
check_status=0
check=$(portvx-setup --check) || check_status=$?
if [ "$check_status" -ne 1 ] || ! grep -q "^missing: nothing is claimed" <<<"$check"; then
  echo "check-install: portvx-setup --check on a fresh install said ($check_status): $check" >&2
  exit 1
fi
echo "portvx-daemon installs without systemd and claims nothing"

work=$(mktemp -d)
trap 'rm -rf "$work"; PORTVX_BENCH=$bench portvx-bench remove >/dev/null 2>&1 || true' EXIT
bench="install-check-$$"
cc -Wall -Wextra -Werror examples/list_and_walk.c $(pkg-config --cflags --libs portvx) \
  -o "$work/list_and_walk"
cmake -S /usr/share/doc/libportvx-dev/examples -B "$work/cmake" >/dev/null
cmake --build "$work/cmake" >/dev/null
# The example needs the driver library alone; the installed one exports the C API alone.
for example in "$work/list_and_walk" "$work/cmake/list_and_walk"; do
  if readelf -d "$example" | grep -q 'libportvx-bench'; then
    echo "check-install: $example links the bench library" >&2
    exit 1
  fi
done
bash scripts/check-exports.sh c-api "$(pkg-config --variable=libdir portvx)/libportvx.so.1" \
  "$(pkg-config --variable=includedir portvx)/portvx.h" driver/libportvx.map
pkg-config --exists portvx-bench ||
  { echo "check-install: pkg-config does not know portvx-bench" >&2; exit 1; }
# A user's own test builds on the installed bench headers alone (portvx/bench.h and the types it
# includes), as the C++ standard the pkg-config file names.
cat >"$work/bench_user.cpp" <<'CPP'
#include <portvx/bench.h>
int main() { return portvx::bench::Bench::isValidName("lab") ? 0 : 1; }
CPP
c++ -std=c++17 -Wall -Wextra -Werror "$work/bench_user.cpp" $(pkg-config --cflags --libs portvx-bench) \
  -o "$work/bench_user"
"$work/bench_user" ||
  { echo "check-install: a program built on the installed bench headers does not run" >&2; exit 1; }
echo "a C++17 test builds and runs on the installed bench headers"

export PORTVX_BENCH=$bench
portvx-bench create >/dev/null
portvx-bench wrap 1 0 on >/dev/null
for example in "$work/list_and_walk" "$work/cmake/list_and_walk"; do
  follows=$("$example" 1 0 | grep -c "(follows)")
  [ "$follows" -eq 8 ] || { echo "check-install: $example: Port B followed $follows of 8 lines" >&2; exit 1; }
done
echo "the example builds with pkg-config and CMake and walks a bit through the wrap plug"

# The Python package, from python3-portvx: outside the source tree, against a private bench.
# Debian's python3, whatever else is first on PATH: the package is for it.
(cd "$work" && PORTVX_BENCH=$bench /usr/bin/python3 - <<'PYTHON'
import portvx
import portvx.bench

assert portvx.__file__.startswith("/usr/lib/python3/dist-packages/"), portvx.__file__
with portvx.bench.Bench.private() as bench:
    assert [card.number for card in portvx.cards()] == list(range(5)), portvx.cards()
    assert bench.status()["cards"][1]["kind"] == "8255"
PYTHON
) || { echo "check-install: the installed python3-portvx does not work" >&2; exit 1; }
echo "python3-portvx imports and drives a private bench"

# debian/tests on the installed packages, as Debian's CI runs them (here on this machine: null).
debs=()
for deb in dist/*.deb; do
  [[ $deb == *-dbgsym_* ]] || debs+=("$deb")
done
autopkgtest --quiet -B "${debs[@]}" dist/portvx_*.dsc -- null ||
  { echo "check-install: autopkgtest failed (above)" >&2; exit 1; }
echo "autopkgtest: every test of debian/tests/control passed"
