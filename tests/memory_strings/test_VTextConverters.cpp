// The built-in converters (Unicode forms) in both directions, ConvertString,
// ConvertRealloc, ConvertToBuffer and the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "tests/memory_strings/ConverterTestSupport.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using namespace qorv::testing;

// ------------------------------------------------------------ decoders

TEST(TextConverters, BuiltInDecoders) {
  // Columns: name, charset, source bytes, room in UniChars, then the expected text, bytes consumed
  // and result. Host-order rows are written low byte first, so they presume a little-endian host.
  // In UTF-8 a bad lead byte becomes the unit of the same value and only that byte is consumed: C3
  // C3 A9 gives U+00C3, then U+00E9. A cut tail is left unconsumed. Lack of room leaves the result
  // true in UTF-8 but makes it false in form 4, and the raw forms keep just the low 16 bits,
  // 0x1F600 becoming 0xF600.
  const DecodeCase cases[] = {
      // UTF-8 (7)
      {"utf8 ascii", 7, "abc", 10, u"abc", 3, true},
      {"utf8 two bytes", 7, Bytes({0xC3, 0xA9}), 10, u"\u00E9", 2, true},
      {"utf8 three bytes", 7, Bytes({0xE4, 0xB8, 0xAD}), 10, u"\u4E2D", 3, true},
      {"utf8 four bytes give a pair", 7, Bytes({0xF0, 0x9F, 0x98, 0x80}), 10, u"\U0001F600", 4, true},
      {"utf8 pair without room", 7, Bytes({0xF0, 0x9F, 0x98, 0x80}), 1, u"", 0, true},
      {"utf8 pair after text without room", 7, "a" + Bytes({0xF0, 0x9F, 0x98, 0x80}), 2, u"a", 1, true},
      {"utf8 lead alone at the end", 7, Bytes({0xC3}), 10, u"", 0, true},
      {"utf8 incomplete tail", 7, "a" + Bytes({0xE4, 0xB8}), 10, u"a", 1, true},
      {"utf8 incomplete four-byte tail", 7, Bytes({0xF0, 0x9F, 0x98}), 10, u"", 0, true},
      {"utf8 lead without continuation decodes alone", 7, Bytes({0xC3, 'A'}), 10, u"\u00C3A", 2, true},
      {"utf8 missing second continuation", 7, Bytes({0xE4, 0xB8, 'A'}), 10, u"\u00E4\u00B8A", 3, true},
      {"utf8 missing first continuation", 7, Bytes({0xE4, 'A', 0xB8, 0xAD}), 10, u"\u00E4A\u00B8\u00AD", 4, true},
      {"utf8 four-byte lead cut", 7, Bytes({0xF0, 0x9F, 'x', 'y'}), 10, u"\u00F0\u009Fxy", 4, true},
      {"utf8 lead before a lead", 7, Bytes({0xC3, 0xC3, 0xA9}), 10, u"\u00C3\u00E9", 3, true},
      {"utf8 stray continuation", 7, Bytes({0xA9}), 10, u"\u00A9", 1, true},
      {"utf8 stray continuation then text", 7, Bytes({0x80, 'x'}), 10, u"\u0080x", 2, true},
      {"utf8 overlong not checked", 7, Bytes({0xE0, 0x80, 0xAF}), 10, u"/", 3, true},
      {"utf8 encoded surrogate kept", 7, Bytes({0xED, 0xA0, 0x80}), 10, u"\xD800", 3, true},
      {"utf8 beyond U+10FFFF", 7, Bytes({0xF4, 0x90, 0x80, 0x80}), 10, u"?", 4, false},
      {"utf8 five bytes", 7, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 10, u"?", 5, false},
      {"utf8 five bytes without room", 7, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 1, u"", 0, false},
      {"utf8 six bytes overlong zero", 7, Bytes({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80, 'z'}), 10, std::u16string(1, u'\0') + u"z", 7, true},
      {"utf8 lone FF then text", 7, Bytes({0xFF, 'A'}), 10, u"\u00FFA", 2, true},
      {"utf8 no room", 7, "abc", 0, u"", 0, true},
      {"utf8 ascii cut by room", 7, std::string(40, 'q'), 20, std::u16string(20, u'q'), 20, true},
      {"utf8 ascii run then accent", 7, std::string(17, 'q') + Bytes({0xC3, 0xA9}), 30,
       std::u16string(17, u'q') + u"\u00E9", 19, true},
      {"utf8 empty", 7, "", 10, u"", 0, true},
      // UTF-16 host order (2) and big-endian (1)
      {"null", 2, Bytes({0x41, 0, 0x42, 0}), 10, u"AB", 4, true},
      {"null odd byte", 2, Bytes({0x41, 0, 0x42}), 10, u"A", 2, true},
      {"null cut by room", 2, Bytes({0x41, 0, 0x42, 0}), 1, u"A", 2, true},
      {"swap", 1, Bytes({0, 0x41, 0xD8, 0x3D}), 10, u"A\xD83D", 4, true},
      {"swap odd byte", 1, Bytes({0, 0x41, 0}), 10, u"A", 2, true},
      // UTF-32 host order (4) and big-endian (3)
      {"utf32", 4, Bytes({0x41, 0, 0, 0, 0x00, 0xF6, 0x01, 0}), 10, u"A\U0001F600", 8, true},
      {"utf32 stops before a surrogate value", 4, Bytes({0x41, 0, 0, 0, 0, 0xD8, 0, 0}), 10, u"A", 4, false},
      {"utf32 pair without room", 4, Bytes({0x00, 0xF6, 0x01, 0}), 1, u"", 0, false},
      {"utf32 full output", 4, Bytes({0x41, 0, 0, 0, 0x42, 0, 0, 0}), 1, u"A", 4, false},
      {"utf32 beyond U+10FFFF skipped", 4, Bytes({0, 0, 0x11, 0, 0x42, 0, 0, 0}), 10, u"B", 8, false},
      {"utf32 trailing group unread", 4, Bytes({0x41, 0, 0, 0, 0x42, 0}), 10, u"A", 4, true},
      {"utf32 empty", 4, "", 10, u"", 0, true},
      {"utf32 big-endian", 3, Bytes({0, 0, 0, 0x41, 0, 0x01, 0xF6, 0x00}), 10, u"A\U0001F600", 8, true},
      // raw 32-bit units, host order (6) and swapped (5)
      {"raw", 6, Bytes({0x41, 0, 0, 0, 0x00, 0xF6, 0x01, 0}), 10, u"A\uF600", 8, true},
      {"raw cut by room", 6, Bytes({0x41, 0, 0, 0, 0x42, 0, 0, 0}), 1, u"A", 4, true},
      {"raw trailing group", 6, Bytes({0x41, 0, 0, 0, 0x42}), 10, u"A", 4, true},
      {"raw swapped", 5, Bytes({0, 0, 0, 0x41, 0, 0x01, 0xF6, 0}), 10, u"A\uF600", 8, true},
      // none (0)
      {"void", 0, "abc", 10, u"", 0, false},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

TEST(TextConverters, DecodersNeverReadOrWriteOutOfBounds) {
  // Every prefix of malformed inputs, every room from 0: ASan and the guards
  // catch any access outside; the counts stay within their bounds.
  const std::string inputs[] = {
      Bytes({0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}),
      Bytes({0xFF, 0xFE, 0xFD, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0xBF}),
      Bytes({0x00, 0xD8, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}),
      std::string(37, 'a') + Bytes({0xC3}),
  };
  for (CharSet charSet : {0, 1, 2, 3, 4, 5, 6, 7}) {
    VRefPtr<VToUnicodeConverter> converter = To(charSet);
    for (const std::string& input : inputs) {
      // The length runs up to and including the full size, so the whole input is tried as well as
      // cuts inside a sequence, such as after F0 9F.
      for (size_t length = 0; length <= input.size(); ++length) {
        // Small rooms make the decoder stop at awkward places: room 1 meets the pair that opens
        // the first input, which needs two units.
        for (int capacity = 0; capacity <= 12; ++capacity) {
          // The prefix is a string of its own, so the rest of the input does not lie behind it
          // where an overlong read would go unnoticed.
          Decoded d = Decode(converter.Get(), input.substr(0, length), capacity);
          EXPECT_LE(d.fConsumed, length);
          EXPECT_LE(d.fText.size(), static_cast<size_t>(capacity));
          EXPECT_TRUE(d.fGuardIntact) << charSet << " " << length << " " << capacity;
        }
      }
    }
  }
}

TEST(TextConverters, DecodersTakeNegativeRoomAndNullBuffersAsNoRoom) {
  for (CharSet charSet : {1, 2, 3, 4, 5, 6, 7}) {
    VRefPtr<VToUnicodeConverter> converter = To(charSet);
    // 99 is no possible answer for 8 source bytes, so the zeros after the first call prove that
    // the converter wrote both counts.
    size_t consumed = 99;
    int produced = 99;
    UniChar out[4];
    // Eight bytes hold eight, four or two whole characters according to the form, so a converter
    // that took -5 as room would have something to consume.
    const char zeros[8] = {};
    converter->Convert(zeros, 8, &consumed, out, -5, &produced);
    EXPECT_EQ(consumed, 0u) << charSet;
    EXPECT_EQ(produced, 0) << charSet;
    // A null output yields no units even with a room of 100. How many bytes count as consumed is
    // left open here.
    converter->Convert(zeros, 8, &consumed, nullptr, 100, &produced);
    EXPECT_EQ(produced, 0) << charSet;
    converter->Convert(nullptr, 8, &consumed, out, 4, &produced);
    EXPECT_EQ(consumed, 0u) << charSet;
    EXPECT_EQ(produced, 0) << charSet;
  }
}

// The two directions need opposite care. Decoding halves each unit, so writing forward stays
// behind the reading. Encoding doubles them: written forward, the first 32-bit unit would cover
// bytes 0 to 3 and destroy the second 16-bit unit at bytes 2 and 3 before it was read.
TEST(TextConverters, RawConvertersWorkInPlace) {
  // Four 32-bit units decoded over themselves, then encoded back.
  uint32_t block[4] = {0x41, 0x1F600, 0x42, 0xFFFF};
  size_t consumed = 0;
  int produced = 0;
  To(6)->Convert(block, sizeof(block), &consumed, reinterpret_cast<UniChar*>(block), 4, &produced);
  ASSERT_EQ(produced, 4);
  UniChar units[4];
  std::memcpy(units, block, sizeof(units));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units), 4), u"A\uF600B\uFFFF");
  int unitsConsumed = 0;
  size_t bytes = 0;
  From(6)->Convert(reinterpret_cast<UniChar*>(block), 4, &unitsConsumed, block, sizeof(block), &bytes);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(block[0], 0x41u);
  // The upper half of 0x1F600 was dropped while decoding and cannot come back, so the raw forms do
  // not preserve values above 0xFFFF.
  EXPECT_EQ(block[1], 0xF600u);
  EXPECT_EQ(block[2], 0x42u);
  // Widening fills with zeros; a sign extension would give 0xFFFFFFFF here.
  EXPECT_EQ(block[3], 0xFFFFu);
}

