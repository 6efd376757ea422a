#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "memory_strings/VCollator.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using qorv::testing::U;
using In = qorv::VStringInspector;

// -------------------------------------------------------------- appending

TEST(VStringEdit, AppendsNumbersAndTexts) {
  // The lambdas capture nothing, so they convert to plain function pointers and the rows can sit
  // in a constant array. The expected text leaves out the ">" that the loop puts in front.
  struct Case {
    const char* name;
    bool (*append)(VString&);
    const char* expected;
  };
  // AppendBlock takes its size in bytes: 5 bytes of UTF-16 hold two whole units, so "xyz" gives
  // "xy" and the odd byte is dropped, while the 3 bytes of UTF-8 make the single unit 20AC. A null
  // C string counts as an empty text and still reports success.
  const Case cases[] = {
      {"long 0", [](VString& s) { return s.AppendLong(0); }, "0"},
      {"long -5", [](VString& s) { return s.AppendLong(-5); }, "-5"},
      {"long min", [](VString& s) { return s.AppendLong(INT32_MIN); }, "-2147483648"},
      {"long8 min", [](VString& s) { return s.AppendLong8(INT64_MIN); }, "-9223372036854775808"},
      {"ulong8 max", [](VString& s) { return s.AppendULong8(UINT64_MAX); }, "18446744073709551615"},
      {"ulong8 0", [](VString& s) { return s.AppendULong8(0); }, "0"},
      {"real 0.1", [](VString& s) { return s.AppendReal(0.1); }, "0.1"},
      {"real 1e20", [](VString& s) { return s.AppendReal(1e20); }, "1E+20"},
      {"os type", [](VString& s) { return s.AppendOsType(Tag("str ")); }, "str "},
      {"utf-8", [](VString& s) { return s.AppendCString("\xC3\xA9t\xC3\xA9"); }, "\\u00E9t\\u00E9"},
      {"null c string", [](VString& s) { return s.AppendCString(nullptr); }, ""},
      {"uni c string", [](VString& s) { return s.AppendUniCString(U(u"\u0100x").GetCPointer()); }, "\\u0100x"},
      {"block utf-16", [](VString& s) { return s.AppendBlock(u"xyz", 5, VTC_UTF_16); }, "xy"},
      {"block utf-8", [](VString& s) { return s.AppendBlock("\xE2\x82\xAC", 3, VTC_UTF_8); }, "\\u20AC"},
      {"value", [](VString& s) { return s.AppendValue(VString("val")); }, "val"},
  };
  for (const Case& c : cases) {
    // Starting from ">" and not from an empty string tells an append from a call that replaces the
    // text.
    VString s(">");
    EXPECT_TRUE(c.append(s)) << c.name;
    EXPECT_EQ(Show(s), std::string(">") + c.expected) << c.name;
  }
  EXPECT_EQ(Show(VString("ab") + VString("cd")), "abcd");
}

TEST(VStringEdit, AppendingToANullStringMakesItNotNull) {
  // The argument true builds a null string; the append then has to drop the null mark and set the
  // dirty mark as well as store the unit.
  VString s(true);
  s.AppendUniChar('a');
  EXPECT_FALSE(s.IsNull());
  EXPECT_TRUE(s.IsDirty());
  EXPECT_EQ(Show(s), "a");
}

