#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"

using namespace qorv;

namespace {

std::u16string Decode(VToUnicodeConverter* inConverter, const std::string& inBytes, size_t* outConsumed) {
  VString text;
  inConverter->ConvertString(inBytes.data(), inBytes.size(), outConsumed, text);
  return std::u16string(reinterpret_cast<const char16_t*>(text.GetCPointer()), text.GetLength());
}

}  // namespace

TEST(TextConverters, UTF8Decoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    size_t consumed;
  } cases[] = {
      {"ascii", "abc", u"abc", 3},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9", 5},
      {"three bytes", "\xE4\xB8\xAD", u"\u4E2D", 3},
      {"four bytes become a pair", "\xF0\x9F\x98\x80", u"\U0001F600", 4},
      {"incomplete tail stays unconsumed", "a\xE4\xB8", u"a", 1},
      {"lead without continuation decodes alone", "\xC3" "A", u"\uFFFD" u"A", 2},
      {"stray continuation", "\x80x", u"\uFFFD" u"x", 2},
      {"overlong", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", 3},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 3},
  };
  VToUnicodeConverter* utf8 = VTextConverters::Get()->GetStdLibToUnicodeConverter();
  for (const Case& c : cases) {
    size_t consumed = 0;
    EXPECT_EQ(Decode(utf8, c.bytes, &consumed), c.text) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
  }
}

TEST(TextConverters, UTF8EncodingStopsBeforeACharacterThatDoesNotFit) {
  VFromUnicodeConverter* utf8 = VTextConverters::Get()->GetStdLibFromUnicodeConverter();
  const char16_t text[] = u"a\u00E9\U0001F600";
  char buffer[16];
  int consumed = 0;
  size_t produced = 0;
  EXPECT_TRUE(utf8->Convert(reinterpret_cast<const UniChar*>(text), 4, &consumed, buffer, 6, &produced));
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(std::string(buffer, produced), "a\xC3\xA9");
  EXPECT_TRUE(utf8->Convert(reinterpret_cast<const UniChar*>(text), 4, &consumed, buffer, sizeof(buffer), &produced));
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(std::string(buffer, produced), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(TextConverters, LargeInputIsDecodedWhole) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "\xC3\xA9z";
  size_t consumed = 0;
  std::u16string text = Decode(VTextConverters::Get()->GetStdLibToUnicodeConverter(), bytes, &consumed);
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(text.size(), 6000u);
}

TEST(TextConverters, UnknownCharSetGetsAnInvalidConverter) {
  VRefPtr<VToUnicodeConverter> to = AdoptRef(VTextConverters::Get()->RetainToUnicodeConverter(1234));
  ASSERT_TRUE(to);
  EXPECT_FALSE(to->IsValid());
  size_t consumed = 99;
  EXPECT_EQ(Decode(to.Get(), "abc", &consumed), u"");
  EXPECT_EQ(consumed, 0u);
  VRefPtr<VFromUnicodeConverter> from = AdoptRef(VTextConverters::Get()->RetainFromUnicodeConverter(1234));
  EXPECT_FALSE(from->IsValid());
  VRefPtr<VToUnicodeConverter> shared = AdoptRef(VTextConverters::Get()->RetainToUnicodeConverter(VTC_UTF_8));
  EXPECT_EQ(shared.Get(), VTextConverters::Get()->GetStdLibToUnicodeConverter());
}
