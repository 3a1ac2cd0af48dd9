# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import os
import re
import subprocess
from pathlib import Path

import portvx.bench

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "PYTHON.md"


def tool_subcommands():
    shown = subprocess.run([os.environ["PORTVX_BENCH_TOOL"], "--help"], capture_output=True,
                           text=True, timeout=30, check=True).stdout
    listing = shown.split("Subcommands:", 1)[1]
    return {m[1] for m in re.finditer(r"^  ([a-z][a-z-]*) ", listing, re.M)}


def guide_table():
    """portvx-bench subcommand -> the Python names its row of the guide's table gives."""
    rows = re.finditer(r"^\| `([a-z-]+)` \| (.+) \|$", GUIDE.read_text(), re.M)
    return {m[1]: re.findall(r"`(?:portvx\.bench\.)?([A-Za-z_.]+)\(", m[2]) for m in rows}


def python_object(name):
    owner, _, attribute = name.rpartition(".")
    return getattr(portvx.bench.Bench if owner == "Bench" else portvx.bench, attribute, None)


def test_every_bench_tool_subcommand_has_a_python_counterpart_in_the_guide():
    table = guide_table()
    missing = sorted(tool_subcommands() - set(table))
    assert not missing, f"subcommands without a row in docs/PYTHON.md: {missing}"
    for command, names in table.items():
        assert names, command
        absent = [n for n in names if python_object(n) is None]
        assert not absent, f"{command}: {absent} are not in portvx.bench"


def test_the_bench_in_python_matches_the_tool(bench, tmp_path):
    bench.reboot(False)
    assert bench.reboot() == (False, 0)
    assert bench.time_scale(10.0) == 10.0
    bench.poke(1, 3, 0x80)
    bench.control(1, 0, 0x9B)
    assert bench.peek(1, 3) == 0x9B
    models = bench.catalogue()
    assert models and {"device_id", "window"} <= set(models[0])
    assert bench.raise_irqs(2, 2, rate=1000) == (0, 0)
    assert bench.trace(last=1, card=2)[0].op == "bench-irq"
    levels = bench.line_levels(1, 1)
    bench.pins(1, 1, "A", 0x00, 0x01)
    recording = bench.record(1, 1, 0.0, vcd=tmp_path / "lines.vcd")
    changes, _, _ = bench.line_history(0, 1, 1)
    assert changes and changes[-1][4][0] & 1 == 0 and levels[0] & 1 == 1
    assert (tmp_path / "lines.vcd").read_text() == recording.vcd
    [listed] = [b for b in portvx.bench.list_benches() if b.name == bench.name]
    assert listed.cards == 5 and listed.creator == os.getpid() and listed.creator_alive
    assert os.getpid() in listed.users and listed.users_known
