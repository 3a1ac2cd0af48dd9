# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""A pytest fixture that gives each test a private virtual bench.

Put this file beside your tests: every test that names ``bench`` runs against a fresh
bench of its own (lab preset: five cards), which this process's driver uses; the bench
is removed afterwards, also when the test fails. Tests of different users, or of the
same user in parallel, never see each other's cards.
"""

import pytest

from portvx.bench import Bench


@pytest.fixture
def bench():
    with Bench.private(preset="lab") as private:
        yield private
