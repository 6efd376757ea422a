/*
 * Exercises the progress indicator: its stack of sessions, the answers that tell a task to go on
 * or stop, the snapshots observers read, and the forms written to bags and streams. Reports go to
 * the innermost open session, and ending it brings the enclosing level back. Observers get a
 * separate snapshot, built inside a report and holding the values from before that report. Many
 * tests therefore follow the same order: UpdateSessionsInfos to request a snapshot, one more
 * report to build it, and only then the reading.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "files/VStream.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/VProgressIndicator.h"
#include "runtime/VTask.h"
#include "tests/runtime/ProgressTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {
namespace {

using testing::FiguresOfElements;
using testing::LevelFigures;
using testing::RunOnTask;
using testing::TextOf;

// A maximum of -1 stands for an undetermined session; 0 is a level without a maximum.
struct Level {
  int64_t max;
  int64_t value;
};

// Opens the sessions from the outermost in and leaves them all open. Each level gets its value
// before the next one opens, because a report reaches only the innermost level. The messages count
// from "level 1", the outermost.
VRefPtr<VProgressIndicator> WithLevels(const std::vector<Level>& inLevels) {
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
  for (size_t i = 0; i < inLevels.size(); ++i) {
    indicator->BeginSession(inLevels[i].max, VString(("level " + std::to_string(i + 1)).c_str()));
    indicator->Progress(inLevels[i].value);
  }
  return indicator;
}

TEST(VProgressIndicator, WithoutSessionReportsAreAcceptedAndIgnored) {
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
  // The version must be the same after all four calls, which shows that they left no trace,
  // although Progress and Increment answer true.
  const uint32_t changes = indicator->GetChangesVersion();
  EXPECT_TRUE(indicator->Progress(5));
  EXPECT_TRUE(indicator->Increment(2));
  indicator->SetMessage(VString("ignored"));
  indicator->SetMaxValue(9);
  EXPECT_EQ(indicator->GetChangesVersion(), changes);
  EXPECT_EQ(indicator->GetMaxValue(), 0);
  EXPECT_EQ(indicator->ComputePercentDone(), 0.0f);
  // Filled beforehand to show that GetMessage leaves its argument alone when there is no session,
  // rather than clearing it.
  VString message("kept");
  indicator->GetMessage(message);
  EXPECT_EQ(TextOf(message), "kept");
  VProgressSessionInfo summary;
  EXPECT_FALSE(indicator->GetProgressInfo(summary)) << "no snapshot was ever built";
}

TEST(VProgressIndicator, FractionDoneWeighsEachLevelByTheOnesAbove) {
  struct Case {
    const char* name;
    std::vector<Level> levels;
    float expected;
  };
  // Each level counts for one step of the level above it. "nested" is 3/10 plus 1/10 of 2/4, so
  // 0.35; "three deep" is 1/2 plus 1/2 of (0/5 plus 1/5 of 5/10), so 0.55. An undetermined
  // innermost level gives its raw value, 7, not a fraction, while an enclosing level without a
  // usable maximum makes the whole figure 0.
  const Case cases[] = {
      {"one level", {{10, 5}}, 0.5f},
      {"nested", {{10, 3}, {4, 2}}, 0.35f},
      {"three deep", {{2, 1}, {5, 0}, {10, 5}}, 0.55f},
      {"undetermined current level gives its value", {{10, 3}, {-1, 7}}, 7.0f},
      {"enclosing level without maximum", {{0, 3}, {10, 5}}, 0.0f},
      {"enclosing undetermined level", {{-1, 3}, {10, 5}}, 0.0f},
  };
  for (const Case& c : cases) {
    VRefPtr<VProgressIndicator> indicator = WithLevels(c.levels);
    EXPECT_NEAR(indicator->ComputePercentDone(), c.expected, 1e-6) << c.name;
    // Observers get the same figure from the snapshot.
    indicator->UpdateSessionsInfos();
    // Repeats the current value: the report is needed to build the requested snapshot, but it must
    // not move the figure being compared.
    indicator->Progress(indicator->GetCurrentValue());
    VProgressSessionInfo summary;
    ASSERT_TRUE(indicator->GetProgressInfo(summary)) << c.name;
    EXPECT_NEAR(summary.fPercentDone, c.expected, 1e-6) << c.name;
  }
}

TEST(VProgressIndicator, SessionsStackAndRestoreTheirLevels) {
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
  // The version counts changes at the outermost level only: 0 before any session, 1 once the first
  // opens, 2 when the last one ends. Inner sessions leave it alone.
  EXPECT_EQ(indicator->GetSessionVersion(), 0u);
  indicator->BeginSession(10, VString("outer {curValue}"));
  EXPECT_EQ(indicator->GetSessionVersion(), 1u);
  indicator->Progress(4);
  indicator->BeginUndeterminedSession(VString("inner"));
  EXPECT_EQ(indicator->GetSessionCount(), 2);
  EXPECT_EQ(indicator->GetMaxValue(), -1);
  // A new level starts from 0 and does not inherit the 4 of the level around it.
  EXPECT_EQ(indicator->GetCurrentValue(), 0);
  indicator->Increment(3);
  // Without an argument the step is one, so the value goes from 3 to 2.
  indicator->Decrement();
  EXPECT_EQ(indicator->GetCurrentValue(), 2);
  EXPECT_EQ(indicator->GetSessionVersion(), 1u) << "an inner session is no new outermost one";

  indicator->EndSession();
  EXPECT_EQ(indicator->GetSessionCount(), 1);
  EXPECT_EQ(indicator->GetCurrentValue(), 4);
  VString message;
  // The text is filled from the restored level, so both its message and its value 4 must have come
  // back.
  indicator->GetMessage(message);
  EXPECT_EQ(TextOf(message), "outer 4");

  indicator->EndSession();
  EXPECT_EQ(indicator->GetSessionCount(), 0);
  EXPECT_EQ(indicator->GetSessionVersion(), 2u) << "raised again when the last session ends";
  indicator->EndSession();
  EXPECT_EQ(indicator->GetSessionVersion(), 2u) << "ending no session changes nothing";
  EXPECT_EQ(indicator->GetCurrentValue(), 4) << "the last level stays as it was";
}

TEST(VProgressIndicator, StopsWhenTheUserAsksOrTheTaskIsDying) {
  struct Case {
    const char* name;
    bool killTask;
    bool interruptible;
    bool userAbort;
    bool expected;
  };
  // A dying task stops the work only if the indicator can be interrupted. A user abort stops it in
  // any case, even with interruption switched off and the task alive.
  const Case cases[] = {
      {"running task", false, true, false, true},
      {"dying task", true, true, false, false},
      {"dying task, not interruptible", true, false, false, true},
      {"user abort", false, false, true, false},
  };
  for (const Case& c : cases) {
    VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
    indicator->SetCanInterrupt(c.interruptible, false);
    // Comes before BeginSession on purpose: the abort must outlast the opening of a session.
    if (c.userAbort) indicator->UserAbort();
    indicator->BeginSession(10, VString("work"));
    bool goOn[3] = {};
    RunOnTask([&] {
      // Kill does not cut the lambda short. The three reports after it still run, and their
      // answers are how the work learns that it should stop.
      if (c.killTask) VTask::GetCurrent()->Kill();
      goOn[0] = indicator->Progress(1);
      goOn[1] = indicator->Increment(1);
      goOn[2] = indicator->Decrement(1);
    });
    for (bool answer : goOn) EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST(VProgressIndicator, StreamsStopWithTheError206WhenAsked) {
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
  VError results[2] = {};
  int64_t maximum = 0;
  RunOnTask([&] {
    VPtrStream stream;
    // The indicator must be in place before OpenWriting, which opens the progress session on it.
    stream.SetProgressIndicator(indicator.Get());
    stream.OpenWriting();
    // Read while the stream is open, since closing ends the session.
    maximum = indicator->GetMaxValue();
    results[0] = stream.PutData("abc", 3);
    // Falls between two writes to the same stream, so the first succeeds and only the second is
    // turned away.
    VTask::GetCurrent()->Kill();
    results[1] = stream.PutData("def", 3);
    // Still needed after the failed write: the session stays open until the stream is closed.
    stream.CloseWriting();
  });
  EXPECT_EQ(maximum, -1) << "a written stream's size is unknown";
  EXPECT_EQ(results[0], VE_OK);
  EXPECT_EQ(results[1], VE_STREAM_USER_ABORTED);
  EXPECT_EQ(indicator->GetSessionCount(), 0) << "closing ended the session";
}

TEST(VProgressIndicator, ObserversSeeTheSnapshotBuiltAtTheNextReport) {
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
  indicator->BeginSession(100, VString("copy"));
  // The first report builds a snapshot of the levels as they stand when it
  // comes, before its own value.
  indicator->Progress(10);
  // The caller owns the retained reference. Holding it also keeps the address from being used
  // again, so the pointer comparisons below really tell an old snapshot from a new one.
  VRefPtr<VRefCountedSessionInfo> first = AdoptRef(indicator->RetainSessionsInfos());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetLevels().at(0).GetValue(), 0);

  indicator->Progress(20);
  VRefPtr<VRefCountedSessionInfo> same = AdoptRef(indicator->RetainSessionsInfos());
  EXPECT_EQ(same.Get(), first.Get()) << "no request, no new snapshot";

  indicator->UpdateSessionsInfos();
  VRefPtr<VRefCountedSessionInfo> stillSame = AdoptRef(indicator->RetainSessionsInfos());
  EXPECT_EQ(stillSame.Get(), first.Get()) << "built by the working task, not by the request";
  // This report answers the request. The snapshot takes the 20 left by the report before, and 30
  // becomes the value only afterwards.
  indicator->Progress(30);
  VRefPtr<VRefCountedSessionInfo> fresh = AdoptRef(indicator->RetainSessionsInfos());
  ASSERT_NE(fresh.Get(), first.Get());
  EXPECT_EQ(fresh->GetLevels().at(0).GetValue(), 20);
  EXPECT_EQ(first->GetLevels().at(0).GetValue(), 0) << "a retained snapshot never changes";
}

TEST(VProgressIndicator, SummaryShowsTheOutermostAndTheTwoInnermostLevels) {
  struct Case {
    int levels;
    std::vector<std::string> shown;  // first, second, third
  };
  // There is room for three levels. With five open, the outermost and the two innermost are shown,
  // and levels 2 and 3 are left out, though fLevelCount still says 5. Unused places have an empty
  // message.
  const Case cases[] = {
      {1, {"level 1", "", ""}},
      {2, {"level 1", "level 2", ""}},
      {3, {"level 1", "level 2", "level 3"}},
      {5, {"level 1", "level 4", "level 5"}},
  };
  for (const Case& c : cases) {
    // The levels all have the same figures, so only their messages tell which ones the summary
    // picked.
    VRefPtr<VProgressIndicator> indicator = WithLevels(std::vector<Level>(static_cast<size_t>(c.levels), {10, 1}));
    indicator->UpdateSessionsInfos();
    indicator->Progress(1);
    VProgressSessionInfo summary;
    ASSERT_TRUE(indicator->GetProgressInfo(summary));
    EXPECT_EQ(summary.fLevelCount, c.levels);
    EXPECT_EQ(summary.fLevelsShown, std::min(c.levels, 3));
    EXPECT_EQ(summary.fChangesVersion, indicator->GetChangesVersion());
    const std::vector<std::string> shown = {TextOf(summary.fFirst.GetRawMessage()),
                                            TextOf(summary.fSecond.GetRawMessage()),
                                            TextOf(summary.fThird.GetRawMessage())};
    EXPECT_EQ(shown, c.shown) << c.levels << " levels";
  }
}

// Answers a JSON object naming the level it was asked for, and reports to
// the indicator while it is asked.
class CountingCollector : public IProgressInfoCollector {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the collector, as a
  // string literal does.
  explicit CountingCollector(const char* inName) : fName(inName) {}
  VJSONObject* CollectInfo(VProgressIndicator* inIndicator, bool inIsFirst) override {
    ++fCalls;
    fFirstFlags.push_back(inIsFirst);
    // A report made in the middle of a collection. Were it to start another collection, the two
    // would call each other without end. It repeats the current value so that the figures stay the
    // same.
    inIndicator->Progress(inIndicator->GetCurrentValue());
    VJSONObject* object = new VJSONObject;
    object->SetProperty(VString("level"), VJSONValue(VString(fName)));
    return object;
  }
  const char* fName;
  int fCalls = 0;
  std::vector<bool> fFirstFlags;
};

TEST(VProgressIndicator, CollectorsAreAskedOncePerRequestedSnapshot) {
  // The collectors are declared before the indicator and so outlive it, since the sessions are
  // given plain pointers to them.
  CountingCollector outer("outer");
  CountingCollector inner("inner");
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
  indicator->BeginSession(10, VString("a"), &outer);
  indicator->BeginSession(10, VString("b"), &inner);
  // This report builds the first snapshot and asks both collectors. The next one finds no request
  // and asks neither, hence one call each.
  indicator->Progress(1);
  indicator->Progress(2);
  EXPECT_EQ(outer.fCalls, 1) << "a collector reporting to the indicator starts no second collection";
  EXPECT_EQ(inner.fCalls, 1);
  EXPECT_EQ(outer.fFirstFlags, std::vector<bool>{true});
  // Only the outermost level's collector is told that it is first. Comparing the whole vector
  // checks the number of calls too.
  EXPECT_EQ(inner.fFirstFlags, std::vector<bool>{false});
  VRefPtr<VRefCountedSessionInfo> snapshot = AdoptRef(indicator->RetainSessionsInfos());
  ASSERT_EQ(snapshot->GetCount(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    VJSONObject* collected = snapshot->GetLevels()[i].GetCollectedInfo();
    ASSERT_NE(collected, nullptr);
    VString name;
    collected->GetProperty(VString("level")).GetString(name);
    EXPECT_EQ(TextOf(name), i == 0 ? "outer" : "inner");
  }
  indicator->EndSession();
  indicator->EndSession();
}

TEST(VProgressIndicator, BagFormHoldsEveryOpenLevel) {
  VRefPtr<VProgressIndicator> indicator = WithLevels({{10, 3}, {4, 2}});
  indicator->SetTitle(VString("Update"));
  indicator->SetUserInfo(VString("job 7"));
  indicator->SetAttribute(VString("file"), VString("x"));
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  EXPECT_EQ(indicator->SaveInfoToBag(*bag), VE_OK);
  VString text;
  bag->GetAttribute(StaticKey("Title"), text);
  EXPECT_EQ(TextOf(text), "Update");
  bag->GetAttribute(StaticKey("UserInfo"), text);
  EXPECT_EQ(TextOf(text), "job 7");
  VLong count;
  bag->GetAttribute(StaticKey("SessionCount"), count);
  EXPECT_EQ(count.Get(), 2);
  // The order differs from Level: there {10, 3} is maximum then value, here the message is
  // followed by value 3 and maximum 10.
  EXPECT_EQ(FiguresOfElements(*bag, StaticKey("SessionInfo")),
            (std::vector<LevelFigures>{{"level 1", 3, 10}, {"level 2", 2, 4}}));

  indicator->EndSession();
  indicator->EndSession();
  VRefPtr<VValueBag> idle = AdoptRef(new VValueBag);
  indicator->SaveInfoToBag(*idle);
  // The indicator still answers the last level's value after its last session, but the bag form
  // must not list that level as open. The element is missing altogether rather than an empty
  // array.
  EXPECT_EQ(idle->GetElements(StaticKey("SessionInfo")), nullptr) << "no level once every session ended";
}

TEST(VProgressIndicator, IdentityForARemotePeerInBothByteOrders) {
  const VUUID uuid("00112233445566778899AABBCCDDEEFF");
  // The four bytes of the version all differ, so the place where 0x04 lands gives away the byte
  // order.
  VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator(uuid, 0x01020304));
  for (bool swap : {false, true}) {
    VPtrStream stream;
    stream.SetNeedSwap(swap);
    stream.OpenWriting();
    EXPECT_EQ(indicator->WriteInfoForRemote(stream), VE_OK);
    stream.CloseWriting();
    // Two bytes for a leading number, 16 for the UUID and 4 for the version make 22.
    ASSERT_EQ(stream.GetSize(), 22);
    const uint8_t* bytes = static_cast<const uint8_t*>(stream.GetDataPtr());
    // Swapping turns the machine's own order around: on a little-endian machine the swapped stream
    // is big-endian, with the leading 1 in byte 1 and 0x04 in byte 21. Without the swap they are
    // in bytes 0 and 18. The UUID, bytes 2 to 17, reads the same both ways.
    const bool bigEndian = (swap != (std::endian::native == std::endian::big));
    EXPECT_EQ(bytes[bigEndian ? 1 : 0], 1) << "swap " << swap;
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[17], 0xFF);
    EXPECT_EQ(bytes[bigEndian ? 21 : 18], 0x04) << "swap " << swap;
  }
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  VString kind;
  indicator->WriteInfoForRemote(*bag, kind);
  EXPECT_EQ(TextOf(kind), "VProgressIndicator");
  VUUID read;
  bag->GetAttribute(StaticKey("uuid"), read);
  EXPECT_EQ(read, uuid);
  VLong version;
  bag->GetAttribute(StaticKey("version"), version);
  EXPECT_EQ(version.Get(), 0x01020304);
}

}  // namespace
}  // namespace qorv
