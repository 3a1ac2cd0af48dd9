#!/bin/sh
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# The test on the emulated Debian 12 machine (scripts/qemu-debian-test.sh), run as root by a unit
# once the system is up; the second disk is mounted on /srv/portvx-test. In order, each a step of
# the pass line:
#   install   apt installs the .debs; the group portvx and the user portvxd exist; no unit of ours
#             is enabled or running, nothing is claimed
#   setup     the administrator's part of docs/HARDWARE.md: the card's claim in
#             /etc/portvx/portvx.conf, portvx-setup --user tester, portvx-setup --check ready;
#             the card on vfio-pci with its reset method cleared, its group node portvxd's alone
#   client    tester (group portvx, not root) reaches the card: registers, interrupt waits (and
#             portvx list/read/write/wait-irq once portvx-tools has the portvx command)
#   bench     a register read through the C API beside a raw pread of it (figures, no bound)
#   socket    the service stopped, the socket alone: a client's connection starts it again
#   security  systemd-analyze security portvxd.service: exposure at most 2.0
#   outsider  other (not in group portvx) is refused
#   hostile   a member changing the card behind the service's back: put back, honest client fine
#   guard     a member turns on bus mastering and memory decoding: off again within a tick and a
#             half, and the service's log names the member's pid
#   limit     a member holds the 64 connections one user may have: the 65th is told the limit,
#             another user (root) is served meanwhile
#   keep      a member keeps its card's file across a restart of the service: the new service
#             finds the card busy and serves it within 1 s of the member letting go
#   kill      kill -9 of the service while a client waits: systemd restarts it, the client's
#             next call succeeds
#   purge     apt purge: no file, link or folder of ours is left (the accounts stay, as Debian
#             keeps system accounts)
# The last line is "PORTVX-DEBIAN-TEST: PASS <steps>" or "PORTVX-DEBIAN-TEST: FAIL <reason>".
set -u
disk=/srv/portvx-test
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
steps=

finish() {
    case "$1" in
    FAIL*)
        journalctl -b --no-pager -u portvxd.service -u portvxd.socket 2>/dev/null | tail -n 40
        echo "PORTVX-DEBIAN-TEST: $*" ;;
    *) echo "PORTVX-DEBIAN-TEST: PASS$steps" ;;
    esac
    sync
    exit 0
}
passed() {
    steps="$steps $1"
    echo "guest: $1 ok${2:+: $2}"
}
# A command as USER (tester unless said), through the hardware backend, as a login would have it.
as_user() {
    user=$1
    shift
    runuser -u "$user" -- env PORTVX_BACKEND=hardware PORTVX_DAEMON_SOCKET=/run/portvx/portvxd.sock "$@"
}
has_portvx() { command -v portvx >/dev/null; }

# --- install
cp "$disk"/debs/*.deb /tmp/ || finish "FAIL copy of the packages"
apt-get install -y -q /tmp/*.deb >/tmp/apt.log 2>&1 ||
    { cat /tmp/apt.log; finish "FAIL apt-get install"; }
getent group portvx >/dev/null || finish "FAIL no group portvx after installation"
getent passwd portvxd >/dev/null || finish "FAIL no user portvxd after installation"
for unit in portvxd.socket portvxd.service; do
    [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = disabled ] ||
        finish "FAIL $unit is $(systemctl is-enabled "$unit" 2>&1) after installation, not disabled"
    ! systemctl -q is-active "$unit" || finish "FAIL $unit runs after installation"
done
passed install "$(getent passwd portvxd | cut -d: -f1,3,6), group portvx; units disabled"

# --- setup, as docs/HARDWARE.md has it
card=
for path in /sys/bus/pci/devices/*; do
    [ "$(cat "$path/vendor")" = 0x1b36 ] && [ "$(cat "$path/device")" = 0x0002 ] && card=${path##*/}
done
[ -n "$card" ] || finish "FAIL no emulated test card"
cp "$disk/claim.conf" /etc/portvx/portvx.conf
portvx-setup --user tester >/tmp/setup.log 2>&1 || { cat /tmp/setup.log; finish "FAIL portvx-setup"; }
cat /tmp/setup.log
udevadm settle
portvx-setup --check --user tester >/tmp/check.log 2>&1 || { cat /tmp/check.log; finish "FAIL portvx-setup --check"; }
driver=$(basename "$(readlink "/sys/bus/pci/devices/$card/driver")")
[ "$driver" = vfio-pci ] || finish "FAIL $card is bound to $driver, not vfio-pci"
reset=$(cat "/sys/bus/pci/devices/$card/reset_method" 2>/dev/null)
[ -z "$reset" ] || finish "FAIL $card still has the reset method '$reset'"
group=$(basename "$(readlink "/sys/bus/pci/devices/$card/iommu_group")")
node=$(stat -c '%U:%G %a' "/dev/vfio/$group")
[ "$node" = "portvxd:root 600" ] || finish "FAIL /dev/vfio/$group is $node, not portvxd:root 600"
socket=$(stat -c '%U:%G %a' /run/portvx/portvxd.sock)
[ "$socket" = "root:portvx 660" ] || finish "FAIL the socket is $socket, not root:portvx 660"
passed setup "$card on vfio-pci, no reset method, /dev/vfio/$group $node"

