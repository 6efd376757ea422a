// The platform converters (every charset that is not a built-in Unicode
// form), over ICU.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <string>

#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "memory_strings/mac/XMacTextConverters.h"
#include "platform/ICUConverter.h"
#include "runtime/VError.h"
#include "tests/memory_strings/ConverterTestSupport.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using namespace qorv::testing;

// The number after the bytes is the room in UTF-16 units, and the last one is the count of bytes
// consumed. Escape sequences count as consumed although they produce nothing: the ISO-2022-JP row
// takes 1 + 3 + 2 + 3 + 1 = 10 bytes for three units. A character cut off at the end of the input
// is left unconsumed and is not an error, so that the caller can pass it again with the bytes that
// follow.
TEST(PlatformConverters, Decode) {
  const DecodeCase cases[] = {
      {"latin-1", 1005, Bytes({'c', 'a', 'f', 0xE9}), 10, u"caf\u00E9", 4},
      {"latin-1 cut by room", 1005, Bytes({'c', 'a', 'f', 0xE9}), 2, u"ca", 2},
      {"windows-1252 euro", 101, Bytes({0x80, 0x93, 'x', 0x94}), 10, u"\u20AC\u201Cx\u201D", 4},
      {"latin-9 euro", 1018, Bytes({0xA4}), 10, u"\u20AC", 1},
      {"mac roman", 100, Bytes({0x8E, 0xAA, 0xD2}), 10, u"\u00E9\u2122\u201C", 3},
      {"system charset is mac roman", -2, Bytes({'a', 0x8E}), 10, u"a\u00E9", 2},
      {"mac cyrillic", 104, Bytes({0x80}), 10, u"\u0410", 1},
      {"windows-1251", 105, Bytes({0xC0}), 10, u"\u0410", 1},
      {"koi8-r", 1004, Bytes({0xE1}), 10, u"\u0410", 1},
      {"iso-8859-7", 1011, Bytes({0xC1}), 10, u"\u0391", 1},
      {"us-ascii", 9, "plain", 10, u"plain", 5},
      {"ebcdic 037", 10, Bytes({0xC1, 0xC2, 0x40, 0xF1}), 10, u"AB 1", 4},
      {"cp437", 11, Bytes({0x82, 0xB0}), 10, u"\u00E9\u2591", 2},
      {"shift_jis", 1000, Bytes({'A', 0x82, 0xA0, 0x88, 0x9F}), 10, u"A\u3042\u4E9C", 5},
      {"shift_jis partial character at the end", 1000, Bytes({'A', 0x82}), 10, u"A", 1},
      {"shift_jis only a partial character", 1000, Bytes({0x82}), 10, u"", 0},
      {"shift_jis cut by room", 1000, Bytes({0x82, 0xA0, 0x82, 0xA2}), 1, u"\u3042", 2},
      {"windows-31j", 1019, Bytes({0x87, 0x40}), 10, u"\u2460", 2},
      {"mac japanese as shift_jis", 120, Bytes({0x82, 0xA0}), 10, u"\u3042", 2},
      {"big5", 1002, Bytes({0xA4, 0xA4, 0xA4, 0xE5}), 10, u"\u4E2D\u6587", 4},
      {"gbk", 117, Bytes({0xD6, 0xD0, 0xCE, 0xC4}), 10, u"\u4E2D\u6587", 4},
      {"gb2312 of the web", 1016, Bytes({0xD6, 0xD0}), 10, u"\u4E2D", 2},
      {"euc-kr", 1003, Bytes({0xC7, 0xD1}), 10, u"\uD55C", 2},
      {"iso-2022-jp", 1001, Bytes({'A', 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, 'B'}), 10, u"A\u4E9CB", 10},
      {"utf-7", 8, "a+AKM-b", 10, u"a\u00A3b", 7},
      {"utf-7 pair", 8, "+2D3eAA-", 10, u"\U0001F600", 8},
      {"empty", 1005, "", 10, u"", 0},
  };
  for (const DecodeCase& c : cases) {
    // Stops at a charset that has only a void converter, so that a missing ICU table shows up as
    // such and not as wrong text.
    ASSERT_TRUE(To(c.charSet)->IsValid()) << c.name;
    ExpectDecodes(c);
  }
}