// Appends write straight into the buffer only while nothing else is to be
// done; after each change below the next append must do what the new state
// asks: mark the value, drop the null, or leave a buffer it may not write.
TEST(VStringEdit, AppendsAfterAChangeOfStateDoWhatTheStateAsks) {
  // The string under test together with whatever may share or lend its buffer. The lent array
  // holds four letters and zeros up to eight units, so two appended units and a terminator still
  // fit: 4 + 2 + 1 = 7.
  struct Party {
    std::unique_ptr<VString> text;
    VString other;
    UniChar lent[8] = {'w', 'x', 'y', 'z', 0};
  };
  // textBefore is what the string must read as after the change and before the append, so it is
  // empty where the change makes the string null.
  struct Case {
    const char* name;
    int inlineRoom;
    void (*change)(Party&);
    const char* textBefore;
    const char* otherAfter;  // the other party's text, which the append leaves
    bool otherIsLent;        // the other party is the lent buffer (which
                             // receives the text when otherAfter is null)
  };
  const Case cases[] = {
      {"not dirty", 0, [](Party& p) { p.text->SetDirty(false); }, "ab", nullptr, false},
      {"null with inline room", 8, [](Party& p) { p.text->SetNull(true); }, "", nullptr, false},
      {"swapped with a null string", 8,
       [](Party& p) {
         // This string dies when the lambda returns, so after the swap p.text must not depend on
         // its inline room; the append that follows would otherwise write into a dead object.
         VStr<8> null((VString(true)));
         p.text->Swap(null);
       },
       "", nullptr, false},
      {"copied", 0, [](Party& p) { p.other = *p.text; }, "ab", "ab", false},
      {"swapped with a lent buffer", 0,
       [](Party& p) {
         // The third argument is the room in bytes, not in units. After the swap p.text works on
         // p.lent itself, and wrapped takes the old block of p.text with it when it dies.
         VString wrapped(p.lent, 4, sizeof(p.lent));
         p.text->Swap(wrapped);
       },
       "wxyz", nullptr, true},
      {"swapped with a lent buffer of unknown room", 0,
       [](Party& p) {
         // A size of -1 says that the room is unknown. Nothing may then be written behind the four
         // letters, so the append has to move the text to another buffer and the array keeps
         // "wxyz".
         VString wrapped(p.lent, 4, static_cast<size_t>(-1));
         p.text->Swap(wrapped);
       },
       "wxyz", "wxyz", true},
  };
  const UniChar units[] = {'!', '?'};
  for (const Case& c : cases) {
    // One unit goes through AppendUniChar and two go through AppendUniChars, so both entry points
    // meet each change of state.
    for (int count : {1, 2}) {
      Party p;
      p.text.reset(VString::NewString(c.inlineRoom));
      p.text->AppendUniChar('a');
      p.text->AppendUniChar('b');
      // "ab" plus two more units needs a room of four. With less, the append would have to grow
      // anyway, and the test would no longer show that the changed state alone decides how it
      // writes.
      ASSERT_GT(In::MaxLength(*p.text), 3) << c.name;  // room for the append
      c.change(p);
      bool appended = count == 1 ? p.text->AppendUniChar(units[0]) : p.text->AppendUniChars(units, 2);
      EXPECT_TRUE(appended) << c.name;
      EXPECT_EQ(Show(*p.text), std::string(c.textBefore) + (count == 1 ? "!" : "!?")) << c.name;
      EXPECT_TRUE(p.text->IsDirty()) << c.name;
      EXPECT_FALSE(p.text->IsNull()) << c.name;
      if (c.otherAfter != nullptr) {
        EXPECT_EQ(c.otherIsLent ? Show(VString(p.lent)) : Show(p.other), c.otherAfter) << c.name;
      } else if (c.otherIsLent) {
        // Comparing addresses shows that the append stayed in the lent array. Reading the array as
        // a C string on the next line also shows that a terminator was written behind the new
        // units.
        EXPECT_EQ(In::Buffer(*p.text), p.lent) << c.name;
        EXPECT_EQ(Show(VString(p.lent)), Show(*p.text)) << c.name;
      }
    }
  }
}

// ----------------------------------------------------- editing by position

TEST(VStringEdit, InsertRemoveReplaceAndSubString) {
  struct Case {
    const char* name;
    const char* text;
    void (*edit)(VString&);
    const char* expected;
  };
  // Insert puts its text in front of the given position, so 2 on "abc" gives "axbc"; a position
  // past the end appends, but 0 does nothing. Counts are cut to what remains: Remove(3, INT_MAX)
  // on "abcdef" leaves "ab", although 3 + INT_MAX does not fit in an int. Replace with a count of
  // 0 changes nothing and does not act as an insert.
  const Case cases[] = {
      {"insert unit past the end appends", "abc", [](VString& s) { s.Insert('x', 10); }, "abcx"},
      {"insert unit in the middle", "abc", [](VString& s) { s.Insert('x', 2); }, "axbc"},
      {"insert unit 0 does nothing", "abc", [](VString& s) { s.Insert(UniChar(0), 1); }, "abc"},
      {"insert at 0 does nothing", "abc", [](VString& s) { s.Insert('x', 0); }, "abc"},
      {"insert text", "abc", [](VString& s) { s.Insert(VString("XY"), 1); }, "XYabc"},
      {"insert text past the end", "abc", [](VString& s) { s.Insert(VString("XY"), 9); }, "abcXY"},
      {"remove to the end", "abcdef", [](VString& s) { s.Remove(2, 100); }, "a"},
      {"remove past the end", "abcdef", [](VString& s) { s.Remove(7, 1); }, "abcdef"},
      {"remove in the middle", "abcdef", [](VString& s) { s.Remove(2, 2); }, "adef"},
      {"remove with an overflowing count", "abcdef", [](VString& s) { s.Remove(3, INT_MAX); }, "ab"},
      {"remove with a negative count", "abcdef", [](VString& s) { s.Remove(2, -1); }, "abcdef"},
      {"replace to the end", "abcdef", [](VString& s) { s.Replace(VString("XY"), 2, 100); }, "aXY"},
      {"replace same size", "abcdef", [](VString& s) { s.Replace(VString("XY"), 2, 2); }, "aXYdef"},
      {"replace shorter", "abcdef", [](VString& s) { s.Replace(VString("X"), 2, 3); }, "aXef"},
      {"replace longer", "abcdef", [](VString& s) { s.Replace(VString("WXYZ"), 2, 1); }, "aWXYZcdef"},
      {"replace with overflowing count", "abcdef", [](VString& s) { s.Replace(VString("X"), 3, INT_MAX); }, "abX"},
      {"replace count 0", "abcdef", [](VString& s) { s.Replace(VString("X"), 2, 0); }, "abcdef"},
      {"substring", "abcdef", [](VString& s) { s.SubString(2, 3); }, "bcd"},
      {"substring cut at the end", "abcdef", [](VString& s) { s.SubString(5, 10); }, "ef"},
      {"substring with overflowing count", "abcdef", [](VString& s) { s.SubString(2, INT_MAX); }, "bcdef"},
      {"substring past the end", "abcdef", [](VString& s) { s.SubString(9, 1); }, ""},
      {"truncate", "abcdef", [](VString& s) { s.Truncate(2); }, "ab"},
      {"truncate longer", "abcdef", [](VString& s) { s.Truncate(10); }, "abcdef"},
  };
  for (const Case& c : cases) {
    // The two strings share one block in both passes; the flag only chooses whether the copy or
    // the first string is edited. Whichever is left alone must keep the text of the row, so an
    // edit has to detach before it writes.
    for (bool shared : {false, true}) {
      VString s(c.text);  // a plain string keeps any text on the heap, so copies share it
      VString other(s);
      c.edit(shared ? other : s);
      EXPECT_EQ(Show(shared ? other : s), c.expected) << c.name;
      EXPECT_EQ(Show(shared ? s : other), c.text) << c.name << ": the other copy changed";
    }
  }
}