# --- client
[ "$(runuser -u tester -- id -un)" = tester ] && ! runuser -u tester -- test -w /etc ||
    finish "FAIL tester is not a plain user"
as_user tester "$disk/bin/guest_test" || finish "FAIL guest_test as tester"
if has_portvx; then
    # The portvx command of portvx-tools.
    as_user tester portvx list || finish "FAIL portvx list as tester"
    # The card's scratch register (+7) reads back what was written; bit 1 of +1 raises its
    # interrupt, which the service clears.
    as_user tester portvx write 0 7 5a || finish "FAIL portvx write as tester"
    value=$(as_user tester portvx read 0 7) || finish "FAIL portvx read as tester"
    echo "$value" | grep -qi '5a' || finish "FAIL portvx read 0 7 gave '$value', not 5a"
    as_user tester portvx wait-irq 0 --count 1 --timeout 20 >/tmp/wait.log 2>&1 &
    waiter=$!
    sleep 2
    as_user tester portvx write 0 1 02 || finish "FAIL portvx write (interrupt) as tester"
    wait "$waiter" || { cat /tmp/wait.log; finish "FAIL portvx wait-irq as tester"; }
    cat /tmp/wait.log
    passed client "guest_test and portvx list/read/write/wait-irq as tester"
else
    passed client "guest_test as tester (no portvx command in portvx-tools yet)"
fi

# --- bench: what a register read costs through the C API, beside a raw pread of the same file
as_user tester "$disk/bin/guest_bench" >/tmp/bench.log 2>&1 || { cat /tmp/bench.log; finish "FAIL guest_bench"; }
cat /tmp/bench.log
passed bench "$(sed -n 's/^guest_bench: register read: //p' /tmp/bench.log)"

# --- socket activation
systemctl stop portvxd.service
! systemctl -q is-active portvxd.service || finish "FAIL portvxd.service still runs after stop"
systemctl -q is-active portvxd.socket || finish "FAIL portvxd.socket stopped with the service"
as_user tester "$disk/bin/guest_test" || finish "FAIL guest_test through the socket alone"
systemctl -q is-active portvxd.service || finish "FAIL the client's connection did not start portvxd"
passed socket "a connection started the stopped service"

