# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import threading

import pytest

from portvx.bench import Bench

@pytest.fixture
def bench():
    """A private lab bench that this process's driver uses; removed afterwards."""
    with Bench.private() as private:
        yield private


class Waiter:
    """Runs a blocking call on a thread of its own and keeps what it returned or raised."""

    def __init__(self, call):
        self.result = None
        self.error = None
        self._thread = threading.Thread(target=self._run, args=(call,), daemon=True)
        self._thread.start()

    def _run(self, call):
        try:
            self.result = call()
        except BaseException as error:  # noqa: B902 - handed to the test
            self.error = error

    def done(self):
        return not self._thread.is_alive()

    def join(self):
        self._thread.join(timeout=30)
        assert not self._thread.is_alive(), "the wait did not end"
        return self


@pytest.fixture
def waiter():
    return Waiter
