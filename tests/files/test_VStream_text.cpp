// Text on streams: byte-order marks, written text in every charset and
// line-end mode, whole and counted reads, lines, tab-separated lines and
// the charset guess.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "tests/files/StreamTestSupport.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "values/VArrayValue.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::BytesOf;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using qorv::testing::U;
using qorv::testing::VFilledStream;
using qorv::testing::Written;

namespace {

// An ASCII text's bytes in a Unicode charset: UTF-8 as it is, UTF-16 in
// either order.
Bytes Encoded(const std::string& inText, CharSet inCharSet) {
  if (inCharSet != VTC_UTF_16 && inCharSet != VTC_UTF_16_BIGENDIAN) return BytesOf(inText);
  Bytes bytes;
  for (char c : inText) {
    if (inCharSet == VTC_UTF_16_BIGENDIAN) bytes.push_back(0);
    bytes.push_back(static_cast<uint8_t>(c));
    if (inCharSet == VTC_UTF_16) bytes.push_back(0);
  }
  return bytes;
}

std::string CharSetName(CharSet inCharSet) {
  return inCharSet == VTC_UTF_16 ? "UTF-16LE" : inCharSet == VTC_UTF_16_BIGENDIAN ? "UTF-16BE" : "UTF-8";
}

}  // namespace

TEST(VStreamText, ByteOrderMarks) {
  struct Case {
    CharSet charSet;
    Bytes mark;
  };
  const Case cases[] = {{VTC_UTF_16_BIGENDIAN, {0xFE, 0xFF}},
                        {VTC_UTF_16, {0xFF, 0xFE}},
                        {VTC_UTF_32_BIGENDIAN, {0x00, 0x00, 0xFE, 0xFF}},
                        {VTC_UTF_32, {0xFF, 0xFE, 0x00, 0x00}},
                        {VTC_UTF_8, {0xEF, 0xBB, 0xBF}},
                        {VTC_US_ASCII, {}},
                        {VTC_SYSTEM, {}}};
  for (const Case& c : cases)
    EXPECT_EQ(Written([](VStream& s) { s.WriteBOM(); }, false, c.charSet), c.mark) << c.charSet;
}

TEST(VStreamText, WrittenTextInCharSetAndLineEnds) {
  struct Case {
    const char* name;
    CharSet charSet;
    ECarriageReturnMode mode;
    VString text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"UTF-8 with LF ends, the default", VTC_UTF_8, eCRM_LF, U(u"\u00e9\r\nb\rc"), {0xC3, 0xA9, '\n', 'b', '\n', 'c'}},
      {"CR LF ends", VTC_UTF_8, eCRM_CRLF, U(u"a\nb"), {'a', '\r', '\n', 'b'}},
      {"CR ends", VTC_UTF_8, eCRM_CR, U(u"a\r\nb"), {'a', '\r', 'b'}},
      {"ends kept", VTC_UTF_8, eCRM_NONE, U(u"a\r\nb\n"), {'a', '\r', '\n', 'b', '\n'}},
      {"UTF-16 big-endian", VTC_UTF_16_BIGENDIAN, eCRM_LF, U(u"A\u20AC"), {0x00, 'A', 0x20, 0xAC}},
      {"UTF-16 in the processor's order", VTC_UTF_16, eCRM_LF, U(u"A\u20AC"), {'A', 0x00, 0xAC, 0x20}},
      {"the system charset", VTC_SYSTEM, eCRM_LF, U(u"caf\u00e9"), {'c', 'a', 'f', 0x8E}},
      {"empty", VTC_UTF_8, eCRM_LF, VString(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(
                  [&](VStream& s) {
                    s.SetCarriageReturnMode(c.mode);
                    EXPECT_EQ(s.PutText(c.text), VE_OK) << c.name;
                  },
                  false, c.charSet),
              c.bytes)
        << c.name;
  }
  EXPECT_EQ(Written([](VStream& s) { s.PutPrintf("%d-%s|%S", 42, "x", &VString::sEmpty); }, false, VTC_UTF_8),
            BytesOf("42-x|"));
}

