#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::StNoMemory;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using qorv::testing::U;
using In = qorv::VStringInspector;

namespace {

// A text with units that a literal cannot hold (U+0000 among them).
VString Units(std::initializer_list<UniChar> inUnits) {
  VString text;
  // The count is passed along, so a U+0000 unit is stored like the others instead of ending the
  // text.
  text.FromUniString(inUnits.begin(), static_cast<int>(inUnits.size()));
  return text;
}

// A heap text, so that buffer identity can be checked.
VString Heap(const char* inText) {
  VString text(inText);
  // Thirty more units push the text out of the storage inside the object, and cutting it back
  // leaves it in the larger block. A short text set directly could sit in the object, where
  // comparing buffers proves nothing.
  text.AppendCString("..............................");
  text.Truncate(static_cast<int>(std::strlen(inText)));
  return text;
}

std::string BufferText(const VMemoryBuffer<>& inBuffer) {
  return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

}  // namespace

// ------------------------------------------------------------------- XML

TEST(VStringXML, EscapesMarkupAlwaysAndControlsOnRequest) {
  struct Case {
    VString fText;
    // When set, controls become two-digit references, 0x1F giving &#x1F;, except for tab, line
    // feed, carriage return and U+0000. Units from U+0080 up stay as they are with either setting.
    bool fControls;
    const char* fExpected;
  };
  const Case cases[] = {
      {VString("a<b & c"), false, "a&lt;b &amp; c"},
      {VString("\"'>"), false, "&quot;&apos;&gt;"},
      {VString("\t\n\r"), true, "\\u0009\\u000A\\u000D"},
      {Units({1}), false, "\\u0001"},
      {Units({1}), true, "&#x01;"},
      {Units({0x1F, 0x7F}), true, "&#x1F;&#x7F;"},
      {Units({0x0B, 0x0C, 0x0E}), true, "&#x0B;&#x0C;&#x0E;"},
      {Units({0x80, 0xE9, 0xFFFF}), true, "\\u0080\\u00E9\\uFFFF"},
      // A U+0000 unit stays, and the text after it is escaped like the rest.
      {Units({'<', 0, '>'}), false, "&lt;\\u0000&gt;"},
      {Units({'a', 0, '&'}), false, "a\\u0000&amp;"},
      {Units({1, 0, 2}), true, "&#x01;\\u0000&#x02;"},
      {VString(""), true, ""},
  };
  for (const Case& c : cases) {
    // The conversion works in place, so it runs on a copy and the table's text stays available for
    // the message.
    VString text(c.fText);
    text.TranscodeToXML(c.fControls);
    EXPECT_EQ(Show(text), c.fExpected) << Show(c.fText);
  }
}

TEST(VStringXML, UnescapesNamedEntitiesAndHexadecimalReferences) {
  // Each reference is resolved once and the result is not read again: "&amp;lt;" becomes "&lt;"
  // and not "<". Decimal references such as "&#65;" stay as text.
  struct Case {
    VString fText;
    const char* fExpected;
  };
  // For 0x1F600, taking off 0x10000 leaves 0xF600. Its upper ten bits, 0x3D, give D83D, and its
  // lower ten, 0x200, give DE00. Leading zeros may run to any length, so the value has to be
  // limited rather than the number of digits.
  const Case cases[] = {
      {VString("&lt;&#x41;&#65;&nbsp;&apos;"), "<A&#65;&nbsp;'"},
      {VString("&quot;&gt;&amp;"), "\">&"},
      {VString("&amp;lt;"), "&lt;"},
      {VString("&#x4a;&#x4A;&#x00041;"), "JJA"},
      {VString("&#xE9;&#xffff;"), "\\u00E9\\uFFFF"},
      // Beyond U+FFFF: the surrogate pair of the character.
      {VString("&#x1F600;"), "\\uD83D\\uDE00"},
      {VString("&#x10000;&#x10FFFF;"), "\\uD800\\uDC00\\uDBFF\\uDFFF"},
      // No character: U+0000, surrogates, beyond Unicode, digits that would
      // wrap a 64-bit value back into range.
      {VString("&#x0;&#x110000;&#xD800;&#xDFFF;"), "&#x0;&#x110000;&#xD800;&#xDFFF;"},
      {VString("&#x10000000000000041;"), "&#x10000000000000041;"},
      {VString("&#x000000000000000000041;"), "A"},
      // Malformed or unknown: left as text.
      {VString("&#x;&#;&#99999999999;&#X41;&#x4G;&Amp;"), "&#x;&#;&#99999999999;&#X41;&#x4G;&Amp;"},
      {VString("& &&lt;"), "& &<"},
      {VString("&amp"), "&amp"},
      {VString("x&#x41"), "x&#x41"},
      {VString("&lt"), "&lt"},
      {VString("&"), "&"},
      {VString("&quot"), "&quot"},
      {VString("&lt;&amp"), "<&amp"},
      {Units({0, '&', 'l', 't', ';'}), "\\u0000<"},
  };
  for (const Case& c : cases) {
    VString text(c.fText);
    text.TranscodeFromXML();
    EXPECT_EQ(Show(text), c.fExpected) << Show(c.fText);
  }
}

TEST(VStringXML, UnescapingReadsNothingPastTheText) {
  // The text wraps a block of exactly its units, with no terminator after
  // them, so that a look past the end is caught by the address checker.
  for (const char* source : {"&amp", "&#x41", "&#x1F60", "a&", "&quo", "&#x", "&apos", "&lt;&g"}) {
    size_t length = std::strlen(source);
    // Has to outlive the string below, which works directly on this block.
    std::vector<UniChar> exact(source, source + length);
    VString text(exact.data(), static_cast<int>(length), length * sizeof(UniChar));
    text.TranscodeFromXML();
    std::string expected(source);
    // The one source here with a complete entity; the cut-off "&g" behind it moves up unchanged.
    if (expected == "&lt;&g") expected = "<&g";
    EXPECT_EQ(Show(text), expected);
  }
}

TEST(VStringXML, TextsWithoutEntitiesKeepTheirBuffer) {
  VString plain = Heap("nothing to do here");
  // Equal pointers before and after show that neither call replaced the block when there was
  // nothing to convert.
  const UniChar* buffer = In::Buffer(plain);
  plain.TranscodeToXML(true);
  plain.TranscodeFromXML();
  EXPECT_EQ(In::Buffer(plain), buffer);
  EXPECT_EQ(Show(plain), "nothing to do here");
}

TEST(VStringXML, UnescapingASharedTextLeavesTheOtherOwnerAlone) {
  VString original = Heap("a&lt;b");
  // The copy shares the original's buffer. Unescaping only shortens a text and so could be done in
  // place, which here would change the original too.
  VString copy(original);
  copy.TranscodeFromXML();
  EXPECT_EQ(Show(copy), "a<b");
  EXPECT_EQ(Show(original), "a&lt;b");
}

TEST(VStringXML, WithoutRoomTheTextStaysWhole) {
  // Nothing is left out piece by piece: the text changes whole or not at all.
  VString escapable = Heap("a<b & a long enough tail");
  VString original = Heap("x&lt;y and a long enough tail");
  // Sharing forces the unescaping to need a new block as well, even though its result is shorter.
  VString shared(original);
  {
    // The guard ends before the checks, since Show and gtest need memory themselves.
    StNoMemory noMemory;
    escapable.TranscodeToXML(false);
    shared.TranscodeFromXML();
  }
  EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
  EXPECT_EQ(Show(escapable), "a<b & a long enough tail");
  EXPECT_EQ(Show(shared), "x&lt;y and a long enough tail");
  EXPECT_EQ(Show(original), "x&lt;y and a long enough tail");
}

TEST(VStringXML, XMLStringFormsRoundTrip) {
  VString source = U(u"<tag attr=\"x\" & 'y'>\u00e9\U0001F600");
  VString xml;
  // Even with all option bits set, only the five markup characters are replaced; U+00E9 and the
  // surrogate pair pass through as units.
  source.GetXMLString(xml, 0xFFFFFFFF);
  EXPECT_EQ(Show(xml), "&lt;tag attr=&quot;x&quot; &amp; &apos;y&apos;&gt;\\u00E9\\uD83D\\uDE00");
  VString back;
  EXPECT_TRUE(back.FromXMLString(xml));
  EXPECT_TRUE(back.EqualToStringRaw(source));
  // Controls are never escaped by the value form.
  Units({1}).GetXMLString(xml);
  EXPECT_EQ(Show(xml), "\\u0001");
}

// ------------------------------------------------------------------ JSON

TEST(VStringJSON, EscapesByTheTableAndTheOptions) {
  struct Case {
    VString fText;
    uint32_t fOptions;
    const char* fExpected;
  };
  const Case cases[] = {
      {VString("say \"hi\""), 0x1, "\"say \\\"hi\\\"\""},
      {VString("a\\b"), 0, "a\\\\b"},
      {VString("l1\nl2"), 0, "l1\\nl2"},
      {Units({8, 9, 10, 12, 13}), 0, "\\b\\t\\n\\f\\r"},
      {Units({1, 0x1F, 0x7F, 0}), 0, "\\u0001\\u001F\\u007F\\u0000"},
      {U(u"\u00e9/\u2028"), 0, "\\u00E9/\\u2028"},
      {VString("&'"), 0, "&'"},
      {VString("&'"), 0x400, "\\u0026\\u0027"},
      {VString("&'"), 0x401, "\"\\u0026\\u0027\""},
      {VString(""), 0x1, "\"\""},
      {VString(""), 0, ""},
      {VString(true), 0x1, "\"\""},
      // Raw: copied, quoted or not; other bits are ignored.
      {VString("a\"\n"), 0x10, "a\"\\u000A"},
      {VString("a\"\n"), 0x11, "\"a\"\\u000A\""},
      {VString("x"), 0xFFFF0000, "x"},
  };
  for (const Case& c : cases) {
    // The old content shows that the result replaces the target instead of being added to it, also
    // where the result is empty.
    VString out("previous");
    EXPECT_EQ(c.fText.GetJSONString(out, c.fOptions), VE_OK);
    EXPECT_EQ(Show(out), c.fExpected) << Show(c.fText) << " " << c.fOptions;
  }
}

TEST(VStringJSON, UnescapesByTheTable) {
  struct Case {
    const char16_t* fText;
    // With 0x10 the text is taken over unchanged, so a backslash and "n" stay two units.
    uint32_t fOptions;
    const char* fExpected;
  };
  const Case cases[] = {
      {u"\\u0041\\u00e9", 0, "A\\u00E9"},
      {u"\\uD83D\\uDE00", 0, "\\uD83D\\uDE00"},
      {u"\\b\\f\\n\\r\\t", 0, "\\u0008\\u000C\\u000A\\u000D\\u0009"},
      {u"\\\"\\\\\\/", 0, "\"\\/"},
      {u"\\q", 0, "q"},
      {u"ab\\", 0, "ab"},
      {u"x\\u12", 0, "xu"},
      {u"x\\u123", 0, "xu"},
      {u"x\\u1234y", 0, "x\\u1234y"},
      // Units that are no digits are passed over.
      {u"\\uZZ41", 0, "A"},
      {u"\\u4Z1Z", 0, "A"},
      {u"\\uzzzz", 0, "\\u0000"},
      {u"plain", 0, "plain"},
      {u"", 0, ""},
      {u"\\n", 0x10, "\\n"},
  };
  for (const Case& c : cases) {
    VString text("previous");
    EXPECT_EQ(text.FromJSONString(U(c.fText), c.fOptions), VE_OK);
    EXPECT_EQ(Show(text), c.fExpected);
    EXPECT_FALSE(text.IsNull());
  }
}

TEST(VStringJSON, UnescapingReadsNothingPastTheText) {
  for (const char* source : {"\\", "a\\u", "\\u00", "\\u004"}) {
    size_t length = std::strlen(source);
    std::vector<UniChar> exact(source, source + length);
    // The string borrows a block that ends with its last unit, so reading four digits without
    // first checking the length would leave the block.
    VString text(exact.data(), static_cast<int>(length), length * sizeof(UniChar));
    VString out;
    EXPECT_EQ(out.FromJSONString(text), VE_OK);
    EXPECT_LE(out.GetLength(), 2);
  }
}

TEST(VStringJSON, EscapedTextsRoundTrip) {
  VString source = Units({'a', '"', '\\', '/', 0, 1, 0x1F, 0x7F, '&', '\'', 0xE9, 0xD83D, 0xDE00, '\n'});
  // The quote bit is left out because FromJSONString does not strip enclosing quotes and the round
  // trip would gain two units.
  for (uint32_t options : {0u, 0x400u}) {
    VString json;
    ASSERT_EQ(source.GetJSONString(json, options), VE_OK);
    VString back;
    back.FromJSONString(json);
    EXPECT_TRUE(back.EqualToStringRaw(source)) << Show(back);
  }
}

TEST(VStringJSON, AStringMayBeItsOwnSourceOrTarget) {
  VString text = Heap("a\"b");
  EXPECT_EQ(text.GetJSONString(text, 0x1), VE_OK);
  EXPECT_EQ(Show(text), "\"a\\\"b\"");
  // Only the escape is resolved; the enclosing quotes stay part of the text.
  text.FromJSONString(text);
  EXPECT_EQ(Show(text), "\"a\"b\"");

  VString raw("x");
  raw.GetJSONString(raw, 0x11);
  EXPECT_EQ(Show(raw), "\"x\"");

  // A view that borrows the target's own buffer, which the target may write
  // in place.
  VString owner("\"\\\"\\\"");
  owner.AppendCString(std::string(30, '\\').c_str());
  VString expected;
  // The expected text goes into a separate string first, while the owner is still unchanged.
  owner.GetJSONString(expected, 0x1);
  VInlineString record{owner.GetLength(), const_cast<UniChar*>(owner.GetCPointer()), In::MaxLength(owner)};
  // The view is a different object on the same buffer, so comparing the addresses of source and
  // target objects would not reveal the overlap.
  VString view(record, true);
  view.GetJSONString(owner, 0x1);
  EXPECT_TRUE(owner.EqualToStringRaw(expected)) << Show(owner);

  // The opposite direction: the three escapes shrink from six units to three, so everything behind
  // them moves forward within the shared buffer.
  VString target("\\t\\n\\\\ and some more text to be long enough");
  VInlineString targetRecord{target.GetLength(), const_cast<UniChar*>(target.GetCPointer()),
                             In::MaxLength(target)};
  VString targetView(targetRecord, true);
  target.FromJSONString(targetView);
  EXPECT_EQ(Show(target), "\\u0009\\u000A\\ and some more text to be long enough");
}

TEST(VStringJSON, ALiteralThatCannotHaveAStringLengthIsRefused) {
  // A text of U+0000 units whose escaped form (six units each) would pass
  // 2^31 units. The block is reserved address space, never touched.
  const int64_t units = (0x80000000LL - 4) / 6 + 1;
  // The count is 2147483644 / 6 + 1 = 357913941. Six units for each make 2147483646, and the two
  // quotes bring the literal to 2147483648, one past the largest int.
  const size_t bytes = static_cast<size_t>(units) * sizeof(UniChar);
  // Anonymous memory reads as zero, which is what makes every unit U+0000. The mapping is
  // read-only, so a write into the source would fault.
  void* block = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  {
    // Lives in its own scope so that it is gone before the block is unmapped.
    VString huge(static_cast<UniChar*>(block), static_cast<int>(units), bytes);
    VString out("kept");
    TakeLastError();
    EXPECT_EQ(huge.GetJSONString(out, 0x1), VE_STRING_ALLOC_FAILED);
    EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
    EXPECT_EQ(Show(out), "kept");
  }
  munmap(block, bytes);
}

TEST(VStringJSON, TargetsThatCannotBeSizedStayAsTheyWere) {
  VString source("a long enough text to need a heap block");
  VString out("kept");
  VString text("kept too");
  {
    // Both results are too long for the targets as they are, so the calls must get their room
    // before touching the old text. The scope closes before Show needs memory.
    StNoMemory noMemory;
    EXPECT_EQ(source.GetJSONString(out, 0x1), VE_STRING_ALLOC_FAILED);
    EXPECT_EQ(text.FromJSONString(source), VE_STRING_ALLOC_FAILED);
  }
  TakeLastError();
  EXPECT_EQ(Show(out), "kept");
  EXPECT_EQ(Show(text), "kept too");
}

TEST(VStringJSON, JSONValues) {
  VJSONValue value;
  VString(true).GetJSONValue(value);
  EXPECT_TRUE(value.IsNull());

  VString text = Heap("shared text");
  EXPECT_EQ(text.GetJSONValue(value, 0xFFFF), VE_OK);
  ASSERT_TRUE(value.IsString());
  // The JSON value shares the string's buffer instead of copying it; the heap text makes the
  // pointer comparison meaningful.
  EXPECT_EQ(value.GetStringRef().GetCPointer(), text.GetCPointer());

  VString back("old");
  EXPECT_EQ(back.FromJSONValue(value), VE_OK);
  EXPECT_EQ(Show(back), "shared text");

  EXPECT_EQ(back.FromJSONValue(VJSONValue(JSON_null)), VE_OK);
  EXPECT_TRUE(back.IsNull());
  // A default-constructed value gives an empty string that is not null, unlike JSON_null just
  // above.
  back.FromJSONValue(VJSONValue());
  EXPECT_FALSE(back.IsNull());
  EXPECT_EQ(Show(back), "");
  back.FromJSONValue(VJSONValue(true));
  EXPECT_EQ(Show(back), "true");
  back.FromJSONValue(VJSONValue(2.5));
  EXPECT_EQ(Show(back), "2.5");
  back.FromJSONValue(VJSONValue(JSON_object));
  EXPECT_EQ(Show(back), "[object Object]");
}

// ----------------------------------------------------- names and dates

TEST(VStringNames, CleanJSNames) {
  // ASCII letters, digits, "_" and "$" are kept and everything else is dropped, U+0000 included. A
  // result that would start with a digit gets a "_" in front: "2nd value" becomes "_2ndvalue".
  struct Case {
    VString fText;
    const char* fExpected;
  };
  const Case cases[] = {
      {VString("my-field 1"), "myfield1"}, {VString("$x"), "$x"},           {VString("9"), "_9"},
      {VString("2nd value"), "_2ndvalue"}, {VString(""), ""},               {U(u"\u00e9t\u00e9"), "t"},
      {VString("-_-"), "_"},               {VString("A_b$9"), "A_b$9"},     {Units({'1', 0, 'x'}), "_1x"},
  };
  for (const Case& c : cases) {
    VString name("old");
    c.fText.GetCleanJSName(name);
    EXPECT_EQ(Show(name), c.fExpected);
    EXPECT_FALSE(name.IsNull());
  }
  VString self("a b");
  // Source and target are the same object, so the old name must not be cleared before it has been
  // read.
  self.GetCleanJSName(self);
  EXPECT_EQ(Show(self), "ab");
}

TEST(VStringNames, DateShapes) {
  // Only the shape counts, four, two and two digits joined by hyphens; "2024-02-30" passes
  // although February has no such day. The other check wants the same shape between "!!" on both
  // sides, and neither accepts the other's form.
  struct Case {
    const char* fText;
    bool fISO;
    bool fNonAmbiguous;
  };
  const Case cases[] = {
      {"2024-02-30", true, false},      {"2024-2-3", false, false},       {"!!2024-02-03!!", false, true},
      {"2024-02-030", false, false},    {"2024/02/03", false, false},     {"!!2024-02-03!", false, false},
      {"!!2024-0a-03!!", false, false}, {"??2024-02-03!!", false, false}, {"", false, false},
      {"abcd-ef-gh", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VString(c.fText).IsISODate(), c.fISO) << c.fText;
    EXPECT_EQ(VString(c.fText).IsNonAmbigousDate(), c.fNonAmbiguous) << c.fText;
  }
  EXPECT_FALSE(VString(true).IsISODate());
}

// ---------------------------------------------------------------- Base64

TEST(VStringBase64, EncodesBytesAsText) {
  VString text("old");
  // The bits of FB FF split into 62, 63 and 60, giving "+", "/" and "8", and "=" fills the group.
  // The flag selects the URL alphabet with "-" and "_" and leaves the filling out.
  EXPECT_TRUE(text.EncodeBase64("\xFB\xFF", 2, false));
  EXPECT_EQ(Show(text), "+/8=");
  EXPECT_TRUE(text.EncodeBase64("\xFB\xFF", 2, true));
  EXPECT_EQ(Show(text), "-_8");
  // No data with size 0 is valid input and gives an empty string that is not null.
  EXPECT_TRUE(text.EncodeBase64(nullptr, 0, false));
  EXPECT_EQ(Show(text), "");
  EXPECT_FALSE(text.IsNull());

  // No data for a size: false, and the text stays.
  text.FromCString("kept");
  EXPECT_FALSE(text.EncodeBase64(nullptr, 3, false));
  EXPECT_EQ(Show(text), "kept");

  // The bytes may be the string's own.
  VString self = Heap("abc");
  // Three units are the six bytes 61 00 62 00 63 00 and encode to eight units. The source lies in
  // the string being replaced, so it must be read before it is overwritten.
  EXPECT_TRUE(self.EncodeBase64(self.GetCPointer(), 6, false));
  EXPECT_EQ(Show(self), "YQBiAGMA");
}

TEST(VStringBase64, DecodesTextIntoBytes) {
  VMemoryBuffer<> bytes;
  // Line breaks between the groups are skipped.
  EXPECT_TRUE(VString("YWJj\r\nZGVm").DecodeBase64(bytes, false));
  EXPECT_EQ(BufferText(bytes), "abcdef");
  EXPECT_TRUE(VString("-_8").DecodeBase64(bytes, true));
  EXPECT_EQ(BufferText(bytes), "\xFB\xFF");
  EXPECT_TRUE(VString("").DecodeBase64(bytes, false));
  EXPECT_EQ(bytes.GetDataSize(), 0u);
  EXPECT_TRUE(VString(true).DecodeBase64(bytes, false));

  // Not Base64: false, empty, and no error of its own.
  TakeLastError();
  // Puts a byte into the buffer so that the emptying on failure can be seen.
  bytes.AddData("x", 1);
  EXPECT_FALSE(VString("YQ=").DecodeBase64(bytes, false));
  EXPECT_EQ(bytes.GetDataSize(), 0u);
  EXPECT_EQ(TakeLastError(), VE_OK);

  // A unit that is no byte.
  EXPECT_FALSE(U(u"YW\u00e9j").DecodeBase64(bytes, false));
  EXPECT_EQ(TakeLastError(), VE_CANNOT_CONVERT_TEXT);
  // U+00E9 above would fit into eight bits and U+0100 does not, but both end in the same
  // conversion error, unlike malformed Base64, which reports none.
  EXPECT_FALSE(U(u"YW\u0100").DecodeBase64(bytes, false));
  EXPECT_EQ(TakeLastError(), VE_CANNOT_CONVERT_TEXT);

  VString text("YWJj");
  {
    // Here the room is needed for the byte buffer, and the error differs from the one string
    // targets report.
    StNoMemory noMemory;
    EXPECT_FALSE(text.DecodeBase64(bytes, false));
  }
  EXPECT_EQ(TakeLastError(), VE_NOT_ENOUGH_MEMORY);
}

TEST(VStringBase64, TextsRoundTripThroughTheirCharset) {
  VString source = U(u"h\u00e9llo \U0001F600\n");
  VString text(source);
  // The text is first converted to bytes in the charset and then replaced by its encoded form: 12
  // bytes of UTF-8 give 16 units without filling.
  EXPECT_TRUE(text.EncodeBase64(VTC_UTF_8, false));
  EXPECT_EQ(Show(text), "aMOpbGxvIPCfmIAK");
  EXPECT_TRUE(text.DecodeBase64(VTC_UTF_8, false));
  EXPECT_TRUE(text.EqualToStringRaw(source));

  EXPECT_TRUE(text.EncodeBase64(VTC_UTF_16, true));
  EXPECT_TRUE(text.DecodeBase64(VTC_UTF_16, true));
  EXPECT_TRUE(text.EqualToStringRaw(source));

  // Empty and null texts stay as they are.
  VString empty;
  EXPECT_TRUE(empty.EncodeBase64(VTC_UTF_8, false));
  EXPECT_TRUE(empty.DecodeBase64(VTC_UTF_8, false));
  EXPECT_EQ(Show(empty), "");
  VString null(true);
  EXPECT_TRUE(null.EncodeBase64(VTC_UTF_8, false));
  EXPECT_TRUE(null.DecodeBase64(VTC_UTF_8, false));
  // Null stays null through both calls, although both return true.
  EXPECT_TRUE(null.IsNull());

  // Text that does not decode is kept.
  VString bad("Y===");
  EXPECT_FALSE(bad.DecodeBase64(VTC_UTF_8, false));
  EXPECT_EQ(Show(bad), "Y===");
}
