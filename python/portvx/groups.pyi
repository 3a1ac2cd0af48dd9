# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
import enum
from types import TracebackType
from typing import Any, Iterable, NamedTuple

class Direction(enum.Enum):
    INPUT = "input"
    OUTPUT = "output"
    MIXED = "mixed"

INPUT: Direction
OUTPUT: Direction

class EdgeKind(enum.Flag):
    RISING = 1
    FALLING = 2
    BOTH = 3

RISING: EdgeKind
FALLING: EdgeKind
BOTH: EdgeKind

class Edge(NamedTuple):
    line: str
    rising: bool
    time_ns: int
    seq: int

SOURCES: dict[int, str]
LINE_NAMES: tuple[str, ...]

class Port:
    group: Group
    name: str
    offset: int
    def __init__(self, group: Group, name: str) -> None: ...
    def read(self) -> int: ...
    def write(self, value: int) -> None: ...
    @property
    def direction(self) -> Direction: ...
    @direction.setter
    def direction(self, direction: Direction) -> None: ...
    def sample(self, count: int, period: float | None = None) -> bytes: ...

class Line:
    group: Group
    name: str
    number: int
    port: Port
    bit: int
    def __init__(self, group: Group, name: str) -> None: ...
    @property
    def value(self) -> int: ...
    @value.setter
    def value(self, level: int) -> None: ...
    @property
    def direction(self) -> Direction: ...

class Group:
    card: Any
    index: int
    offset: int
    control_offset: int
    lost: int
    def __init__(self, card: Any, index: int, offset: int) -> None: ...
    def port(self, name: str) -> Port: ...
    def line(self, name: str) -> Line: ...
    @property
    def control(self) -> int: ...
    def configure(self, **directions: Direction) -> int: ...
    def watch(
        self, lines: Iterable[str] | str | None = None, period: float | None = None, poll: bool = False
    ) -> str: ...
    def unwatch(self) -> None: ...
    @property
    def edge_source(self) -> str | None: ...
    def wait_edges(
        self,
        lines: Iterable[str] | str | None = None,
        edge: EdgeKind = ...,
        timeout: float | None = None,
        max_events: int = 64,
    ) -> list[Edge]: ...
    def wake(self) -> None: ...
    async def edges(
        self,
        lines: Iterable[str] | str | None = None,
        edge: EdgeKind = ...,
        timeout: float | None = None,
        max_events: int = 64,
    ) -> list[Edge]: ...
    def __enter__(self) -> Group: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> bool: ...
