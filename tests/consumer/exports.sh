#!/usr/bin/env bash
# What the shared library shows other programs: the toolbox's API in the
# namespace qorv, and nothing else: no name of the global namespace (the
# updater's helpers were there once), of ICU or Xerces-C, no instantiation
# of the standard library, nothing of the Linux layer (qorv::platform),
# which no installed header shows, and of the parser's private classes
# (qorv::Private) only what inline functions of the installed headers call.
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
outside=$(paste <(grep '^_Z' <<<"$symbols") <(cat <<<"$scopes") | while read -r symbol scope; do
  case "$scope" in
    "4 qorv"*) ;;
    *) echo "$symbol" ;;
  esac
done | c++filt | sort -u)
[ -z "$outside" ] || fail "symbols outside the namespace qorv (global names, the standard library's, ICU's or Xerces-C's):
$(head -20 <<<"$outside")
($(wc -l <<<"$outside") in all)"

demangled=$(grep '^_Z' <<<"$symbols" | c++filt)
foreign=$(grep -E 'xercesc|icu_[0-9]' <<<"$demangled" | grep -v '^qorv::' || true)
[ -z "$foreign" ] || fail "instantiations from ICU or Xerces-C:
$(head -20 <<<"$foreign")"

# Of the parser's private classes, what the inline code of the installed
# headers calls: the parser's AddOption template and its paragraph entry.
needed='^((typeinfo|typeinfo name|vtable) for qorv::Private::CommandLineParser::VOptionBase$'
needed+='|qorv::Private::CommandLineParser::VOptionBase::(VOptionBase|AppendArgument)\('
needed+='|qorv::Private::CommandLineParser::VArgOption<.*>::VArgOption\('
needed+='|qorv::Private::CommandLineParser::StOptionsInfos::RegisterOption\()'
private=$(grep -E '^([a-z ]+ (for|to) )?qorv::(Private|platform)::' <<<"$demangled" | grep -vE "$needed" || true)
[ -z "$private" ] || fail "the Linux layer, or private classes beyond what inline code needs, exported:
$(head -20 <<<"$private")
($(wc -l <<<"$private") in all)"

# Plain names: only what the sanitizers and the linker add.
plain=$(grep -v '^_Z' <<<"$symbols" | grep -vE '^(__odr_asan[.]|__asan_|__ubsan_|__tsan_)' |
  grep -vxE '_init|_fini|_edata|_end|__bss_start' || true)
[ -z "$plain" ] || fail "C symbols exported:
$plain"

# The API is there: a class's functions, its type information and virtual
# table, a static member, and a free function.
for wanted in 'qorv::VString::VString(char const*)' 'qorv::VJSONValue::ParseFromString(' 'typeinfo for qorv::VErrorBase' \
  'vtable for qorv::VValueBag' 'qorv::VObject::sCppMemMgr' 'qorv::vThrowError(' 'qorv::VCommandLineParser::Parse()' \
  'qorv::Private::CommandLineParser::StOptionsInfos::RegisterOption(' 'qorv::StXMLLibraryUser::StXMLLibraryUser()'; do
  grep -qF -- "$wanted" <<<"$demangled" || fail "$wanted is not exported"
done
echo "exports: $(wc -l <<<"$symbols") symbols, the toolbox's API only"
