# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Cards of the lab preset the tests use."""

COUNTER_CARD = 0  # one 8255 group
PARALLEL_CARD = 1  # five 8255 groups, window 0x20
COS_CARD = 2  # two change-of-state groups
WATCHDOG_CARD = 3
