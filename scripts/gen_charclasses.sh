#!/usr/bin/env bash
# Builds scripts/gen_charclasses.cpp against ICU and writes the character
# class tables into memory_strings/VIntlMgrCharClasses.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046
${CXX:-c++} -std=c++20 -O1 -Wall -Wextra -o "$work/gen_charclasses" scripts/gen_charclasses.cpp \
  $(pkg-config --cflags --libs icu-uc)
"$work/gen_charclasses" >"$work/VIntlMgrCharClasses.cpp"
mv "$work/VIntlMgrCharClasses.cpp" memory_strings/VIntlMgrCharClasses.cpp
echo "wrote memory_strings/VIntlMgrCharClasses.cpp"
