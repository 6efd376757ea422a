/*
 * Tests the information held for one progress level: saving to and loading from a bag, filling in
 * its message, and copying. A bag holds either the full form or, when a previous state is given,
 * only the differences, with flags that say which fields they are. A receiver loads such a bag
 * into a temporary object and then applies it to its own copy with those flags. The cases compare
 * that copy with the sender's state field by field.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/VProgressIndicatorInfo.h"
#include "runtime/VSystem.h"
#include "tests/runtime/ProgressTestSupport.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

namespace qorv {
namespace {

using testing::FiguresOfBag;
using testing::LevelFigures;
using testing::TextOf;

// Starts from -1, so a bag without the flags gives 0xFFFFFFFF, a value that no case expects, and
// cannot pass for "nothing changed".
uint32_t UpdateFlagsOf(const VValueBag& inBag) {
  VLong flags(-1);
  inBag.GetAttribute(StaticKey("fUpdateFlags"), flags);
  return static_cast<uint32_t>(flags.Get());
}

// Keeps three outcomes apart: no attribute bag at all, a bag without this attribute, and the
// attribute's text. The extra bag is returned with a reference that is adopted here.
std::string ExtraText(const VProgressIndicatorInfo& inInfo, const char* inName) {
  VRefPtr<VValueBag> extra = AdoptRef(inInfo.RetainExtraInfoBag());
  if (!extra) return "<no bag>";
  VString text;
  if (!extra->GetAttribute(StPackedDictionaryKey(VString(inName)), text)) return "<absent>";
  return TextOf(text);
}

// The figures are picked to show losses: the maximum, 1 << 40, does not fit in 32 bits, and the
// start time would turn negative as a signed 32-bit number.
VProgressIndicatorInfo MakeInfo() {
  VProgressIndicatorInfo info;
  info.SetRawMessage(VString("copying {curValue}"));
  info.SetValue(7);
  info.SetMax(1LL << 40);
  info.SetStartTime(0xFFFFFFF0u);
  info.SetCanInterrupt(false);
  info.SetAttribute(VString("file"), VString("a.txt"));
  return info;
}

TEST(VProgressIndicatorInfo, FullBagFormReadsBackWithItsAttributes) {
  const VProgressIndicatorInfo info = MakeInfo();
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  VString kind;
  // Without a previous state to compare with, the full form is written, marked by the single flag
  // 0x400.
  EXPECT_EQ(info.SaveToBag(*bag, kind, nullptr), VE_OK);
  EXPECT_EQ(TextOf(kind), "VProgressIndicatorInfo");
  EXPECT_EQ(UpdateFlagsOf(*bag), 0x400u);

  VProgressIndicatorInfo loaded;
  EXPECT_EQ(loaded.LoadFromBag(*bag), VE_OK);
  EXPECT_EQ(TextOf(loaded.GetRawMessage()), "copying {curValue}");
  EXPECT_EQ(loaded.GetValue(), 7);
  EXPECT_EQ(loaded.GetMax(), 1LL << 40);
  EXPECT_EQ(loaded.GetStartTime(), 0xFFFFFFF0u) << "the start time is unsigned";
  EXPECT_FALSE(loaded.GetCanInterrupt());
  EXPECT_EQ(loaded.GetExtraInfoBagVersion(), info.GetExtraInfoBagVersion());
  EXPECT_EQ(ExtraText(loaded, "file"), "a.txt") << "attributes survive the round trip";
}

TEST(VProgressIndicatorInfo, LoadsTheElementUnderTheOlderNameAndDropsAmbiguousOnes) {
  struct Case {
    const char* name;
    int extraInfoCount;
    int extraCount;
    const char* expected;
  };
  // Loading replaces the attributes rather than merging them. The "before" set below must be gone
  // in all five cases, even where the bag offers nothing usable in its place.
  const Case cases[] = {
      {"the name written", 1, 0, "new"},
      {"the older name", 0, 1, "old"},
      {"both: the name written wins", 1, 1, "new"},
      {"none", 0, 0, "<no bag>"},
      {"two children are no single bag", 2, 0, "<no bag>"},
  };
  for (const Case& c : cases) {
    VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
    auto add = [&](const char* inElement, const char* inText) {
      VRefPtr<VValueBag> child = AdoptRef(new VValueBag);
      child->SetAttribute(StaticKey("k"), VString(inText));
      bag->AddElement(StPackedDictionaryKey(VString(inElement)), child.Get());
    };
    for (int i = 0; i < c.extraInfoCount; ++i) add("ExtraInfo", "new");
    for (int i = 0; i < c.extraCount; ++i) add("Extra", "old");
    VProgressIndicatorInfo info;
    info.SetAttribute(VString("k"), VString("before"));
    info.LoadFromBag(*bag);
    EXPECT_EQ(ExtraText(info, "k"), c.expected) << c.name;
  }
}

TEST(VProgressIndicatorInfo, DifferentialFormCarriesWhatChanged) {
  struct Case {
    const char* name;
    void (*change)(VProgressIndicatorInfo&);
    uint32_t flags;
  };
  // Each field has its own bit, but an attribute change sets two, 0x20 and 0x40, together 0x60.
  // Reset gives 0x6F: the message, value, maximum and start time bits make 0xF, plus 0x60. Bit
  // 0x10 is absent because Reset leaves the interruptible setting as it was. The case-only message
  // shows that the comparison must tell upper from lower case.
  const Case cases[] = {
      {"nothing", [](VProgressIndicatorInfo&) {}, 0},
      {"message", [](VProgressIndicatorInfo& i) { i.SetRawMessage(VString("other")); }, 0x1},
      {"message case only", [](VProgressIndicatorInfo& i) { i.SetRawMessage(VString("COPYING {curValue}")); }, 0x1},
      {"value", [](VProgressIndicatorInfo& i) { i.SetValue(8); }, 0x2},
      {"maximum", [](VProgressIndicatorInfo& i) { i.SetMax(3); }, 0x4},
      {"start time", [](VProgressIndicatorInfo& i) { i.SetStartTime(5); }, 0x8},
      {"interruptible", [](VProgressIndicatorInfo& i) { i.SetCanInterrupt(true); }, 0x10},
      {"attribute set", [](VProgressIndicatorInfo& i) { i.SetAttribute(VString("n"), VLong(2)); }, 0x60},
      {"attributes gone", [](VProgressIndicatorInfo& i) { i.Reset(); }, 0x6F},
  };
  for (const Case& c : cases) {
    const VProgressIndicatorInfo previous = MakeInfo();
    // Starts as an exact copy, so the change under test is the only difference from the previous
    // state.
    VProgressIndicatorInfo info(previous);
    c.change(info);
    VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
    VString kind;
    info.SaveToBag(*bag, kind, &previous);
    EXPECT_EQ(UpdateFlagsOf(*bag), c.flags) << c.name;
    if (c.flags == 0) {
      EXPECT_EQ(bag->GetAttributesCount(), 1) << "only the flags";
    }

    // Applied to a copy of the previous information, the difference gives
    // the changed one back (the start time is not taken over).
    VProgressIndicatorInfo received;
    received.LoadFromBag(*bag);
    VProgressIndicatorInfo mirror(previous);
    // Fields that did not change are missing from the bag, so what the temporary object holds for
    // them means nothing. The flags keep them from being copied: with 0x2 only the value 8 is
    // taken and the mirror keeps its own message and maximum.
    mirror.UpdateFromRemoteInfo(received, UpdateFlagsOf(*bag));
    EXPECT_EQ(TextOf(mirror.GetRawMessage()), TextOf(info.GetRawMessage())) << c.name;
    EXPECT_EQ(mirror.GetValue(), info.GetValue()) << c.name;
    EXPECT_EQ(mirror.GetMax(), info.GetMax()) << c.name;
    EXPECT_EQ(mirror.GetCanInterrupt(), info.GetCanInterrupt()) << c.name;
    // Holds even for the case that changes the start time and sets 0x8: the mirror stays at the
    // previous one.
    EXPECT_EQ(mirror.GetStartTime(), previous.GetStartTime()) << c.name;
    EXPECT_EQ(ExtraText(mirror, "file"), ExtraText(info, "file")) << c.name;
  }
}

TEST(VProgressIndicatorInfo, BagWithoutFlagsLoadsLikeTheFullForm) {
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  // No flags are written, so fields that are missing cannot be taken as unchanged. The text is
  // therefore cleared, although only the two numbers are in the bag.
  bag->SetAttribute(StaticKey("fValue"), VLong8(4));
  bag->SetAttribute(StaticKey("fMax"), VLong8(9));
  VProgressIndicatorInfo info;
  info.SetRawMessage(VString("old"));
  // Set to false so that a load writing true for the missing attribute would be noticed.
  info.SetCanInterrupt(false);
  info.LoadFromBag(*bag);
  EXPECT_EQ((LevelFigures{TextOf(info.GetRawMessage()), info.GetValue(), info.GetMax()}), (LevelFigures{"", 4, 9}))
      << "a missing message clears it";
  EXPECT_FALSE(info.GetCanInterrupt()) << "a missing boolean stays";
}

TEST(VProgressIndicatorInfo, MessagesAreFilledWithTheFigures) {
  struct Case {
    const char* message;
    int64_t value;
    int64_t max;
    const char* expected;
  };
  // The rate is the value times 100 divided by the maximum, so 3 of 10 gives 30. A negative value,
  // or a maximum of 0 or below, gives 0. INT64_MAX times 100 would overflow, so the result stops
  // at the largest 64-bit number. An unknown placeholder is replaced by nothing.
  const Case cases[] = {
      {"{curValue} of {maxValue}: {rateValue}%{unknown}", 3, 10, "3 of 10: 30%"},
      {"{rateValue}", 10, 10, "100"},
      {"{rateValue}", 5, 0, "0"},  // no maximum: no rate
      {"{rateValue}", 5, -1, "0"},
      {"{rateValue}", -5, 10, "0"},
      {"{rateValue}", INT64_MAX, 1, "9223372036854775807"},
      {"plain", 1, 2, "plain"},
  };
  for (const Case& c : cases) {
    VProgressIndicatorInfo info;
    info.SetRawMessage(VString(c.message));
    info.SetValue(c.value);
    info.SetMax(c.max);
    VString text;
    info.GetMessage(text);
    EXPECT_EQ(TextOf(text), c.expected) << c.message << " " << c.value << "/" << c.max;
  }
  VProgressIndicatorInfo empty;
  // With no message set, the caller's text is left as it was rather than emptied.
  VString kept("kept");
  empty.GetMessage(kept);
  EXPECT_EQ(TextOf(kept), "kept");
}

TEST(VProgressIndicatorInfo, StartTimeAndDurationAreTheSessionsOwn) {
  constexpr int64_t kElapsed = 90 * 60 * 1000;
  VProgressIndicatorInfo info;
  VTime before;
  VTime::Now(before);
  // The start time is a reading of the system's millisecond clock, not a date, so the message has
  // to work out the date from it. Here it lies 5400000 milliseconds back.
  info.SetStartTime(VSystem::GetCurrentTime() - static_cast<uint32_t>(kElapsed));
  info.SetRawMessage(VString("{startTime}|{duration}"));
  VString text;
  info.GetMessage(text);
  VTime after;
  VTime::Now(after);
  const std::string message = TextOf(text);
  // The bar divides the two parts: the start's text before it, the duration in milliseconds after
  // it. Without a bar, the substr and stoll calls below would work on the wrong text.
  const size_t bar = message.find('|');
  ASSERT_NE(bar, std::string::npos) << message;

  // The start is an absolute time, an hour and a half ago, in the text of
  // the time values: that of one of the readings around the start and the
  // call, taken as far back (a millisecond either way for the clocks'
  // rounding), as the minute may turn between them.
  auto startText = [](VTime inNow, int64_t inBack) {
    // The time is passed by value, so the readings stay usable for the failure text. GetString is
    // used here, where the start in the level's JSON form is checked against GetStringLocalTime.
    inNow.Substract(VDuration(inBack));
    VString text;
    inNow.GetString(text);
    return TextOf(text);
  };
  const std::string start = message.substr(0, bar);
  EXPECT_TRUE(start == startText(before, kElapsed + 2) || start == startText(after, kElapsed - 2))
      << message << " " << startText(before, kElapsed + 2);
  const int64_t duration = std::stoll(message.substr(bar + 1));
  EXPECT_GE(duration, kElapsed);
  EXPECT_LT(duration, kElapsed + 60000);
}

TEST(VProgressIndicatorInfo, CopiesKeepOrLeaveTheRemoteMarkAndAssignmentFromNullResets) {
  VProgressIndicatorInfo remote = MakeInfo();
  remote.SetRemote(true);
  const VProgressIndicatorInfo copy(remote);
  EXPECT_TRUE(copy.IsRemote()) << "the copy constructor takes the mark";
  VProgressIndicatorInfo local;
  // A separate statement on purpose: written as an initialisation, it would call the copy
  // constructor and take the remote mark along.
  local = remote;
  EXPECT_FALSE(local.IsRemote()) << "assignment leaves it";
  EXPECT_EQ(local.GetUUID(), remote.GetUUID());
  EXPECT_EQ(ExtraText(local, "file"), "a.txt");
  local.SetAttribute(VString("file"), VString("b.txt"));
  EXPECT_EQ(ExtraText(remote, "file"), "a.txt") << "the bag is cloned, not shared";

  const VUUID uuid = local.GetUUID();
  const VTaskID task = local.GetTaskID();
  // The cast selects the assignment that takes a pointer. Null clears the message, figures, start
  // time and attributes and allows interruption again, while the UUID and task, read just before,
  // stay the same.
  local = static_cast<const VProgressIndicatorInfo*>(nullptr);
  EXPECT_EQ(local.GetUUID(), uuid);
  EXPECT_EQ(local.GetTaskID(), task);
  EXPECT_EQ((LevelFigures{TextOf(local.GetRawMessage()), local.GetValue(), local.GetMax()}), (LevelFigures{"", 0, 0}));
  EXPECT_EQ(local.GetStartTime(), 0u);
  EXPECT_TRUE(local.GetCanInterrupt());
  EXPECT_EQ(local.GetExtraInfoBagVersion(), 0u);
  EXPECT_EQ(ExtraText(local, "file"), "<no bag>");
}

}  // namespace
}  // namespace qorv