TEST(VStreamText, WholeTextAcrossReadChunks) {
  // Three-byte characters that straddle the 4096-byte chunks.
  std::string utf8 = "a";
  while (utf8.size() < 10000) utf8 += "\xE2\x82\xAC" "b";
  VString expected;
  expected.FromBlock(utf8.data(), utf8.size(), VTC_UTF_8);
  VFilledStream stream(BytesOf(utf8), VTC_UTF_8);
  VString text("kept ");
  EXPECT_EQ(stream.GetText(text), VE_OK);
  EXPECT_EQ(text.GetLength(), expected.GetLength() + 5);
  EXPECT_TRUE(text.EqualToStringRaw(VString("kept ") + expected));
  EXPECT_EQ(stream.GetPos(), static_cast<int64_t>(utf8.size()));

  VFilledStream utf16(Bytes{0, 'h', 0, 'i'}, VTC_UTF_16_BIGENDIAN);
  VString hi;
  EXPECT_EQ(utf16.GetText(hi), VE_OK);
  EXPECT_EQ(Show(hi), "hi");

  // Bytes left undecoded at the end are an error, named as such.
  VFilledStream cut(Bytes{'o', 'k', 0xE2, 0x82}, VTC_UTF_8);
  VString partial;
  EXPECT_EQ(cut.GetText(partial), VE_STREAM_TEXT_CONVERSION_FAILURE);
  EXPECT_EQ(Show(partial), "ok");
  const VErrorContext* context = VTask::GetErrorContext(true)->GetLastContext();
  ASSERT_NE(context, nullptr);
  const VErrorBase* error = context->GetLast();
  ASSERT_NE(error, nullptr);
  VString parameter;
  EXPECT_TRUE(error->GetBag()->GetAttribute(VString("p1"), parameter));
  EXPECT_EQ(Show(parameter), "unterminated unicode conversion.");
  TakeLastError();
}

TEST(VStreamText, CountedText) {
  struct Case {
    const char* name;
    CharSet charSet;
    Bytes bytes;
    int32_t count;
    bool allowMore;
    VString text;
    VError error;
    int64_t position;
  };
  const Case cases[] = {
      {"UTF-8, the rest left", VTC_UTF_8, BytesOf("h\xC3\xA9llo"), 2, false, U(u"h\u00e9"), VE_OK, 3},
      {"UTF-8, exactly the data", VTC_UTF_8, BytesOf("ab"), 2, false, U(u"ab"), VE_OK, 2},
      {"UTF-8, the data ends first", VTC_UTF_8, BytesOf("abc"), 5, false, U(u"abc"), VE_STREAM_EOF, 3},
      {"UTF-8, past a long window", VTC_UTF_8, BytesOf(std::string(100, 'x')), 40, false,
       VString(std::string(40, 'x').c_str()), VE_OK, 40},
      {"a pair that would pass the count", VTC_UTF_8, BytesOf("a\xF0\x9F\x98\x80" "b"), 2, false, U(u"a"), VE_OK, 1},
      {"a pair with the count", VTC_UTF_8, BytesOf("a\xF0\x9F\x98\x80" "b"), 3, false, U(u"a\U0001F600"), VE_OK, 5},
      {"more allowed keeps the round", VTC_UTF_8, BytesOf("a\xF0\x9F\x98\x80" "b"), 2, true, U(u"a\U0001F600b"),
       VE_OK, 6},
      {"the system charset", VTC_SYSTEM, Bytes{'c', 0x8E, 'd'}, 2, false, U(u"c\u00e9"), VE_OK, 2},
      {"UTF-16, the rest left", VTC_UTF_16, Bytes{'A', 0, 'B', 0, 'C', 0}, 2, false, U(u"AB"), VE_OK, 4},
      {"UTF-16 big-endian, half a unit at the end", VTC_UTF_16_BIGENDIAN, Bytes{0, 'A', 0, 'B', 0}, 3, false,
       U(u"AB"), VE_STREAM_EOF, 4},
      {"a count of nothing", VTC_UTF_8, BytesOf("ab"), 0, false, VString(), VE_OK, 0},
      {"a count far past the data", VTC_UTF_16, Bytes{'A', 0}, 0x7FFFFFFF, false, U(u"A"), VE_STREAM_EOF, 2},
      {"a count far past UTF-8 data", VTC_UTF_8, BytesOf("ab"), 0x7FFFFFFF, false, U(u"ab"), VE_STREAM_EOF, 2},
  };
  for (const Case& c : cases) {
    VFilledStream stream(c.bytes, c.charSet);
    VString text;
    EXPECT_EQ(stream.GetText(text, c.count, c.allowMore), c.error) << c.name;
    EXPECT_TRUE(text.EqualToStringRaw(c.text)) << c.name << ": " << Show(text);
    EXPECT_EQ(stream.GetPos(), c.position) << c.name;
  }
  TakeLastError();
}

