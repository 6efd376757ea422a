/*
 * Checks the ways a string is built from a pattern: printf-like formats with extra conversions for
 * objects, bag placeholders in single braces, and JSON templates in double braces, along with the
 * splitter for their paths. Standard conversions are run through both snprintf and the engine and
 * the two texts compared; the engine's own conversions and the malformed ones have their results
 * spelled out. A recurring concern is that a conversion which prints nothing must still take its
 * argument when it has one, or the following conversions read the wrong values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using qorv::testing::U;
using In = qorv::VStringInspector;

namespace {

// An object with a debug text of its own.
class Dumped : public VObject {
 public:
  // The size comes in as the room in the buffer and goes out as the bytes written, here at most 7
  // and without a terminator. The returned character set tells the caller how to decode them, so
  // the last two bytes become the one unit 00E9.
  CharSet DebugDump(char* ioBuffer, int& ioSize) const override {
    const char text[] = "dump \xC3\xA9";
    ioSize = std::min<int>(ioSize, sizeof(text) - 1);
    std::memcpy(ioBuffer, text, static_cast<size_t>(ioSize));
    return VTC_UTF_8;
  }
};

// The engine's text against the platform's for the same arguments.
template <class... Args>
void ExpectLikePlatform(const char* inFormat, Args... inArgs) {
  // A case has to fit in 511 bytes: snprintf returns the length of the uncut text, and the string
  // compared below is built from that many bytes.
  char expected[512];
  // The trailing 0 is never read; it keeps the call from having no
  // arguments at all.
  int length = std::snprintf(expected, sizeof(expected), inFormat, inArgs..., 0);
  ASSERT_GE(length, 0) << inFormat;
  VString s;
  s.Printf(inFormat, inArgs...);
  EXPECT_EQ(to_string(s), std::string(expected, static_cast<size_t>(length))) << inFormat;
}

// Passes its arguments on as a va_list, which is how VPrintf gets tested; va_end has to come after
// that call and before the return.
VString Formatted(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  VString s;
  s.VPrintf(inFormat, args);
  va_end(args);
  return s;
}

}  // namespace

// ------------------------------------------------------------ standard

TEST(VStringFormat, StandardConversionsMatchThePlatform) {
  ExpectLikePlatform("plain text without conversions");
  ExpectLikePlatform("100%% sure");
  // 4000000000 lies above INT_MAX, so %u prints it correctly only if the argument is read as
  // unsigned.
  ExpectLikePlatform("%d %i %u", -5, 7, 4000000000u);
  ExpectLikePlatform("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42);
  ExpectLikePlatform("%x %X %#x %o %#o", 255u, 255u, 255u, 8u, 8u);
  // The arguments are cut to the size named by the modifier: 300 becomes 44 in one byte, and 70000
  // becomes 4464 in two.
  ExpectLikePlatform("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
  ExpectLikePlatform("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
  ExpectLikePlatform("%zu %zd %jd %td", size_t{123}, static_cast<ssize_t>(-4), intmax_t{-9}, ptrdiff_t{-3});
  ExpectLikePlatform("%.3f %e %E %g %G %a", 3.14159, 1234.5, 0.00012, 1e-10, 1e20, 1.0);
  ExpectLikePlatform("%Lf %Le", 2.5L, 1e300L);
  ExpectLikePlatform("%10.4f|%-10.2e|", -3.5, 12345.678);
  ExpectLikePlatform("%c%c%5c|%-3c|", 'a', 'b', 'c', 'd');
  ExpectLikePlatform("%s|%8s|%-8s|%.2s|%s", "str", "right", "left", "cut", "");
  ExpectLikePlatform("%p %p", static_cast<void*>(nullptr), static_cast<void*>(&errno));
  ExpectLikePlatform("%*d|%-*d|%.*f|%*.*s|", 6, 1, 6, 2, 2, 3.14159, 5, 2, "abc");
  // A negative width from an argument means left alignment, and a negative precision counts as
  // none, so "whole" is printed uncut.
  ExpectLikePlatform("%*d|", -6, 1);
  ExpectLikePlatform("%.*s|", -1, "whole");
  ExpectLikePlatform("%s %s", static_cast<const char*>(nullptr), "after");
  ExpectLikePlatform("%.3s|", static_cast<const char*>(nullptr));
}

TEST(VStringFormat, ArgumentsAreTakenByTheirTypes) {
  // Reals travel apart from integers and pointers on some processors; an
  // object after them must still find its own pointer.
  VString name("name");
  VString other(U(u"\u00e9t\u00e9"));
  VString s;
  s.Printf("%f %S %d %S %Lf %s %g %S", 1.5, &name, 42, &other, 2.25L, "txt", 0.5, &name);
  EXPECT_EQ(to_string(s), "1.500000 name 42 \xC3\xA9t\xC3\xA9 2.250000 txt 0.5 name");

  // The star takes an int of its own before the value: 4 is the width, 7 the number, and only then
  // comes the object pointer.
  s.Printf("%*d%S", 4, 7, &name);
  EXPECT_EQ(Show(s), "   7name");

  s.Printf("%.*s|%S|%lld|%S", 2, "abcdef", &name, -1LL, &other);
  EXPECT_EQ(Show(s), "ab|name|-1|\\u00E9t\\u00E9");

  // "%%" takes no argument.
  s.Printf("%%S %S", &name);
  EXPECT_EQ(Show(s), "%S name");

  // Many arguments of every kind, past what fits in registers.
  s.Printf("%d %f %d %f %d %f %d %f %d %f %d %f %d %f %d %f %d %f %S", 1, 1.0, 2, 2.0, 3, 3.0, 4, 4.0, 5, 5.0, 6,
           6.0, 7, 7.0, 8, 8.0, 9, 9.0, &name);
  EXPECT_EQ(Show(s),
            "1 1.000000 2 2.000000 3 3.000000 4 4.000000 5 5.000000 6 6.000000 7 7.000000 8 8.000000 "
            "9 9.000000 name");
}

// ------------------------------------------------------------- objects

TEST(VStringFormat, ObjectConversionsInsertWholeTexts) {
  std::u16string longText(3000, u'\u4e2d');
  VString big = U(longText.c_str());
  VString s;
  s.Printf("[%S]", &big);
  EXPECT_EQ(s.GetLength(), 3002);
  EXPECT_EQ(s.GetUniChar(2), 0x4e2d);
  EXPECT_EQ(s.GetUniChar(3002), ']');

  VString value("3");
  VValueBag bag;
  Dumped dumped;
  const VObject* nothing = nullptr;
  struct Case {
    const char* format;
    const void* object;
    const char* expected;
  };
  // "%S" wants a string and "%A" any single value, so a bag fails both, with a text naming the
  // type that was expected. "%V" accepts any object and inserts its debug text, which is empty for
  // the bag. A null pointer gives a marker text for all three.
  const Case cases[] = {
      {"<%S>", &value, "<3>"},
      {"<%A>", &value, "<3>"},
      {"<%S>", &bag, "<@@invalid VString@@>"},
      {"<%A>", &bag, "<@@invalid VValueSingle@@>"},
      {"<%V>", &dumped, "<dump \\u00E9>"},
      {"<%V>", &bag, "<>"},
      {"<%S>", nothing, "<@@invalid VObject@@>"},
      {"<%A>", nothing, "<@@invalid VObject@@>"},
      {"<%V>", nothing, "<@@invalid VObject@@>"},
  };
  for (const Case& c : cases) {
    s.Printf(c.format, c.object);
    EXPECT_EQ(Show(s), c.expected) << c.format;
  }

  // Strings with inline room are passed as they are.
  VStr<31> inlineText("inline");
  VOsTypeString code(Tag("abcd"));
  s.Printf("%S %S %A", &inlineText, &code, &inlineText);
  EXPECT_EQ(Show(s), "inline abcd inline");

  // With flags or a width "S" is the platform's wide string; widths count
  // UTF-8 bytes, as the platform counts them.
  s.Printf("%5S|%-3ls|%.2ls", L"ab", L"\u00e9", L"\u00e9a");
  EXPECT_EQ(Show(s), "   ab|\\u00E9 |\\u00E9");
}

TEST(VStringFormat, MarkerLikeTextNeverMovesObjectTexts) {
  VString name("NAME");
  VString s("kept;;;text;;;");
  // The marks occur in the text already there, in the format and in both plain arguments, one of
  // them shaped like an address between marks. All must come out unchanged, and the name must land
  // at its own conversion.
  s.AppendPrintf("%s %S ;;;%s", ";;;0x1;;;", &name, ";;;");
  EXPECT_EQ(Show(s), "kept;;;text;;;;;;0x1;;; NAME ;;;;;;");
}

// ---------------------------------------------------- lengths and UTF-8

TEST(VStringFormat, LongOutputIsNotCut) {
  std::string longArg(5000, 'x');
  std::string literal(3000, 'y');
  VString name("end");
  VString s;
  // 3000 literal units, 5000 from the argument and 3 from the object make 8003, so the object
  // starts at 8001.
  s.Printf((literal + "%s%S").c_str(), longArg.c_str(), &name);
  EXPECT_EQ(s.GetLength(), 8003);
  EXPECT_EQ(s.GetUniChar(8001), 'e');

  s.Printf("%100000d|", 5);
  EXPECT_EQ(s.GetLength(), 100001);
  EXPECT_EQ(s.GetUniChar(100000), '5');

  // A piece the platform cannot represent is left out; the arguments after
  // it stay in step.
  s.Printf("%99999999999d|%d|%99999999999s|%s", 1, 2, "three", "four");
  EXPECT_EQ(Show(s), "|2||four");
}

TEST(VStringFormat, UTF8SequencesAreNeverSplit) {
  std::string accents;
  for (int i = 0; i < 700; ++i) accents += "\xC3\xA9";
  VString s;
  s.Printf("%s", accents.c_str());
  EXPECT_EQ(s.GetLength(), 700);
  EXPECT_EQ(s.GetUniChar(700), 0xE9);

  // The 1400 bytes now come from the format itself and not from an argument, so literal text has
  // to be decoded as whole characters too.
  s.Printf((accents + "%d").c_str(), 1);
  EXPECT_EQ(s.GetLength(), 701);

  // A precision that ends inside a character stops before it.
  s.Printf("%.3s|%.1s|%.4s", "\xC3\xA9\xC3\xA9", "\xC3\xA9", "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(Show(s), "\\u00E9||\\u20AC");

  // A precision lets a string without terminator through.
  const char unterminated[3] = {'a', 'b', 'c'};
  s.Printf("%.3s", unterminated);
  EXPECT_EQ(Show(s), "abc");

  // The 8-bit text reads as one UTF-8 text, whatever conversions its bytes
  // come from; a broken sequence reads as the decoder reads it, byte by
  // byte, and nothing is lost at the end or before other units.
  VString name("N");
  s.Printf("%c%c|", 0xC3, 0xA9);
  EXPECT_EQ(Show(s), "\\u00E9|");
  s.Printf("%s%s", "\xF0\x9F", "\x98\x80");
  EXPECT_EQ(Show(s), "\\uD83D\\uDE00");
  s.Printf("%s\xAC|%d", "\xE2\x82", 7);
  EXPECT_EQ(Show(s), "\\u20AC|7");
  s.Printf("%s|", "a\xC3");
  EXPECT_EQ(Show(s), "a\\u00C3|");
  s.Printf("%s", "a\xE2\x82");
  EXPECT_EQ(Show(s), "a\\u00E2\\u0082");
  s.Printf("%s%S%d%lc", "\xC3", &name, 7, static_cast<wint_t>('x'));
  EXPECT_EQ(Show(s), "\\u00C3N7x");
  VString empty;
  // Even an empty object text ends the run of 8-bit text: the two bytes would form one character
  // side by side, but here each is read alone.
  s.Printf("%s%S%s", "\xC3", &empty, "\xA9");
  EXPECT_EQ(Show(s), "\\u00C3\\u00A9");
  s.Printf("%s%d", "\xC3", 7);
  EXPECT_EQ(Show(s), "\\u00C37");
  s.Printf("%s%5d", "\xF0\x9F\x98", 7);
  EXPECT_EQ(Show(s), "\\u00F0\\u009F\\u0098    7");
  s.Printf("%s%s", "\xF8\x88\x80\x80", "\x80");
  EXPECT_EQ(Show(s), "?");

  // However its bytes are cut between conversions, a text reads the same.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3 \xE4\xB8\xF8\x88\x80\x80\x80\x80z\xA9\xE4";
  VString whole;
  whole.Printf("%s", mixed.c_str());
  // The two cuts run over every pair of places, including both ends, so empty pieces and cuts
  // inside each kind of sequence, whole or broken, are covered.
  for (size_t cut1 = 0; cut1 <= mixed.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= mixed.size(); ++cut2) {
      std::string first = mixed.substr(0, cut1), second = mixed.substr(cut1, cut2 - cut1), third = mixed.substr(cut2);
      s.Printf("%s%s%s", first.c_str(), second.c_str(), third.c_str());
      ASSERT_EQ(Show(s), Show(whole)) << cut1 << " " << cut2 << " " << Show(s);
    }
  }
}

// ------------------------------------------------------ unsafe formats

TEST(VStringFormat, PercentNWritesNothingAndKeepsArgumentsInStep) {
  int count = -1;
  VString s;
  // The pointer is taken and skipped, so the count keeps its -1 and "next" still reaches its
  // conversion.
  s.Printf("%d%n|%s", 12, &count, "next");
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Show(s), "12|next");
  // The variable is an int although the modifiers name a char and a long long, which works only as
  // long as nothing is written through the pointers.
  s.Printf("%hhn%lln%s", &count, &count, "x");
  EXPECT_EQ(Show(s), "x");
}

TEST(VStringFormat, MalformedConversionsStayAsText) {
  struct Case {
    const char* format;
    const char* expected;
  };
  VString s;
  // Each of these formats ends in the middle of a conversion; what was read so far is kept as text
  // and no argument is looked for.
  const Case unfinished[] = {
      {"abc%", "abc%"}, {"%-", "%-"}, {"%5.", "%5."}, {"%ll", "%ll"}, {"%", "%"},
  };
  for (const Case& c : unfinished) {
    s.Printf(c.format);
    EXPECT_EQ(Show(s), c.expected) << c.format;
  }
  // Unknown and positional conversions take no argument.
  s.Printf("%y%d", 5);
  EXPECT_EQ(Show(s), "%y5");
  s.Printf("%1$d %d", 7);
  EXPECT_EQ(Show(s), "%1$d 7");
  s.Printf("%*1$d|%d", 8);
  EXPECT_EQ(Show(s), "%*1$d|8");
  // "%5%" prints a plain percent sign, its width ignored, and the unknown "%k" stays as text, so
  // the argument is never used.
  s.Printf("%5%|%k", 1);
  EXPECT_EQ(Show(s), "%|%k");
}

TEST(VStringFormat, OtherPlatformConversions) {
  VString s;
  s.Printf("%c|%s", 0, "after");
  // One zero unit, the bar and five letters make 7; a result handled as a C string would end
  // before the bar.
  EXPECT_EQ(s.GetLength(), 7);  // the zero character is kept, and what follows
  EXPECT_EQ(s.GetUniChar(1), 0);
  EXPECT_EQ(s.GetUniChar(3), 'a');

  // A wide character above 0xFFFF becomes two units, a surrogate pair.
  s.Printf("%lc%C|%ls", static_cast<wint_t>(0x20AC), static_cast<wint_t>(0x1F600), L"\u00e9\U0001F600");
  EXPECT_EQ(Show(s), "\\u20AC\\uD83D\\uDE00|\\u00E9\\uD83D\\uDE00");
  s.Printf("%ls", static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(Show(s), "(null)");

  // Set directly before the call because "%m" prints the text for the current value; Printf must
  // also leave that value as it found it.
  errno = ENOENT;
  s.Printf("%m");
  EXPECT_EQ(to_string(s), std::strerror(ENOENT));
  EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------- entry points

TEST(VStringFormat, PrintfReplacesAndAppendPrintfAppends) {
  VString s("old text");
  s.Printf("%d", 1);
  EXPECT_EQ(Show(s), "1");
  EXPECT_EQ(&s.AppendPrintf("+%d", 2), &s);
  EXPECT_EQ(Show(s), "1+2");
  EXPECT_EQ(Show(Formatted("%s=%d", "v", 3)), "v=3");

  // Printf reuses a small unshared block.
  VString small;
  // Gives the string a block with room to spare. The address taken below proves that Printf wrote
  // its result there and did not allocate a new one.
  ASSERT_TRUE(In::Realloc(small, 21, false));
  small.AppendCString("0123456789");
  const UniChar* block = In::Buffer(small);
  small.Printf("%s", "abc");
  EXPECT_EQ(In::Buffer(small), block);
  EXPECT_EQ(Show(small), "abc");

  // Formatting a string into itself reads the emptied text, or the text
  // before the append.
  s.Printf("[%S]", &s);
  EXPECT_EQ(Show(s), "[]");
  s.AppendPrintf("%S", &s);
  EXPECT_EQ(Show(s), "[][]");

  VString nullString(true);
  nullString.AppendPrintf("%s", "x");
  EXPECT_FALSE(nullString.IsNull());
  EXPECT_EQ(Show(nullString), "x");
}

// ------------------------------------------------------- bag placeholders

TEST(VStringFormat, BagPlaceholdersAreFilledInPlace) {
  VValueBag bag;
  bag.SetAttribute(VString("count"), VString("3"));
  bag.SetAttribute(VString("brace"), VString("{count}"));
  bag.SetAttribute(VString("empty"), VString(""));
  struct Case {
    const char* text;
    bool removeMissing;
    const char* expected;
  };
  // A placeholder next to doubled braces stays as text when more text follows, as in "{count}}
  // files", but "{count}}" at the very end gives "3}". A name with a blank and an empty pair of
  // braces are not placeholders, so they stay even when missing names are to be removed.
  const Case cases[] = {
      {"{count} files", false, "3 files"},
      {"{{count}} files", false, "{{count}} files"},
      {"{count}} files", false, "{count}} files"},
      {"{count}}", false, "3}"},
      {"{the count}", false, "{the count}"},
      {"{missing} x", false, "{missing} x"},
      {"{missing} x", true, " x"},
      {"{missing}{count}", true, "3"},
      {"a{count}b{count}c", false, "a3b3c"},
      {"{brace}", false, "{count}"},  // inserted text is not read again
      {"[{empty}]", false, "[]"},
      {"{}", true, "{}"},
      {"{count", false, "{count"},
      {"count}", false, "count}"},
      {"{a{count}}", false, "{a3}"},
      {"{", false, "{"},
      {"x", true, "x"},
  };
  for (const Case& c : cases) {
    VString s(c.text);
    EXPECT_EQ(&s.Format(&bag, c.removeMissing), &s);
    EXPECT_EQ(Show(s), c.expected) << c.text << " remove " << c.removeMissing;
  }

  VValueBag empty;
  VString untouched("{count}");
  // An empty or absent bag leaves the text alone, although the flag asks for missing names to be
  // removed.
  untouched.Format(&empty, true);
  EXPECT_EQ(Show(untouched), "{count}");
  untouched.Format(nullptr, true);
  EXPECT_EQ(Show(untouched), "{count}");
}

// --------------------------------------------------------- JSON templates

TEST(VStringFormat, TemplatesTakeValuesAlongPaths) {
  VJSONObject* inner = new VJSONObject;
  inner->SetProperty(VString("b"), VJSONValue(VString("deep")));
  VJSONObject* object = new VJSONObject;
  object->SetProperty(VString("name"), VJSONValue(VString("Ann")));
  object->SetProperty(VString("x"), VJSONValue(VString("X")));
  object->SetProperty(VString("n"), VJSONValue(3.0));
  object->SetProperty(VString("r"), VJSONValue(2.5));
  object->SetProperty(VString("t"), VJSONValue(true));
  object->SetProperty(VString("nothing"), VJSONValue(JSON_null));
  object->SetProperty(VString("a"), VJSONValue(inner));
  // Gives up the creator's reference. The property set above holds its own, which is why "a.b" can
  // still be read below; the outer object is released at the end, after its last use.
  inner->Release();

  struct Case {
    const char* text;
    const char* expected;
  };
  // A missing property and a null one both give no text, and blanks around the names in a path are
  // skipped. An unclosed "{{" disappears and the text behind it stays, while a "}}" without an
  // opening takes the text from the start as a path: "x}}y" gives "Xy".
  const Case cases[] = {
      {"Hello {{name}}!", "Hello Ann!"},
      {"a{{b", "ab"},
      {"x}}y", "Xy"},
      {"[{{nothing}}]", "[]"},
      {"[{{missing}}]", "[]"},
      {"{{n}}/{{r}}/{{t}}", "3/2.5/true"},
      {"{{a.b}} {{ a . b }}", "deep deep"},
      {"{{a}}", "[object Object]"},
      {"{{name}}}}tail}}", "Anntail"},
      {"{{{name}}", ""},  // the path is "{name"
      {"", ""},
      {"no placeholder", "no placeholder"},
  };
  for (const Case& c : cases) {
    // The old content shows that the output is replaced and not added to.
    VString out("previous");
    VString(c.text).FormatWithTemplate(object, out);
    EXPECT_EQ(Show(out), c.expected) << c.text;
  }
  // Missing properties and unpaired braces are not errors; only the malformed paths further down
  // raise one.
  EXPECT_EQ(TakeLastError(), VE_OK);

  VString out;
  VString("Hello {{name}}!").FormatWithTemplate(nullptr, out);
  EXPECT_EQ(Show(out), "Hello !");

  // Malformed paths are reported by the path reader and give no text.
  struct Malformed {
    const char* text;
    VError error;
  };
  const Malformed malformed[] = {
      {"<{{}}>", VE_JSON_PATH_EMPTY_PART},
      {"<{{a..b}}>", VE_JSON_PATH_EMPTY_PART},
      {"<{{a[0}}>", VE_JSON_PATH_BRACKET_NOT_CLOSED},
      {"<{{a[]}}>", VE_JSON_PATH_EMPTY_PART},
  };
  for (const Malformed& m : malformed) {
    VString(m.text).FormatWithTemplate(object, out);
    EXPECT_EQ(Show(out), "<>") << m.text;
    EXPECT_EQ(TakeLastError(), m.error) << m.text;
  }

  // The template may be the output itself.
  VString self("Hi {{name}}");
  self.FormatWithTemplate(object, self);
  EXPECT_EQ(Show(self), "Hi Ann");
  object->Release();
}

TEST(VStringFormat, PathsSplitIntoNamesAndIndexes) {
  std::vector<VString> parts;
  EXPECT_EQ(VJSONObject::ExtractPath(VString("a.b[2].c"), parts), VE_OK);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(Show(parts[0]) + Show(parts[1]) + Show(parts[2]) + Show(parts[3]), "ab2c");
  // The vector still holds the four parts of the first path, so a size of 3 shows that it is
  // emptied before reading.
  EXPECT_EQ(VJSONObject::ExtractPath(VString("list[0][1]"), parts), VE_OK);
  EXPECT_EQ(parts.size(), 3u);
  EXPECT_EQ(VJSONObject::ExtractPath(VString("a.[0]"), parts), VE_JSON_PATH_EMPTY_PART);
  EXPECT_EQ(VJSONObject::ExtractPath(VString("a[1"), parts), VE_JSON_PATH_BRACKET_NOT_CLOSED);
  // These are the name and the index whose bracket was never closed, so a caller has to look at
  // the error and not at the number of parts.
  EXPECT_EQ(parts.size(), 2u);  // the parts read so far stay
  // Drops what the malformed paths may have left pending, so that a later check does not meet it.
  TakeLastError();
}
