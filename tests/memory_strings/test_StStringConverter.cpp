/*
 * Checks how a StStringConverter turns a VString into bytes of a chosen charset and line-end mode,
 * and where it keeps them: inside the object while text and terminator fit, in a separate block
 * otherwise. Each test builds a converter, then converts again, copies, moves or makes it fail.
 * ExpectText verifies status, bytes and terminator together, while OnInline tells the two storage
 * places apart.
 */
#include "memory_strings/StStringConverter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::StNoMemory;
using qorv::testing::Show;
using qorv::testing::U;

namespace {

using Converter = StStringConverter<char>;

// True when the converter's bytes live inside the object itself.
bool OnInline(const StStringConverterBase& inConverter) {
  // The size is that of the base class, so only bytes stored in the base part count as inline.
  const char* object = reinterpret_cast<const char*>(&inConverter);
  return inConverter.GetCPointer() >= object && inConverter.GetCPointer() < object + sizeof(inConverter);
}

std::string Bytes(const StStringConverterBase& inConverter) {
  // The explicit size keeps embedded zeros, which a C string constructor would stop at.
  return std::string(inConverter.GetCPointer(), inConverter.GetSize());
}

// The converted bytes and the terminator that must follow them.
void ExpectText(const StStringConverterBase& inConverter, const std::string& inBytes) {
  EXPECT_TRUE(inConverter.IsOK());
  EXPECT_EQ(Bytes(inConverter), inBytes);
  // Reads one byte past the reported size, which is valid only because the terminator is stored
  // there without being counted.
  EXPECT_EQ(inConverter.GetCPointer()[inConverter.GetSize()], 0);
}

}  // namespace

TEST(StStringConverter, ShortTextsStayInTheObjectAndLongOnesTakeABlock) {
  struct Case {
    std::string fUTF8;
    bool fInline;
  };
  const Case cases[] = {
      {"", true},
      {"h\xC3\xA9llo", true},
      {std::string(511, 'a'), true},  // 511 bytes and the terminator fill the 512
      {std::string(512, 'a'), false},
      {std::string(510, 'a') + "\xC3\xA9", false},  // the last character does not fit whole
      {std::string(1000, 'x'), false},
      {std::string(300, 'a') + std::string(300, '\0') + "z", false},
  };
  for (const Case& c : cases) {
    // Passing the byte count lets the case with 300 zeros in the middle reach the converter whole,
    // as 601 bytes.
    VString text(c.fUTF8.data(), c.fUTF8.size(), VTC_UTF_8);
    Converter converter(text, VTC_UTF_8, eCRM_NATIVE);
    ExpectText(converter, c.fUTF8);
    EXPECT_EQ(OnInline(converter), c.fInline) << c.fUTF8.size();
  }
}

TEST(StStringConverter, ConvertsToTheCharsetAndLineEndsOfTheMode) {
  VString text = U(u"a\nb\r\nc\u00e9");
  ExpectText(Converter(text, VTC_UTF_8, eCRM_NATIVE), "a\nb\r\nc\xC3\xA9");
  ExpectText(Converter(text, VTC_UTF_8, eCRM_NONE), "a\nb\r\nc\xC3\xA9");
  // A lone LF becomes CR LF, but an existing CR LF pair counts as one line end and is not doubled.
  ExpectText(Converter(text, VTC_UTF_8, eCRM_CRLF), "a\r\nb\r\nc\xC3\xA9");
  ExpectText(Converter(text, VTC_UTF_8, eCRM_CR), "a\rb\rc\xC3\xA9");
  ExpectText(Converter(text, VTC_UTF_8, eCRM_LF), "a\nb\nc\xC3\xA9");
  EXPECT_EQ(Show(text), "a\\u000Ab\\u000D\\u000Ac\\u00E9");  // the caller's text stays

  Converter utf16(U(u"ab"), VTC_UTF_16, eCRM_NATIVE);
  // The size counts bytes, not characters: two UTF-16 units give 4, low byte first. The length is
  // spelled out because the literal contains zeros.
  ExpectText(utf16, std::string("a\0b\0", 4));
}

