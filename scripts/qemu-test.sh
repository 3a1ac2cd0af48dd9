#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# qemu-test.sh BUILD_DIR: the hardware backend on an emulated machine, from Debian packages only.
#
# Method. QEMU emulates a q35 machine with an Intel IOMMU and QEMU's own PCI serial card
# (-device pci-serial: vendor 0x1b36, device 0x0002, an 8-byte I/O BAR 0 with INTx pin A), which
# tests/hardware/portvx.conf describes as a test card: its scratch register +7 reads back what was
# written, bit 1 of +1 raises the interrupt, clearing that bit and reading +2 clears it. The guest
# runs Debian 12's own kernel (linux-image-<version>-amd64-unsigned, the version linux-image-amd64
# depends on, fetched with apt-get download and kept in BUILD_DIR/qemu/kernel) and a small
# initramfs: busybox-static, tests/hardware/init as PID 1, the VFIO modules with their
# dependencies (read from each module's own depends= field), the guest configuration and the
# static guest programs, built here in BUILD_DIR/qemu/build-guest (cmake -DPORTVX_GUEST=ON: the
# driver and the guest programs only, no Qt). The init script binds the card to vfio-pci, runs
# vfio_probe (the raw VFIO sequence, none of our driver code) and then, when they were built,
# portvxd, guest_test (the C API on the card through the daemon) and guest_hostile (a member of
# group portvx changing the card through its device file, which the daemon must put back while
# guest_test runs again unharmed). The console is the machine's
# first serial port (ttyS0, 0x3f8); the test card is another serial port, which the guest's serial
# driver claims first and the init script takes from it.
#
# Software emulation (-accel tcg): no KVM needed. A hard timeout (QEMU_TEST_TIMEOUT, default 240
# seconds) stops the machine. Passes when the guest prints "PORTVX-QEMU-TEST: PASS"; otherwise it
# prints the guest's console and exits 1. Everything it writes is under BUILD_DIR/qemu.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: qemu-test.sh BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)/qemu
mkdir -p "$work/kernel"
started=$(date +%s)

