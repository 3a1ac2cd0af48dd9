#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# qemu-debian-test.sh BUILD_DIR [DIST_DIR]: the built packages on an emulated Debian 12 machine,
# set up the way docs/HARDWARE.md tells an administrator.
#
# Method. A root file system made by mmdebstrap from Debian 12's packages: systemd as PID 1,
# udev, Debian's kernel and initramfs, and every package our .debs depend on (read from their
# Depends), so that the guest installs our .debs with apt without a network; two users, tester and
# other, in no group of ours. It is kept as an ext4 image in BUILD_DIR/qemu-debian/, its name the
# hash of the package list: a later run with the same list boots a copy-on-write overlay of it
# and makes nothing again. QEMU emulates the machine of scripts/qemu-test.sh (q35, an Intel IOMMU,
# the PCI serial card that tests/hardware/portvx.conf describes as a test card), under TCG.
#
# A second disk carries the .debs of DIST_DIR (default dist/, made by scripts/package.sh), the
# claim of the test card, the static test programs of tests/hardware (guest_test, guest_hostile,
# guest_bench, built as scripts/qemu-test.sh builds them) and tests/hardware/debian-guest.sh,
# which a unit of the image runs once the machine is up: apt install of the packages, the claim written to
# /etc/portvx/portvx.conf, portvx-setup --user tester, and then the checks (its header lists
# them). It prints "PORTVX-DEBIAN-TEST: PASS <steps>" or "PORTVX-DEBIAN-TEST: FAIL <reason>" on
# the console and powers the machine off. A hard timeout (QEMU_DEBIAN_TIMEOUT, default 900 s)
# stops it. Exits 0 on PASS; otherwise prints the console and exits 1.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: qemu-debian-test.sh BUILD_DIR [DIST_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
dist=$(cd "${2:-$root/dist}" && pwd)
work=$build/qemu-debian
mkdir -p "$work"
started=$(date +%s)
suite=bookworm
mirror=http://deb.debian.org/debian

bash "$root/scripts/deps.sh" qemu

# The packages the guest installs: the service and the library, portvx-tools (the portvx command,
# which the guest runs) and the bench library it needs.
guest_debs=()
for name in libportvx1 libportvx-bench1 portvx-daemon portvx-tools; do
  deb=$(ls "$dist/${name}_"*.deb 2>/dev/null | grep -v dbgsym | head -n 1 || true)
  [ -n "$deb" ] || { echo "qemu-debian-test.sh: no $name in $dist" >&2; exit 1; }
  guest_debs+=("$deb")
done
# Until portvx-tools has the portvx command, the service and its library alone.
if ! grep -q '\./usr/bin/portvx$' <<<"$(dpkg-deb -c "${guest_debs[3]}")"; then
  guest_debs=("${guest_debs[0]}" "${guest_debs[2]}")
fi

# What the image must hold: the base of a booting system and every dependency of our packages
# (the first of each set of alternatives, our own packages left out).
image_packages() {
  local deb
  printf '%s\n' systemd-sysv udev dbus kmod mount passwd util-linux linux-image-amd64 initramfs-tools \
    pciutils procps
  for deb in "${guest_debs[@]}"; do
    dpkg-deb -f "$deb" Pre-Depends Depends
  done | sed 's/^[A-Za-z-]*: //' | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/:any//; s/[[:space:]]//g' |
    grep -vE '^$|^(libportvx1|libportvx-bench1|portvx-daemon|portvx-tools)$'
}
mapfile -t packages < <(image_packages | LC_ALL=C sort -u)
key=$( (echo "$suite $mirror"; printf '%s\n' "${packages[@]}"; cat "$root/tests/hardware/debian-guest.service") |
  sha256sum | cut -c1-16)
image=$work/base-$key.img

