# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import importlib.metadata
import subprocess
import sys

USER_TESTS = '''
import portvx
import pytest


def test_a_wrapped_group_loops_a_back_to_b(wrapped_group):
    wrapped_group.configure(A=portvx.OUTPUT, B=portvx.INPUT)
    wrapped_group.port("A").write(0xC3)
    assert wrapped_group.port("B").read() == 0xC3


def test_the_bench_is_private(portvx_bench):
    assert portvx.backend()[1].startswith(f"bench {portvx_bench.name}: ")


def test_without_the_fixture_the_removed_bench_is_not_read():
    with pytest.raises(portvx.UnavailableError, match="detached"):
        portvx.Card(1).read8(0)
'''


def test_the_plugin_is_registered_through_the_pytest11_entry_point():
    [entry] = [e for e in importlib.metadata.entry_points(group="pytest11") if e.name == "portvx"]
    assert entry.value == "portvx.pytest_plugin"
    assert importlib.metadata.version("portvx")


def test_a_test_file_gets_the_fixtures_without_a_conftest(tmp_path):
    (tmp_path / "test_user.py").write_text(USER_TESTS)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(tmp_path)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "3 passed" in done.stdout