TEST(StStringConverter, AFailedConversionLeavesAnEmptyTerminatedText) {
  Converter converter(VString("first"), VTC_UTF_8, eCRM_NATIVE);
  ExpectText(converter, "first");
  // No converter exists for charset 0.
  Converter none(VString("text"), VTC_UNKNOWN, eCRM_NATIVE);
  EXPECT_FALSE(none.IsOK());
  EXPECT_EQ(none.GetSize(), 0u);
  EXPECT_EQ(none.GetCPointer()[0], 0);

  // A terminator larger than the whole buffer: nothing is written past it.
  EXPECT_FALSE(converter._ConvertString(VString("x").GetCPointer(), 1, 4096));
  // The earlier "first" must be gone too, so a failure never leaves stale bytes readable.
  EXPECT_EQ(converter.GetSize(), 0u);
  EXPECT_EQ(converter.GetCPointer()[0], 0);
}

TEST(StStringConverter, ConvertingAgainReusesOrGrowsTheBlock) {
  // 600 bytes exceed the inline room, so the later conversions start from a converter that already
  // holds a block.
  Converter converter(VString(std::string(600, 'a').c_str()), VTC_UTF_8, eCRM_NATIVE);
  ExpectText(converter, std::string(600, 'a'));
  converter.ConvertString(VString("short"));
  ExpectText(converter, "short");
  converter.ConvertString(VString(std::string(5000, 'b').c_str()));
  ExpectText(converter, std::string(5000, 'b'));
  converter.ConvertString(VString(""));
  ExpectText(converter, "");
}

TEST(StStringConverter, CopiesHoldTheirOwnTerminatedBytes) {
  // One length for each storage place: 20 bytes stay inline, 1000 need a block.
  for (size_t length : {size_t{20}, size_t{1000}}) {
    auto source = std::make_unique<Converter>(VString(std::string(length, 'q').c_str()), VTC_UTF_8, eCRM_LF);
    Converter copy(*source);
    EXPECT_NE(copy.GetCPointer(), source->GetCPointer());
    EXPECT_EQ(OnInline(copy), length < 512);
    EXPECT_EQ(copy.GetCarriageReturnMode(), eCRM_LF);
    // The copy outlives its source and still reads whole and terminated.
    source.reset();
    ExpectText(copy, std::string(length, 'q'));
    // And converts on its own, through its own reference to the converter.
    copy.ConvertString(VString("again"));
    ExpectText(copy, "again");
  }
}

TEST(StStringConverter, AMoveTakesTheBlockAndEmptiesTheSource) {
  Converter source(VString(std::string(700, 'm').c_str()), VTC_UTF_8, eCRM_NATIVE);
  // Taken before the move, because afterwards the source points at its own inline buffer again.
  const char* block = source.GetCPointer();
  Converter moved(std::move(source));
  EXPECT_EQ(moved.GetCPointer(), block);
  ExpectText(moved, std::string(700, 'm'));
  EXPECT_EQ(source.GetSize(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from converter is left empty
  EXPECT_EQ(source.GetCPointer()[0], 0);
  EXPECT_TRUE(OnInline(source));
  source.ConvertString(VString("reused"));
  ExpectText(source, "reused");

  // Inline bytes cannot change hands by pointer; the new object must hold them in its own buffer,
  // not point into the source.
  Converter small(VString("tiny"), VTC_UTF_8, eCRM_NATIVE);
  Converter movedSmall(std::move(small));
  ExpectText(movedSmall, "tiny");
  EXPECT_TRUE(OnInline(movedSmall));
}

TEST(StStringConverter, ACopyWithoutMemoryIsAnEmptyFailedText) {
  Converter source(VString(std::string(800, 'n').c_str()), VTC_UTF_8, eCRM_NATIVE);
  // Starts only after the source has its block; copying 800 bytes then needs a new one, which
  // cannot be had.
  StNoMemory noMemory;
  Converter copy(source);
  EXPECT_FALSE(copy.IsOK());
  EXPECT_EQ(copy.GetSize(), 0u);
  EXPECT_EQ(copy.GetCPointer()[0], 0);
  ExpectText(source, std::string(800, 'n'));
}