// Here the room is in bytes and the last number counts UTF-16 units. A call ends right after it
// writes a "?", and a surrogate pair that cannot be represented is consumed as two units for one
// "?". A high surrogate at the very end is left for the next call, since its other half may still
// come; followed by an ordinary character it is lone and becomes "?". ISO-2022-JP output has to
// end in ASCII: "A" and a kanji take 1 + 3 + 2 + 3 = 9 bytes, so with room for 7 only the "A" is
// written.
TEST(PlatformConverters, Encode) {
  const EncodeCase cases[] = {
      {"latin-1", 1005, u"caf\u00E9", 10, Bytes({'c', 'a', 'f', 0xE9}), 4},
      // Unrepresentable at the third unit of five: two bytes and "?",
      // three units consumed; the rest is for the next call.
      {"latin-1 unrepresentable", 1005, u"ab\u4E2Dcd", 10, "ab?", 3},
      {"latin-1 unrepresentable pair", 1005, u"a\U0001F600b", 10, "a?", 3},
      {"latin-1 lone surrogate", 1005, u"a\xDC00" u"b", 10, "a?", 2},
      {"latin-1 lone high surrogate", 1005, u"a\xD800" u"b", 10, "a?", 2},
      {"iso-2022-jp lone high surrogate", 1001, u"\u4E9C\xD800" u"b", 20,
       Bytes({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, '?'}), 2},
      {"latin-1 no byte left for ?", 1005, u"ab\u4E2Dcd", 2, "ab", 2},
      {"latin-1 trailing high surrogate left", 1005, u"ab\xD83D", 10, "ab", 2},
      {"latin-1 cut by room", 1005, u"abcd", 3, "abc", 3},
      {"windows-1252", 101, u"\u20AC\u201C", 10, Bytes({0x80, 0x93}), 2},
      {"mac roman", 100, u"\u00E9\u2122", 10, Bytes({0x8E, 0xAA}), 2},
      {"system charset", -2, u"\u00E9", 10, Bytes({0x8E}), 1},
      {"us-ascii unrepresentable", 9, u"a\u00E9b", 10, "a?", 2},
      {"ebcdic 037 and its question mark", 10, u"A\u4E2D", 10, Bytes({0xC1, 0x6F}), 2},
      {"shift_jis", 1000, u"A\u3042", 10, Bytes({'A', 0x82, 0xA0}), 2},
      {"shift_jis character that does not fit", 1000, u"A\u3042", 2, "A", 1},
      {"big5", 1002, u"\u4E2D", 10, Bytes({0xA4, 0xA4}), 1},
      {"gbk", 117, u"\u4E2D\u6587", 10, Bytes({0xD6, 0xD0, 0xCE, 0xC4}), 2},
      {"iso-2022-jp closes its escape", 1001, u"A\u4E9C", 20, Bytes({'A', 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42}), 2},
      // Back to ASCII before the "?".
      {"iso-2022-jp unrepresentable", 1001, u"\u4E9C\u00E9x", 20,
       Bytes({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, '?'}), 2},
      // Room for the kanji but not for the escape back: nothing of it.
      {"iso-2022-jp without room to close", 1001, u"A\u4E9C", 7, "A", 1},
      {"utf-7", 8, u"a\u00A3", 10, "a+AKM-", 2},
      {"no room", 1005, u"abc", 0, "", 0},
  };
  for (const EncodeCase& c : cases) {
    ASSERT_TRUE(From(c.charSet)->IsValid()) << c.name;
    ExpectEncodes(c);
  }
}

TEST(PlatformConverters, ACharacterThatDoesNotFitIsLeftWhole) {
  // ICU writes the first unit of a pair and keeps the second: the converter
  // takes it back and leaves the character unconsumed. (UTF-8 through the
  // platform layer, as XMacToUnicodeConverter(7) would be built.)
  XMacToUnicodeConverter* utf8 = XMacToUnicodeConverter::New(VTC_UTF_8);
  ASSERT_NE(utf8, nullptr);
  struct Case {
    std::string bytes;
    int capacity;
    std::u16string text;
    size_t consumed;
  } cases[] = {
      {"\xF0\x9F\x98\x80", 1, u"", 0},
      {"x\xF0\x9F\x98\x80", 2, u"x", 1},
      {"x\xF0\x9F\x98\x80y", 3, u"x\U0001F600", 5},
      {"x\xF0\x9F\x98\x80y", 4, u"x\U0001F600y", 6},
  };
  // The emoji needs two units. With "x" before it and room for 2, one unit is left over, so only
  // "x" comes out and one byte is consumed; with room for 3 the pair fits and 1 + 4 = 5 bytes are
  // consumed.
  for (const Case& c : cases) {
    Decoded d = Decode(utf8, c.bytes, c.capacity);
    EXPECT_TRUE(d.fResult);
    EXPECT_EQ(d.fText, c.text);
    EXPECT_EQ(d.fConsumed, c.consumed);
    EXPECT_TRUE(d.fGuardIntact);
  }
  // New gives out a bare pointer, so its reference has to be released by hand, unlike the ones
  // held in a VRefPtr.
  utf8->Release();
}