// ------------------------------------------------------------ encoders

TEST(TextConverters, BuiltInEncoders) {
  // Columns: name, charset, source units, room in bytes, then the expected bytes, units consumed
  // and result. UTF-8 leaves a high surrogate at the end unconsumed, as its partner may come with
  // the next call, but encodes it alone once another unit follows: D83D before A gives ED A0 BD.
  // UTF-32 answers false for a lone surrogate and also for a full output: room 7 holds one 4-byte
  // unit, so B is left over. The pair D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const EncodeCase cases[] = {
      // UTF-8 (7)
      {"utf8", 7, u"a\u00E9\u4E2D", 10, Bytes({'a', 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}), 3, true},
      {"utf8 pair", 7, u"\xD83D\xDE00", 10, Bytes({0xF0, 0x9F, 0x98, 0x80}), 2, true},
      {"utf8 trailing high surrogate left", 7, u"a\xD83D", 10, "a", 1, true},
      {"utf8 high surrogate then A", 7, u"\xD83D" u"A", 10, Bytes({0xED, 0xA0, 0xBD, 'A'}), 2, true},
      {"utf8 lone low surrogate", 7, u"\xDE00", 10, Bytes({0xED, 0xB8, 0x80}), 1, true},
      {"utf8 stops before what does not fit", 7, u"a\u00E9\u4E2D", 5, Bytes({'a', 0xC3, 0xA9}), 2, true},
      {"utf8 pair does not fit", 7, u"\xD83D\xDE00", 3, "", 0, true},
      {"utf8 long ascii cut", 7, std::u16string(40, u'x'), 21, std::string(21, 'x'), 21, true},
      {"utf8 ascii then accent", 7, std::u16string(17, u'x') + u"\u00E9", 30,
       std::string(17, 'x') + Bytes({0xC3, 0xA9}), 18, true},
      {"utf8 no room", 7, u"abc", 0, "", 0, true},
      // UTF-16
      {"null", 2, u"AB", 10, Bytes({0x41, 0, 0x42, 0}), 2, true},
      {"null odd room", 2, u"AB", 3, Bytes({0x41, 0}), 1, true},
      {"swap", 1, u"AB", 10, Bytes({0, 0x41, 0, 0x42}), 2, true},
      // UTF-32
      {"utf32 big-endian", 3, u"A", 10, Bytes({0, 0, 0, 0x41}), 1, true},
      {"utf32 big-endian pair", 3, u"\xD83D\xDE00", 10, Bytes({0, 0x01, 0xF6, 0x00}), 2, true},
      {"utf32", 4, u"A\xD83D\xDE00", 10, Bytes({0x41, 0, 0, 0, 0x00, 0xF6, 0x01, 0}), 3, true},
      {"utf32 lone low surrogate", 4, u"A\xDE00", 10, Bytes({0x41, 0, 0, 0}), 1, false},
      {"utf32 high surrogate last", 4, u"A\xD83D", 10, Bytes({0x41, 0, 0, 0}), 1, false},
      {"utf32 high surrogate then A", 4, u"\xD83D" u"A", 10, "", 0, false},
      {"utf32 full output", 4, u"AB", 7, Bytes({0x41, 0, 0, 0}), 1, false},
      // raw 32-bit units
      {"raw", 6, u"A\xD83D", 10, Bytes({0x41, 0, 0, 0, 0x3D, 0xD8, 0, 0}), 2, true},
      {"raw cut by room", 6, u"AB", 7, Bytes({0x41, 0, 0, 0}), 1, true},
      {"raw swapped", 5, u"A", 10, Bytes({0, 0, 0, 0x41}), 1, true},
      // none
      {"void", 0, u"abc", 10, "", 0, false},
  };
  for (const EncodeCase& c : cases) ExpectEncodes(c);
}

