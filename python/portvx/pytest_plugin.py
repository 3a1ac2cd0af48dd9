# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""pytest fixtures for tests of programs that use the cards, on a private bench.

Installed with the package and loaded by pytest through the ``pytest11`` entry point:
a test names a fixture, nothing to copy. ``-p no:portvx`` leaves it out.

- ``portvx_bench``: a private bench (lab preset) for one test, this process's driver
  attached to it; afterwards the bench is removed and the driver detached, so that a
  later test without the fixture fails with UnavailableError instead of reading cards
  that are gone.
- ``wrapped_group``: group 0 of the lab bench's parallel card (card 1) with its wrap
  plug plugged (Port A wired to Port B), on ``portvx_bench``.
"""

import pytest

import portvx
from portvx.bench import Bench

#: The card and group ``wrapped_group`` gives: the lab preset's parallel card.
WRAPPED_CARD = 1
WRAPPED_GROUP = 0


@pytest.fixture
def portvx_bench():
    """A private lab bench that this process's driver uses; removed afterwards."""
    with Bench.private() as bench:
        yield bench


@pytest.fixture
def wrapped_group(portvx_bench):
    """A :class:`portvx.Group` whose wrap plug is plugged (Port A to Port B)."""
    portvx_bench.wrap(WRAPPED_CARD, WRAPPED_GROUP, True)
    return portvx.Card(WRAPPED_CARD).groups[WRAPPED_GROUP]