TEST(VStreamText, LinesInEveryCharSetWidth) {
  const std::string block255(255, 'x');
  struct Case {
    const char* name;
    std::string data;
    bool keepEnds;
    std::vector<std::string> lines;  // then the end of data
  };
  const std::vector<Case> cases = {
      {"CR LF", "ab\r\ncd", false, {"ab", "cd"}},
      {"CR LF kept as CR", "ab\r\ncd", true, {"ab\r", "cd\r"}},
      {"LF kept as CR", "ab\ncd", true, {"ab\r", "cd\r"}},
      {"CR alone", "ab\rcd\r", false, {"ab", "cd"}},
      {"LF CR is two ends", "ab\n\rcd", false, {"ab", "", "cd"}},
      {"empty lines", "\n\n", false, {"", ""}},
      {"no data", "", false, {}},
      {"a line over several blocks", std::string(600, 'y') + "\nz", false, {std::string(600, 'y'), "z"}},
      {"CR LF across a block end", block255 + "\r\nz", false, {block255, "z"}},
      {"CR at a block end, then text", block255 + "\rz", false, {block255, "z"}},
      {"CR ending a full block and the data", block255 + "\r", false, {block255}},
  };
  for (CharSet charSet : {VTC_UTF_8, VTC_UTF_16, VTC_UTF_16_BIGENDIAN}) {
    for (const Case& c : cases) {
      const std::string name = CharSetName(charSet) + ", " + c.name;
      VFilledStream stream(Encoded(c.data, charSet), charSet);
      for (const std::string& expected : c.lines) {
        VString line("old");
        EXPECT_EQ(stream.GetTextLine(line, c.keepEnds), VE_OK) << name;
        EXPECT_EQ(Show(line), Show(VString(expected.c_str()))) << name;
      }
      VString last("old");
      EXPECT_EQ(stream.GetTextLine(last, c.keepEnds), VE_STREAM_EOF) << name;
      EXPECT_TRUE(last.IsEmpty()) << name;
      EXPECT_EQ(TakeLastError(), VE_OK) << name << ": the end of data is not left on the task";
    }
  }
}

TEST(VStreamText, LinesWithADelimiter) {
  const UniChar semicolon = ';';
  for (CharSet charSet : {VTC_UTF_8, VTC_UTF_16, VTC_UTF_16_BIGENDIAN}) {
    VFilledStream stream(Encoded("a\rb;c\nd;e", charSet), charSet);
    VString line;
    const bool lfEnds = charSet != VTC_UTF_8;  // LF still ends a line of units
    std::vector<std::string> lines;
    while (stream.GetTextLine(line, true, &semicolon) == VE_OK) lines.push_back(Show(line));
    const std::vector<std::string> expected =
        lfEnds ? std::vector<std::string>{"a\\u000Db;", "c\\u000D", "d;", "e\\u000D"}
               : std::vector<std::string>{"a\\u000Db;", "c\\u000Ad;", "e\\u000D"};
    EXPECT_EQ(lines, expected) << CharSetName(charSet);
  }
  // Non-ASCII text decodes in the stream's charset.
  VFilledStream utf8(BytesOf("h\xC3\xA9llo\nx"), VTC_UTF_8);
  VString line;
  EXPECT_EQ(utf8.GetTextLine(line), VE_OK);
  EXPECT_TRUE(line.EqualToStringRaw(U(u"h\u00e9llo")));
  TakeLastError();
}