TEST(VStringEdit, GetSubStringBeforeAndAfter) {
  VString s("abcdef");
  VString out("old");
  s.GetSubString(2, 3, out);
  EXPECT_EQ(Show(out), "bcd");
  // A count that runs past the end is cut: from position 5 only "ef" is left, whatever the 100
  // asks for.
  s.GetSubString(5, 100, out);
  EXPECT_EQ(Show(out), "ef");
  // A position outside 1 to 6, a negative count and a count of zero all select nothing.
  for (auto [pos, count] : {std::pair{0, 1}, std::pair{7, 1}, std::pair{2, -1}, std::pair{2, 0}}) {
    // The output starts out null, so the checks below tell a call that sets an empty value from
    // one that returns without touching its output.
    VString cleared(true);
    s.GetSubString(pos, count, cleared);
    EXPECT_EQ(cleared.GetLength(), 0);
    EXPECT_FALSE(cleared.IsNull());
  }
  // The unit at the given position belongs to neither side: Before(4) would be "abc" and After(4)
  // is "ef", with "d" in between. Positions outside the text give the whole text or an empty one.
  EXPECT_EQ(Show(s.Before(1)), "");
  EXPECT_EQ(Show(s.Before(3)), "ab");
  EXPECT_EQ(Show(s.Before(99)), "abcdef");
  EXPECT_EQ(Show(s.After(0)), "abcdef");
  EXPECT_EQ(Show(s.After(4)), "ef");
  EXPECT_EQ(Show(s.After(6)), "");
}

// An argument may be the string itself or lie in its buffer: the units are
// read before the buffer moves.
TEST(VStringEdit, EditingWithItsOwnText) {
  VString s("abc");
  // Position 2 splits the text into "a" and "bc", and the old "abc" goes between them: "a" + "abc"
  // + "bc".
  s.Insert(s, 2);
  EXPECT_EQ(Show(s), "aabcbc");
  s.AppendString(s);
  EXPECT_EQ(Show(s), "aabcbcaabcbc");
  // The twelve units replace the first two of themselves, so the result is the old text followed
  // by its last ten units, 22 in all.
  s.Replace(s, 1, 2);
  EXPECT_EQ(Show(s), "aabcbcaabcbcbcbcaabcbc");
  s.FromCString("xyz");
  // Source and output are the same object here, so the two units have to be picked before the
  // output is emptied.
  s.GetSubString(2, 2, s);
  EXPECT_EQ(Show(s), "yz");
  s.FromCString("abcdefgh");
  s.AppendUniChars(s.GetCPointer() + 1, 3);  // grows while reading its own units
  EXPECT_EQ(Show(s), "abcdefghbcd");
  // Without growth the units may overlap the place they go to: the
  // terminator and the unit left past it are appended as they were.
  VStr<16> roomy("abcdef");
  roomy.Truncate(4);
  // The buffer holds a, b, c, d, 0, f, and the four units from offset 2 are c, d, 0, f. They go to
  // offset 4, on top of the zero and the f that are still to be read; a plain forward copy would
  // overwrite these first and give "abcdcdcd".
  roomy.AppendUniChars(roomy.GetCPointer() + 2, roomy.GetLength());
  EXPECT_EQ(Show(roomy), "abcdcd\\u0000f");
  roomy.AppendString(roomy);
  EXPECT_EQ(Show(roomy), "abcdcd\\u0000fabcdcd\\u0000f");
  // The source lies inside the buffer that receives the result: offset 2 of "abcdefghbcd" with
  // three units gives "cde".
  s.FromUniString(s.GetCPointer() + 2, 3);
  EXPECT_EQ(Show(s), "cde");
  // The string is both the text searched and the text to find. In the next exchange it is the
  // replacement instead, so either argument has to survive the rewriting of the buffer.
  EXPECT_EQ(s.ExchangeRawString(s, VString("[cde]")), 1);
  EXPECT_EQ(Show(s), "[cde]");
  EXPECT_EQ(s.ExchangeRawString(VString("cde"), s), 1);
  EXPECT_EQ(Show(s), "[[cde]]");
}