TEST(PlatformConverters, UnrepresentableCharactersAcrossCalls) {
  // The caller goes on after each "?": the whole text comes out.
  VRefPtr<VFromUnicodeConverter> latin1 = From(1005);
  std::u16string text = u"ab\u4E2Dcd\U0001F600e";
  std::string bytes;
  size_t at = 0;
  // The text has 8 units and takes three calls: "ab?" for 3 units, "cd?" for 4, as the emoji is a
  // pair, and "e" for the last one.
  while (at < text.size()) {
    Encoded e = Encode(latin1.Get(), text.substr(at), 16);
    ASSERT_TRUE(e.fResult);
    // A call that consumed nothing would leave the position where it is and make this loop
    // endless.
    ASSERT_GT(e.fConsumed, 0);
    bytes += e.fBytes;
    at += static_cast<size_t>(e.fConsumed);
  }
  EXPECT_EQ(bytes, "ab?cd?e");
  // ConvertRealloc does the same.
  void* block = nullptr;
  size_t size = 0;
  // Starts from a null block and size 0. The call allocates the block and sets the size to the
  // bytes written, not to the bytes allocated, since the string below is built from it.
  EXPECT_TRUE(latin1->ConvertRealloc(Units(text), static_cast<int>(text.size()), block, size, 1));
  EXPECT_EQ(std::string(static_cast<char*>(block), size), "ab?cd?e");
  // The block belongs to the caller after the call and goes back to the memory manager it came
  // from.
  VObject::sCppMemMgr->Free(block);
}

TEST(PlatformConverters, ConvertReallocTakesEscapeSequences) {
  // ISO-2022-JP needs escape sequences around kanji: its char size is large
  // enough for the block to take them, and the text decodes back whole.
  VRefPtr<VFromUnicodeConverter> from = From(1001);
  EXPECT_GE(from->GetCharSize(), 4);
  std::u16string text;
  // Three rounds add one ASCII letter and three two-byte characters. With the escape into kanji
  // and the one back this makes 1 + 3 + 6 + 3 = 13 bytes for 4 units, so the text of 400 units
  // changes mode a hundred times each way.
  for (int i = 0; i < 300; ++i) text += (i % 3 == 0) ? u"a\u4E9C" : u"\u3042";
  void* block = nullptr;
  size_t size = 0;
  EXPECT_TRUE(from->ConvertRealloc(Units(text), static_cast<int>(text.size()), block, size, 0));
  VString decoded;
  EXPECT_TRUE(VTextConverters::Get()->ConvertToVString(block, size, 1001, decoded));
  EXPECT_EQ(Text(decoded), text);
  VObject::sCppMemMgr->Free(block);
  // A single kanji at a time.
  for (const char16_t* one : {u"\u4E9C", u"a", u"\u3042b"}) {
    // The block of the round before has been freed, so the pointer must be null again before it is
    // handed to a call that may reallocate it.
    block = nullptr;
    size = 0;
    std::u16string piece = one;
    EXPECT_TRUE(from->ConvertRealloc(Units(piece), static_cast<int>(piece.size()), block, size, 0));
    EXPECT_TRUE(VTextConverters::Get()->ConvertToVString(block, size, 1001, decoded));
    EXPECT_EQ(Text(decoded), piece);
    VObject::sCppMemMgr->Free(block);
  }
}