TEST(VStreamText, TabSeparatedLines) {
  VFilledStream stream(BytesOf("a\t\tb\n\nlast\t"), VTC_UTF_8);
  VArrayString fields;
  auto read = [&] {
    VError error = stream.GetTTRLine(fields);
    std::vector<std::string> texts;
    for (int i = 1; i <= fields.GetCount(); ++i) {
      VString field;
      fields.GetString(field, i);
      texts.push_back(Show(field));
    }
    return std::make_pair(error, texts);
  };
  EXPECT_EQ(read(), std::make_pair(VE_OK, std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(read(), std::make_pair(VE_OK, std::vector<std::string>{""}));
  EXPECT_EQ(read(), std::make_pair(VE_OK, std::vector<std::string>{"last", ""}));
  EXPECT_EQ(read(), std::make_pair(VE_STREAM_EOF, std::vector<std::string>{""}));
  TakeLastError();
}

TEST(VStreamText, CharSetGuess) {
  // Well-formed UTF-8 whose sample of 2048 bytes ends inside a character.
  std::string straddling(2047, 'a');
  straddling += "\xE2\x82\xAC";
  struct Case {
    const char* name;
    Bytes bytes;
    CharSet fallback;
    bool checkUTF8;
    CharSet charSet;
    bool hasBOM;
    int64_t position;
  };
  const Case cases[] = {
      {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 'A'}, VTC_US_ASCII, true, VTC_UTF_8, true, 3},
      {"UTF-8 mark alone", {0xEF, 0xBB, 0xBF}, VTC_US_ASCII, false, VTC_UTF_8, true, 3},
      {"UTF-16 little-endian mark", {0xFF, 0xFE, 'A', 0}, VTC_US_ASCII, true, VTC_UTF_16, true, 2},
      {"UTF-16 mark wins over a UTF-8 sample", {0xFF, 0xFE, 'A', 0, 'B', 0}, VTC_US_ASCII, true, VTC_UTF_16, true, 2},
      {"UTF-16 big-endian mark", {0xFE, 0xFF, 0, 'A'}, VTC_US_ASCII, true, VTC_UTF_16_BIGENDIAN, true, 2},
      {"UTF-32 big-endian mark", {0, 0, 0xFE, 0xFF, 0, 0, 0, 'A'}, VTC_US_ASCII, true, VTC_UTF_32_BIGENDIAN, true, 4},
      {"UTF-32 little-endian mark", {0xFF, 0xFE, 0, 0}, VTC_US_ASCII, true, VTC_UTF_32, true, 4},
      {"UTF-16 little-endian by its zeros", {'A', 0, 'B', 0}, VTC_US_ASCII, false, VTC_UTF_16, false, 0},
      {"UTF-16 big-endian by its zeros", {0, 'A', 0, 'B'}, VTC_US_ASCII, false, VTC_UTF_16_BIGENDIAN, false, 0},
      {"ASCII instead of a UTF-16 default", BytesOf("abcd"), VTC_UTF_16, false, VTC_UTF_8, false, 0},
      {"ASCII keeps another default", BytesOf("abcd"), VTC_US_ASCII, false, VTC_US_ASCII, false, 0},
      {"ASCII is UTF-8 when checked", BytesOf("abcd"), VTC_US_ASCII, true, VTC_UTF_8, false, 0},
      {"Latin-1 is not UTF-8", BytesOf("caf\xE9 au lait"), VTC_US_ASCII, true, VTC_US_ASCII, false, 0},
      {"UTF-8 text", BytesOf("caf\xC3\xA9"), VTC_US_ASCII, true, VTC_UTF_8, false, 0},
      {"UTF-8 past the sample", BytesOf(straddling), VTC_US_ASCII, true, VTC_UTF_8, false, 0},
      {"UTF-8 cut at the end of the data", BytesOf("ab\xE2\x82"), VTC_US_ASCII, true, VTC_US_ASCII, false, 0},
      {"two bytes", BytesOf("ab"), VTC_US_ASCII, false, VTC_US_ASCII, false, 0},
      {"no data", {}, VTC_US_ASCII, false, VTC_US_ASCII, false, 0},
      {"no data, checked", {}, VTC_US_ASCII, true, VTC_UTF_8, false, 0},
  };
  for (const Case& c : cases) {
    VFilledStream stream(c.bytes);
    bool hasBOM = !c.hasBOM;
    EXPECT_EQ(stream.GuessCharSetFromLeadingBytes(c.fallback, c.checkUTF8, &hasBOM), VE_OK) << c.name;
    EXPECT_EQ(stream.GetCharSet(), c.charSet) << c.name;
    EXPECT_EQ(hasBOM, c.hasBOM) << c.name;
    EXPECT_EQ(stream.GetPos(), c.position) << c.name;
    EXPECT_EQ(stream.GetLastError(), VE_OK) << c.name;
  }
  EXPECT_EQ(TakeLastError(), VE_OK) << "nothing is left on the task";

  // A stream closed for reading keeps its charset.
  VPtrStream closed;
  closed.SetCharSet(VTC_UTF_8);
  EXPECT_EQ(closed.GuessCharSetFromLeadingBytes(VTC_UTF_16, true), VE_STREAM_NOT_OPENED_FOR_READ);
  EXPECT_EQ(closed.GetCharSet(), VTC_UTF_8);
  TakeLastError();
}

TEST(VStreamText, DetectUTF8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with a zero", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong two bytes", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5", "\xF5\x80\x80\x80", false},
      {"a stray continuation", "a\x80", false},
      {"cut at the end", "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectUTF8(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int32_t>(c.bytes.size())),
              c.utf8)
        << c.name;
  }
  EXPECT_TRUE(DetectUTF8(nullptr, -1));
}
