# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Card.read8 from Python against the driver's RelInPortB, on a private bench.

The reference is the same C call made by Card.read_many: one call from Python, N
RelInPortB calls in a C loop, so the two differ only in what Python adds per call.
Rounds alternate (Python loop, C loop, ...) and the medians are compared; the empty
Python loop is measured too, since a test's own loop costs that anyway.

    PYTHONPATH=build/python python3 benchmarks/python_read8_bench.py [ROUNDS] [CALLS]
"""

import statistics
import sys
import time

import portvx
from portvx.bench import Bench


def per_call(run, calls):
    start = time.perf_counter_ns()
    run(calls)
    return (time.perf_counter_ns() - start) / calls


def main(rounds=11, calls=100_000):
    with Bench.private(prefix="read8-bench"):
        card = portvx.Card(1)

        def python_loop(n):
            for _ in range(n):
                card.read8(0)

        def empty_loop(n):
            for _ in range(n):
                pass

        def c_loop(n):
            card.read_many(0, n)

        python_loop(calls // 10)  # warm up the bench's pages and the interpreter
        times = {"read8": [], "C": [], "loop": []}
        for _ in range(rounds):
            times["read8"].append(per_call(python_loop, calls))
            times["C"].append(per_call(c_loop, calls))
            times["loop"].append(per_call(empty_loop, calls))
    read8, c_call, loop = (statistics.median(times[k]) for k in ("read8", "C", "loop"))
    print(f"rounds {rounds}, {calls} calls each, medians:")
    print(f"  Card.read8 in a Python loop   {read8:7.1f} ns")
    print(f"  RelInPortB in a C loop        {c_call:7.1f} ns")
    print(f"  the empty Python loop         {loop:7.1f} ns")
    print(f"  ratio read8 / C               {read8 / c_call:7.2f}")
    print(f"  ratio (read8 - loop) / C      {(read8 - loop) / c_call:7.2f}")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:]))
