/*
 * Checks what the metrics manager gathers while one of its sessions is open, and the JSON form a
 * progress level takes. The tests share one process-wide manager, so each of them opens its
 * session through a guard that ends it again; a session left open would leak its limits and data
 * into the next test. Data gets in either by hand, with CreateBind and BindDatas, or from a
 * progress indicator whose sessions end, and is read back through CreateCollection. The last test
 * needs no metrics session and works on a single level directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "runtime/VMetricsManager.h"
#include "runtime/VProgressIndicator.h"
#include "runtime/VSystem.h"
#include "tests/runtime/JSONReportSupport.h"
#include "tests/runtime/ProgressTestSupport.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VTime.h"

namespace qorv {
namespace {

using testing::ProgressManagerScope;
using testing::NamesOf;
using testing::StringOf;
using testing::TextOf;

VMetricsManager& Metrics() { return VMetricsManager::sMetricsSingleton; }

// A metrics session for the length of a test.
class MetricsSession {
 public:
  // The duration is the shortest one, in milliseconds, that still gets a bind. The three flags
  // choose the kinds collected, one flag per kind.
  MetricsSession(uint64_t inMinDuration, bool inProgresses, bool inKind0, bool inKind1) {
    Metrics().StartSession(inMinDuration, inProgresses, inKind0, inKind1);
  }
  // Runs as well when a failed ASSERT leaves the test early. A test that has already ended the
  // session itself makes this a second EndSession call, which the manager has to accept.
  ~MetricsSession() { Metrics().EndSession(); }
  MetricsSession(const MetricsSession&) = delete;
  MetricsSession& operator=(const MetricsSession&) = delete;
};

// The "activityData" objects collected so far.
std::vector<VJSONValue> CollectedData() {
  // The caller owns the returned array, so the reference is adopted rather than added to. The
  // array goes when this function returns, and the values handed back must keep their objects
  // alive on their own.
  VRefPtr<VJSONArray> collection = AdoptRef(Metrics().CreateCollection());
  std::vector<VJSONValue> data;
  for (size_t i = 0; i < collection->GetCount(); ++i)
    data.push_back(collection->GetAt(i).GetObject()->GetProperty(VString("activityData")));
  return data;
}

TEST(VMetricsManager, BindsOnlyForCollectedKindsThatLastedLongEnough) {
  // Has to come before the session guard below: it shows that even a long duration gets no bind
  // while no session is open.
  EXPECT_EQ(Metrics().CreateBind(eMetricsKindProgress, 100000), nullptr) << "no session";
  EXPECT_FALSE(Metrics().IsProgressesCollected());
  struct Case {
    EMetricsKindBit kind;
    uint64_t duration;
    double expectedKind;  // 0: no bind
  };
  // With a minimum of 500, a duration of 499 is refused and 500 accepted, so the limit itself
  // counts as long enough. The fourth case lasts 10000 but its kind is switched off in the
  // session, so duration alone is not enough.
  const Case cases[] = {
      {eMetricsKindProgress, 499, 0}, {eMetricsKindProgress, 500, 4}, {eMetricsKindProgress, 1500, 4},
      {eMetricsKind0, 10000, 0},      {eMetricsKind1, 10000, 2},
  };
  MetricsSession session(500, true, false, true);
  EXPECT_TRUE(Metrics().IsProgressesCollected());
  for (const Case& c : cases) {
    VRefPtr<VJSONObject> bind = AdoptRef(Metrics().CreateBind(c.kind, c.duration));
    EXPECT_EQ(bind.Get() != nullptr, c.expectedKind != 0) << c.kind << " " << c.duration;
    // A refused bind is null and has no properties to look at; the line above has already checked
    // that null was expected.
    if (!bind) continue;
    EXPECT_EQ(NamesOf(*bind), (std::vector<std::string>{"activityKind", "activityDuration"}));
    EXPECT_EQ(bind->GetProperty(VString("activityKind")).GetNumber(), c.expectedKind);
    // Durations go in as milliseconds and come out as seconds: 500 gives 0.5 and 1500 gives 1.5.
    EXPECT_EQ(bind->GetProperty(VString("activityDuration")).GetNumber(), static_cast<double>(c.duration) / 1000);
  }
}

TEST(VMetricsManager, CollectionsAreCopiesInTheOrderBindsCameBack) {
  // A minimum of 0 lets the short binds of 10 milliseconds below through.
  MetricsSession session(0, true, false, false);
  VRefPtr<VJSONArray> empty = AdoptRef(Metrics().CreateCollection());
  EXPECT_EQ(empty->GetCount(), 0u);
  for (const char* name : {"first", "second"}) {
    VRefPtr<VJSONObject> bind = AdoptRef(Metrics().CreateBind(eMetricsKindProgress, 10));
    VRefPtr<VJSONObject> data = AdoptRef(new VJSONObject);
    data->SetProperty(VString("name"), VJSONValue(VString(name)));
    // Both local references end with this pass of the loop, so the manager must hold on to what it
    // needs for the collections made later.
    Metrics().BindDatas(bind.Get(), data.Get());
  }
  VRefPtr<VJSONArray> collection = AdoptRef(Metrics().CreateCollection());
  ASSERT_EQ(collection->GetCount(), 2u);
  // Writes into the nested data object, not just the array. If the copy stopped at the array, the
  // next collection would show "changed" in place of "first".
  collection->GetAt(0).GetObject()->GetProperty(VString("activityData")).GetObject()->SetProperty(
      VString("name"), VJSONValue(VString("changed")));
  std::vector<std::string> names;
  for (const VJSONValue& data : CollectedData()) names.push_back(StringOf(data.GetObject()->GetProperty(VString("name"))));
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"})) << "the collected binds stay as they were";

  // Ended by hand so that the state afterwards can be checked while the guard still exists.
  // CreateCollection must still answer an array here, an empty one, since CollectedData uses it
  // without a null check.
  Metrics().EndSession();
  EXPECT_FALSE(Metrics().IsProgressesCollected());
  EXPECT_TRUE(CollectedData().empty()) << "ending drops what was collected";
}

// Answers an object with one property that the level's own form also has.
class NamingCollector : public IProgressInfoCollector {
 public:
  // The new object's reference passes to the caller. "message" collides with a property of the
  // level's own form while "files" does not, so the test can tell replacing from adding.
  VJSONObject* CollectInfo(VProgressIndicator*, bool) override {
    VJSONObject* object = new VJSONObject;
    object->SetProperty(VString("message"), VJSONValue(VString("from the collector")));
    object->SetProperty(VString("files"), VJSONValue(3.0));
    return object;
  }
};

TEST(VMetricsManager, EndedSessionsReportTheirOwnLevelOnce) {
  ProgressManagerScope registry;
  MetricsSession session(0, true, false, false);
  NamingCollector collector;
  {
    VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
    indicator->SetTitle(VString("Update"));
    indicator->BeginSession(10, VString("outer"));
    indicator->Progress(3);
    indicator->BeginSession(4, VString("inner {curValue}"), &collector);
    indicator->SetAttribute(VString("file"), VString("a.txt"));
    // Makes the next report build a snapshot while the inner session is open, which is when its
    // collector is asked.
    indicator->UpdateSessionsInfos();
    indicator->Progress(2);
    indicator->Progress(2);  // the second report has a snapshot with the collected info
    indicator->EndSession();
    indicator->EndSession();
  }
  const std::vector<VJSONValue> data = CollectedData();
  ASSERT_EQ(data.size(), 2u) << "one report per session, none more when the indicator goes";

  // The inner session ends first, so its report comes first.
  VJSONObject* inner = data[0].GetObject();
  EXPECT_EQ(StringOf(inner->GetProperty(VString("infoMessage"))), "inner 2") << "the ended level, not its parent";
  EXPECT_EQ(StringOf(inner->GetProperty(VString("title"))), "Update");
  EXPECT_EQ(inner->GetProperty(VString("currentValue")).GetNumber(), 2);
  EXPECT_EQ(inner->GetProperty(VString("maxValue")).GetNumber(), 4);
  EXPECT_EQ(StringOf(inner->GetProperty(VString("extraInfo")).GetObject()->GetProperty(VString("file"))), "a.txt");
  // The collector's answer shows up twice: whole under "subOperations", and its properties merged
  // into the report itself. "infoMessage" keeps the level's own text, "inner 2", whatever the
  // collector puts in "message".
  VJSONObject* sub = inner->GetProperty(VString("subOperations")).GetObject();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetProperty(VString("files")).GetNumber(), 3);
  EXPECT_EQ(StringOf(inner->GetProperty(VString("message"))), "from the collector")
      << "collected properties replace the level's own";
  EXPECT_EQ(StringOf(data[1].GetObject()->GetProperty(VString("infoMessage"))), "outer");
}

TEST(VMetricsManager, AnIndicatorLeavingWithAnOpenSessionReportsIt) {
  ProgressManagerScope registry;
  MetricsSession session(0, true, false, false);
  {
    // Nothing calls EndSession here; the report has to come from the indicator's release at the
    // end of this block, before the data is read.
    VRefPtr<VProgressIndicator> indicator = AdoptRef(new VProgressIndicator);
    indicator->BeginSession(10, VString("cut short"));
  }
  const std::vector<VJSONValue> data = CollectedData();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(StringOf(data[0].GetObject()->GetProperty(VString("infoMessage"))), "cut short");
}

TEST(VMetricsManager, LevelJSONFormHoldsItsFiguresInOrder) {
  VProgressIndicatorInfo info;
  info.SetRawMessage(VString("{curValue}/{maxValue}"));
  info.SetValue(3);
  info.SetMax(12);
  VTime before;
  VTime::Now(before);
  info.SetStartTime(VSystem::GetCurrentTime() - 2500);
  VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject);
  // The name list below has no "stale", so GetJSONObject must empty the object it is given before
  // filling it.
  object->SetProperty(VString("stale"), VJSONValue(true));
  info.GetJSONObject(*object);
  VTime after;
  VTime::Now(after);
  EXPECT_EQ(NamesOf(*object), (std::vector<std::string>{"message", "maxValue", "currentValue", "interruptible",
                                                         "remote", "uuid", "taskId", "startTime", "duration"}));
  EXPECT_EQ(StringOf(object->GetProperty(VString("message"))), "3/12");
  EXPECT_EQ(object->GetProperty(VString("currentValue")).GetNumber(), 3);
  EXPECT_EQ(object->GetProperty(VString("maxValue")).GetNumber(), 12);
  VString uuid;
  info.GetUUID().GetString(uuid);
  EXPECT_EQ(StringOf(object->GetProperty(VString("uuid"))), TextOf(uuid));
  const double duration = object->GetProperty(VString("duration")).GetNumber();
  // The start was set 2500 milliseconds back, so less is impossible; the upper bound is only loose
  // room for a slow machine.
  EXPECT_GE(duration, 2500);
  EXPECT_LT(duration, 60000);
  // The start is a local date and time, two and a half seconds ago: its
  // year is that of one of the readings around the call, taken as far back
  // (a millisecond either way for the clocks' rounding), for a year may turn
  // between them.
  const std::string start = StringOf(object->GetProperty(VString("startTime")));
  // Takes the time by value, so subtracting leaves the caller's reading untouched. The first four
  // characters of the text are the year.
  auto yearBack = [](VTime inTime, int64_t inMs) {
    inTime.Substract(VDuration(inMs));
    VString text;
    inTime.GetStringLocalTime(text);
    return TextOf(text).substr(0, 4);
  };
  EXPECT_TRUE(start.substr(0, 4) == yearBack(before, 2502) || start.substr(0, 4) == yearBack(after, 2498)) << start;
}

}  // namespace
}  // namespace qorv
