# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
from typing import Any, Iterator

from .bench import Bench
from .groups import Group

WRAPPED_CARD: int
WRAPPED_GROUP: int

def portvx_bench() -> Iterator[Bench]: ...
def wrapped_group(portvx_bench: Bench) -> Group: ...
