#pragma once
// How JSON text writes an ASCII unit, shared by VString::GetJSONString and
// the JSON writer: 0 as it is, 1 a short escape (backslash and fShort), 2
// "\u00HH", 3 "\u00HH" only when "&" and "'" are escaped too.

#include <cstdint>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

struct JSONEscapeTable {
  uint8_t fKind[128];
  char fShort[128];
};

constexpr JSONEscapeTable MakeJSONEscapeTable() {
  JSONEscapeTable table{};
  for (int c = 0; c < 0x20; ++c) table.fKind[c] = 2;
  table.fKind[0x7F] = 2;
  const char shorts[][2] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}, {'"', '"'}, {'\\', '\\'}};
  for (const auto& s : shorts) {
    table.fKind[static_cast<int>(s[0])] = 1;
    table.fShort[static_cast<int>(s[0])] = s[1];
  }
  table.fKind[static_cast<int>('&')] = 3;
  table.fKind[static_cast<int>('\'')] = 3;
  return table;
}

inline constexpr JSONEscapeTable kJSONEscapes = MakeJSONEscapeTable();

}  // namespace qorv
QORV_API_END