// Lengths that would pass the largest string are refused before anything
// is read or written.
TEST(VStringEdit, LengthsBeyondTheLargestStringAreRefused) {
  // Called for its effect alone, so that an error already pending is not mistaken for one raised
  // below.
  TakeLastError();
  UniChar unit = 'x';
  // Five more units would make INT_MAX + 3, which overflows an int. Only one unit really exists,
  // so copying the claimed text before checking the length would read far outside the variable.
  VString huge(&unit, INT_MAX - 2, static_cast<size_t>(-1));  // claims more units than it has
  EXPECT_FALSE(huge.AppendCString("12345"));
  EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
  huge.Insert(VString("12345"), 1);
  EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
  // One unit goes out and five come in, which is still INT_MAX + 2, so the check has to look at
  // the resulting length and not at the inserted text alone.
  huge.Replace(VString("12345"), 1, 1);
  EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
  // A refused edit leaves the string as it was: same length, same buffer.
  EXPECT_EQ(huge.GetLength(), INT_MAX - 2);
  EXPECT_EQ(In::Buffer(huge), &unit);
  EXPECT_FALSE(huge.AppendUniChars(&unit, -1));
}

TEST(VStringEdit, UnitAccessAndValidate) {
  VString s("abc");
  // Valid positions run from 1 to the length. Outside them reading gives 0 and writing returns
  // false, so the string never grows through SetUniChar.
  EXPECT_EQ(s.GetUniChar(1), 'a');
  EXPECT_EQ(s.GetUniChar(0), 0);
  EXPECT_EQ(s.GetUniChar(4), 0);
  EXPECT_TRUE(s.SetUniChar(3, 'C'));
  EXPECT_FALSE(s.SetUniChar(4, 'D'));
  EXPECT_EQ(Show(s), "abC");

  // The mark is cleared first so that the check below proves FromUniChar sets it again. A zero
  // unit gives an empty string, not a string of length 1 holding a zero.
  s.SetDirty(false);
  s.FromUniChar('z');
  EXPECT_EQ(Show(s), "z");
  EXPECT_TRUE(s.IsDirty());
  s.FromUniChar(0);
  EXPECT_EQ(s.GetLength(), 0);

  VStr<8> buffer;
  // The units are written straight into the inline room while the length is still 0; Validate then
  // makes them the text. It has to be called after the units are in place, and it refuses a length
  // below 0 or above the room of 8.
  UniChar* units = const_cast<UniChar*>(buffer.GetCPointer());
  units[0] = 'o';
  units[1] = 'k';
  EXPECT_FALSE(buffer.Validate(9));
  EXPECT_FALSE(buffer.Validate(-1));
  EXPECT_TRUE(buffer.Validate(2));
  EXPECT_EQ(Show(buffer), "ok");
  EXPECT_EQ(VString::UniCStringLength(nullptr), 0);
  EXPECT_EQ(VString::UniCStringLength(buffer.GetCPointer()), 2);
}

TEST(VStringEdit, SwapExchangesTextsWhateverTheirBuffers) {
  // The flags choose a text too long for eight inline units, which forces that side onto the heap.
  // All four pairs are needed, since inline units have to be copied while heap blocks can change
  // hands.
  struct Case {
    const char* name;
    bool heap1, heap2;
  };
  const Case cases[] = {{"inline, inline", false, false},
                        {"heap, inline", true, false},
                        {"inline, heap", false, true},
                        {"heap, heap", true, true}};
  const char* longText = "a text too long for the inline buffer";
  for (const Case& c : cases) {
    VStr<8> a(c.heap1 ? longText : "one");
    VStr<8> b(c.heap2 ? longText : "second");
    // Without this mark both heap texts would be equal, and a swap that did nothing would pass the
    // "heap, heap" row.
    if (c.heap2) b.AppendCString("!");
    a.Swap(b);
    EXPECT_EQ(Show(a), c.heap2 ? std::string(longText) + "!" : "second") << c.name;
    EXPECT_EQ(Show(b), c.heap1 ? longText : "one") << c.name;
    EXPECT_TRUE(a.GetCPointer()[a.GetLength()] == 0 && b.GetCPointer()[b.GetLength()] == 0) << c.name;
  }

  // Between plain strings a shorter side grows to hold the longer text.
  VStr<4> small("abcd");
  VStr<10> large("0123456789");
  small.Swap(large);
  EXPECT_EQ(Show(small), "0123456789");
  EXPECT_EQ(Show(large), "abcd");

  // A null string holds no text: the null marks follow the texts.
  VStr<8> null(VString(true));
  VStr<8> text("abc");
  null.Swap(text);
  EXPECT_FALSE(null.IsNull());
  EXPECT_EQ(Show(null), "abc");
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.GetLength(), 0);
}

// --------------------------------------------------------------- exchanges