make_image() {
  local tree=$work/tree
  echo "qemu-debian-test.sh: making the Debian $suite image (${#packages[@]} packages named)"
  rm -rf "$tree" "$work"/base-*.img "$work"/vmlinuz "$work"/initrd.img
  # The suites' mirror is given (not read from standard input, which CI does not have).
  mmdebstrap --variant=apt --include="$(IFS=,; echo "${packages[*]}")" \
    --customize-hook='chroot "$1" useradd --create-home --shell /bin/bash tester' \
    --customize-hook='chroot "$1" useradd --create-home --shell /bin/bash other' \
    --customize-hook='echo portvx-guest >"$1/etc/hostname"' \
    --customize-hook="cp '$root/tests/hardware/debian-guest.service' \"\$1/etc/systemd/system/portvx-guest-test.service\"" \
    --customize-hook='ln -s /etc/systemd/system/portvx-guest-test.service "$1/etc/systemd/system/multi-user.target.wants/"' \
    --customize-hook='ln -s /dev/null "$1/etc/systemd/system/serial-getty@ttyS0.service"' \
    --customize-hook='printf "/dev/vda / ext4 rw,errors=remount-ro 0 1\n" >"$1/etc/fstab"' \
    "$suite" "$tree" "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb http://deb.debian.org/debian-security $suite-security main" </dev/null
  cp "$tree"/boot/vmlinuz-* "$work/vmlinuz"
  cp "$tree"/boot/initrd.img-* "$work/initrd.img"
  mke2fs -q -t ext4 -L portvx-root -d "$tree" "$image.part" 3G
  mv "$image.part" "$image"
  rm -rf "$tree"
}

build_guest() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$root
  fi
  cmake -S "$root" -B "$build/qemu/build-guest" -G Ninja -DPORTVX_GUEST=ON -DCMAKE_BUILD_TYPE=Release \
    -DPORTVX_WERROR="${PORTVX_WERROR:-OFF}" "${launcher[@]}" >/dev/null
  cmake --build "$build/qemu/build-guest" --target guest_binaries -j"$(nproc)" >/dev/null
}

make_payload() {
  local payload=$work/payload program
  rm -rf "$payload" "$work/payload.img"
  mkdir -p "$payload/debs" "$payload/bin"
  cp "${guest_debs[@]}" "$payload/debs/"
  cp "$root/tests/hardware/portvx.conf" "$payload/claim.conf"
  cp "$root/tests/hardware/debian-guest.sh" "$payload/run.sh"
  while read -r program; do
    case "$program" in */guest_test | */guest_hostile | */guest_bench) cp "$program" "$payload/bin/" ;; esac
  done <"$build/qemu/build-guest/guest-binaries.txt"
  [ -x "$payload/bin/guest_test" ] && [ -x "$payload/bin/guest_hostile" ] && [ -x "$payload/bin/guest_bench" ] ||
    { echo "qemu-debian-test.sh: the guest programs were not built" >&2; exit 1; }
  mke2fs -q -t ext4 -L portvx-test -d "$payload" "$work/payload.img" 512M
}

boot() {
  local status=0
  rm -f "$work/overlay.qcow2"
  qemu-img create -q -f qcow2 -b "$image" -F raw "$work/overlay.qcow2"
  timeout -k 5 "${QEMU_DEBIAN_TIMEOUT:-900}" qemu-system-x86_64 \
    -machine q35 -accel tcg -m 1536 -smp 2 \
    -device intel-iommu -device pci-serial \
    -drive file="$work/overlay.qcow2",if=virtio,format=qcow2 \
    -drive file="$work/payload.img",if=virtio,format=raw \
    -nic none -nographic -no-reboot \
    -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 intel_iommu=on panic=-1 systemd.show_status=0 loglevel=4" \
    </dev/null >"$work/console.log" 2>&1 || status=$?
  tr -d '\r' <"$work/console.log" | sed -E 's/\x1b(\[[0-9;?]*[A-Za-z]|[A-Za-z])//g' >"$work/console.txt"
  if [ "$status" -eq 124 ]; then
    echo "qemu-debian-test.sh: the emulated machine did not stop within ${QEMU_DEBIAN_TIMEOUT:-900} s" >>"$work/console.txt"
  fi
}

image_state=warm
if [ ! -e "$image" ]; then
  image_state=cold
  make_image
fi
build_guest
make_payload
echo "qemu-debian-test.sh: booting the $image_state image with $(printf '%s ' "${guest_debs[@]##*/}")"
boot_started=$(date +%s)
boot
now=$(date +%s)
if grep -q '^PORTVX-DEBIAN-TEST: PASS' "$work/console.txt"; then
  grep -E '^guest:' "$work/console.txt" || true
  grep '^PORTVX-DEBIAN-TEST: PASS' "$work/console.txt"
  echo "qemu-debian-test.sh: passed ($image_state image; machine $((now - boot_started)) s, in all $((now - started)) s)"
  exit 0
fi
cat "$work/console.txt"
echo "qemu-debian-test.sh: FAILED (console in $work/console.txt)" >&2
exit 1