TEST(TextConverters, UTF8ConvertersAgreeWithThemselvesWhateverTheRoom) {
  // The fast paths (16 units at a time, wide stores, no room checks while
  // the room surely suffices) must give, for every room, a prefix of the
  // whole conversion that ends at a character boundary, and never write
  // past the room.
  std::u16string text;
  // Each copy opens with 18 ASCII units, enough for a 16-unit step, and then mixes characters of
  // two, three and four bytes. The U+DC00 right behind a complete pair must be encoded by itself,
  // as ED B0 80, and come back unchanged when decoded.
  for (int i = 0; i < 3; ++i)
    text += u"The quick fox, caf\u00E9 na\u00EFve \u4E2D\u6587\u65E5\u672C\u8A9E \U0001F600\xDC00 end of line "
            u"with sixteen plus ASCII units \u0416\u0436\n";
  VFromUnicodeConverter* from = VTextConverters::Get()->GetStdLibFromUnicodeConverter();
  // A UTF-16 unit needs at most three bytes in UTF-8, since a pair makes four bytes out of two
  // units, so this room holds the whole text.
  Encoded whole = Encode(from, text, text.size() * 3 + 8);
  ASSERT_EQ(whole.fConsumed, static_cast<int>(text.size()));
  // The loop goes a little past the needed size, so that rooms with a few bytes to spare near the
  // end are tried too.
  for (size_t room = 0; room <= whole.fBytes.size() + 4; ++room) {
    Encoded part = Encode(from, text, room);
    ASSERT_TRUE(part.fGuardIntact) << room;
    ASSERT_EQ(part.fBytes, whole.fBytes.substr(0, part.fBytes.size())) << room;
    // Encoding just the consumed units again, with ample room, must give the same bytes. This ties
    // the two counts together: a consumed count one character ahead of the output would produce
    // more bytes here.
    Encoded prefix = Encode(from, text.substr(0, static_cast<size_t>(part.fConsumed)), text.size() * 3 + 8);
    ASSERT_EQ(prefix.fBytes, part.fBytes) << room;
    // Only a character that does not fit stops it.
    if (part.fConsumed < whole.fConsumed) {
      // The longest character takes four bytes, so one that does not fit leaves three bytes free
      // at most. Four or more would mean that the encoder gave up too early.
      ASSERT_LT(room - part.fBytes.size(), 4u) << room;
    }
  }
  VToUnicodeConverter* to = VTextConverters::Get()->GetStdLibToUnicodeConverter();
  // The byte count serves as room in units because UTF-8 never decodes to more units than it has
  // bytes; even four bytes give just a pair.
  Decoded all = Decode(to, whole.fBytes, static_cast<int>(whole.fBytes.size()));
  ASSERT_EQ(all.fText, text);
  for (int room = 0; room <= static_cast<int>(text.size()) + 2; ++room) {
    Decoded part = Decode(to, whole.fBytes, room);
    ASSERT_TRUE(part.fGuardIntact) << room;
    ASSERT_EQ(part.fText, text.substr(0, part.fText.size())) << room;
    if (part.fText.size() < text.size()) {
      // A character makes two units at most, so the decoder may stop with little room left over.
      // The bound allows two free units: with room 10 and text remaining, at least 8 must have
      // been produced.
      ASSERT_GE(part.fText.size() + 2, static_cast<size_t>(room)) << room;
    }
    // The same tie between the counts as for the encoder, now from the consumed bytes to the
    // units.
    Decoded prefix = Decode(to, whole.fBytes.substr(0, part.fConsumed), static_cast<int>(whole.fBytes.size()));
    ASSERT_EQ(prefix.fText, part.fText) << room;
  }
}