TEST(VStringEdit, ExchangeUnit) {
  VString s("banana");
  VString copy(s);
  // The last two arguments are the start and the largest number of exchanges. In "banana" the
  // letter stands at 2, 4 and 6; starting at 3 leaves the first one alone and gives "banono".
  copy.Exchange('a', 'o', 3, 2);
  EXPECT_EQ(Show(copy), "banono");
  EXPECT_EQ(Show(s), "banana");

  // The earlier copy got its own buffer when it was changed, so s and keeper are the only two
  // holders, and the count of 2 shows that a search without a hit does not detach.
  VString keeper(s);
  s.SetDirty(false);
  s.Exchange('z', 'y');
  EXPECT_EQ(In::Count(s), 2u) << "no occurrence: the shared buffer stays";
  // A start of 0 and a maximum of 0 both exchange nothing; the start is not raised to 1.
  s.Exchange('a', 'A', 0);
  s.Exchange('a', 'A', 1, 0);
  EXPECT_EQ(Show(s), "banana");
  s.Exchange('a', 'A');
  EXPECT_EQ(Show(s), "bAnAnA");
  // The exchange rewrites units without setting the dirty mark that was cleared above.
  EXPECT_FALSE(s.IsDirty());
  EXPECT_EQ(Show(keeper), "banana");
}

TEST(VStringEdit, ExchangeRawString) {
  struct Case {
    const char* text;
    const char* find;
    const char* replace;
    int start, maxCount;
    const char* expected;
    int count;
  };
  // The search goes on behind each match, so matches do not overlap: "aaaaa" holds "aa" at 1 and
  // 3, and the last letter stays, giving "bba" and a count of 2. The rows cover replacements that
  // are shorter than, as long as and longer than the text found, because the units behind them
  // move differently in each case.
  const Case cases[] = {
      {"aaaaa", "aa", "b", 1, 100, "bba", 2},
      {"aaaaa", "aa", "b", 1, 1, "baaa", 1},
      {"aaaaa", "aa", "xyz", 1, 100, "xyzxyza", 2},
      {"aaaaa", "aa", "cc", 2, 100, "acccc", 2},
      {"a.b.c", ".", "", 1, 100, "abc", 2},
      {"a.b.c", ".", "::", 1, 100, "a::b::c", 2},
      {"a.b.c", ".", "::", 3, 100, "a.b::c", 1},
      {"a.b.c", ".", "-", 1, 100, "a-b-c", 2},
      {"abc", "x", "y", 1, 100, "abc", 0},
      {"abc", "abc", "", 1, 100, "", 1},
      {"abc", "abcd", "", 1, 100, "abc", 0},
      {"abc", "b", "y", 1, 0, "abc", 0},
      {"abc", "b", "y", 0, 100, "abc", 0},
      {"abc", "", "y", 1, 100, "abc", 0},  // an empty text is never exchanged
      {"xaxbx", "x", "<x>", 1, INT_MAX, "<x>a<x>b<x>", 3},
  };
  for (const Case& c : cases) {
    VString s(c.text);
    VString original(s);
    EXPECT_EQ(s.ExchangeRawString(VString(c.find), VString(c.replace), c.start, c.maxCount), c.count)
        << c.text << " " << c.find;
    EXPECT_EQ(Show(s), c.expected) << c.text << " " << c.find << " -> " << c.replace;
    EXPECT_EQ(Show(original), c.text);
  }

  // Many growing replacements: more than the first reserve of positions.
  VString many;
  // This makes 6000 units. Each of the 3000 exchanges adds two, hence 12000, and the text becomes
  // groups of four units; the second "aBBBa" therefore starts at 5, which is what a search from 2
  // must find.
  for (int i = 0; i < 3000; ++i) many.AppendCString("ab");
  EXPECT_EQ(many.ExchangeRawString(VString("b"), VString("BBB")), 3000);
  EXPECT_EQ(many.GetLength(), 12000);
  EXPECT_EQ(many.FindRawString(VString("aBBBa"), 2), 5);
}

TEST(VStringEdit, ExchangeThroughTheCollator) {
  VString s("Hello hello HELLO");
  // The last argument set to false ignores case, so all three words match; with true only the word
  // in the same case is exchanged.
  s.Exchange(VString("hello"), VString("bye"), 1, INT_MAX, false);
  EXPECT_EQ(Show(s), "bye bye bye");

  VString t("Hello hello HELLO");
  t.Exchange(VString("hello"), VString("bye"), 1, INT_MAX, true);
  EXPECT_EQ(Show(t), "Hello bye HELLO");

  VString u("Hello hello HELLO");
  // Starting at 2 skips the first word, and the maximum of 1 stops before the third. The empty
  // replacement removes only the word, so the blanks on both sides of it remain.
  u.Exchange(VString("HELLO"), VString(""), 2, 1, false);
  EXPECT_EQ(Show(u), "Hello  HELLO");

  VString v("abc");
  v.Exchange(VString(""), VString("x"));
  v.Exchange(VString("b"), VString("x"), 1, 0);
  EXPECT_EQ(Show(v), "abc");
}

// ----------------------------------------------------------------- finding

