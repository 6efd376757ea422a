#!/usr/bin/env bash
# What the shared library shows other programs: the toolbox's API in the
# namespace qorv, and nothing of the global namespace (the updater's
# helpers were there once), of ICU or Xerces-C, or of the Linux layer
# qorv::platform beyond the two classes that public inline functions use.
# Usage: exports.sh LIBRARY.
set -euo pipefail
library=$1
fail() {
  echo "exports: $*" >&2
  exit 1
}

symbols=$(nm -D --defined-only "$library" | awk '{ print $NF }')
[ -n "$symbols" ] || fail "$library exports nothing"

# Each C++ symbol reduced to the scope it is declared in: special names
# (type information, virtual tables, thunks, guard variables) and local
# entities lead to the entity they belong to, then the outermost name is
# read ("N4qorv8platform..." gives qorv::platform, "St" std).
scopes=$(grep '^_Z' <<<"$symbols" | sed -E \
  -e 's/^_Z//' \
  -e 's/^(TV|TI|TS|TT|TH|TW|GV|GR|TC)//' \
  -e 's/^Th(n?[0-9]+)_//' -e 's/^Tv(n?[0-9]+)_(n?[0-9]+)_//' \
  -e 's/^Tc([hv](n?[0-9]+_)+){2}//' \
  -e 's/^Z//' -e 's/^N[rVKRO]*//' -e 's/^L//' \
  -e 's/^(St|Sa|Sb|Ss|Si|So|Sd).*/std/' \
  -e 's/^([0-9]+)(.*)/\1 \2/')
global=$(while read -r length rest; do
  case "$length" in
    std | '' | *[!0-9]*) continue ;;
  esac
  name=${rest:0:length}
  case "$name" in
    qorv | __gnu_cxx | __cxxabiv1) ;;
    *) echo "$name" ;;
  esac
done <<<"$scopes" | sort -u)
[ -z "$global" ] || fail "symbols outside the namespace qorv (global names, or ICU's and Xerces-C's):
$global"

demangled=$(grep '^_Z' <<<"$symbols" | c++filt)
foreign=$(grep -E 'xercesc|icu_[0-9]' <<<"$demangled" | grep -v '^qorv::' || true)
[ -z "$foreign" ] || fail "instantiations from ICU or Xerces-C:
$(head -20 <<<"$foreign")"

# The Linux layer stays private, but for the classes public inline code
# calls.
layer=$(grep -E '^qorv::platform::' <<<"$demangled" |
  grep -vE '^qorv::platform::(ICUCollation|CodeBundle)::' || true)
[ -z "$layer" ] || fail "the Linux layer is exported:
$(head -20 <<<"$layer")"

# Plain names: only what the sanitizers and the linker add.
plain=$(grep -v '^_Z' <<<"$symbols" | grep -vE '^(__odr_asan[.]|__asan_|__ubsan_|__tsan_)' |
  grep -vxE '_init|_fini|_edata|_end|__bss_start' || true)
[ -z "$plain" ] || fail "C symbols exported:
$plain"

# The API is there: a class's functions, its type information and virtual
# table, a static member, and a free function.
for wanted in 'qorv::VString::VString(char const*)' 'qorv::VJSONValue::ParseFromString(' 'typeinfo for qorv::VErrorBase' \
  'vtable for qorv::VValueBag' 'qorv::VObject::sCppMemMgr' 'qorv::vThrowError(' 'qorv::VCommandLineParser::Parse()'; do
  grep -qF -- "$wanted" <<<"$demangled" || fail "$wanted is not exported"
done
echo "exports: $(wc -l <<<"$symbols") symbols, the toolbox's API only"