# --- security
exposure=$(systemd-analyze security portvxd.service 2>/dev/null |
    sed -n 's/.*Overall exposure level for portvxd.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || finish "FAIL systemd-analyze security gave no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
    { systemd-analyze security portvxd.service | grep -v '^  ✓' ; finish "FAIL exposure $exposure over 2.0"; }
passed security "exposure $exposure"

# --- outsider
as_user other "$disk/bin/guest_test" denied || finish "FAIL guest_test denied as other"
passed outsider

# --- hostile
since=$(date '+%Y-%m-%d %H:%M:%S')
as_user tester "$disk/bin/guest_hostile" || finish "FAIL guest_hostile"
tries=0
until journalctl -q --no-pager -u portvxd.service --since "$since" | grep -q "routed back" &&
    journalctl -q --no-pager -u portvxd.service --since "$since" | grep -q "set back to"; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || finish "FAIL portvxd did not put the card back within 10 s"
    sleep 0.1
done
as_user tester "$disk/bin/guest_test" || finish "FAIL guest_test after the hostile client"
passed hostile "the command register and the interrupt routing put back"

# --- guard: what a member turns on in the command register goes off again, logged with its pid
since=$(date '+%Y-%m-%d %H:%M:%S')
as_user tester "$disk/bin/guest_hostile" master >/tmp/master.log 2>&1 ||
    { cat /tmp/master.log; finish "FAIL guest_hostile master"; }
cat /tmp/master.log
member=$(sed -n 's/^guest_hostile: pid //p' /tmp/master.log)
tries=0
until journalctl -q --no-pager -u portvxd.service --since "$since" |
    grep -q "(held by pid $member): the command register read .*bus mastering on.*set back to"; do
    tries=$((tries + 1))
    [ "$tries" -le 50 ] || {
        journalctl -q --no-pager -u portvxd.service --since "$since"
        finish "FAIL portvxd did not log the repair with the member's pid $member"
    }
    sleep 0.1
done
passed guard "$(sed -n 's/^guest_hostile: command register .*: put back/put back/p' /tmp/master.log), pid $member logged"

# --- limit: one user's 64 connections, the 65th told why, another user served
as_user tester "$disk/bin/guest_hostile" limit 20 >/tmp/limit.log 2>&1 &
holder=$!
tries=0
until grep -q '^guest_hostile: holding' /tmp/limit.log; do
    tries=$((tries + 1))
    kill -0 "$holder" 2>/dev/null && [ "$tries" -le 200 ] ||
        { cat /tmp/limit.log; finish "FAIL guest_hostile limit"; }
    sleep 0.1
done
as_user root "$disk/bin/guest_test" || finish "FAIL guest_test as root beside 64 connections of tester"
# runuser's child holds them: it is ended itself, and gone before the next step connects.
member=$(sed -n 's/^guest_hostile: holding (pid \([0-9]*\))/\1/p' /tmp/limit.log)
kill "$member"
wait "$holder" 2>/dev/null
while kill -0 "$member" 2>/dev/null; do sleep 0.1; done
passed limit "$(sed -n 's/^guest_hostile: 64 connections welcomed, the 65th refused: //p' /tmp/limit.log)"

# --- keep: a member holds its card's file across a restart; the card is served once it lets go
as_user tester "$disk/bin/guest_hostile" keep 60 >/tmp/keep.log 2>&1 &
keeper=$!
tries=0
until grep -q '^guest_hostile: keeping' /tmp/keep.log; do
    tries=$((tries + 1))
    kill -0 "$keeper" 2>/dev/null && [ "$tries" -le 200 ] ||
        { cat /tmp/keep.log; finish "FAIL guest_hostile keep"; }
    sleep 0.1
done
member=$(sed -n 's/^guest_hostile: keeping (pid \([0-9]*\))/\1/p' /tmp/keep.log)
since=$(date '+%Y-%m-%d %H:%M:%S')
systemctl restart portvxd.service || finish "FAIL restart of portvxd.service beside a kept card file"
journalctl -q --no-pager -u portvxd.service --since "$since" | grep -q "already open in another process" ||
    { journalctl -q --no-pager -u portvxd.service --since "$since"; finish "FAIL the new service did not find the card busy"; }
kill "$member"
while kill -0 "$member" 2>/dev/null; do sleep 0.01; done
released=$(date +%s.%N)
wait "$keeper" 2>/dev/null
tries=0
until journalctl -q --no-pager -u portvxd.service --since "$since" | grep -q "no longer held elsewhere"; do
    tries=$((tries + 1))
    [ "$tries" -le 500 ] || finish "FAIL the card was not opened within 5 s of its release"
    sleep 0.01
done
opened=$(journalctl -q --no-pager -o short-unix -u portvxd.service --since "$since" |
    sed -n 's/^\([0-9.]*\) .*no longer held elsewhere.*/\1/p' | head -n 1)
took=$(awk -v a="$released" -v b="$opened" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
[ "$took" -le 1000 ] || finish "FAIL the card was served $took ms after its release, not within 1 s"
as_user tester "$disk/bin/guest_test" || finish "FAIL guest_test once the kept card file was let go"
passed keep "the card opened $took ms after the member let go"

# --- kill -9 while a client waits
before=$(systemctl show -p MainPID --value portvxd.service)
as_user tester "$disk/bin/guest_test" restart &
client=$!
sleep 1
kill -9 "$before" || finish "FAIL kill -9 $before"
wait "$client" || finish "FAIL guest_test restart"
after=$(systemctl show -p MainPID --value portvxd.service)
restarts=$(systemctl show -p NRestarts --value portvxd.service)
[ "$after" != 0 ] && [ "$after" != "$before" ] && [ "$restarts" -ge 1 ] ||
    finish "FAIL portvxd was not restarted (pid $before, then $after, $restarts restarts)"
passed kill "pid $before killed, systemd restarted it as $after"

# --- purge
dpkg-query -W -f='${Package}\n' libportvx1 portvx-daemon portvx-tools 2>/dev/null >/tmp/ours
files=$(for package in $(cat /tmp/ours); do dpkg -L "$package"; done | sort -u)
apt-get purge -y -q $(cat /tmp/ours) >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; finish "FAIL apt-get purge"; }
left=
for file in $files; do
    [ -d "$file" ] && continue
    [ -e "$file" ] || [ -L "$file" ] && left="$left $file"
done
for file in /etc/portvx /etc/udev/rules.d/70-portvx.rules /etc/modules-load.d/portvx.conf /run/portvx; do
    [ -e "$file" ] && left="$left $file"
done
dangling=$(find /etc/systemd /lib/systemd -xtype l 2>/dev/null)
# (systemd's and udev's own records under /run and this test's unit and disks are not ours)
found=$(find /etc /usr /var/lib /run -xdev -name '*portvx*' ! -name 'portvx-guest-test.service' \
    ! -path '/run/systemd/*' ! -path '/run/udev/*' 2>/dev/null)
[ -z "$left$dangling$found" ] || finish "FAIL left after purge:$left $dangling $found"
passed purge "no file, link or folder of ours is left"

finish PASS
