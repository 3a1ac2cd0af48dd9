# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes portvx/registers.py and its stub from driver/include/portvx/registers.h.

The header is the one place the register layouts are written down: every numeric
``#define PORTVX_...`` of it becomes a constant of the same name and value here, so
that Python and C cannot drift apart. The header's inline functions come from the
extension module, compiled from the same header.

Usage: gen_registers.py REGISTERS_H OUT_PY OUT_PYI
"""

import re
import sys

DEFINE = re.compile(r"^#define\s+(PORTVX_\w+)\s+(0x[0-9A-Fa-f]+|\d+)u?\s*$")
FUNCTIONS = ("control_byte", "inputs", "port_c_bit", "input_bits", "counter_line_block")

HEADER = """\
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
# Made by python/tools/gen_registers.py from driver/include/portvx/registers.h: edit the header.
"""

DOC = '''"""The register layouts of portvx/registers.h: offsets, bits and the 8255's rules.

Every constant has the header's name and value (``PORTVX_8255_MODE_SET`` is 0x80).
The functions are the header's, compiled into the extension module:
``control_byte(inputs)``, ``inputs(control)``, ``port_c_bit(bit, set)``,
``input_bits(control, port)`` and ``counter_line_block(line)``.
"""
'''


def constants(header_text):
    found = []
    for line in header_text.splitlines():
        match = DEFINE.match(line.strip())
        if match:
            found.append((match.group(1), int(match.group(2), 0)))
    return found


def module_text(found):
    lines = [HEADER, DOC, "from ._portvx import " + ", ".join(FUNCTIONS) + "\n"]
    lines += [f"{name} = {value:#x}" for name, value in found]
    names = [name for name, _ in found] + list(FUNCTIONS)
    lines.append("\n__all__ = [\n" + "".join(f'    "{n}",\n' for n in names) + "]")
    return "\n".join(lines) + "\n"


def stub_text(found):
    lines = [HEADER,
             "def control_byte(inputs: int) -> int: ...",
             "def inputs(control: int) -> int: ...",
             "def port_c_bit(bit: int, set: bool) -> int: ...",
             "def input_bits(control: int, port: int) -> int: ...",
             "def counter_line_block(line: int) -> int: ...",
             ""]
    lines += [f"{name}: int" for name, _ in found]
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as new:
        new.write(text)


def main(header, out_py, out_pyi):
    with open(header, encoding="utf-8") as source:
        found = constants(source.read())
    if not found:
        sys.exit(f"gen_registers.py: no PORTVX_ constants in {header}")
    write_if_changed(out_py, module_text(found))
    write_if_changed(out_pyi, stub_text(found))


if __name__ == "__main__":
    main(*sys.argv[1:])
