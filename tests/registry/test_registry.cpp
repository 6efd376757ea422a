// Value kinds register through static objects of the classes that define
// them. This program names no value class: it finds every kind by its number
// alone, so a kind whose registration the linker dropped fails here.
#include <gtest/gtest.h>

#include <memory>

#include "values/VValue.h"

namespace qorv {
namespace {

TEST(ValueRegistry, EveryKindIsFoundByItsNumberAlone) {
  const ValueKind kinds[] = {VK_EMPTY,          VK_BOOLEAN,        VK_BYTE,          VK_WORD,
                             VK_LONG,           VK_LONG8,          VK_REAL,          VK_TIME,
                             VK_DURATION,       VK_STRING,         VK_BLOB,          VK_UUID,
                             VK_ARRAY_BOOLEAN,  VK_ARRAY_BYTE,     VK_ARRAY_WORD,    VK_ARRAY_LONG,
                             VK_ARRAY_LONG8,    VK_ARRAY_REAL,     VK_ARRAY_TIME,    VK_ARRAY_DURATION,
                             VK_ARRAY_STRING,   VK_ARRAY_BLOB,     VK_BAG};
  for (ValueKind kind : kinds) {
    SCOPED_TRACE(kind);
    const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetKind(), kind);
    std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValueInfo(), info);
  }
}

}  // namespace
}  // namespace qorv