TEST(VStringFind, FindUniChar) {
  VString s("aba");
  struct Case {
    int start;
    bool backwards;
    int expected;
  };
  // The result is a position in the whole text, also when searching backwards: from 2 the search
  // passes "b" and finds 1. A start below 1 is raised rather than refused, as the rows with 0 and
  // -5 show.
  const Case cases[] = {{1, false, 1}, {2, false, 3}, {4, false, 0}, {0, true, 1},
                        {3, true, 3},  {2, true, 1},  {-5, false, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(s.FindUniChar('a', c.start, c.backwards), c.expected) << c.start << " " << c.backwards;
  EXPECT_EQ(VString().FindUniChar('a'), 0);
}

TEST(VStringFind, FindRawString) {
  struct Case {
    const char* text;
    const char* find;
    int start;
    int expected;
  };
  // Unlike the search for a single unit, a start of 0 finds nothing here. An empty text is found
  // at the start itself. Rows such as "abcabdabcabe" fail late in a match, after units that could
  // begin another one, so the search has to fall back to the right place in the pattern.
  const Case cases[] = {
      {"aaab", "aab", 1, 2},     {"aaab", "", 3, 3},          {"aaab", "b", 5, 0},
      {"aaab", "aab", 3, 0},     {"aaab", "aaab", 0, 0},      {"abababc", "ababc", 1, 3},
      {"abcabdabcabe", "abcabe", 1, 7}, {"xyz", "xyzz", 1, 0}, {"mississippi", "issip", 1, 5},
      {"mississippi", "ss", 5, 6}, {"", "a", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VString(c.text).FindRawString(VString(c.find), c.start), c.expected) << c.text << " " << c.find;
}

// The linear search agrees with a plain search, for short patterns (table on
// the stack) and long ones (table on the heap) alike.
TEST(VStringFind, FindRawStringAgreesWithAPlainSearch) {
  // The standard fixes the sequence this generator gives for a seed, so each run sees the same
  // rounds.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    // Two to four different letters make long partial matches frequent, and those are what a
    // search with a fallback table can get wrong.
    int alphabet = 2 + static_cast<int>(random() % 3);
    std::u16string text, find;
    int textLength = static_cast<int>(random() % 800);
    // Each tenth round uses a pattern of 256 to 295 units, the others 1 to 8.
    int findLength = round % 10 == 0 ? 256 + static_cast<int>(random() % 40) : 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < textLength; ++i) text += static_cast<char16_t>('a' + random() % alphabet);
    if (round % 3 == 0 && textLength > findLength) {
      // Cutting the pattern out of the text guarantees a hit. Random long patterns would hardly
      // ever occur in it, and the test would then mostly compare "not found" with "not found".
      find = text.substr(random() % (textLength - findLength), findLength);
    } else {
      for (int i = 0; i < findLength; ++i) find += static_cast<char16_t>('a' + random() % alphabet);
    }
    size_t plain = text.find(find);
    // The standard search counts from 0 and answers npos; here positions count from 1 and 0 means
    // not found.
    int expected = plain == std::u16string::npos ? 0 : static_cast<int>(plain) + 1;
    EXPECT_EQ(VString::FindRawString(reinterpret_cast<const UniChar*>(text.data()), textLength,
                                     reinterpret_cast<const UniChar*>(find.data()), findLength),
              expected);
  }
}

TEST(VStringFind, LanguageAwareFindAndEnds) {
  VString s("Hello World");
  EXPECT_EQ(s.Find(VString("world"), 1, false), 7);
  EXPECT_EQ(s.Find(VString("world"), 1, true), 0);
  // The "o" of "Hello" stands at 5, before the start, so the one in "World" at 8 is found.
  EXPECT_EQ(s.Find(VString("o"), 6, false), 8);
  EXPECT_EQ(s.Find(VString("o"), 20, false), 0);
  EXPECT_TRUE(s.BeginsWith(VString("hello")));
  EXPECT_FALSE(s.BeginsWith(VString("hello"), true));
  EXPECT_TRUE(s.EndsWith(VString("WORLD")));
  EXPECT_TRUE(s.BeginsWithRawString(VString("Hello")));
  EXPECT_FALSE(s.BeginsWithRawString(VString("hello")));
  EXPECT_TRUE(s.EndsWithRawString(VString("World")));
  // Each text ends with the empty one, while a text longer than the string can never be its end.
  EXPECT_TRUE(s.EndsWithRawString(VString()));
  EXPECT_FALSE(VString("ab").EndsWithRawString(VString("abc")));
}

// -------------------------------------------------------------- comparing

TEST(VStringCompare, RawComparisons) {
  struct Case {
    const char* a;
    const char* b;
    CompareResult raw, rawCase;
  };
  // The last row shows which way case is folded: 'Z' is 0x5A and '[' is 0x5B, so the raw order is
  // smaller, but folded to 'z', 0x7A, it becomes bigger. Folding to capitals would keep it
  // smaller.
  const Case cases[] = {
      {"ABC", "abc", CR_SMALLER, CR_EQUAL}, {"ab", "abc", CR_SMALLER, CR_SMALLER},
      {"abc", "ab", CR_BIGGER, CR_BIGGER},  {"", "", CR_EQUAL, CR_EQUAL},
      {"[", "a", CR_SMALLER, CR_SMALLER},   {"Z", "[", CR_SMALLER, CR_BIGGER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VString(c.a).CompareToStringRaw(VString(c.b)), c.raw) << c.a << " " << c.b;
    EXPECT_EQ(VString(c.a).CompareToStringRawCase(VString(c.b)), c.rawCase) << c.a << " " << c.b;
    EXPECT_EQ(VString(c.a).EqualToStringRaw(VString(c.b)), c.raw == CR_EQUAL) << c.a << " " << c.b;
  }
  // Units compare unsigned, and the comparison stops at a zero unit.
  EXPECT_EQ(U(u"\uFFFF").CompareToStringRaw(VString("a")), CR_BIGGER);
  VString withZero("ab");
  withZero.AppendUniChar(0);
  withZero.AppendUniChar('z');
  EXPECT_EQ(withZero.CompareToStringRaw(VString("ab")), CR_EQUAL);
  // The equality test looks at the whole lengths, 4 against 2, while the ordering stops at the
  // zero. The two can disagree, so one cannot stand in for the other.
  EXPECT_FALSE(withZero.EqualToStringRaw(VString("ab")));
}

// The raw order agrees with a unit-by-unit reading that stops at the first
// zero unit, whatever the lengths and wherever zero and high units fall.
TEST(VStringCompare, RawOrderAgreesWithAUnitByUnitReading) {
  auto reference = [](const std::u16string& a, const std::u16string& b) {
    for (size_t i = 0;; ++i) {
      // Reading 0 past the end makes a shorter text smaller than a longer one with the same
      // beginning, and it also ends the loop, since both sides reach 0 at last.
      char16_t ca = i < a.size() ? a[i] : 0, cb = i < b.size() ? b[i] : 0;
      if (ca != cb) return ca < cb ? CR_SMALLER : CR_BIGGER;
      if (ca == 0) return CR_EQUAL;
    }
  };
  // 0x7FFF and 0x8000 lie on either side of the sign bit, so a comparison of signed units would
  // show up. The zero comes first so that the draws for a, which start at index 1, leave it out;
  // only b can receive it.
  const char16_t units[] = {0, u'a', u'b', 0x7FFF, 0x8000, 0xFFFF};
  std::mt19937 random(777);
  for (int round = 0; round < 2000; ++round) {
    std::u16string a;
    int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) a += units[1 + random() % 5];
    // The second text starts as a copy, so the two usually differ late or not at all. Independent
    // texts would mostly differ at the first unit and hardly test the rest.
    std::u16string b = a;
    if (random() % 4 != 0 && !b.empty()) b[random() % b.size()] = units[random() % 6];
    if (random() % 4 == 0) b.resize(random() % 24, u'a');
    VString va, vb;
    va.AppendUniChars(reinterpret_cast<const UniChar*>(a.data()), static_cast<int>(a.size()));
    vb.AppendUniChars(reinterpret_cast<const UniChar*>(b.data()), static_cast<int>(b.size()));
    EXPECT_EQ(va.CompareToStringRaw(vb), reference(a, b)) << round;
  }
}