// A null destination turns the encoder into a size counter: it consumes the whole text and reports
// the bytes it would need, although the room given is 0. This differs from a real buffer without
// room, where the "utf8 no room" case consumes nothing.
TEST(TextConverters, UTF8EncoderWithoutDestinationCounts) {
  VFromUnicodeConverter* utf8 = VTextConverters::Get()->GetStdLibFromUnicodeConverter();
  std::u16string text = u"a\u00E9\u4E2D\U0001F600\xDE00";
  int consumed = 0;
  size_t produced = 0;
  EXPECT_TRUE(utf8->Convert(Units(text), static_cast<int>(text.size()), &consumed, nullptr, 0, &produced));
  EXPECT_EQ(consumed, static_cast<int>(text.size()));
  // One term for each character: a, the accent, the ideograph, the pair, and the lone low
  // surrogate, which takes three bytes like other units of its range.
  EXPECT_EQ(produced, 1u + 2 + 3 + 4 + 3);
}

TEST(TextConverters, UTF8FromWideTexts) {
  // static_cast checks nothing at run time, so this relies on the registry's standard encoder
  // really being of the UTF8 class. The cast is needed to call ConvertFrom_wchar below.
  auto* utf8 = static_cast<VFromUnicodeConverter_UTF8*>(VTextConverters::Get()->GetStdLibFromUnicodeConverter());
  struct Case {
    const char* name;
    // The values need a 32-bit wchar_t. Five-byte output starts at 0x200000, the first value
    // beyond the 21 bits of the four-byte form, and 0x7FFFFFFF fills the 31 bits of the six-byte
    // form. A larger value stops the conversion with false, keeping what came before it.
    std::vector<wchar_t> text;
    size_t capacity;
    std::string bytes;
    int consumed;
    bool result;
  } cases[] = {
      {"ascii and pair", {L'a', 0x1F600}, 10, Bytes({'a', 0xF0, 0x9F, 0x98, 0x80}), 2, true},
      {"surrogate pair combined", {0xD83D, 0xDE00}, 10, Bytes({0xF0, 0x9F, 0x98, 0x80}), 2, true},
      {"lone high surrogate", {0xD83D, L'A'}, 10, Bytes({0xED, 0xA0, 0xBD, 'A'}), 2, true},
      {"trailing high surrogate", {L'a', 0xD83D}, 10, "a", 1, true},
      {"five bytes", {0x200000}, 10, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 1, true},
      {"six bytes", {0x7FFFFFFF}, 10, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), 1, true},
      {"beyond 31 bits", {L'a', static_cast<wchar_t>(0x80000000u), L'b'}, 10, "a", 1, false},
      {"full output", {L'a', 0x4E2D}, 3, "a", 1, true},
  };
  for (const Case& c : cases) {
    // Filler bytes lie behind the usable room; the first of them is checked after the call, so
    // output running on past the capacity shows up.
    std::vector<char> out(c.capacity + 2, '\x5A');
    int consumed = -1;
    size_t produced = 0;
    bool result = utf8->ConvertFrom_wchar(c.text.data(), static_cast<int>(c.text.size()), &consumed, out.data(),
                                          c.capacity, &produced);
    EXPECT_EQ(std::string(out.data(), produced), c.bytes) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(out[c.capacity], '\x5A') << c.name;
    // Counting alone gives the size of the whole conversion.
    size_t counted = 0;
    utf8->ConvertFrom_wchar(c.text.data(), static_cast<int>(c.text.size()), &consumed, nullptr, 0, &counted);
    // The case with capacity 3 is left out, since its expected bytes were cut short by the room:
    // it stores 1 byte, while the whole text needs 1 + 3 = 4.
    if (c.capacity >= 10) {
      EXPECT_EQ(counted, c.bytes.size()) << c.name;
    }
  }
}

