#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# stubtest.sh PYTHON PACKAGE_FOLDER: mypy's stubtest over the built package portvx, so that the
# type stubs (portvx/*.pyi) name what the module has, with the same parameters and defaults.
# Skips (exit 77) where mypy is not installed.
set -euo pipefail
python=$1
package_folder=$2
allowlist=$(dirname "$0")/stubtest-allowlist.txt

if ! "$python" -c 'import mypy.stubtest' 2>/dev/null; then
  echo "stubtest: skipped (needs mypy: apt install mypy)"
  exit 77
fi
# mypy keeps a cache in its working folder and finds stray packages there: a folder of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
PYTHONPATH=$package_folder MYPYPATH=$package_folder PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m mypy.stubtest --allowlist "$allowlist" portvx