TEST(VStringCompare, EqualToUSASCIICString) {
  EXPECT_TRUE(VString("get").EqualToUSASCIICString("get"));
  EXPECT_FALSE(VString("get").EqualToUSASCIICString("Get"));
  EXPECT_FALSE(VString("get").EqualToUSASCIICString("ge"));
  EXPECT_FALSE(VString("ge").EqualToUSASCIICString("get"));
  EXPECT_TRUE(VString().EqualToUSASCIICString(""));
  EXPECT_TRUE(VString().EqualToUSASCIICString(nullptr));
  // Bytes from 0x80 stand for the units 0xFF80 to 0xFFFF.
  EXPECT_TRUE(U(u"\uFFE9").EqualToUSASCIICString("\xE9"));
  // As a signed byte 0xE9 is -23, which widened to 16 bits is 0xFFE9, so the unit 00E9 is a
  // different one.
  EXPECT_FALSE(U(u"\u00E9").EqualToUSASCIICString("\xE9"));
}

TEST(VStringCompare, LanguageAwareComparisons) {
  VString lower("hello"), upper("HELLO"), other("help");
  EXPECT_EQ(lower.CompareToString(upper, false), CR_EQUAL);
  EXPECT_NE(lower.CompareToString(upper, true), CR_EQUAL);
  EXPECT_TRUE(lower.EqualToString(upper, false));
  EXPECT_FALSE(lower.EqualToString(upper, true));
  EXPECT_EQ(lower.CompareToString(other), CR_SMALLER);
  // In the Like forms '@' stands for any run of units, so "HE@" covers "hello" when case is
  // ignored.
  EXPECT_TRUE(lower.EqualToString_Like(VString("HE@"), false));
  EXPECT_EQ(lower.CompareToString_Like(VString("@lo"), false), CR_EQUAL);
  EXPECT_EQ(lower.CompareTo(upper, false), CR_EQUAL);
  EXPECT_TRUE(lower.EqualTo(upper, false));
}