TEST(TextConverters, RoundTripsOfEveryBuiltInForm) {
  std::u16string text = u"plain ASCII, caf\u00E9, \u4E2D\u6587, \U0001F600 and more ASCII to pass sixteen";
  for (CharSet charSet : {1, 2, 3, 4, 7}) {
    VRefPtr<VFromUnicodeConverter> from = From(charSet);
    // No form here needs more than four bytes for a unit, so 1000 bytes hold this short text in
    // each of them.
    Encoded e = Encode(from.Get(), text, 1000);
    EXPECT_EQ(e.fConsumed, static_cast<int>(text.size())) << charSet;
    VString decoded;
    EXPECT_TRUE(VTextConverters::Get()->ConvertToVString(e.fBytes.data(), e.fBytes.size(), charSet, decoded));
    EXPECT_EQ(Text(decoded), text) << charSet;
  }
}

// ------------------------------------------------------------ ConvertString

TEST(TextConverters, ConvertStringAppends) {
  VString text("x");
  size_t consumed = 0;
  EXPECT_TRUE(To(7)->ConvertString("caf\xC3\xA9", 5, &consumed, text));
  // Five bytes become four units, and the x already in the string stays in front of them.
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(Text(text), u"xcaf\u00E9");
  // An incomplete tail stays unconsumed; the result is still true.
  EXPECT_TRUE(To(7)->ConvertString("a\xE4\xB8", 3, &consumed, text));
  // The count tells the caller where to resume: the two bytes from index 1 on can be passed again
  // once the third has arrived.
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(Text(text), u"xcaf\u00E9a");
  // Invalid input is no failure.
  EXPECT_TRUE(To(4)->ConvertString("\x00\xD8\x00\x00", 4, &consumed, text));
  // Convert itself answers false for the value 0xD800 in this form, as the decoder table has it.
  // ConvertString still answers true, so a caller learns from the count, not from the result, that
  // nothing was taken.
  EXPECT_EQ(consumed, 0u);
  // Into a string with an inline buffer, and a null consumed count.
  VStr<8> small;
  // Ten digits and the accent are 11 units, more than the 8 in the template argument, so the
  // string has to grow beyond its inline buffer.
  EXPECT_TRUE(To(7)->ConvertString("0123456789\xC3\xA9", 12, nullptr, small));
  EXPECT_EQ(Text(small), u"0123456789\u00E9");
  // Swap, null and raw append straight too.
  EXPECT_TRUE(To(1)->ConvertString("\x00\x41\x00\x42", 4, &consumed, small));
  // The literal is split because D is a hex digit and would otherwise join the \x escape. The odd
  // last byte yields no unit, yet ConvertString counts it as consumed, 3 of 3, where Convert
  // reports only whole units. The raw form below leaves its trailing byte uncounted, 4 of 5.
  EXPECT_TRUE(To(2)->ConvertString("C\x00" "D", 3, &consumed, small));
  EXPECT_EQ(consumed, 3u);
  EXPECT_TRUE(To(6)->ConvertString("E\x00\x00\x00" "F", 5, &consumed, small));
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(Text(small), u"0123456789\u00E9ABCE");
  EXPECT_TRUE(To(0)->ConvertString("abc", 3, &consumed, small));
  EXPECT_EQ(consumed, 0u);
}