bash "$root/scripts/deps.sh" qemu

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# The package of Debian's current kernel: linux-image-amd64 depends on linux-image-<version>-amd64.
kernel_package() {
  local image
  image=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
  if [ -z "$image" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    image=$(apt-cache depends linux-image-amd64 |
      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
  fi
  [ -n "$image" ] || { echo "qemu-test.sh: apt knows no linux-image-amd64" >&2; exit 1; }
  echo "$image-unsigned"
}

fetch_kernel() {
  local package=$1
  if ! ls "$work/kernel/${package}"_*.deb >/dev/null 2>&1; then
    rm -f "$work/kernel/"*.deb
    # Run as root, apt warns that its sandbox user cannot write here: true, and of no harm.
    (cd "$work/kernel" && apt-get download -q "$package") 2>&1 |
      grep -v '^W: Download is performed unsandboxed' || true
  fi
  deb=$(ls "$work/kernel/${package}"_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { echo "qemu-test.sh: apt-get download $package failed" >&2; exit 1; }
}

# Extracts the listed paths of the package that are not unpacked yet (one pass over its data).
extract() {
  local path missing=()
  for path in "$@"; do
    [ -e "$work/kernel/unpacked/$path" ] || missing+=("$path")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/kernel/unpacked" "${missing[@]}"
}

# The module's dependencies as its .modinfo section names them.
module_depends() {
  tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | tr ',' ' '
}

# Unpacks vmlinuz and the modules vfio-pci needs with the type 1 IOMMU driver, and writes
# BUILD_DIR/qemu/modules: the modules (decompressed) and "order", each after its dependencies.
unpack_kernel() {
  local stamp
  stamp=$work/kernel/unpacked/.from-$(basename "$deb")
  [ -e "$stamp" ] && [ -e "$work/modules/order" ] && return 0
  rm -rf "$work/kernel/unpacked" "$work/modules"
  mkdir -p "$work/kernel/unpacked" "$work/modules"
  # Each pass decompresses the whole package: the first one lists it and takes the kernel with
  # the folders where the VFIO modules and their dependencies are; later passes only what a
  # module names elsewhere.
  local list=$work/kernel/list.fifo lister
  rm -f "$list"
  mkfifo "$list"
  tar -t <"$list" >"$work/kernel/files.txt" &
  lister=$!
  dpkg-deb --fsys-tarfile "$deb" | tee "$list" |
    tar -x -C "$work/kernel/unpacked" --wildcards './boot/vmlinuz-*' \
      './lib/modules/*/kernel/drivers/vfio/*' './lib/modules/*/kernel/virt/*'
  wait "$lister"
  rm -f "$list"
  vmlinuz=$(cd "$work/kernel/unpacked" && ls ./boot/vmlinuz-* | head -n 1)
  ln -sf "unpacked/$vmlinuz" "$work/kernel/vmlinuz"

  declare -A path_of=() seen=()
  local path name
  while read -r path; do
    name=${path##*/}
    name=${name%%.ko*}
    path_of[${name//-/_}]=$path
  done < <(grep -E '\.ko(\.xz)?$' "$work/kernel/files.txt")

  # Breadth first, one pass over the package per level of dependencies.
  local pending=(vfio_pci vfio_iommu_type1) paths next module dependency
  local order=()
  while [ ${#pending[@]} -gt 0 ]; do
    paths=()
    for module in "${pending[@]}"; do
      [ -n "${path_of[$module]:-}" ] || { echo "qemu-test.sh: no module $module in $deb" >&2; exit 1; }
      paths+=("${path_of[$module]}")
      seen[$module]=1
    done
    extract "${paths[@]}"
    next=()
    for module in "${pending[@]}"; do
      path=$work/kernel/unpacked/${path_of[$module]}
      if [[ $path == *.xz ]]; then
        xz -dc "$path" >"$work/modules/$module.ko"
      else
        cp "$path" "$work/modules/$module.ko"
      fi
      for dependency in $(module_depends "$work/modules/$module.ko"); do
        dependency=${dependency//-/_}
        if [ -z "${seen[$dependency]:-}" ]; then
          seen[$dependency]=1
          next+=("$dependency")
        fi
      done
    done
    pending=("${next[@]}")
  done

  # Each module after its dependencies (depth first).
  declare -A placed=()
  place() {
    local dependency
    [ -n "${placed[$1]:-}" ] && return 0
    placed[$1]=1
    for dependency in $(module_depends "$work/modules/$1.ko"); do
      place "${dependency//-/_}"
    done
    order+=("$1.ko")
  }
  for module in "${!seen[@]}"; do
    place "$module"
  done
  printf '%s\n' "${order[@]}" >"$work/modules/order"
  touch "$stamp"
}

# The static guest programs; guest-binaries.txt lists what this tree could build.
build_guest() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$root
  fi
  # Release: no debug information, a quicker build and a smaller initramfs.
  cmake -S "$root" -B "$work/build-guest" -G Ninja -DPORTVX_GUEST=ON -DCMAKE_BUILD_TYPE=Release \
    -DPORTVX_WERROR="${PORTVX_WERROR:-OFF}" "${launcher[@]}" >/dev/null
  cmake --build "$work/build-guest" --target guest_binaries -j"$(nproc)"
}

build_initramfs() {
  local tree=$work/initramfs
  rm -rf "$tree"
  mkdir -p "$tree/bin" "$tree/lib/modules" "$tree/etc/portvx"
  cp /bin/busybox "$tree/bin/busybox"
  cp "$root/tests/hardware/init" "$tree/init"
  chmod 755 "$tree/init"
  cp "$root/tests/hardware/portvx.conf" "$tree/etc/portvx/portvx.conf"
  cp "$work/modules/"* "$tree/lib/modules/"
  local program
  while read -r program; do
    [ -n "$program" ] && cp "$program" "$tree/bin/"
  done <"$work/build-guest/guest-binaries.txt"
  (cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) >"$work/initramfs.cpio"
}

boot() {
  local status=0
  timeout -k 5 "${QEMU_TEST_TIMEOUT:-240}" qemu-system-x86_64 \
    -machine q35 -accel tcg -m 512 -smp 1 \
    -device intel-iommu -device pci-serial \
    -nographic -no-reboot \
    -kernel "$work/kernel/vmlinuz" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 intel_iommu=on panic=-1 loglevel=4" \
    </dev/null >"$work/console.log" 2>&1 || status=$?
  # Without carriage returns and the firmware's terminal escapes.
  tr -d '\r' <"$work/console.log" | sed -E 's/\x1b(\[[0-9;?]*[A-Za-z]|[A-Za-z])//g' >"$work/console.txt"
  if [ "$status" -eq 124 ]; then
    echo "qemu-test.sh: the emulated machine did not stop within ${QEMU_TEST_TIMEOUT:-240} s" >>"$work/console.txt"
  fi
}

package=$(kernel_package)
fetch_kernel "$package"
unpack_kernel
build_guest
build_initramfs
echo "qemu-test.sh: booting $(basename "$deb") with $(wc -l <"$work/modules/order") modules"
boot_started=$(date +%s)
boot
now=$(date +%s)
if grep -q '^PORTVX-QEMU-TEST: PASS$' "$work/console.txt"; then
  grep -E '^(init|vfio_probe|portvxd|guest_test|guest_hostile):' "$work/console.txt" || true
  echo "qemu-test.sh: passed (machine $((now - boot_started)) s, in all $((now - started)) s)"
  exit 0
fi
cat "$work/console.txt"
echo "qemu-test.sh: FAILED (console in $work/console.txt)" >&2
exit 1