TEST(VStringCompare, ValueModelFamily) {
  VString abc("abc"), abcd("ABCD");
  uint8_t flat[32];
  // WriteToPtr is given no size, so the array has to be large enough for the whole flat form.
  abcd.WriteToPtr(flat);

  EXPECT_EQ(abc.CompareToSameKind(&abcd), CR_SMALLER);
  EXPECT_EQ(abcd.CompareBeginingToSameKind(&abc), CR_EQUAL);
  EXPECT_FALSE(abc.EqualToSameKind(&abcd));
  EXPECT_EQ(abc.CompareToSameKindPtr(flat), CR_SMALLER);
  // The Swap form puts the flat value on the left, so the same pair gives the opposite answer.
  EXPECT_EQ(abc.Swap_CompareToSameKindPtr(flat), CR_BIGGER);
  // The roles differ between this line and the next: first "abc" would have to begin with "ABCD",
  // which fails, then "abc" is taken as the beginning of "ABCD", which holds.
  EXPECT_EQ(abc.CompareBeginingToSameKindPtr(flat), CR_SMALLER);
  EXPECT_EQ(abc.IsTheBeginingToSameKindPtr(flat), CR_EQUAL);
  EXPECT_TRUE(VString("abcd").EqualToSameKindPtr(flat));
  EXPECT_FALSE(VString("abcd").EqualToSameKindPtr(flat, true));

  VString pattern("a@");
  EXPECT_EQ(abcd.CompareToSameKind_Like(&pattern), CR_EQUAL);
  EXPECT_TRUE(abcd.EqualToSameKind_Like(&pattern));
  EXPECT_TRUE(pattern.Swap_EqualToSameKindPtr_Like(flat));  // the flat form is the text
  uint8_t patternFlat[32];
  pattern.WriteToPtr(patternFlat);
  EXPECT_TRUE(abcd.EqualToSameKindPtr_Like(patternFlat));
  EXPECT_EQ(abcd.CompareToSameKindPtr_Like(patternFlat), CR_EQUAL);
  EXPECT_EQ(abcd.IsTheBeginingToSameKindPtr_Like(patternFlat), CR_EQUAL);

  // One options object is changed step by step below, so each flag is taken back before the next
  // one is tried; moving a block means moving its resets too.
  VCompareOptions options;
  options.SetIntlManager(VTask::GetCurrentIntlManager());
  EXPECT_EQ(abcd.CompareToSameKindWithOptions(&abc, options), CR_BIGGER);
  options.SetBeginsWith(true);
  EXPECT_EQ(abcd.CompareToSameKindWithOptions(&abc, options), CR_EQUAL);
  // The string is the shorter text in both flat forms here, whereas in the line above the argument
  // was.
  EXPECT_EQ(abc.CompareToSameKindPtrWithOptions(flat, options), CR_EQUAL);
  EXPECT_EQ(abc.Swap_CompareToSameKindPtrWithOptions(flat, options), CR_EQUAL);
  options.SetBeginsWith(false);
  options.SetDiacritical(true);
  EXPECT_FALSE(VString("abcd").EqualToSameKindWithOptions(&abcd, options));
  EXPECT_FALSE(VString("abcd").EqualToSameKindPtrWithOptions(flat, options));
  options.SetDiacritical(false);
  options.SetLike(true);
  EXPECT_TRUE(abcd.EqualToSameKindWithOptions(&pattern, options));
}

TEST(VStringCompare, HashValues) {
  EXPECT_EQ(VString().GetHashValue(), 0u);
  // The length is the start value and also the shift: 1 * 257 + 65 is 322, and (322 << 1) + 322 is
  // 966.
  EXPECT_EQ(VString("A").GetHashValue(), 966u);
  // The same steps for a length of 2, spelled out so that the expected value does not depend on
  // the method under test. Letters enter with their own case.
  uint32_t h = 2;
  h = h * 257 + 'a';
  h = h * 257 + 'b';
  EXPECT_EQ(VString("ab").GetHashValue(), (h << 2) + h);
  // Past 16 units only the first and the last eight count.
  EXPECT_EQ(VString("12345678-middle-87654321").GetHashValue(),
            VString("12345678=MIDDLE=87654321").GetHashValue());
  EXPECT_NE(VString("12345678-middle-87654321").GetHashValue(),
            VString("12345678-middle-87654320").GetHashValue());
  EXPECT_EQ(hash_VString::hash()(VString("A")), 966u);
}

TEST(VStringCompare, SimilarToString) {
  // The result is the share of this string's own units that are matched in the other, so the order
  // matters: "ab" in "xaxbx" is 2 of 2, the other way round it is 2 of 5. An empty string on
  // either side gives 0.
  EXPECT_DOUBLE_EQ(VString("abc").SimilarToString(VString("abd")), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(VString("abc").SimilarToString(VString()), 0.0);
  EXPECT_DOUBLE_EQ(VString().SimilarToString(VString("abc")), 0.0);
  EXPECT_DOUBLE_EQ(VString("ab").SimilarToString(VString("xaxbx")), 1.0);
  EXPECT_DOUBLE_EQ(VString("xaxbx").SimilarToString(VString("ab")), 0.4);
}