TEST(TextConverters, ConvertStringOfALongText) {
  std::string bytes;
  // One round is 2 + 1 + 3 + 4 = 10 bytes and decodes to 1 + 1 + 1 + 2 = 5 units, so the text
  // comes to 30000 bytes and 15000 units.
  for (int i = 0; i < 3000; ++i) bytes += "\xC3\xA9z\xE4\xB8\xAD\xF0\x9F\x98\x80";
  VString text;
  size_t consumed = 0;
  EXPECT_TRUE(To(7)->ConvertString(bytes.data(), bytes.size(), &consumed, text));
  EXPECT_EQ(consumed, bytes.size());
  ASSERT_EQ(text.GetLength(), 3000 * 5);
  EXPECT_EQ(Text(text).substr(0, 5), u"\u00E9z\u4E2D\U0001F600");
}

namespace {

// Three units for every byte: more than the one-unit-per-byte sizing.
class TripleConverter : public VToUnicodeConverter {
 public:
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProduced) override {
    const uint8_t* s = static_cast<const uint8_t*>(inSource);
    // Takes only as many bytes as whole triples fit: room 8 gives 2 bytes and 6 units. A negative
    // room is raised to 0 before the cast, which would otherwise turn it into a huge size.
    size_t n = std::min(inSourceBytes, static_cast<size_t>(std::max(inBufferUnits, 0)) / 3);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) outBuffer[3 * i + k] = static_cast<UniChar>(s[i] + k);
    *outConsumed = n;
    *outProduced = static_cast<int>(3 * n);
    ++fCalls;
    // True even when the room ran out, so the caller must go by the consumed count to see that
    // another pass is needed.
    return true;
  }
  int fCalls = 0;
};

}  // namespace

TEST(TextConverters, ConvertStringGrowsTheStringKeepingWhatWasDecoded) {
  // Made with new because the object is reference counted; the Release at the end gives up the
  // creator's reference.
  auto* triple = new TripleConverter;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('A' + i % 26);
  VString text("start:");
  size_t consumed = 0;
  EXPECT_TRUE(triple->ConvertString(bytes.data(), bytes.size(), &consumed, text));
  EXPECT_EQ(consumed, bytes.size());
  ASSERT_EQ(text.GetLength(), 6 + 3000);
  std::u16string expected = u"start:";
  for (char c : bytes)
    for (int k = 0; k < 3; ++k) expected += static_cast<char16_t>(c + k);
  EXPECT_EQ(Text(text), expected);
  // More than one pass proves that the string really had to grow: 1000 bytes need 3000 units. It
  // must be read before the Release, which may destroy the converter.
  EXPECT_GT(triple->fCalls, 1);
  triple->Release();
}

TEST(TextConverters, DecodingBytesOfTheStringItself) {
  // The source lies in the string's own buffer: appending must not read
  // freed or overwritten units.
  VString text;
  for (int i = 0; i < 50; ++i) text.AppendCString("ab");
  // Pointer and size are taken before the call, since appending may move the buffer; the pointer
  // must not be used afterwards.
  const void* own = text.GetCPointer();
  size_t bytes = static_cast<size_t>(text.GetLength()) * 2;
  EXPECT_TRUE(text.AppendBlock(own, bytes, VTC_UTF_8));  // "a\0b\0" ... as UTF-8
  // The 100 units are 200 bytes, and each byte, being ASCII or zero, decodes to one unit of its
  // own.
  EXPECT_EQ(text.GetLength(), 100 + 200);
  // GetUniChar counts from 1, so 101 is the first appended unit. The zero after it is the upper
  // byte of the same source unit on a little-endian host.
  EXPECT_EQ(text.GetUniChar(101), u'a');
  EXPECT_EQ(text.GetUniChar(102), 0);

  VString again;
  for (int i = 0; i < 50; ++i) again.AppendCString("xy");
  // Here the string is replaced rather than extended, so its old units must survive until they are
  // decoded. Reading them in the other byte order turns x, 0x0078, into 0x7800.
  EXPECT_EQ(again.FromBlock(again.GetCPointer(), 200, VTC_UTF_16_BIGENDIAN), 200u);
  EXPECT_EQ(again.GetLength(), 100);
  EXPECT_EQ(again.GetUniChar(1), 0x7800);

  VString third;
  for (int i = 0; i < 50; ++i) third.AppendCString("pq");
  // Source and target are the same string: emptying the target before decoding would lose the
  // input.
  EXPECT_TRUE(VTextConverters::Get()->ConvertToVString(third.GetCPointer(), 200, VTC_UTF_8, third));
  EXPECT_EQ(third.GetLength(), 200);
  EXPECT_EQ(third.GetUniChar(1), u'p');
  EXPECT_EQ(third.GetUniChar(2), 0);
}

// ------------------------------------------------------------ registry

TEST(TextConverters, ConvertToVString) {
  VTextConverters* registry = VTextConverters::Get();
  VString text("old text");
  // CharSet 2 with an odd count: one unit, false.
  EXPECT_FALSE(registry->ConvertToVString("A\x00" "B", 3, VTC_UTF_16, text));
  // The old text is gone although the call answered false; the one whole unit is kept.
  EXPECT_EQ(Text(text), u"A");
  EXPECT_TRUE(registry->ConvertToVString("A\x00" "B\x00", 4, VTC_UTF_16, text));
  EXPECT_EQ(Text(text), u"AB");
  // Replaces the contents.
  EXPECT_TRUE(registry->ConvertToVString("\xC3\xA9t\xC3\xA9", 5, VTC_UTF_8, text));
  EXPECT_EQ(Text(text), u"\u00E9t\u00E9");
  EXPECT_TRUE(registry->ConvertToVString("\x00\x00\x00\x41", 4, VTC_UTF_32_BIGENDIAN, text));
  EXPECT_EQ(Text(text), u"A");
  // An unknown charset converts nothing but is no failure.
  EXPECT_TRUE(registry->ConvertToVString("abc", 3, 4321, text));
  // The A of the call before is cleared even though nothing was converted, so a true result alone
  // does not show that the bytes were decoded.
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(registry->ConvertToVString("abc", 3, VTC_UNKNOWN, text));
  EXPECT_TRUE(text.IsEmpty());
}

