#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# check-exports.sh: what a shared library of ours exports, checked against what it promises.
#   check-exports.sh c-api LIBRARY HEADER MAP|VERSION
#     every defined dynamic symbol of LIBRARY is a function the HEADER declares PORTVX_API, of
#     the symbol version (default version, @@) of the node of the version script MAP that lists
#     it (or of VERSION for all), and every such function is exported.
#   check-exports.sh symbols LIBRARY SYMBOLS_FILE
#     the exports are exactly the symbols the Debian symbols file lists, with their versions
#     (C++ ones by their demangled names, as its (c++) lines have them).
set -euo pipefail

fail() {
  echo "check-exports: $*" >&2
  exit 1
}

# "name@@VERSION" per defined dynamic symbol, the version nodes themselves left out.
exports() {
  nm -D --defined-only --with-symbol-versions "$1" | awk '$2 != "A" { print $3 }' | sort -u
}

# "name VERSION" per symbol a version script lists as global, VERSION its node.
map_versions() {
  perl -0pe 's:/\*.*?\*/::gs' "$1" | awk '
    /^[A-Za-z0-9_.]+[ \t]*\{/ { node = $1; sub(/\{.*/, "", node); global = 0; next }
    /global:/ { global = 1; next }
    /local:/ { global = 0; next }
    /^\}/ { node = ""; next }
    node != "" && global && /^[ \t]*[A-Za-z_][A-Za-z0-9_]*;/ {
      name = $1; sub(/;.*/, "", name); print name, node
    }'
}

# The version a function of the C API must have: its node in the map, or the one VERSION given.
version_of() {
  if [ -f "$versions" ]; then
    map_versions "$versions" | awk -v name="$1" '$1 == name { print $2 }'
  else
    echo "$versions"
  fi
}

mode=${1:-}
case $mode in
  c-api)
    [ $# -eq 4 ] || fail "usage: $0 c-api LIBRARY HEADER MAP|VERSION"
    library=$2 header=$3 versions=$4
    promised=$(sed -n 's/^PORTVX_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
    [ -n "$promised" ] || fail "$header declares no PORTVX_API function"
    status=0
    while read -r symbol; do
      name=${symbol%%@*}
      if ! grep -qx "$name" <<<"$promised"; then
        echo "check-exports: $library exports $symbol, which $header does not declare PORTVX_API" >&2
        status=1
      elif [ "$symbol" != "$name@@$(version_of "$name")" ]; then
        echo "check-exports: $library exports $symbol, not of version $(version_of "$name")" >&2
        status=1
      fi
    done < <(exports "$library")
    while read -r name; do
      version=$(version_of "$name")
      [ -n "$version" ] || { echo "check-exports: $versions lists no $name" >&2; status=1; continue; }
      exports "$library" | grep -qx "$name@@$version" ||
        { echo "check-exports: $library does not export $name@@$version" >&2; status=1; }
    done <<<"$promised"
    exit $status
    ;;
  symbols)
    [ $# -eq 3 ] || fail "usage: $0 symbols LIBRARY SYMBOLS_FILE"
    library=$2 symbols=$3
    # C names as they are; C++ names demangled, as the file's (c++) lines hold them, those of
    # another word size (arch-bits=N) left out.
    bits=$(getconf LONG_BIT)
    listed=$(perl -ne '
      if (/^ \((?:arch-bits=(\d+)\|)?c\+\+\)"(.*)@([^@"]*)" /) { print "$2\@\@$3\n" if !$1 || $1 == '"$bits"' }
      elsif (/^ (\S+)@(\S+) /) { print "$1\@\@$2\n" unless $1 eq $2 }' "$symbols" | LC_ALL=C sort -u)
    if ! difference=$(diff <(echo "$listed") <(exports "$library" | c++filt | LC_ALL=C sort -u)); then
      echo "check-exports: $library and $symbols differ (< only listed, > only exported):" >&2
      echo "$difference" >&2
      echo "check-exports: regenerate it as debian/README.symbols.md says" >&2
      exit 1
    fi
    ;;
  *)
    fail "usage: $0 c-api LIBRARY HEADER VERSION | symbols LIBRARY SYMBOLS_FILE"
    ;;
esac
