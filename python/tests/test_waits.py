# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import os
import subprocess
import sys
import textwrap
import threading

import portvx
import pytest
from lab_cards import COS_CARD, PARALLEL_CARD


def test_a_raise_from_another_thread_ends_the_wait_while_a_third_thread_runs(bench, waiter):
    card = portvx.Card(PARALLEL_CARD)
    wait = waiter(card.wait_irq)
    assert bench.wait_pending(PARALLEL_CARD)

    # Python code runs on another thread while the wait blocks: the wait holds no GIL.
    counted = threading.Event()
    spins = []

    def spin():
        while not counted.is_set():
            spins.append(1)
            if len(spins) >= 10000:
                counted.set()

    spinner = threading.Thread(target=spin)
    spinner.start()
    assert counted.wait(timeout=30)
    spinner.join()
    assert not wait.done()
    assert bench.pending(PARALLEL_CARD) == "irq"

    assert bench.raise_irq(PARALLEL_CARD) == 1
    assert wait.join().error is None
    assert wait.result is True
    assert bench.pending(PARALLEL_CARD) == "none"


def test_the_timeout_aborts_the_request_cleanly(bench, waiter):
    card = portvx.Card(PARALLEL_CARD)
    assert card.wait_irq(timeout=0.05) is False
    assert card.wait_irq(timeout=0) is False
    assert bench.pending(PARALLEL_CARD) == "none"
    assert portvx.Card(COS_CARD).wait_cos(1, timeout=0.01) is None
    assert bench.pending(COS_CARD) == "none"

    # The card takes the next wait as if nothing had happened.
    wait = waiter(lambda: card.wait_irq(timeout=60))
    assert bench.wait_pending(PARALLEL_CARD)
    bench.raise_irq(PARALLEL_CARD)
    assert wait.join().result is True


def test_an_interrupt_before_the_timeout_wins(bench, waiter):
    wait = waiter(lambda: portvx.Card(COS_CARD).wait_cos(2, timeout=60))
    assert bench.wait_pending(COS_CARD)
    bench.pins(COS_CARD, 0, "A", 0x12)
    assert wait.join().result == b"\x12\xff\xff\xff\xff\xff"


def test_abort_from_another_thread_raises_in_the_waiting_thread(bench, waiter):
    card = portvx.Card(PARALLEL_CARD)
    assert card.abort() is False  # nothing pending
    wait = waiter(card.wait_irq)
    assert bench.wait_pending(PARALLEL_CARD)
    assert card.abort() is True
    wait.join()
    assert isinstance(wait.error, portvx.AbortedError)
    assert wait.error.code == portvx.ERROR_ABORTED
    ops = [(r.op, r.result) for r in bench.trace(last=3)]
    assert ("AbortRequest", 1) in ops


def test_a_second_wait_on_the_card_is_refused(bench, waiter):
    card = portvx.Card(PARALLEL_CARD)
    wait = waiter(card.wait_irq)
    assert bench.wait_pending(PARALLEL_CARD)
    with pytest.raises(portvx.RequestError) as raised:
        card.wait_irq(timeout=5)
    assert raised.value.code == portvx.ERROR_PENDING
    bench.raise_irq(PARALLEL_CARD)
    assert wait.join().result is True


def test_a_bench_reset_ends_the_wait_with_an_error(bench, waiter):
    wait = waiter(portvx.Card(PARALLEL_CARD).wait_irq)
    assert bench.wait_pending(PARALLEL_CARD)
    bench.reset("lab")
    assert isinstance(wait.join().error, portvx.AddressError)
    assert wait.error.code == portvx.ERROR_BAD_CARD


CTRL_C_SCRIPT = textwrap.dedent("""
    import os, signal, sys, threading
    import portvx
    from portvx.bench import Bench

    bench = Bench(sys.argv[1])
    bench.attach_driver()
    card = portvx.Card(1)

    def press_ctrl_c():
        if bench.wait_pending(1, 30):
            os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=press_ctrl_c, daemon=True).start()
    try:
        card.wait_irq()
        print("no KeyboardInterrupt")
    except KeyboardInterrupt:
        print("KeyboardInterrupt, pending", bench.pending(1))
""")


def test_ctrl_c_aborts_the_wait_and_raises_keyboard_interrupt(bench):
    done = subprocess.run([sys.executable, "-c", CTRL_C_SCRIPT, bench.name], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, PORTVX_BACKEND="bench"))
    assert done.stdout.strip() == "KeyboardInterrupt, pending none", done.stderr
    assert ("AbortRequest", 1) in [(r.op, r.result) for r in bench.trace(last=10)]


def test_a_timeout_that_is_not_a_number_is_refused(bench):
    with pytest.raises(ValueError):
        portvx.Card(PARALLEL_CARD).wait_irq(timeout=float("nan"))
    with pytest.raises(ValueError):
        bench.wait_pending(PARALLEL_CARD, float("nan"))
    assert portvx.Card(PARALLEL_CARD).wait_irq(timeout=-1) is False


EXIT_SCRIPT = textwrap.dedent("""
    import sys, threading
    import portvx
    from portvx.bench import Bench

    bench = Bench(sys.argv[1])
    bench.attach_driver()
    threading.Thread(target=portvx.Card(1).wait_irq, daemon=True).start()
    assert bench.wait_pending(1, 30)
    print("exiting")
""")


def test_the_interpreter_exits_cleanly_under_a_daemon_thread_that_waits(bench):
    done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, bench.name], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, PORTVX_BACKEND="bench"))
    assert (done.returncode, done.stdout.strip()) == (0, "exiting"), done.stderr
    assert bench.pending(PARALLEL_CARD) == "none"
