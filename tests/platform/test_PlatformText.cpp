// The strict reading of a decimal number that an identity or a record
// written by the program itself holds: digits only, no leading zero,
// within the type's range, never cut to fit.
#include "platform/PlatformText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qorv {
namespace {

TEST(PlatformText, ADecimalIsDigitsOnlyWithinItsType) {
  struct Case {
    const char* fText;
    bool fRead;
    uint32_t fValue;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1000", true, 1000},
      // One number, one text: "7" is never written "007".
      {"007", false, 0},
      {"00", false, 0},
      {"01", false, 0},
      {"04294967295", false, 0},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {"4294968296", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1\n", false, 0},
      {"1,", false, 0},
      {"1a", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.fText + "\"");
    uint32_t value = 12345;
    const bool read = platform::ParseDecimal(c.fText, value);
    EXPECT_EQ(read, c.fRead);
    if (read && c.fRead) {
      EXPECT_EQ(value, c.fValue);
    }
  }
  // The range is the type's: what fits 64 bits does not fit 32.
  uint64_t wide = 0;
  EXPECT_TRUE(platform::ParseDecimal("4294967296", wide));
  EXPECT_EQ(wide, 4294967296u);
  uint16_t narrow = 0;
  EXPECT_FALSE(platform::ParseDecimal("65536", narrow));
}

}  // namespace
}  // namespace qorv