TEST(TextConverters, ConvertFromVString) {
  VTextConverters* registry = VTextConverters::Get();
  VString text("ab\xC3\xA9");
  char out[16];
  int consumed = 0;
  size_t produced = 0;
  EXPECT_TRUE(registry->ConvertFromVString(text, &consumed, out, sizeof(out), &produced, VTC_UTF_8));
  EXPECT_EQ(std::string(out, produced), "ab\xC3\xA9");
  EXPECT_EQ(consumed, 3);
  // Room 3 takes a and b but not the two bytes of the accent. Running out of room is still true,
  // so a caller must compare the consumed count with the length.
  EXPECT_TRUE(registry->ConvertFromVString(text, &consumed, out, 3, &produced, VTC_UTF_8));
  EXPECT_EQ(std::string(out, produced), "ab");
  EXPECT_TRUE(registry->ConvertFromVString(text, &consumed, out, sizeof(out), &produced, VTC_UTF_32_BIGENDIAN));
  EXPECT_EQ(produced, 12u);
  // An unknown charset is a failure in this direction, unlike in ConvertToVString, which answers
  // true for the same 4321.
  EXPECT_FALSE(registry->ConvertFromVString(text, &consumed, out, sizeof(out), &produced, 4321));
  EXPECT_EQ(produced, 0u);
}

TEST(TextConverters, ConvertReallocGrowsTheBlock) {
  // Ten units of U+4E2D (3 bytes each) to UTF-8, whose char size is 1: the
  // block grows more than once; 4 trailing bytes stay reserved, uncounted.
  class CountingUTF8 : public VFromUnicodeConverter_UTF8 {
   public:
    bool Convert(const UniChar* inSource, int inSourceUnits, int* outConsumed, void* outBuffer,
                 size_t inBufferBytes, size_t* outProduced) override {
      // Notes the room of each pass and then calls the base class by its qualified name, which
      // leaves the conversion unchanged and keeps the override from calling itself.
      fRooms.push_back(inBufferBytes);
      return VFromUnicodeConverter_UTF8::Convert(inSource, inSourceUnits, outConsumed, outBuffer, inBufferBytes,
                                                 outProduced);
    }
    std::vector<size_t> fRooms;
  };
  auto* converter = new CountingUTF8;
  std::u16string text(10, u'\u4E2D');
  void* block = nullptr;
  size_t bytes = 0;
  // block and bytes are updated by the call. Starting from null and 0, it allocates the block
  // itself.
  EXPECT_TRUE(converter->ConvertRealloc(Units(text), 10, block, bytes, 4));
  EXPECT_EQ(bytes, 30u);
  ASSERT_NE(block, nullptr);
  // 30 bytes of text and the 4 reserved ones.
  EXPECT_GE(VObject::sCppMemMgr->GetPtrSize(block), 34u);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "\xE4\xB8\xAD";
  EXPECT_EQ(std::string(static_cast<char*>(block), bytes), expected);
  // The first pass had room for 12 bytes; more passes followed.
  ASSERT_GE(converter->fRooms.size(), 3u);
  // Twelve bytes hold four of the ten characters, so six units are still waiting when the block
  // first has to grow.
  EXPECT_EQ(converter->fRooms[0], 12u);
  // Appending to what the block holds.
  std::u16string more = u"!";
  // The 30 in bytes is also the place where new output starts, so the mark lands at index 30 and
  // the earlier text stays in front.
  EXPECT_TRUE(converter->ConvertRealloc(Units(more), 1, block, bytes, 0));
  EXPECT_EQ(bytes, 31u);
  EXPECT_EQ(static_cast<char*>(block)[30], '!');
  // The block belongs to the caller and goes back to the memory manager that was asked for its
  // size above.
  VObject::sCppMemMgr->Free(block);
  converter->Release();

  // A converter that fails answers false as it stands.
  block = nullptr;
  bytes = 0;
  // The a is written as four bytes before the lone low surrogate stops the conversion. That
  // partial output stays in the block, which must be freed despite the false result.
  EXPECT_FALSE(From(VTC_UTF_32)->ConvertRealloc(Units(u"a\xDC00"), 2, block, bytes, 0));
  EXPECT_EQ(bytes, 4u);
  VObject::sCppMemMgr->Free(block);
}

