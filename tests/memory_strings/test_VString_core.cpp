/*
 * Checks how strings store, share and release their text. Text may sit in an inline buffer, in a
 * counted heap block, in memory lent by a caller, or in a plain system block when no memory
 * manager exists. The tests read the block address, room, count and marks through
 * VStringInspector, because the visible text alone cannot tell sharing from copying. The recurring
 * rule is that a writer changes a block in place only if it may write there and holds it alone;
 * otherwise it copies first. Character positions are counted from 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using qorv::testing::U;
using In = qorv::VStringInspector;

namespace {

// A heap text of the given length ("xxx...").
VString HeapText(int inLength) {
  // A default string has no inline room, so the first append already moves the text to the heap.
  // Unit-by-unit growth also fixes the final room: 14 units end in a block of 24.
  VString text;
  for (int i = 0; i < inLength; ++i) text.AppendUniChar('x');
  return text;
}

// Runs the body as code running before the memory manager exists.
template <class Body>
void WithoutMemoryManager(Body inBody) {
  // The manager pointer is a static shared by all objects, so it has to be put back before other
  // tests allocate or free.
  VCppMemMgr* saved = VObject::sCppMemMgr;
  VObject::sCppMemMgr = nullptr;
  inBody();
  VObject::sCppMemMgr = saved;
}

}  // namespace

// ------------------------------------------------------------ construction

TEST(VStringCore, DefaultStringIsEmptyDirtyOnItsInlineBufferAndFirstUnitTakesAnEightUnitBlock) {
  VString s;
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_FALSE(s.IsNull());
  EXPECT_TRUE(s.IsDirty());
  EXPECT_TRUE(In::OnInline(s));
  // Room 0 still leaves a place for the terminator, which is why the first unit can be read below.
  EXPECT_EQ(In::MaxLength(s), 0);
  EXPECT_EQ(s.GetCPointer()[0], 0);

  s.AppendUniChar('a');
  EXPECT_FALSE(In::OnInline(s));
  // Three units of each heap block are set aside, one for the terminator and two for the count, so
  // a block of 8 holds 5 units of text.
  EXPECT_EQ(In::MaxLength(s), 5);
  EXPECT_EQ(In::Count(s), 1u);
  EXPECT_EQ(Show(s), "a");
}

TEST(VStringCore, ConstructorsFromTexts) {
  // A zero unit given as a character is text of length 1, whereas a null pointer gives an empty
  // string.
  EXPECT_EQ(VString(UniChar(0)).GetLength(), 1);
  EXPECT_EQ(VString(static_cast<const UniChar*>(nullptr)).GetLength(), 0);
  EXPECT_EQ(Show(U(u"h\u00e9")), "h\\u00E9");
  EXPECT_EQ(Show(VString("plain")), "plain");
  EXPECT_EQ(Show(VString("caf\xC3\xA9")), "caf\\u00E9");
  EXPECT_TRUE(VString(true).IsNull());

  const UniChar units[] = {'a', 'b', 'c'};
  // Native UTF-16: an odd last byte is ignored and all bytes count as consumed.
  VString block(units, 5, VTC_UTF_16);
  EXPECT_EQ(Show(block), "ab");
  VString fromUtf8;
  // The result is the number of bytes consumed, not units produced: 1 for the x and 3 for the euro
  // sign make 4, while the text has 2 units.
  EXPECT_EQ(fromUtf8.FromBlock("x\xE2\x82\xAC", 4, VTC_UTF_8), 4u);
  EXPECT_EQ(Show(fromUtf8), "x\\u20AC");

  VOsTypeString type(Tag("str "));
  VOsTypeString typeCopy(type);
  EXPECT_EQ(Show(typeCopy), "str ");
  EXPECT_TRUE(In::OnInline(typeCopy));
  VString code;
  code.FromOsType(Tag("qorv"));
  EXPECT_EQ(Show(code), "qorv");
}

TEST(VStringCore, WideTextKeepsCharactersBeyondTheBasicPlaneAsSurrogatePairs) {
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  VString s(L"a\U0001F600b\u00e9");
  EXPECT_EQ(Show(s), "a\\uD83D\\uDE00b\\u00E9");
  wchar_t buffer[] = L"\U00010000";
  EXPECT_EQ(Show(VString(buffer, 1ul)), "\\uD800\\uDC00");
}

TEST(VStringCore, VStrKeepsShortTextsInline) {
  VStr<4> s("abcd");
  EXPECT_TRUE(In::OnInline(s));
  EXPECT_EQ(In::InlineMaxLength(s), 4);
  // Four units fill the inline buffer exactly, so the fifth has to move the text to the heap.
  s.AppendUniChar('e');
  EXPECT_FALSE(In::OnInline(s));
  EXPECT_EQ(Show(s), "abcde");
  s.Truncate(2);
  EXPECT_EQ(Show(s), "ab");

  VString* dynamic = VString::NewString(10);
  EXPECT_EQ(In::InlineMaxLength(*dynamic), 10);
  dynamic->FromCString("0123456789");
  EXPECT_TRUE(In::OnInline(*dynamic));
  VString* clone = dynamic->Clone();
  // A clone does not inherit the inline room of its source: it is a plain string holding the same
  // text.
  EXPECT_EQ(In::InlineMaxLength(*clone), 0);
  EXPECT_EQ(Show(*clone), "0123456789");
  delete clone;
  delete dynamic;
}

// ------------------------------------------------------------------ growth

TEST(VStringCore, ProgressiveResize) {
  // Results are whole block sizes in units: the request, a growth margin and three units for
  // terminator and count, rounded up to a multiple of 8. Growing from 13 to 14 gives 14 + 2 + 3 =
  // 19, hence 24. A result of 0 means the size is refused.
  struct Case {
    int current, request;
    size_t units;
  };
  const Case cases[] = {
      {0, 0, 8},
      {0, 5, 8},
      {0, 10, 16},               // first allocation is tight
      {13, 14, 24},              // growth adds a fifth
      {14, 14, 24},              // no margin when the length is the request
      {1, 100000000, (100000000 + 0xA00000 + 8) & ~size_t{7}},  // margin capped
      {0, 0x7FFFFFFC, 0x80000000},  // near the end: tight and even
      {0, 0x7FFFFFFE, 0},        // cannot be represented
      {0, 0x7FFFFFFF, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VString::ComputeProgressiveResize(c.current, c.request), c.units) << c.current << " " << c.request;
}

TEST(VStringCore, ReallocRefusesNegativeAndUnrepresentableSizesAndKeepsTheText) {
  // The result is dropped so that an error left by earlier code is not taken for one raised here.
  TakeLastError();
  VString s("keep me");
  const UniChar* before = In::Buffer(s);
  EXPECT_FALSE(In::Realloc(s, -1, true));
  EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
  // 2147483646 is 0x7FFFFFFE, for which the resize computation above answers 0. The refusal must
  // come before the old block is touched.
  EXPECT_FALSE(In::Realloc(s, 2147483646, true));
  EXPECT_EQ(TakeLastError(), VE_STRING_ALLOC_FAILED);
  EXPECT_EQ(In::Buffer(s), before);
  EXPECT_EQ(Show(s), "keep me");

  VString small;
  EXPECT_TRUE(In::Realloc(small, 5, false));
  EXPECT_EQ(In::MaxLength(small), 5);
}

// ----------------------------------------------------------------- sharing

TEST(VStringCore, CopiesShareHeapBuffersAndWritersCopyFirst) {
  VString first = HeapText(20);
  VString copy(first);
  EXPECT_EQ(In::Buffer(copy), In::Buffer(first));
  EXPECT_EQ(In::Count(first), 2u);

  // The count is 2 here, so the append moves copy to its own block and gives its share of the old
  // one back, leaving first as sole owner.
  copy.AppendUniChar('y');
  EXPECT_NE(In::Buffer(copy), In::Buffer(first));
  EXPECT_EQ(In::Count(first), 1u);
  EXPECT_EQ(In::Count(copy), 1u);
  EXPECT_EQ(first.GetLength(), 20);
  EXPECT_EQ(copy.GetLength(), 21);

  // Once the other owner is gone the first string writes in place again.
  const UniChar* block = In::Buffer(first);
  first.SetUniChar(1, 'w');
  EXPECT_EQ(In::Buffer(first), block);

  VString assigned;
  assigned = first;
  EXPECT_EQ(In::Count(first), 2u);
  assigned.SetUniChar(1, 'z');
  EXPECT_EQ(first.GetUniChar(1), 'w');
  EXPECT_EQ(assigned.GetUniChar(1), 'z');
}

TEST(VStringCore, GrowingAppendsNeverResizeASharedBlock) {
  // A block held alone may grow in place; a shared one must be copied, or
  // the other owner would be left on a freed block.
  VString first = HeapText(20);
  VString copy(first);
  // Only the first append meets a count of 2 and has to copy. After it both strings are sole
  // owners, so later growth may resize either block without harming the other.
  for (int i = 0; i < 2000; ++i) {
    first.AppendUniChar('a');
    copy.AppendUniChar('b');
  }
  ASSERT_EQ(first.GetLength(), 2020);
  ASSERT_EQ(copy.GetLength(), 2020);
  EXPECT_EQ(first.GetUniChar(2020), 'a');
  EXPECT_EQ(copy.GetUniChar(2020), 'b');
  EXPECT_EQ(first.GetUniChar(20), copy.GetUniChar(20));
  EXPECT_EQ(In::Count(first), 1u);
  EXPECT_EQ(In::Count(copy), 1u);
  // The room is the block less three units, so a multiple of 8 always leaves a remainder of 5, as
  // with 24 and 21.
  EXPECT_EQ(In::MaxLength(first) % 8, 5);  // blocks stay multiples of 8 units
}

// Strings on different threads may share a buffer: each writer copies
// first, and the count ends exact.
TEST(VStringCore, CopiesSharedAcrossThreadsStayIndependent) {
  VString original = HeapText(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original, t] {
      for (int i = 0; i < 2000; ++i) {
        VString copy(original);
        // The original keeps its own count during the loop, so each copy sees a shared block and
        // must leave it before writing.
        copy.SetUniChar(1 + i % 64, static_cast<UniChar>('a' + t));
        EXPECT_EQ(copy.GetUniChar(1 + i % 64), 'a' + t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(In::Count(original), 1u);
  // FindUniChar returns 0 when nothing is found, since positions start at 1. Thread 0 wrote 'a',
  // so a hit would mean the shared block was changed.
  EXPECT_EQ(original.FindUniChar('a'), 0);
}

TEST(VStringCore, CopiesOfInlineNullAndWrappedTextsCopyUnits) {
  VStr<8> inlineText("abc");
  VString copy(inlineText);
  // An inline buffer lives inside its string object and would vanish with it, so a copy cannot
  // point at it.
  EXPECT_NE(In::Buffer(copy), In::Buffer(inlineText));
  EXPECT_EQ(Show(copy), "abc");

  VString null(true);
  VString nullCopy(null);
  EXPECT_TRUE(nullCopy.IsNull());
  EXPECT_EQ(nullCopy.GetLength(), 0);
  VString target("text");
  target.FromString(null);
  EXPECT_TRUE(target.IsNull());
  EXPECT_EQ(target.GetLength(), 0);

  UniChar buffer[8] = {'w', 'r', 'a', 'p', 0};
  // Only the size in bytes is given, so the length of 4 comes from the terminator found in the
  // buffer.
  VString wrapped(buffer, sizeof(buffer));
  EXPECT_EQ(wrapped.GetLength(), 4);
  VString wrappedCopy(wrapped);
  EXPECT_NE(In::Buffer(wrappedCopy), buffer);
  EXPECT_EQ(Show(wrappedCopy), "wrap");
}

TEST(VStringCore, MovesTakeHeapBuffersAndCopyInlineTexts) {
  VString source = HeapText(30);
  const UniChar* buffer = In::Buffer(source);
  VString moved(std::move(source));
  EXPECT_EQ(In::Buffer(moved), buffer);
  // The count stays at 1 because the block changes hands rather than gaining an owner.
  EXPECT_EQ(In::Count(moved), 1u);
  EXPECT_TRUE(In::OnInline(source));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.GetLength(), 0);

  VString target("old");
  target = std::move(moved);
  EXPECT_EQ(In::Buffer(target), buffer);
  EXPECT_TRUE(In::OnInline(moved));  // NOLINT(bugprone-use-after-move)

  VStr<10> inlineSource("short");
  VString fromInline(std::move(inlineSource));
  EXPECT_EQ(Show(fromInline), "short");
  // An inline text cannot be handed over, so a move copies it and the source keeps its text. A
  // moved-from string is therefore not always empty.
  EXPECT_EQ(Show(inlineSource), "short");  // NOLINT(bugprone-use-after-move)
}

TEST(VStringCore, RetainBufferHandsOutASharedForm) {
  VStr<10> inlineText("abc");
  int length = -1, maxLength = -1;
  // Inline text cannot be handed out, so this makes a tight heap block for three units. The count
  // of 1 belongs to the caller, who has to give it back.
  UniChar* block = inlineText.RetainBuffer(&length, &maxLength);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(maxLength, 3);
  EXPECT_EQ(block[3], 0);
  // Six units: three of text, the terminator, then the count in the last two.
  EXPECT_EQ(VObject::sCppMemMgr->GetPtrSize(block) >= 12, true);
  // The count sits after the room for text and terminator, so it can be located only with the
  // right maxLength. Pointer and room must be kept together.
  EXPECT_EQ(In::CountOf(block, 3), 1u);
  {
    VString shared(VInlineString{length, block, maxLength});
    EXPECT_EQ(In::CountOf(block, 3), 2u);
    EXPECT_EQ(Show(shared), "abc");
    // Sharing it again hands out the same block.
    int l2 = 0, m2 = 0;
    UniChar* again = shared.RetainBuffer(&l2, &m2);
    EXPECT_EQ(again, block);
    EXPECT_EQ(In::CountOf(block, 3), 3u);
    // Gives back the count that the second RetainBuffer added, not the string's own. That one goes
    // at the end of the scope, taking the count from 2 to 1.
    shared._ReleaseBuffer();
  }
  EXPECT_EQ(In::CountOf(block, 3), 1u);
  // No string holds the block any more, so the caller's last count is settled by freeing it
  // directly.
  VObject::sCppMemMgr->Free(block);

  VString empty;
  // An empty text yields no block, and both outputs are reset to 0 from the values of 3 they held.
  EXPECT_EQ(empty.RetainBuffer(&length, &maxLength), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(maxLength, 0);
}

TEST(VStringCore, FromInlineStringSharesAndReleases) {
  VString owner = HeapText(12);
  int length = 0, maxLength = 0;
  // The record's count is added to the owner's, making 2. The string built from the record below
  // brings it to 3.
  UniChar* block = owner.RetainBuffer(&length, &maxLength);
  ASSERT_EQ(block, In::Buffer(owner));
  VInlineString record{length, block, maxLength};
  {
    VString s("other");
    s.FromString(record);
    EXPECT_EQ(In::Buffer(s), block);
    EXPECT_EQ(In::Count(owner), 3u);
    // A record with a null buffer is an empty text. Taking it releases the block held so far.
    s.FromString(VInlineString{0, nullptr, 0});
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(In::Count(owner), 2u);
  }
  owner._ReleaseBuffer();  // the record's count
  EXPECT_EQ(In::Count(owner), 1u);
}

// A borrowed buffer belongs to its lender: the string copies before any
// change, even when the lender's count would allow writing.
TEST(VStringCore, BorrowedBuffersAreNeverWritten) {
  VString lender = HeapText(12);
  int length = 0, maxLength = 0;
  UniChar* block = lender.RetainBuffer(&length, &maxLength);
  VInlineString record{length, block, maxLength};
  lender.Clear();  // the record now holds the only count
  ASSERT_EQ(In::CountOf(block, maxLength), 1u);

  struct Edit {
    const char* name;
    void (*apply)(VString&);
  };
  const Edit edits[] = {
      {"append", [](VString& s) { s.AppendUniChar('!'); }},
      {"set unit", [](VString& s) { s.SetUniChar(1, '!'); }},
      {"exchange", [](VString& s) { s.Exchange('x', '!'); }},
      {"truncate", [](VString& s) { s.Truncate(3); }},
      {"remove", [](VString& s) { s.Remove(1, 2); }},
      {"rewrite", [](VString& s) { s.FromCString("!!"); }},
  };
  for (const Edit& edit : edits) {
    // The second argument asks for borrowing instead of sharing. The same block is used until the
    // first edit.
    VString borrower(record, true);
    EXPECT_EQ(In::Buffer(borrower), block);
    edit.apply(borrower);
    EXPECT_NE(In::Buffer(borrower), block) << edit.name;
    // An edit of the first unit would show in block[0], and an append or a cut in place would move
    // the terminator. The block has room for 13 units, so an append to its 12 would fit if it were
    // allowed.
    EXPECT_EQ(block[0], 'x') << edit.name;
    EXPECT_EQ(block[length], 0) << edit.name;
    EXPECT_EQ(In::CountOf(block, maxLength), 1u) << edit.name;
  }
  VObject::sCppMemMgr->Free(block);
}

// A buffer the caller hands over with its size receives what is written,
// terminator included, as long as the text fits its room.
TEST(VStringCore, WrappedCallerBuffersAreWrittenInPlaceWhileTheTextFits) {
  UniChar buffer[16] = {'a', 'b', 'c', 0};
  // The arguments are the length in units and the size in bytes: 32 bytes are 16 units, so 15
  // remain for text once the terminator has its place.
  VString wrapped(buffer, 3, sizeof(buffer));
  EXPECT_EQ(In::MaxLength(wrapped), 15);
  // Borrowed without a system block means the string does not own the memory; exclusive is what
  // permits writing into it all the same.
  EXPECT_EQ(In::Marks(wrapped), In::kBorrowed | In::kExclusive);
  wrapped.AppendCString("de");
  wrapped.SetUniChar(1, 'A');
  EXPECT_EQ(Show(wrapped), "Abcde");
  EXPECT_EQ(In::Buffer(wrapped), buffer);
  // This string reads the caller's array up to its terminator, so it proves that text and
  // terminator were both written there.
  EXPECT_EQ(Show(VString(buffer)), "Abcde");

  struct Edit {
    const char* name;
    void (*apply)(VString&);
    const char* expected;
  };
  // Every edit must keep using the caller's memory, even where a string would normally take
  // another block. The shared heap text, for one, is copied into the room rather than shared.
  const Edit edits[] = {
      {"a shared heap text", [](VString& s) { s.FromString(HeapText(12)); }, "xxxxxxxxxxxx"},
      {"a number", [](VString& s) { s.FromLong(-12345); }, "-12345"},
      {"a decoded text", [](VString& s) { s.FromCString("\xC3\xA9t\xC3\xA9"); }, "\\u00E9t\\u00E9"},
      {"cleared", [](VString& s) { s.Clear(); }, ""},
      {"truncated", [](VString& s) { s.Truncate(2); }, "Ab"},
      {"printed", [](VString& s) { s.Printf("%d-%s", 7, "x"); }, "7-x"},
      {"a record's text", [](VString& s) { s.FromString(VInlineString{0, nullptr, 0}); }, ""},
  };
  for (const Edit& edit : edits) {
    UniChar room[16] = {'A', 'b', 'c', 'd', 'e', 0};
    VString text(room, 5, sizeof(room));
    edit.apply(text);
    EXPECT_EQ(In::Buffer(text), room) << edit.name;
    EXPECT_EQ(Show(text), edit.expected) << edit.name;
    EXPECT_EQ(Show(VString(room)), edit.expected) << edit.name;
  }

  // Past its room the text moves to a block of its own; the buffer keeps
  // what it last received.
  wrapped.AppendCString("0123456789ab");
  // The text held 5 units and gained 12, and 17 is more than the room of 15.
  EXPECT_NE(In::Buffer(wrapped), buffer);
  EXPECT_EQ(Show(wrapped), "Abcde0123456789ab");
  EXPECT_EQ(Show(VString(buffer)), "Abcde");

  // A caller that wrote units itself: Validate sets the length and the
  // terminator in its buffer.
  UniChar filled[8] = {'x', 'y', 'z', '?', '?', '?', '?', '?'};
  VString view(filled, 0, sizeof(filled));
  // Eight units hold seven of text and a terminator, so a length of 8 is refused. A length of 3
  // fits and puts the terminator over the first '?'.
  EXPECT_FALSE(view.Validate(8));
  EXPECT_TRUE(view.Validate(3));
  EXPECT_EQ(Show(view), "xyz");
  EXPECT_EQ(In::Buffer(view), filled);
  EXPECT_EQ(filled[3], 0);

  // A null pointer gives a null string whatever size comes with it.
  VString nothing(static_cast<UniChar*>(nullptr), 0, size_t{10});
  EXPECT_TRUE(nothing.IsNull());
}

// A buffer whose room is not known, or too small for the text it holds, is
// only read: the first change copies the text.
TEST(VStringCore, WrappedBuffersOfUnknownRoomAreNeverWritten) {
  struct Wrap {
    const char* name;
    size_t bytes;
  };
  // Three units and a terminator need 8 bytes, so 6 bytes fall one unit short. The largest size_t
  // stands for a size that is not known.
  const Wrap wraps[] = {{"unknown room", static_cast<size_t>(-1)}, {"no room for the terminator", 6}, {"no room", 0}};
  for (const Wrap& w : wraps) {
    // The '#' sits where a terminator would go, so it exposes a stray write just past the wrapped
    // text.
    UniChar units[4] = {'a', 'b', 'c', '#'};
    VString text(units, 3, w.bytes);
    EXPECT_EQ(text.GetLength(), 3) << w.name;
    text.SetUniChar(1, 'A');
    // SetUniChar has already moved the text to a block of its own, so this shortens that block's
    // text and not the caller's array.
    EXPECT_TRUE(text.Validate(2)) << w.name;
    text.AppendUniChar('!');
    EXPECT_EQ(Show(text), "Ab!") << w.name;
    EXPECT_NE(In::Buffer(text), units) << w.name;
    EXPECT_EQ(units[0], 'a') << w.name;
    EXPECT_EQ(units[2], 'c') << w.name;
    EXPECT_EQ(units[3], '#') << w.name;
  }
}

// ------------------------------------------------------------ cutting, null

TEST(VStringCore, CuttingKeepsOrShrinksTheBlock) {
  VString s;
  // The temporary string lives until the end of this statement, so its buffer stays valid while it
  // is copied. One append of 100 units gets 103 rounded up to 104, with no growth margin.
  s.AppendUniChars(In::Buffer(HeapText(100)), 100);  // tight: block of 104 units
  ASSERT_EQ(In::MaxLength(s), 101);
  const UniChar* block = In::Buffer(s);
  s.Truncate(80);  // 80 + 10 + 32 >= 101: the block stays
  EXPECT_EQ(In::Buffer(s), block);
  // For 40 units the same sum stays below 101, so the text moves: 40 + 3 rounds up to 48, which
  // leaves room for 45.
  s.Truncate(40);  // a tight block of 48 units
  EXPECT_EQ(In::MaxLength(s), 45);
  EXPECT_EQ(s.GetLength(), 40);

  VString shared(s);
  // Cutting is a write too: the shared block must be left before the terminator is put at its new
  // place, or the other string would be damaged.
  shared.Truncate(39);
  EXPECT_EQ(s.GetLength(), 40);
  EXPECT_EQ(In::Count(s), 1u);
}

TEST(VStringCore, TruncateKeepsSurrogatePairsWhole) {
  VString s = U(u"ab\U0001F600c");
  // The text is five units long, with the surrogate pair at positions 3 and 4. A cut at 3 would
  // split it, so with true the whole pair goes and 2 units remain; with false the lone first half
  // stays.
  s.Truncate(3, true);
  EXPECT_EQ(s.GetLength(), 2);
  VString t = U(u"ab\U0001F600c");
  t.Truncate(3, false);
  EXPECT_EQ(t.GetLength(), 3);
  VString u("abc");
  // A negative length is treated as 0 and empties the text.
  u.Truncate(-4);
  EXPECT_EQ(u.GetLength(), 0);
}

TEST(VStringCore, EmptyBeforeRewritingKeepsOnlySmallUnsharedBlocks) {
  VString big = HeapText(10);
  ASSERT_TRUE(In::Realloc(big, 40, true));  // fMaxLength 40 or more
  ASSERT_GE(In::MaxLength(big), 33);
  // A large block is given up before a rewrite, so a short new text does not keep holding it: the
  // "5" below gets a fresh block of 8 units.
  In::EmptyBeforeRewriting(big);
  EXPECT_TRUE(In::OnInline(big));
  big.AppendCString("5");
  EXPECT_EQ(In::MaxLength(big), 5);

  VString small = HeapText(14);  // fMaxLength 21
  ASSERT_EQ(In::MaxLength(small), 21);
  const UniChar* block = In::Buffer(small);
  In::EmptyBeforeRewriting(small);
  EXPECT_EQ(In::Buffer(small), block);
  EXPECT_EQ(small.GetLength(), 0);

  VString shared = HeapText(14);
  VString other(shared);
  // The block still serves the other string, so this one only drops its count and returns to its
  // inline buffer.
  In::EmptyBeforeRewriting(shared);
  EXPECT_TRUE(In::OnInline(shared));
  EXPECT_EQ(other.GetLength(), 14);
}

TEST(VStringCore, SettingNullEmptiesAndClearMakesNotNull) {
  VString s = HeapText(20);
  // Becoming null also lets go of the heap block, so a null string holds no text that could
  // reappear later.
  s.SetNull(true);
  EXPECT_TRUE(In::OnInline(s));
  EXPECT_EQ(s.GetLength(), 0);
  s.Clear();
  EXPECT_FALSE(s.IsNull());
  s.SetNull(true);
  // Appending to a null string starts from an empty text and makes it not null.
  s.AppendCString("x");
  EXPECT_FALSE(s.IsNull());
}

// Code running during static initialisation takes plain system blocks; they
// are ours to write, never shared, and freed when the string lets them go.
TEST(VStringCore, BeforeTheMemoryManagerBlocksComeFromTheSystem) {
  WithoutMemoryManager([] {
    VString s;
    s.AppendCString("early text");
    // System blocks get the exact length, 10, without the rounding to 8 units that counted blocks
    // have.
    EXPECT_EQ(In::MaxLength(s), 10);
    EXPECT_EQ(In::Marks(s), In::kBorrowed | In::kExclusive | In::kSystemBlock);
    const UniChar* block = In::Buffer(s);
    s.SetUniChar(1, 'E');
    EXPECT_EQ(In::Buffer(s), block);
    // The copy has to take the units, since this block is not one that strings can share.
    VString copy(s);
    EXPECT_NE(In::Buffer(copy), block);
    s.AppendCString(" grows");
    EXPECT_EQ(Show(s), "Early text grows");
    EXPECT_EQ(Show(copy), "Early text");
  });
}

// ------------------------------------------------------------- value model

TEST(VStringCore, ValueKindDescriptorAndClone) {
  EXPECT_EQ(VValue::ValueInfoFromValueKind(VK_STRING), &VString::sInfo);
  EXPECT_EQ(VString::sInfo.GetKind(), VK_STRING);
  EXPECT_EQ(VString::sInfo.GetAvgSpace(), 64u);
  EXPECT_EQ(VString("x").GetValueInfo(), &VString::sInfo);
  EXPECT_EQ(VString::sEmpty.GetLength(), 0);
  EXPECT_FALSE(VString::sEmpty.IsNull());

  VValue* generated = VValue::NewValueFromValueKind(VK_STRING);
  ASSERT_NE(generated, nullptr);
  // The factory returns the base type. The cast is valid because the string kind was asked for.
  EXPECT_EQ(static_cast<VString*>(generated)->GetLength(), 0);
  delete generated;

  VStr<20> inlineText("clone me");
  VString* clone = inlineText.Clone();
  EXPECT_EQ(Show(*clone), "clone me");
  EXPECT_TRUE(clone->IsDirty());
  delete clone;

  VString target;
  VString null(true);
  // Copying from a value of the same kind carries the null state over as well as the text.
  EXPECT_TRUE(target.FromValueSameKind(&null));
  EXPECT_TRUE(target.IsNull());
}

TEST(VStringCore, DebugDumpCopiesAtMostTheRoomLessTwoBytes) {
  VString s("abcdef");
  char buffer[16];
  // The size goes in as the room in bytes and comes back as the bytes written: 8 less 2 leaves 6,
  // which is three UTF-16 units, "abc".
  int size = 8;
  EXPECT_EQ(s.DebugDump(buffer, size), VTC_UTF_16);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(buffer, s.GetCPointer(), 6), 0);

  VString dumped;
  // The string overload is not bound by the small buffer above, so all six characters come back.
  s.DebugDump(dumped);
  EXPECT_EQ(Show(dumped), "abcdef");
}
