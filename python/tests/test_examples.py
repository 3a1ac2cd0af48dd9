# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(os.environ.get("PORTVX_EXAMPLES",
                               Path(__file__).resolve().parents[2] / "examples" / "python"))


def run_loopback(bench):
    return subprocess.run([sys.executable, str(EXAMPLES / "loopback_test.py")],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PORTVX_BACKEND="bench", PORTVX_BENCH=bench.name))


def plug_every_group(bench):
    groups = 0
    for card in bench.status()["cards"]:
        for group in range(len(card["groups"])):
            bench.wrap(card["number"], group, True)
            groups += 1
    return groups


def test_loopback_passes_with_a_wrap_plug_on_every_group(bench):
    groups = plug_every_group(bench)
    done = run_loopback(bench)
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"{groups} groups, {groups} passed, 0 failed" in done.stdout
    assert done.stdout.count("PASS") == groups


@pytest.mark.parametrize("card, group", [(1, 3), (0, 0)])
def test_loopback_fails_with_one_wrap_plug_missing(bench, card, group):
    groups = plug_every_group(bench)
    bench.wrap(card, group, False)
    done = run_loopback(bench)
    assert done.returncode == 1
    assert f"{groups} groups, {groups - 1} passed, 1 failed" in done.stdout
    failed = [line.split() for line in done.stdout.splitlines() if "FAIL" in line]
    assert [(int(f[0]), int(f[f.index("FAIL") - 1])) for f in failed] == [(card, group)]


def test_loopback_fails_when_there_is_nothing_to_test(bench):
    bench.reset("empty")
    done = run_loopback(bench)
    assert done.returncode == 1
    assert "no 8255 groups to test" in done.stdout


def test_loopback_escapes_card_names_that_would_drive_the_terminal(bench):
    bench.reset("empty")
    number = bench.add_card(0x0C50, name="VX\x1b[2J")
    bench.wrap(number, 0, True)
    done = run_loopback(bench)
    assert done.returncode == 0, done.stdout
    assert "\x1b" not in done.stdout and "VX\\x1b[2J" in done.stdout


def run_production_test(bench, card=1, group=0):
    return subprocess.run([sys.executable, str(EXAMPLES / "production_test.py"), str(card),
                           str(group)], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PORTVX_BACKEND="bench", PORTVX_BENCH=bench.name))


def stick_b3_high(bench):
    bench.pins(1, 0, "B", 0x08, mask=0x08)  # holds B3 whatever Port A drives


def plugs(*faults):
    """Both plugs in, then the faults."""
    def make(bench):
        bench.wrap(1, 0, True)
        bench.port_c_plug(1, 0, True)
        for fault in faults:
            fault(bench)
    return make


@pytest.mark.parametrize("fault, verdict", [
    (plugs(), "pass"),
    (lambda bench: bench.port_c_plug(1, 0, True), "missing plug"),
    (lambda bench: bench.wrap(1, 0, True), "missing Port C plug"),
    (plugs(stick_b3_high), "line B3 stuck at 1"),
    # A stuck output: the walk from A sees it on B5, the walk back on A5 itself.
    (plugs(lambda bench: bench.stick(1, 0, "A5", 0)), "line B5 stuck at 0, line A5 stuck at 0"),
    (plugs(lambda bench: bench.stick(1, 0, "C1", 1)), "line C5 stuck at 1, line C1 stuck at 1"),
    (plugs(lambda bench: bench.short(1, 0, "B2", "B3")), "short B2-B3, short A2-A3"),
    (plugs(lambda bench: bench.short(1, 0, "C4", "C6")), "short C4-C6, short C0-C2"),
], ids=["good", "missing plug", "missing Port C plug", "stuck input", "stuck output",
        "stuck Port C line", "short", "short on Port C"])
def test_the_production_test_names_each_fault(bench, fault, verdict):
    fault(bench)
    done = run_production_test(bench)
    assert done.stdout.strip() == f"card 1 group 0: {verdict}", done.stdout + done.stderr
    assert done.returncode == (0 if verdict == "pass" else 1)
