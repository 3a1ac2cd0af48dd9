# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""The bench's faults from Python, and list_benches()/prune() on benches of live and dead
creators."""
import os
import subprocess
import sys
import uuid

import pytest

import portvx
from portvx.bench import Bench, BenchError

PARALLEL_CARD = 1


def test_a_stuck_output_reads_back_stuck_and_frees_again(bench):
    group = portvx.Card(PARALLEL_CARD).groups[0]
    group.configure(A=portvx.OUTPUT, B=portvx.INPUT)
    bench.wrap(PARALLEL_CARD, 0, True)
    bench.stick(PARALLEL_CARD, 0, "A3", 1)
    group.port("A").write(0x00)
    assert group.port("A").read() == 0x08 and group.port("B").read() == 0x08
    status = bench.status()["cards"][PARALLEL_CARD]["groups"][0]
    assert status["stuck_mask"] == [0x08, 0, 0] and status["stuck_value"] == [0x08, 0, 0]
    bench.stick(PARALLEL_CARD, 0, 3, None)
    assert group.port("A").read() == 0x00 and group.port("B").read() == 0x00


def test_shorts_and_the_port_c_plug_show_in_status_until_a_reset(bench):
    bench.short(PARALLEL_CARD, 1, "b2", "B3")
    bench.port_c_plug(PARALLEL_CARD, 1, True)
    status = bench.status()["cards"][PARALLEL_CARD]["groups"][1]
    assert status["shorts"] == [["B2", "B3"]] and status["port_c_plug"] is True
    bench.short(PARALLEL_CARD, 1, "B3", "B2", on=False)
    assert bench.status()["cards"][PARALLEL_CARD]["groups"][1]["shorts"] == []
    bench.short(PARALLEL_CARD, 1, "A0", "A1")
    bench.reset("lab")
    status = bench.status()["cards"][PARALLEL_CARD]["groups"][1]
    assert status["shorts"] == [] and status["port_c_plug"] is False


@pytest.mark.parametrize("call, error", [
    (lambda b: b.stick(PARALLEL_CARD, 0, "D1", 1), ValueError),
    (lambda b: b.stick(PARALLEL_CARD, 0, 24, 1), ValueError),
    (lambda b: b.stick(PARALLEL_CARD, 0, "A1", 2), ValueError),
    (lambda b: b.short(PARALLEL_CARD, 0, "A1", 1), ValueError),
    (lambda b: b.stick(PARALLEL_CARD, 9, "A1", 1), BenchError),
    (lambda b: [b.short(PARALLEL_CARD, 0, n, n + 8) for n in range(5)], BenchError),
], ids=["no such port", "no such line", "no such level", "itself", "no such group",
        "five shorts"])
def test_refused_faults(bench, call, error):
    with pytest.raises(error):
        call(bench)


def make_bench_in_child(name, stay):
    """A process that creates the bench; with `stay`, it keeps it mapped until told."""
    code = ("import sys; from portvx.bench import Bench; b = Bench(sys.argv[1]); "
            "b.create(); b.attach_driver(); print('ready', flush=True); "
            + ("sys.stdin.readline()" if stay else "pass"))
    return subprocess.Popen([sys.executable, "-c", code, name], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


def listed(name):
    return next(b for b in portvx.bench.list_benches() if b.name == name)


def test_prune_removes_a_dead_creators_bench_and_keeps_one_in_use():
    tag = uuid.uuid4().hex[:8]
    dead, alive = f"prune-dead-{tag}", f"prune-alive-{tag}"
    child = make_bench_in_child(dead, stay=False)
    assert child.stdout.readline() == "ready\n" and child.wait(30) == 0
    user = make_bench_in_child(alive, stay=True)
    try:
        assert user.stdout.readline() == "ready\n"
        gone = listed(dead)
        assert (gone.creator, gone.creator_alive, gone.users) == (child.pid, False, [])
        assert gone.cards == 5 and gone.preset == "lab" and gone.problem == ""
        assert listed(alive).creator_alive and user.pid in listed(alive).users
        # Only these two: a prune of every bench would take those of tests running beside this one.
        pruned = portvx.bench.prune(only=[dead, alive])
        assert dead in pruned and alive not in pruned
        assert not Bench(dead).exists() and Bench(alive).exists()
    finally:
        user.stdin.close()
        user.wait(30)
        Bench(dead).remove()
        Bench(alive).remove()


def test_prune_keeps_a_bench_whose_creator_is_gone_while_another_process_maps_it():
    name = f"prune-kept-{uuid.uuid4().hex[:8]}"
    child = make_bench_in_child(name, stay=False)
    assert child.stdout.readline() == "ready\n" and child.wait(30) == 0
    with Bench(name) as mine:  # this process maps it now
        assert os.getpid() in listed(name).users
        assert name not in portvx.bench.prune(only=[name])
        assert mine.exists()