TEST(TextConverters, ConvertToBuffer) {
  VMemoryBuffer<1024, 2, 1048576> buffer;
  ASSERT_TRUE(buffer.AddData("xy", 2));
  std::u16string text = u"a\u00E9\u4E2D";
  EXPECT_TRUE(From(VTC_UTF_8)->ConvertToBuffer(Units(text), 3, buffer, 2));
  // The trailing 2 bytes are part of the data size here, 10 in all, whereas ConvertRealloc
  // reserves them without counting them.
  EXPECT_EQ(buffer.GetDataSize(), 2u + 6 + 2);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetDataPtr()), 8), "xya\xC3\xA9\xE4\xB8\xAD");
  std::u16string many(5000, u'\u4E2D');
  VMemoryBuffer<1024, 2, 1048576> big;
  EXPECT_TRUE(From(VTC_UTF_8)->ConvertToBuffer(Units(many), 5000, big, 0));
  EXPECT_EQ(big.GetDataSize(), 15000u);
}

TEST(TextConverters, RegistryHandsOutConverters) {
  VTextConverters* registry = VTextConverters::Get();
  EXPECT_EQ(registry, VTextConverters::Get());
  struct Case {
    CharSet charSet;
    bool shared;
    bool valid;
    int toSize;
    int fromSize;
  } cases[] = {
      {-2, true, true, 2, 2}, {0, false, false, 1, 2}, {1, true, true, 2, 2}, {2, true, true, 2, 2},
      {3, false, true, 2, 4}, {4, true, true, 2, 4},   {5, false, true, 2, 4}, {6, true, true, 2, 4},
      {7, true, true, 2, 1},  {1234, false, false, 1, 2},
  };
  for (const Case& c : cases) {
    // Both references are held at once. If the first converter were released before the second was
    // asked for, a new one could get the same address and look shared.
    VRefPtr<VToUnicodeConverter> to1 = To(c.charSet), to2 = To(c.charSet);
    VRefPtr<VFromUnicodeConverter> from1 = From(c.charSet), from2 = From(c.charSet);
    // Charset 0 and the unknown 1234 also give an object rather than null, so a caller must ask
    // IsValid to find out whether it can convert.
    ASSERT_TRUE(to1 && from1) << c.charSet;
    EXPECT_EQ(to1 == to2, c.shared) << c.charSet;
    EXPECT_EQ(from1 == from2, c.shared) << c.charSet;
    EXPECT_EQ(to1->IsValid(), c.valid) << c.charSet;
    EXPECT_EQ(from1->IsValid(), c.valid) << c.charSet;
    EXPECT_EQ(to1->GetCharSize(), c.toSize) << c.charSet;
    EXPECT_EQ(from1->GetCharSize(), c.fromSize) << c.charSet;
    if (!c.shared) {
      // A converter that is not shared is made for this call alone, so the caller holds its one
      // reference.
      EXPECT_EQ(to1->GetRefCount(), 1u) << c.charSet;
    }
  }
  EXPECT_EQ(To(7).Get(), registry->GetStdLibToUnicodeConverter());
  EXPECT_EQ(From(7).Get(), registry->GetStdLibFromUnicodeConverter());
}

// In a fresh process, threads that ask for the registry all at once get the
// one registry, whole (its shared converters usable at once).
TEST(TextConverters, TheRegistryIsMadeOnceWhenThreadsRaceForIt) {
  // The flag is global to the test program, so its value is kept here and put back at the end for
  // the tests that follow.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the child starts the program anew. A plainly forked child would inherit a
  // registry already made by earlier tests, and there would be no race left to observe.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::latch start(kThreads);
        std::vector<VTextConverters*> seen(kThreads, nullptr);
        std::vector<int> decoded(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([t, &start, &seen, &decoded] {
            // No thread goes on until all eight have arrived, which brings their first calls of
            // Get as close together as possible.
            start.arrive_and_wait();
            // Each thread writes only its own elements, and they are read after the joins, so the
            // vectors need no lock.
            seen[t] = VTextConverters::Get();
            VString text;
            seen[t]->ConvertToVString("\xC3\xA9t\xC3\xA9", 5, VTC_UTF_8, text);
            // The five bytes decode to 3 units; another length would mean that the thread met a
            // registry whose converters were not ready.
            decoded[t] = text.GetLength();
          });
        }
        for (std::thread& thread : threads) thread.join();
        bool same = true;
        for (int t = 0; t < kThreads; ++t) same = same && seen[t] == seen[0] && seen[t] != nullptr && decoded[t] == 3;
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(TextConverters, SharedConvertersServeManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        VTextConverters* registry = VTextConverters::Get();
        // The turns by i % 3 let threads use the same converter at one moment and different ones
        // at another.
        CharSet charSet = (i % 3 == 0) ? VTC_SYSTEM : (i % 3 == 1) ? VTC_UTF_8 : 1005;
        VString text;
        // Four units are expected from all three charsets. In UTF-8 the byte 8E is a stray
        // continuation and decodes alone to U+008E.
        if (!registry->ConvertToVString("caf\x8E", 4, charSet, text) || text.GetLength() != 4) ++failures[t];
        char out[8];
        int consumed = 0;
        size_t produced = 0;
        registry->ConvertFromVString(text, &consumed, out, sizeof(out), &produced, charSet);
        // Back in UTF-8 the text takes 3 + 2 = 5 bytes, so the 8 bytes of room let the encoder
        // consume all four units.
        if (consumed != 4) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The counters are read only after all threads have been joined, so none of them is still being
  // written.
  for (int f : failures) EXPECT_EQ(f, 0);
}