// Each text keeps to characters its charset can hold, because a "?" put in for another one would
// not decode back to the original.
TEST(PlatformConverters, RoundTrips) {
  struct Case {
    CharSet charSet;
    std::u16string text;
  } cases[] = {
      {-2, u"Caf\u00E9 \u2122 \u00FC"},
      {9, u"plain text"},
      {10, u"EBCDIC Text 123"},
      {101, u"na\u00EFve \u20AC"},
      {1000, u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 and ASCII"},
      {1002, u"\u4E2D\u6587\u7E41\u9AD4"},
      {117, u"\u4E2D\u6587\u7B80\u4F53"},
      {1003, u"\uD55C\uAD6D\uC5B4"},
      {1005, u"\u00C0 la fran\u00E7aise"},
      {1018, u"\u20AC \u0153"},
      {8, u"UTF-7 \u00A3 \U0001F600 end"},
  };
  for (const Case& c : cases) {
    VRefPtr<VFromUnicodeConverter> from = From(c.charSet);
    VMemoryBuffer<1024, 2, 1048576> buffer;
    // The buffer is new for each case, so its whole content is the output of this one call and can
    // be decoded from its start.
    EXPECT_TRUE(from->ConvertToBuffer(Units(c.text), static_cast<int>(c.text.size()), buffer, 0)) << c.charSet;
    VString decoded;
    EXPECT_TRUE(VTextConverters::Get()->ConvertToVString(buffer.GetDataPtr(), buffer.GetDataSize(), c.charSet,
                                                         decoded))
        << c.charSet;
    EXPECT_EQ(Text(decoded), c.text) << c.charSet;
  }
}

TEST(PlatformConverters, LongTextsInStrings) {
  // Through ConvertString's rounds, with a partial character at the end.
  std::string bytes;
  // Makes 15000 bytes that decode to 10000 units. The lead byte added after the loop starts a
  // character that never ends, so it has to stay unconsumed.
  for (int i = 0; i < 5000; ++i) bytes += "A\x82\xA0";
  bytes += "\x82";
  VString text("x");
  size_t consumed = 0;
  EXPECT_TRUE(To(1000)->ConvertString(bytes.data(), bytes.size(), &consumed, text));
  EXPECT_EQ(consumed, bytes.size() - 1);
  // The "x" is still there: ConvertString appends to the string, whereas ConvertToVString replaces
  // what it held.
  EXPECT_EQ(text.GetLength(), 1 + 10000);
  // Positions count from 1: the string starts with "x", "A" and the kana, so the kana is at 3.
  EXPECT_EQ(text.GetUniChar(3), 0x3042);
}

// The size serves to estimate how much room a text needs; it is not the exact length of a
// character. Latin-1 reports 2 although its characters take one byte each.
TEST(PlatformConverters, CharSizes) {
  struct Case {
    CharSet charSet;
    int size;
  } cases[] = {{-2, 2}, {9, 2}, {1005, 2}, {1000, 2}, {117, 2}, {8, 4}};
  for (const Case& c : cases) EXPECT_EQ(From(c.charSet)->GetCharSize(), c.size) << c.charSet;
  EXPECT_GE(From(1001)->GetCharSize(), 6);
  // In this direction the output is UTF-16, and the size is that of one unit.
  EXPECT_EQ(To(1005)->GetCharSize(), 2);
}

// An unsupported charset is not an error to the caller: To and From still return an object whose
// methods can be called, and IsValid tells it apart from a working one.
TEST(PlatformConverters, CharsetsWithoutAConverterGetVoidOnes) {
  // Mac Arabic and Hebrew are not in ICU's data; 12 and 999 have no
  // encoding at all.
  for (CharSet charSet : {110, 112, 12, 999, -1}) {
    EXPECT_FALSE(To(charSet)->IsValid()) << charSet;
    EXPECT_FALSE(From(charSet)->IsValid()) << charSet;
    VString text("old");
    // A void converter reports success and yields nothing, and the old text is gone as well. Code
    // that must tell this from an empty input has to ask IsValid.
    EXPECT_TRUE(VTextConverters::Get()->ConvertToVString("abc", 3, charSet, text)) << charSet;
    EXPECT_TRUE(text.IsEmpty()) << charSet;
  }
  // New returns null where a converter cannot be opened, both for 110, which has a text encoding
  // but no ICU data, and for 12, which has no encoding.
  EXPECT_EQ(XMacToUnicodeConverter::New(110), nullptr);
  EXPECT_EQ(XMacFromUnicodeConverter::New(12), nullptr);
  // The constructor cannot return null, so an object built directly has to be asked for its
  // validity.
  XMacToUnicodeConverter direct(12);
  EXPECT_FALSE(direct.IsValid());
  EXPECT_EQ(direct.GetTextEncoding(), 0xFFFFu);
}

// 0xFFFF means that there is no encoding, while 0 is a real one, shared by 100 and the system
// charset -2. The Unicode forms have the base 0x100 and keep their variant from bit 26 up: UTF-8
// is 0x100 with 2 << 26, or 0x08000100. Different charsets may map to one encoding, as 102 and 114
// do to 0x1D, so the mapping cannot be reversed.
TEST(PlatformConverters, TextEncodingsOfTheDescription) {
  struct Case {
    CharSet charSet;
    uint32_t encoding;
  } cases[] = {
      {-2, 0x0},      {2, 0x100},      {4, 0x100 | (3u << 26)}, {7, 0x100 | (2u << 26)}, {8, 0x100 | (1u << 26)},
      {9, 0x600},     {10, 0xC02},     {11, 0x400},      {100, 0x0},      {101, 0x500},     {102, 0x1D},
      {103, 0x501},   {104, 0x7},      {105, 0x502},     {106, 0x6},      {107, 0x503},     {108, 0x23},
      {109, 0x504},   {110, 0x4},      {111, 0x506},     {112, 0x5},      {113, 0x505},     {114, 0x1D},
      {115, 0x507},   {116, 0x19},     {117, 0x421},     {118, 0x2},      {119, 0x423},     {120, 0x1},
      {1000, 0xA01},  {1001, 0x820},   {1002, 0xA03},    {1003, 0x940},   {1004, 0xA02},    {1005, 0x201},
      {1009, 0x205},  {1014, 0x20A},   {1015, 0x20D},    {1016, 0x421},   {1017, 0x630},    {1018, 0x20F},
      {1019, 0x420},  {-1, 0xFFFF},    {0, 0xFFFF},      {1, 0xFFFF},     {3, 0xFFFF},      {5, 0xFFFF},
      {6, 0xFFFF},    {12, 0xFFFF},    {121, 0xFFFF},    {1020, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(XMacGetTextEncoding(c.charSet), c.encoding) << c.charSet;
  // Every charset with an encoding but Mac Arabic and Hebrew opens in ICU.
  for (const Case& c : cases) {
    if (c.encoding == 0xFFFF || c.charSet == 110 || c.charSet == 112) continue;
    // Built directly and not through the registry, so that the Unicode charsets 2, 4, 7 and 8 are
    // also opened in ICU.
    XMacToUnicodeConverter to(c.charSet);
    XMacFromUnicodeConverter from(c.charSet);
    EXPECT_TRUE(to.IsValid()) << c.charSet;
    EXPECT_TRUE(from.IsValid()) << c.charSet;
  }
}

// Tests the thin layer below the converters, which reports why a conversion stopped along with the
// units read and bytes written. One converter is used for three conversions in a row, so a call
// must leave nothing behind that would disturb the next.
TEST(PlatformConverters, ICULayer) {
  int32_t native = 0;
  EXPECT_EQ(ICUConverter::Open("no-such-charset", true, &native), nullptr);
  EXPECT_NE(native, 0);
  ICUConverter* converter = ICUConverter::Open("ISO-8859-1", false, &native);
  ASSERT_NE(converter, nullptr);
  char out[8];
  ICUConverter::Result result = converter->FromUnicode(Units(u"a\u4E2Db"), 3, out, sizeof(out));
  EXPECT_EQ(result.fStatus, ICUConverter::eUnmappable);
  // The counts take in the character that could not be mapped: "a" and the kanji are consumed, and
  // a byte for each is produced.
  EXPECT_EQ(result.fConsumed, 2u);
  EXPECT_EQ(result.fProduced, 2u);
  result = converter->FromUnicode(Units(u"ab\xD800"), 3, out, sizeof(out));
  // The high surrogate at the end could still be completed by a further unit, so it is reported as
  // partial and not as unmappable, and it is not counted as consumed.
  EXPECT_EQ(result.fStatus, ICUConverter::ePartialChar);
  EXPECT_EQ(result.fConsumed, 2u);
  result = converter->FromUnicode(Units(u"abc"), 3, out, 2);
  EXPECT_EQ(result.fStatus, ICUConverter::eOutputFull);
  EXPECT_EQ(result.fConsumed, 2u);
  delete converter;
  // The native error component carries ICU's code.
  EXPECT_EQ(ComponentOfVError(MakeVError(kCOMPONENT_ICU, 5)), Tag("ICU "));
  // Nothing above leaves an error behind, not even the failed Open, which reports only through its
  // null result and the native code.
  EXPECT_EQ(TakeLastError(), VE_OK);
}

TEST(PlatformConverters, NeverWritePastTheRoom) {
  // Malformed and cut inputs, every room: counts within bounds, nothing
  // written past the room, and what is produced is a prefix of the whole.
  const std::string inputs[] = {
      Bytes({'A', 0x82, 0xA0, 0x82, 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, 0xFF, 0x80, '+', 'A', 'K'}),
      Bytes({0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80, 0xA4, 0xA4, 0xD6}),
  };
  for (CharSet charSet : {-2, 8, 9, 10, 101, 1000, 1001, 1002, 1003, 1005, 117}) {
    VRefPtr<VToUnicodeConverter> to = To(charSet);
    for (const std::string& input : inputs) {
      // Cuts the input at every length, which also puts the end inside two-byte characters and
      // escape sequences.
      for (size_t length = 0; length <= input.size(); ++length) {
        for (int room = 0; room <= 14; ++room) {
          Decoded d = Decode(to.Get(), input.substr(0, length), room);
          // When decoding, only the bounds are checked and not the success flag; the encoding half
          // below expects success for every room as well.
          ASSERT_LE(d.fConsumed, length) << charSet;
          ASSERT_LE(d.fText.size(), static_cast<size_t>(room)) << charSet;
          ASSERT_TRUE(d.fGuardIntact) << charSet << " " << length << " " << room;
        }
      }
    }
  }
  const std::u16string texts[] = {u"ab\u4E2D\u00E9\U0001F600\xDC00\u3042z\u0416", u"\u4E9C\u4E9C\u00E9\u4E9Cx"};
  for (CharSet charSet : {-2, 8, 9, 10, 101, 1000, 1001, 1002, 1003, 1005, 117}) {
    VRefPtr<VFromUnicodeConverter> from = From(charSet);
    for (const std::u16string& text : texts) {
      for (size_t room = 0; room <= 30; ++room) {
        Encoded e = Encode(from.Get(), text, room);
        EXPECT_TRUE(e.fResult);
        ASSERT_LE(e.fConsumed, static_cast<int>(text.size())) << charSet;
        ASSERT_LE(e.fProduced, room) << charSet;
        ASSERT_TRUE(e.fGuardIntact) << charSet << " " << room;
        // The bytes produced decode to the units consumed, "?" standing for
        // what the charset cannot hold.
        VString back;
        VTextConverters::Get()->ConvertToVString(e.fBytes.data(), e.fBytes.size(), charSet, back);
        // Not an equality, because a surrogate pair the charset lacks is consumed as two units but
        // comes back as a single "?".
        ASSERT_LE(back.GetLength(), e.fConsumed) << charSet << " " << room;
      }
    }
  }
}

TEST(PlatformConverters, PiecesOfAnyRoomMakeTheWholeText) {
  // Converted call after call into small rooms, each piece decodes on its
  // own to the units it consumed: every call ends its output in the
  // charset's initial state and consumes exactly what it wrote.
  struct Case {
    CharSet charSet;
    std::u16string text;
  } cases[] = {
      {8, u"ab\u4E2D\u00E9+\U0001F600 x\u4E2D\u4E2D-y"},
      {1001, u"A\u4E9C\u3042B\u4E9C\u4E9C\u3042 c\u4E9C"},
      {1000, u"A\u4E9C\u3042B\u4E9C\u4E9C\u3042 c"},
      {1005, u"caf\u00E9 cr\u00E8me br\u00FBl\u00E9e"},
  };
  for (const Case& c : cases) {
    VRefPtr<VFromUnicodeConverter> from = From(c.charSet);
    // Small rooms force a cut at nearly every place. In ISO-2022-JP a lone kanji takes 3 + 2 + 3 =
    // 8 bytes, so rooms below 8 stall at the first one. In a room of 8 the first call writes only
    // "A", as both would take 9, and the kanji follows in the next call.
    for (size_t room = 1; room <= 24; ++room) {
      std::u16string decoded;
      size_t at = 0;
      bool stalled = false;
      while (at < c.text.size()) {
        Encoded e = Encode(from.Get(), c.text.substr(at), room);
        ASSERT_TRUE(e.fGuardIntact);
        // Consuming nothing is the right answer when the next character does not fit. The loop has
        // to be left then, as the same call would give the same result again.
        if (e.fConsumed == 0) {
          stalled = true;  // the next character needs more room than this
          break;
        }
        VString piece;
        VTextConverters::Get()->ConvertToVString(e.fBytes.data(), e.fBytes.size(), c.charSet, piece);
        // Compared piece by piece, since a difference in the joined text alone would not show
        // which call lost or repeated a character.
        ASSERT_EQ(Text(piece), c.text.substr(at, static_cast<size_t>(e.fConsumed))) << c.charSet << " room " << room;
        decoded += Text(piece);
        at += static_cast<size_t>(e.fConsumed);
      }
      // After a stall the text is incomplete, so it is not compared as a whole; the pieces that
      // did come out have been checked above.
      if (stalled) continue;
      EXPECT_EQ(decoded, c.text) << c.charSet << " room " << room;
    }
  }
}

namespace {

// Address space that is only backed where it is touched.
class StReservedRoom {
 public:
  // MAP_NORESERVE asks the system not to set swap space aside, so gigabytes can be mapped although
  // the test touches only a few pages.
  explicit StReservedRoom(size_t inBytes) : fBytes(inBytes) {
    void* room = mmap(nullptr, inBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null. It is turned into null here, so
    // that the destructor and the tests need a single check.
    fRoom = room != MAP_FAILED ? room : nullptr;
  }
  ~StReservedRoom() {
    if (fRoom != nullptr) munmap(fRoom, fBytes);
  }
  // The object owns the mapping, and a copy would unmap the same range a second time.
  StReservedRoom(const StReservedRoom&) = delete;
  StReservedRoom& operator=(const StReservedRoom&) = delete;
  template <class T>
  T* Get() const {
    return static_cast<T*>(fRoom);
  }

 private:
  // Kept for munmap, which needs the length as well as the address.
  size_t fBytes;
  void* fRoom;
};

}  // namespace

TEST(PlatformConverters, RoomsAndInputsLargerThanOneICUCallTakes) {
  // A room of 2^30 units or more (a string sized for a text of a gigabyte)
  // is used in part; it is not a failure.
  StReservedRoom units(size_t{INT_MAX} * sizeof(UniChar));
  // A machine that refuses the reservation, of nearly 4 GiB, says nothing about the converter, so
  // the test is skipped and does not fail.
  if (units.Get<UniChar>() == nullptr) GTEST_SKIP() << "no address space to reserve";
  size_t consumed = 0;
  int produced = 0;
  EXPECT_TRUE(To(1005)->Convert("caf\xE9", 4, &consumed, units.Get<UniChar>(), INT_MAX, &produced));
  EXPECT_EQ(consumed, 4u);
  ASSERT_EQ(produced, 4);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units.Get<UniChar>()), 4), u"caf\u00E9");

  // An input of 2^30 units or more is converted as far as the room goes.
  const int count = 1 << 30;
  // Holds 2^30 units of two bytes, which is 2^31 bytes. The shift is done in size_t because the
  // value does not fit in a 32-bit int.
  StReservedRoom text(size_t{1} << 31);
  if (text.Get<UniChar>() == nullptr) GTEST_SKIP() << "no address space to reserve";
  // Copies three units without their terminator. The rest of an anonymous mapping reads as zero,
  // so the input goes on with U+0000 characters.
  std::memcpy(text.Get<UniChar>(), u"abc", 6);
  char out[8];
  int consumedUnits = 0;
  size_t bytes = 0;
  EXPECT_TRUE(From(1005)->Convert(text.Get<UniChar>(), count, &consumedUnits, out, sizeof(out), &bytes));
  // One byte per unit fills the room of 8 bytes: "abc" and five zeros. The remaining units stay
  // unconsumed, which is not an error.
  EXPECT_EQ(consumedUnits, 8);
  // The explicit length keeps the zeros, which would otherwise end the string after "abc".
  EXPECT_EQ(std::string(out, bytes), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(TakeLastError(), VE_OK);
}
