#!/bin/bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# Fails when a program spells a register offset, a control byte or the driver probe as a number
# where portvx/registers.h names it. Checked: the programs' own sources (not their tests, which
# assert literal bytes on purpose, and so check the header too).
#   - the offset of a register access (RelInPort*, RelOutPort*: the second argument; InPortB: its
#     one argument) holds no number: offsets come from named constants;
#   - the probe port 0x61 and its answer 0xAA55 appear nowhere;
#   - an unsigned constant named for a port, register, control byte, input bit or event set-up
#     is not given as a number;
#   - no constant merely renames a PORTVX_ name (`constexpr uint32_t kControl =
#     PORTVX_8255_CONTROL;`): code says the header's name itself, so that a register has one name.
# The card models (driver/src/models) are checked for such second names too.
# Usage: check-register-names.sh SOURCE_DIR
set -euo pipefail

root=${1:?usage: check-register-names.sh SOURCE_DIR}
programs=(ppiboard walkbit groupdesk watchbench regprobe portdeck)

number='\b(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\b'
# One argument: anything but a comma or parenthesis, or one level of parentheses.
argument='(?:[^,()]|\([^()]*\))*'
relative_offset="\bRel(?:In|Out)Port[BL]?\(${argument},\s*\K${argument}"
absolute_port="\bInPortB\(\K${argument}(?=\))"
probe='\b0[xX]0*(61|[aA][aA]55)[uU]?\b'
alias='\b(?:static\s+)?(?:inline\s+)?constexpr\s+(?:const\s+)?[\w:]+\s+\w+\s*=\s*PORTVX_[A-Z0-9_]+\s*;'
named_constant='\bconst(?:expr)?\s+(?:std::)?(?:uint(?:8|16|32)_t|unsigned)\s+\w*(?:Port|Control|Register|Input|ModeSet|Offset|Probe|Event|Setup|Running)\w*\s*=\s*(?:0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\s*;'

failed=0
report() {
    echo "$1: $2" >&2
    failed=1
}

# A declaration may wrap after its '=': the text of the file as one line is searched.
report_aliases() {
    local file=$1 name=$2 text=$3 declaration
    while IFS= read -r declaration; do
        [[ -n $declaration ]] || continue
        report "$name" "second name for a portvx/registers.h or portvx.h name: '$declaration'"
    done < <(grep -oP "$alias" <<<"$text" || true)
}

for program in "${programs[@]}"; do
    for file in "$root/$program"/*.cpp "$root/$program"/*.h; do
        [[ -e $file ]] || continue
        name=${file#"$root"/}
        # Calls wrap over lines: the checks read the file as one line.
        text=$(tr '\n' ' ' <"$file")
        while IFS= read -r offset; do
            [[ -n $offset ]] || continue
            if grep -qP "$number" <<<"$offset"; then
                report "$name" "register offset spelled as a number: '$offset'"
            fi
        done < <(grep -oP "$relative_offset|$absolute_port" <<<"$text" || true)
        while IFS= read -r line; do
            report "$name" "driver probe spelled as a number: $line"
        done < <(grep -nP "$probe" "$file" || true)
        while IFS= read -r line; do
            report "$name" "register constant spelled as a number: $line"
        done < <(grep -nP "$named_constant" "$file" || true)
        report_aliases "$file" "$name" "$text"
    done
done
for file in "$root"/driver/src/models/*.cpp "$root"/driver/src/models/*.h; do
    [[ -e $file ]] || continue
    report_aliases "$file" "${file#"$root"/}" "$(tr '\n' ' ' <"$file")"
done

if ((failed)); then
    echo "Take these from portvx/registers.h by their names there (name a missing one there)." >&2
    exit 1
fi
echo "Register offsets, control bytes and the driver probe come from portvx/registers.h, by its names."
