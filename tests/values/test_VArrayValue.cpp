/*
 * Tests the array values: element access by position, conversion, searching, sorting, copying and
 * the stream form, across the element kinds. Helpers at the top turn arrays into vectors and back
 * so that a whole array can be compared in one line. Two rules run through the tests: positions
 * start at 1, and a change asked for outside the array leaves the elements as they were. Strings,
 * blobs and images can also have missing elements, seen as null. Many tests are tables of cases
 * run through one loop, so a new case is often just a new row.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "BagTestSupport.h"
#include "runtime/VErrorContext.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "values/VArrayValue.h"
#include "values/VEmpty.h"

using namespace qorv;
using namespace qorv::testing;

namespace {

// The elements of an array, read through its getter.
template <class A, class T>
std::vector<T> ElementsOf(const A& inArray, T (A::*inGet)(int32_t) const) {
  std::vector<T> values;
  for (int32_t i = 1; i <= inArray.GetCount(); ++i) values.push_back((inArray.*inGet)(i));
  return values;
}

// An array of the values, appended through its appender.
template <class A, class T>
A ArrayOf(std::initializer_list<T> inValues, int32_t (VArrayValue::*inAppend)(T)) {
  A array;
  for (T value : inValues) (array.*inAppend)(value);
  return array;
}

std::vector<int32_t> LongsOf(const VArrayLong& inArray) { return ElementsOf(inArray, &VArrayLong::GetLong); }
VArrayLong Longs(std::initializer_list<int32_t> inValues) {
  return ArrayOf<VArrayLong>(inValues, &VArrayValue::AppendLong);
}

// A missing element, which GetElement gives as null, is shown as "<missing>" so that it cannot
// pass for an empty string.
std::vector<std::string> StringsOf(const VArrayString& inArray) {
  std::vector<std::string> texts;
  for (int32_t i = 1; i <= inArray.GetCount(); ++i)
    texts.push_back(inArray.GetElement(i) == nullptr ? "<missing>" : to_string(*inArray.GetElement(i)));
  return texts;
}

std::vector<bool> BoolsOf(const VArrayBoolean& inArray) { return ElementsOf(inArray, &VArrayBoolean::GetBoolean); }
VArrayBoolean Bools(std::initializer_list<uint8_t> inValues) {
  return ArrayOf<VArrayBoolean>(inValues, &VArrayValue::AppendBoolean);
}

// Returns what ReadFromStream itself answers, where ReadStreamForm returns the stream's last
// error.
VError ReadArray(VArrayValue& ioArray, const Bytes& inBytes) {
  VConstPtrStream stream(inBytes.data(), inBytes.size());
  stream.OpenReading();
  VError error = ioArray.ReadFromStream(&stream);
  stream.CloseReading();
  return error;
}

// A new value of the class, for tables of value kinds.
template <class T>
VValueSingle* MakeValue() {
  return new T;
}

}  // namespace

TEST(ArrayValue, EveryKindHasItsDescriptor) {
  // Built in a lambda because a unique_ptr can be moved but not copied, which rules out a braced
  // initializer list.
  const std::vector<std::pair<std::unique_ptr<VArrayValue>, ValueKind>> arrays = [] {
    std::vector<std::pair<std::unique_ptr<VArrayValue>, ValueKind>> list;
    list.emplace_back(new VArrayBoolean, VK_ARRAY_BOOLEAN);
    list.emplace_back(new VArrayByte, VK_ARRAY_BYTE);
    list.emplace_back(new VArrayWord, VK_ARRAY_WORD);
    list.emplace_back(new VArrayLong, VK_ARRAY_LONG);
    list.emplace_back(new VArrayLong8, VK_ARRAY_LONG8);
    list.emplace_back(new VArrayReal, VK_ARRAY_REAL);
    list.emplace_back(new VArrayTime, VK_ARRAY_TIME);
    list.emplace_back(new VArrayDuration, VK_ARRAY_DURATION);
    list.emplace_back(new VArrayString, VK_ARRAY_STRING);
    list.emplace_back(new VArrayBlob, VK_ARRAY_BLOB);
    list.emplace_back(new VArrayImage, VK_ARRAY_IMAGE);
    return list;
  }();
  for (const auto& [array, kind] : arrays) {
    EXPECT_EQ(array->GetValueInfo()->GetKind(), kind);
    EXPECT_EQ(VValue::ValueInfoFromValueKind(kind), array->GetValueInfo());
    // An array answers VK_UNDEFINED to GetValueKind; its real kind comes from the descriptor, of
    // which there is one per kind, shared by the arrays and by the values the factory makes.
    EXPECT_EQ(array->GetValueKind(), VK_UNDEFINED);
    EXPECT_EQ(array->CanBeEvaluated(), kind != VK_ARRAY_IMAGE) << kind;
    std::unique_ptr<VValue> made(VValue::NewValueFromValueKind(kind));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetValueInfo(), array->GetValueInfo());
  }
}

TEST(ArrayValue, GrowsShrinksInsertsAndDeletes) {
  VArrayLong array;
  EXPECT_TRUE(array.SetCount(5));
  EXPECT_EQ(LongsOf(array), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  for (int32_t i = 1; i <= 5; ++i) array.FromLong(i * 10, i);
  // Lowering the count drops 30, 40 and 50 for good: raising it again brings zeros, not the old
  // numbers.
  EXPECT_TRUE(array.SetCount(2));
  EXPECT_TRUE(array.SetCount(5));
  EXPECT_EQ(LongsOf(array), (std::vector<int32_t>{10, 20, 0, 0, 0}));
  // Booleans share bytes: the bits past a lowered count, in the byte kept
  // as in the ones given back, read false when the array grows again.
  VArrayBoolean bools = Bools({true, true, true, true, true, true, true, true, true, true});
  // Three booleans keep one byte, in which the bits of 4 to 8 were true; they have to be cleared
  // here or on growing.
  EXPECT_TRUE(bools.SetCount(3));
  EXPECT_TRUE(bools.SetCount(10));
  EXPECT_EQ(BoolsOf(bools), (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));

  // Insert puts the new elements at the position and moves the old ones up; count + 1 means
  // appending. A delete that reaches past the end is refused whole: 2 from position 3 of three
  // elements does not even remove the 3.
  const struct {
    std::vector<int32_t> start;
    int32_t position, count;
    bool insert;
    std::vector<int32_t> result;
  } cases[] = {
      {{7, 8}, 1, 2, true, {0, 0, 7, 8}},
      {{7, 8}, 3, 1, true, {7, 8, 0}},
      {{7, 8}, 4, 1, true, {7, 8}},  // past count + 1: nothing
      {{1, 2, 3}, 2, 1, false, {1, 3}},
      {{1, 2, 3}, 1, 3, false, {}},
      {{1, 2, 3}, 3, 2, false, {1, 2, 3}},  // past the end: nothing
  };
  for (const auto& c : cases) {
    VArrayLong subject;
    for (int32_t value : c.start) subject.AppendLong(value);
    if (c.insert)
      subject.Insert(c.position, c.count);
    else
      subject.Delete(c.position, c.count);
    EXPECT_EQ(LongsOf(subject), c.result);
  }
}

TEST(ArrayValue, ConvertsThroughTheSettersOfItsKind) {
  VArrayReal reals;
  EXPECT_EQ(reals.AppendLong(3), 1);
  EXPECT_EQ(reals.AppendBoolean(true), 2);
  EXPECT_EQ(reals.GetReal(1), 3.0);
  EXPECT_EQ(reals.GetReal(2), 1.0);
  VArrayLong longs;
  // AppendString adds an element to an array of longs but does not parse the text, so "12" is
  // stored as 0. FromValue further down does convert: "42" is stored as 42.
  longs.AppendString(VString("12"));
  longs.AppendWord(7);
  EXPECT_EQ(LongsOf(longs), (std::vector<int32_t>{0, 7}));
  // Outside 1 to count, GetLong gives 0 and FromLong does nothing.
  EXPECT_EQ(longs.GetLong(0), 0);
  EXPECT_EQ(longs.GetLong(3), 0);
  longs.FromLong(5, 0);
  EXPECT_EQ(LongsOf(longs), (std::vector<int32_t>{0, 7}));

  // Single values in and out.
  longs.FromValue(VString("42"), 1);
  VString text;
  longs.GetValue(text, 1);
  EXPECT_EQ(TextOf(text), "42");
  std::unique_ptr<VValueSingle> copy(longs.CloneValue(2));
  EXPECT_EQ(copy->GetValueInfo()->GetKind(), VK_LONG);
  EXPECT_EQ(copy->GetLong(), 7);
  EXPECT_EQ(longs.CompareTo(VLong(8), false, 2), CR_SMALLER);

  VArrayTime times;
  VTime time;
  time.FromUTCTime(2020, 1, 2, 3, 4, 5, 6);
  times.AppendTime(time);
  VTime out, untouched;
  // Past the end GetTime leaves its output alone, while GetDuration sets its output to zero;
  // callers cannot treat the two alike.
  untouched.FromUTCTime(1999, 1, 1, 0, 0, 0, 0);
  times.GetTime(out, 1);
  EXPECT_TRUE(out == time);
  out = untouched;
  times.GetTime(out, 2);
  EXPECT_TRUE(out == untouched);
  VArrayDuration durations;
  VDuration duration;
  duration.FromNbMilliseconds(1500);
  durations.AppendDuration(duration);
  durations.GetDuration(duration, 9);
  EXPECT_EQ(duration.ConvertToMilliseconds(), 0);
}

TEST(ArrayValue, FindsForwardsBackwardsAndByMethod) {
  const VArrayLong array = Longs({5, 3, 5});
  // The element stands on the left of the method: for 4 with CM_Less the first match is the 3 at
  // position 2. The start position itself is searched, and a start outside 1 to 3 finds nothing. A
  // method passed as the number 7 finds the 3 as equality would.
  const struct {
    int32_t value, start;
    bool forward;
    CompareMethod method;
    int32_t found;
  } cases[] = {
      {5, 1, true, CM_Equal, 1},  {5, 3, false, CM_Equal, 3},  {5, 2, true, CM_Equal, 3},
      {5, 2, false, CM_Equal, 1}, {4, 1, true, CM_Less, 2},    {4, 1, true, CM_GreaterOrEqual, 1},
      {5, 0, true, CM_Equal, -1}, {5, 4, true, CM_Equal, -1},  {9, 1, true, CM_Equal, -1},
      {3, 2, true, CompareMethod(7), 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(array.Find(c.value, c.start, c.forward, c.method), c.found) << c.value << " from " << c.start;
  EXPECT_EQ(array.Find(VString("3"), 1, true, CM_Equal), 2);
  EXPECT_EQ(VArrayLong().Find(5, 1, true, CM_Equal), -1);

  // QuickFind relies on ascending order, so the array is given sorted; a value between two
  // elements, such as 3, gives -1.
  const VArrayLong sorted = Longs({1, 2, 4, 8});
  EXPECT_EQ(sorted.QuickFind(4), 3);
  EXPECT_EQ(sorted.QuickFind(3), -1);
  // An empty array gives the lowest long as maximum and the highest as minimum, the starting
  // points that a first element would replace.
  EXPECT_EQ(VArrayLong().GetMax(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(VArrayLong().GetMin(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(array.GetMax(), 5);
  EXPECT_EQ(array.GetMin(), 3);

  VArrayReal reals;
  for (double value : {1.0, 3.0}) reals.AppendReal(value);
  // Both pairs have the mean 2, and the expected results are the mean of the squared deviations:
  // (1 + 1) / 2 = 1 for 1 and 3, (4 + 4) / 2 = 4 for 0 and 4.
  EXPECT_EQ(reals.GetStdDev(), 1.0);
  reals.FromReal(0.0, 1);
  reals.FromReal(4.0, 2);
  EXPECT_EQ(reals.GetStdDev(), 4.0);
  EXPECT_EQ(VArrayReal().GetAverage(), 0.0);
  reals.AppendReal(std::numeric_limits<double>::quiet_NaN());
  // NaN equals nothing, itself included, so even an element that holds one is not found.
  EXPECT_EQ(reals.Find(std::numeric_limits<double>::quiet_NaN(), 1, true, CM_Equal), -1);
}

TEST(ArrayValue, SortsRangesAndUnsorts) {
  VArrayLong array = Longs({3, 1, 2});
  array.Sort(1, 3, false);
  EXPECT_EQ(LongsOf(array), (std::vector<int32_t>{1, 2, 3}));
  array.Sort(2, 3, true);
  EXPECT_EQ(LongsOf(array), (std::vector<int32_t>{1, 3, 2}));
  // One element, a start below 1 and an end past the count: each leaves the array as it is. A
  // range is not clipped, or 2 to 4 would have given 1, 2, 3.
  for (auto range : {std::pair{1, 1}, std::pair{0, 2}, std::pair{2, 4}}) {
    array.Sort(range.first, range.second, false);
    EXPECT_EQ(LongsOf(array), (std::vector<int32_t>{1, 3, 2}));
  }

  VArrayLong four = Longs({1, 2, 3, 4});
  // Unsort exchanges by a fixed pattern, not by chance, so its result can be written down here.
  four.Unsort();
  EXPECT_EQ(LongsOf(four), (std::vector<int32_t>{3, 2, 4, 1}));
  VArrayLong two = Longs({1, 2});
  two.Unsort();
  EXPECT_EQ(LongsOf(two), (std::vector<int32_t>{2, 1}));

  VArrayBoolean bools = Bools({true, false, true, false});
  bools.Sort(1, 4, false);
  EXPECT_EQ(BoolsOf(bools), (std::vector<bool>{false, false, true, true}));
  bools.Sort(1, 4, true);
  EXPECT_EQ(BoolsOf(bools), (std::vector<bool>{true, true, false, false}));
  VArrayBoolean part = Bools({true, false, true, false});
  // Positions 2 to 4 hold false, true, false and become false, false, true; the true at position 1
  // is outside the range and stays.
  part.Sort(2, 4, false);
  EXPECT_EQ(BoolsOf(part), (std::vector<bool>{true, false, false, true}));

  VArrayString strings;
  strings.AppendString(VString("b"));
  strings.SetCount(2);
  strings.AppendString(VString("a"));
  // A missing string counts as smaller than a present one, so it comes first ascending and last
  // descending.
  strings.Sort(1, 3, false);
  EXPECT_EQ(StringsOf(strings), (std::vector<std::string>{"<missing>", "a", "b"}));
  strings.Sort(1, 3, true);
  EXPECT_EQ(StringsOf(strings), (std::vector<std::string>{"b", "a", "<missing>"}));
}

TEST(ArrayValue, SortsArraysTogether) {
  VArrayLong numbers = Longs({3, 1, 2});
  VArrayString names;
  for (const char* name : {"three", "one", "two"}) names.AppendString(VString(name));
  // The first array decides the order and the others follow it; the null ends the list.
  VArrayValue::SynchronizedSort(false, &numbers, &names, nullptr);
  EXPECT_EQ(LongsOf(numbers), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(StringsOf(names), (std::vector<std::string>{"one", "two", "three"}));

  // A follower too short to follow: nothing moves.
  VArrayLong shortOne = Longs({9});
  // A descending sort would give 3, 2, 1. The follower has one element for three, so the whole
  // call is refused, not just the follower's part.
  VArrayValue::SynchronizedSort(true, &numbers, &shortOne, nullptr);
  EXPECT_EQ(LongsOf(numbers), (std::vector<int32_t>{1, 2, 3}));
}

TEST(ArrayValue, StringsOwnTheirElements) {
  VArrayString strings(0);
  EXPECT_EQ(strings.AppendString(VString("a")), 1);
  EXPECT_EQ(strings.AppendString(VString("b")), 2);
  EXPECT_EQ(strings.AppendString(VString("c")), 3);
  strings.SetCount(1);
  strings.SetCount(3);
  EXPECT_EQ(StringsOf(strings), (std::vector<std::string>{"a", "<missing>", "<missing>"}));
  VString text("stale");
  strings.GetString(text, 2);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(strings.CompareTo(VString("a"), false, 2), CR_SMALLER);
  EXPECT_EQ(strings.Find(VString("A"), 1, true, CM_Equal), 1);

  // The copy has strings of its own, so changing one array does not show in the other.
  VArrayString copy(strings);
  copy.FromString(VString("z"), 1);
  EXPECT_EQ(StringsOf(strings)[0], "a");
  VArrayLong longs;
  EXPECT_FALSE(copy.Copy(longs));  // another class's bytes are no strings
  EXPECT_EQ(StringsOf(copy)[0], "z");
  strings.Delete(1, 1);
  EXPECT_EQ(strings.GetCount(), 2);
}

// An element read into a single value of any kind arrives as the element's
// own value converted to that kind: never taken for a value of the target's
// kind.
TEST(ArrayValue, EveryKindReadsIntoEverySingleKind) {
  VTime time;
  time.FromUTCTime(2021, 3, 4, 5, 6, 7, 8);
  VDuration duration;
  duration.FromNbMilliseconds(2500);
  struct Array {
    const char* name;
    std::unique_ptr<VArrayValue> array;
  };
  std::vector<Array> arrays;
  auto add = [&arrays](const char* inName, VArrayValue* inArray) {
    arrays.push_back({inName, std::unique_ptr<VArrayValue>(inArray)});
  };
  // The order of the adds matters: the end of the test takes strings by index 8 and blobs by index
  // 9.
  add("booleans", new VArrayBoolean);
  arrays.back().array->AppendBoolean(1);
  add("bytes", new VArrayByte);
  arrays.back().array->AppendByte(-7);
  add("words", new VArrayWord);
  arrays.back().array->AppendWord(300);
  add("longs", new VArrayLong);
  arrays.back().array->AppendLong(70000);
  add("long8s", new VArrayLong8);
  arrays.back().array->AppendLong8(int64_t{1} << 40);
  add("reals", new VArrayReal);
  arrays.back().array->AppendReal(2.5);
  add("times", new VArrayTime);
  arrays.back().array->AppendTime(time);
  add("durations", new VArrayDuration);
  arrays.back().array->AppendDuration(duration);
  add("strings", new VArrayString);
  arrays.back().array->AppendString(VString("42"));
  add("blobs", new VArrayBlob(1));
  arrays.back().array->FromValue(VBlobWithPtr("blob", 4), 1);
  add("images", new VArrayImage);
  arrays.back().array->SetCount(1);
  arrays.back().array->FromValue(VLong(5), 1);

  using Make = VValueSingle* (*)();
  const struct {
    const char* name;
    Make make;
  } targets[] = {
      {"VEmpty", &MakeValue<VEmpty>},
      {"VBoolean", &MakeValue<VBoolean>},
      {"VByte", &MakeValue<VByte>},
      {"VWord", &MakeValue<VWord>},
      {"VLong", &MakeValue<VLong>},
      {"VLong8", &MakeValue<VLong8>},
      {"VReal", &MakeValue<VReal>},
      {"VDuration", &MakeValue<VDuration>},
      {"VTime", &MakeValue<VTime>},
      {"VString", &MakeValue<VString>},
      {"VUUID", &MakeValue<VUUID>},
      {"VBlobWithPtr", &MakeValue<VBlobWithPtr>},
      {"VConstBlobWithPtr", [] { return static_cast<VValueSingle*>(new VConstBlobWithPtr("", 0)); }},
  };
  for (const Array& a : arrays) {
    std::unique_ptr<VValueSingle> element(a.array->CloneValue(1));
    for (const auto& t : targets) {
      // Position 1 holds the one element; 2 lies past the end and checks that the target survives
      // a read that finds nothing.
      for (int32_t position : {1, 2}) {
        std::unique_ptr<VValueSingle> target(t.make());
        a.array->GetValue(*target, position);
        // Where the array hands on its element through the typed setter the
        // target lacks, the target keeps its zero.
        const bool typedSetterOnly = (std::string(a.name) == "times" && std::string(t.name) == "VReal") ||
                                     (std::string(a.name) == "strings" && std::string(t.name) == "VTime");
        // Elsewhere the read has to give what FromValue makes of a clone of the element. Images
        // and the two typed-setter pairs are left out of this comparison but still go through the
        // checks below.
        if (position == 1 && element != nullptr && std::string(a.name) != "images" && !typedSetterOnly) {
          std::unique_ptr<VValueSingle> expected(t.make());
          expected->FromValue(*element);
          EXPECT_EQ(ValueText(target.get()), ValueText(expected.get())) << a.name << " into " << t.name;
        }
        // The target stays a sound value of its own kind.
        EXPECT_GE(ValueText(target.get()).size(), 2u) << a.name << " into " << t.name;
        std::unique_ptr<VValueSingle> copy(target->Clone());
        ASSERT_NE(copy, nullptr) << a.name << " into " << t.name;
      }
    }
  }
  // The same-kind door opens only to a value of the same kind.
  for (const auto& t : targets) {
    for (const auto& other : targets) {
      if (std::string(t.name) == other.name) continue;
      std::unique_ptr<VValueSingle> target(t.make()), source(other.make());
      // For the numeric kinds, a 1 in the source differs from the zero of a new target, so a
      // transfer between kinds would show in the text below.
      source->FromLong(1);
      const std::string before = ValueText(target.get());
      EXPECT_FALSE(target->FromValueSameKind(source.get())) << other.name << " into " << t.name;
      EXPECT_EQ(ValueText(target.get()), before) << other.name << " into " << t.name;
    }
  }
  // A string read into a string, a blob into a blob: the same-kind door.
  VString text;
  arrays[8].array->GetValue(text, 1);
  EXPECT_EQ(TextOf(text), "42");
  VBlobWithPtr blob;
  arrays[9].array->GetValue(blob, 1);
  EXPECT_EQ(ValueText(&blob), "11:blob");
}

// Counts up to the largest int are sized in 64 bits and refused when the
// memory for them cannot be had, whatever the kind.
TEST(ArrayValue, EveryKindRefusesCountsItCannotHold) {
  using Make = VArrayValue* (*)(int32_t);
  const struct {
    const char* name;
    Make make;
  } kinds[] = {
      {"booleans", [](int32_t n) -> VArrayValue* { return new VArrayBoolean(n); }},
      {"bytes", [](int32_t n) -> VArrayValue* { return new VArrayByte(n); }},
      {"words", [](int32_t n) -> VArrayValue* { return new VArrayWord(n); }},
      {"longs", [](int32_t n) -> VArrayValue* { return new VArrayLong(n); }},
      {"long8s", [](int32_t n) -> VArrayValue* { return new VArrayLong8(n); }},
      {"reals", [](int32_t n) -> VArrayValue* { return new VArrayReal(n); }},
      {"times", [](int32_t n) -> VArrayValue* { return new VArrayTime(n); }},
      {"durations", [](int32_t n) -> VArrayValue* { return new VArrayDuration(n); }},
      {"strings", [](int32_t n) -> VArrayValue* { return new VArrayString(n); }},
      {"blobs", [](int32_t n) -> VArrayValue* { return new VArrayBlob(n); }},
      {"images", [](int32_t n) -> VArrayValue* { return new VArrayImage(n); }},
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<VArrayValue> array(k.make(2));
    ASSERT_EQ(array->GetCount(), 2);
    // A count past the largest int is refused before anything is asked for.
    EXPECT_FALSE(array->Insert(3, kMax));
    // 2 elements and 2147483646 more make 2147483648, one past the largest int.
    EXPECT_FALSE(array->Insert(1, kMax - 1));
    {
      // The block ends the shortage before the checks after it, since the last Insert needs memory
      // again.
      qorv::testing::StNoMemory noMemory;
      for (int32_t count : {kMax - 3, kMax - 1, kMax}) {
        // A constructor that gets no memory leaves an empty array, so a caller has to look at
        // GetCount.
        std::unique_ptr<VArrayValue> made(k.make(count));
        EXPECT_EQ(made->GetCount(), 0) << count;
        EXPECT_FALSE(array->SetCount(count)) << count;
        // Added to the 2 elements present, count - 2 asks for exactly count, the same size
        // SetCount was refused.
        EXPECT_FALSE(array->Insert(3, count - 2)) << count;
        EXPECT_FALSE(array->Insert(1, count - 2)) << count;
      }
    }
    // The array is as it was, and works.
    EXPECT_EQ(array->GetCount(), 2);
    EXPECT_TRUE(array->Insert(2, 3));
    EXPECT_EQ(array->GetCount(), 5);
    array->Delete(1, 4);
    EXPECT_EQ(array->GetCount(), 1);
  }
}

TEST(ArrayValue, BlobsTakeOnlyBlobs) {
  VArrayBlob blobs(2);
  blobs.FromValue(VBlobWithPtr("ab", 2), 1);
  // Other kinds neither replace a blob nor fill a missing element.
  const VString text("xyz");
  const VLong number(7);
  const VBoolean flag(1);
  // Position 1 holds a blob and 2 is missing, so each foreign kind is tried against both states.
  for (const VValueSingle* other : std::initializer_list<const VValueSingle*>{&text, &number, &flag})
    for (int32_t position : {1, 2}) blobs.FromValue(*other, position);
  ASSERT_NE(blobs.GetElement(1), nullptr);
  EXPECT_EQ(ValueText(blobs.GetElement(1)), "11:ab");
  EXPECT_EQ(blobs.GetElement(2), nullptr);
  // A view of bytes is a blob: its bytes are taken.
  blobs.FromValue(VConstBlobWithPtr("cde", 3), 2);
  ASSERT_NE(blobs.GetElement(2), nullptr);
  EXPECT_EQ(ValueText(blobs.GetElement(2)), "11:cde");
}

TEST(ArrayStream, HasTheFixedLayouts) {
  VArrayBoolean empty;
  EXPECT_EQ(StreamForm(empty), (Bytes{0, 0, 0, 0}));
  VArrayBoolean reread = Bools({true});
  int64_t position = 0;
  // A count of 0 ends the read after its four bytes: the 0xFF stays unread, and the element the
  // array had before is gone.
  EXPECT_EQ(ReadStreamForm(reread, Bytes{0, 0, 0, 0, 0xFF}, false, &position), VE_OK);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(reread.GetCount(), 0);
  // Above a count of 0 the form has four bytes of count and n / 8 + 1 bytes of bits: 9 and 8 both
  // give 2, so a count divisible by eight carries one byte more than its bits fill.
  VArrayBoolean nine(9), eight(8);
  EXPECT_EQ(StreamForm(nine).size(), 6u);
  EXPECT_EQ(StreamForm(eight).size(), 6u);

  VArrayString strings;
  strings.AppendString(VString("ab"));
  strings.SetCount(2);
  strings.AppendString(VString("c"));
  const Bytes bytes = StreamForm(strings);
  VPtrStream expected;
  expected.OpenWriting();
  // The layout by hand: the count, then for each present string a long of 2 and the string's own
  // form, and for a missing one just the tag NULL. The tag is what lets a missing string come back
  // as missing and not as empty.
  expected.PutLong(3);
  expected.PutLong(2);
  VString("ab").WriteToStream(&expected);
  expected.PutLong(static_cast<int32_t>(Tag("NULL")));
  expected.PutLong(2);
  VString("c").WriteToStream(&expected);
  expected.CloseWriting();
  const uint8_t* data = static_cast<const uint8_t*>(expected.GetDataPtr());
  EXPECT_EQ(bytes, Bytes(data, data + expected.GetDataSize()));
  VArrayString back;
  ASSERT_EQ(ReadArray(back, bytes), VE_OK);
  EXPECT_EQ(StringsOf(back), (std::vector<std::string>{"ab", "<missing>", "c"}));

  VArrayLong longs = Longs({1});
  VPtrStream headed;
  headed.OpenWriting();
  // Passing the tag puts a four-byte kind before the count, 65535 for this array: 4 + 4 + 4 for
  // one long make 12 bytes.
  longs.WriteToStream(&headed, static_cast<int32_t>(Tag("VVAL")));
  headed.CloseWriting();
  ASSERT_EQ(headed.GetDataSize(), 12u);
  int32_t kind;
  std::memcpy(&kind, headed.GetDataPtr(), 4);
  EXPECT_EQ(kind, 65535);
}

TEST(ArrayStream, RoundTripsEveryKindInEitherByteOrder) {
  VArrayBoolean bools = Bools({true, false, true, true, false, false, true, false, true, true});
  VArrayByte bytes;
  VArrayWord words;
  VArrayLong8 long8s;
  VArrayReal reals;
  VArrayTime times;
  VArrayDuration durations;
  VArrayBlob blobs;
  for (int i = 0; i < 5; ++i) {
    bytes.AppendByte(static_cast<int8_t>(-i * 20));
    words.AppendWord(static_cast<int16_t>(i * 1000 - 3000));
    long8s.AppendLong8((int64_t{1} << 40) * i - 7);
    reals.AppendReal(i * 0.5 - 1.0);
    VTime time;
    time.FromUTCTime(static_cast<short>(2000 + i), 2, 3, 4, 5, 6, 7);
    times.AppendTime(time);
    VDuration duration;
    duration.FromNbMilliseconds(i * 123456789LL);
    durations.AppendDuration(duration);
  }
  const char data[] = "blob";
  blobs.SetCount(2);
  blobs.FromValue(VBlobWithPtr(data, 4), 1);
  for (bool swap : {false, true}) {
    for (VArrayValue* array : std::vector<VArrayValue*>{&bools, &bytes, &words, &long8s, &reals, &times, &durations}) {
      // Cloning and emptying gives an array of the same class without naming it; the reader has to
      // bring back the count as well as the elements.
      std::unique_ptr<VArrayValue> back(static_cast<VArrayValue*>(array->Clone()));
      back->SetCount(0);
      ASSERT_EQ(ReadStreamForm(*back, StreamForm(*array, swap), swap), VE_OK);
      ASSERT_EQ(back->GetCount(), array->GetCount());
      for (int32_t i = 1; i <= array->GetCount(); ++i) {
        std::unique_ptr<VValueSingle> a(array->CloneValue(i)), b(back->CloneValue(i));
        EXPECT_TRUE(a->EqualTo(*b)) << array->GetValueInfo()->GetKind() << " at " << i;
      }
    }
    // Blobs are checked apart because of the missing second element: it comes back as a blob of
    // size 0, where a missing string comes back missing.
    VArrayBlob blobsBack;
    ASSERT_EQ(ReadStreamForm(blobsBack, StreamForm(blobs, swap), swap), VE_OK);
    ASSERT_EQ(blobsBack.GetCount(), 2);
    EXPECT_EQ(blobsBack.GetElement(1)->GetSize(), 4u);
    EXPECT_EQ(blobsBack.GetElement(2)->GetSize(), 0u);  // written as empty
  }
}

TEST(ArrayStream, ReportsReadsThatFail) {
  // The bytes are read in little-endian order: 0x10, 0x27, 0, 0 is a count of 10000 with four
  // bytes behind it, and the third row promises 2 longs, which is 8 bytes, but brings 4.
  const struct {
    const char* what;
    Bytes bytes;
    VError error;
  } cases[] = {
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, VE_STREAM_BAD_DATA},
      {"count past the data", {0x10, 0x27, 0, 0, 1, 2, 3, 4}, VE_STREAM_EOF},
      {"data cut short", {2, 0, 0, 0, 1, 0, 0, 0}, VE_STREAM_EOF},
      {"no count", {1, 0}, VE_STREAM_EOF},
  };
  for (const auto& c : cases) {
    VArrayLong array = Longs({7, 8});
    StErrorContextInstaller errors(false);
    EXPECT_EQ(ReadArray(array, c.bytes), c.error) << c.what;
    // Only a refused count is checked to leave the old elements; after VE_STREAM_EOF the test
    // makes no claim about the contents.
    if (c.error == VE_STREAM_BAD_DATA) {
      EXPECT_EQ(LongsOf(array), (std::vector<int32_t>{7, 8})) << c.what;
    }
  }
  // Strings and blobs: a count no data could hold allocates nothing.
  VArrayString strings;
  VArrayBlob blobs;
  VArrayBoolean bools;
  for (VArrayValue* array : std::vector<VArrayValue*>{&strings, &blobs, &bools}) {
    StErrorContextInstaller errors(false);
    // The count is 2147483647 with four bytes behind it; the arrays have to end empty, with the
    // read reporting the end of the data.
    EXPECT_EQ(ReadArray(*array, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0}), VE_STREAM_EOF);
    EXPECT_EQ(array->GetCount(), 0);
  }
  // Images cannot be read without their kind.
  VArrayImage images;
  StErrorContextInstaller errors(false);
  EXPECT_EQ(ReadArray(images, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), VE_STREAM_BAD_DATA);
  EXPECT_EQ(images.GetCount(), 0);
  // Without elements there is no kind to know, so a count of 0 is readable.
  EXPECT_EQ(ReadArray(images, Bytes{0, 0, 0, 0}), VE_OK);
}

TEST(ArrayValue, ImagesHoldWhatTheyAreGiven) {
  VArrayImage images(2);
  EXPECT_EQ(images.GetCount(), 2);
  // Images are not searched or compared: Find gives 0 here, not the -1 that a failed search in an
  // array of longs gives, and CompareTo gives CR_UNRELEVANT.
  EXPECT_EQ(images.Find(VLong(1), 1, true, CM_Equal), 0);
  EXPECT_EQ(images.CompareTo(VLong(1), false, 1), CR_UNRELEVANT);
  // The VLong is a temporary, so the 5 read back below comes from a copy the array made.
  images.FromValue(VLong(5), 2);
  std::unique_ptr<VValueSingle> copy(images.CloneValue(2));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLong(), 5);
  EXPECT_EQ(images.CloneValue(1), nullptr);
  images.Sort(1, 2, false);
  EXPECT_EQ(images.CloneValue(1), nullptr);
  images.Insert(1, 1);
  EXPECT_EQ(images.GetCount(), 3);
  images.SetCount(1);
  EXPECT_EQ(images.GetCount(), 1);
  // An image array as a whole cannot be cloned, so a null has to be expected where arrays are
  // cloned through the base class.
  EXPECT_EQ(images.Clone(), nullptr);
}

TEST(ArrayStream, SurvivesCutAndFlippedStreams) {
  VArrayString strings;
  for (const char* text : {"one", "", "three", "\xC3\xA9"}) strings.AppendString(VString(text));
  // Four strings and two missing elements, so both forms of an element can be damaged.
  strings.SetCount(6);
  VArrayBlob blobs;
  blobs.SetCount(3);
  blobs.FromValue(VBlobWithPtr("abc", 3), 2);
  VArrayBoolean bools(13);
  std::mt19937 generator(5);
  StErrorContextInstaller errors(false);
  for (VArrayValue* array : std::vector<VArrayValue*>{&strings, &blobs, &bools}) {
    const Bytes valid = StreamForm(*array);
    for (int round = 0; round < 300; ++round) {
      Bytes bytes = valid;
      // Even rounds cut the stream short, from nothing left to one byte missing; odd rounds flip a
      // single bit.
      if (round % 2 == 0) {
        bytes.resize(std::uniform_int_distribution<size_t>(0, valid.size() - 1)(generator));
      } else {
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(generator);
        bytes[at] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(generator));
      }
      std::unique_ptr<VArrayValue> back(static_cast<VArrayValue*>(array->Clone()));
      // The result is ignored: a flipped bit can still give a valid stream. What counts is that
      // the array is left usable.
      ReadArray(*back, bytes);
      // Whatever was read can be used.
      for (int32_t i = 1; i <= back->GetCount(); ++i) std::unique_ptr<VValueSingle>(back->CloneValue(i));
      StreamForm(*back);
    }
  }
}
