/*
 * Exercises VLogger through GoogleTest: what its ring keeps, which levels pass, what a record
 * holds, who hears it, and how stopping, concurrent use and delivery at once behave. A record
 * passes the level mask into the ring and leaves it by a flush, by the "Logger" reader task that
 * comes with a listener, or by a direct Read. A logger passes nothing until Start, unless flushing
 * is disabled, so most tests start it first. Loggers, listeners, records and tasks are counted by
 * reference, and several tests check who still holds one. Listeners on the stack must outlive the
 * logger's reference to them, so they are declared before the logger or removed by hand.
 */
#include "app/VLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/ProcessLimitSupport.h"
#include "tests/app/LoggerTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VLong.h"

using namespace qorv;
using qorv::testing::NamedProcess;
using qorv::testing::RecordingListener;
using qorv::testing::TextOf;

namespace {

// Gives a source of its own, so that no task property or process name is looked up for these
// records.
void Log(VLogger& ioLogger, const std::string& inMessage, EMessageLevel inLevel = EML_Information) {
  ioLogger.LogMessage(inLevel, VString(inMessage.c_str()), VString("test"));
}

// Numbered(1500, 1000) yields "r1500" to "r2499"; a count of 0 yields an empty list, which stands
// for no delivery at all.
std::vector<std::string> Numbered(int inFirst, int inCount) {
  std::vector<std::string> texts;
  for (int i = inFirst; i < inFirst + inCount; ++i) texts.push_back("r" + std::to_string(i));
  return texts;
}

// The records the logger holds, taken out of it.
struct Taken {
  // Read passes on the logger's references along with the records, so this object owns one to each
  // and gives it back at its end.
  explicit Taken(VLogger& ioLogger) { ioLogger.Read(fRecords); }
  ~Taken() {
    for (const VValueBag* record : fRecords) record->Release();
  }
  // A copy would hold the same pointers without references of its own, and each record would be
  // released twice.
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;

  // The result of Get is ignored, so an attribute that is absent reads as "", just like an empty
  // one. An index past the end throws from at().
  std::string Text(size_t inIndex, const StLogBagKey<VString>& inKey) const {
    VString text;
    inKey.Get(*fRecords.at(inIndex), text);
    return TextOf(text);
  }

  std::vector<const VValueBag*> fRecords;
};

// The calling task's properties for the life of the scope.
class StTaskProperties {
 public:
  // A null argument leaves the attribute out of the bag altogether, which is what lets a test fall
  // through to the next place a source comes from.
  StTaskProperties(const char* inSource, const char* inJob) {
    VValueBag* properties = new VValueBag;
    if (inSource != nullptr) ILoggerBagKeys::source.Set(*properties, inSource);
    if (inJob != nullptr) ILoggerBagKeys::jobId.Set(*properties, inJob);
    VTask::GetCurrent()->SetProperties(properties);
    // Drops the creator's reference; from here the bag lives by the one the task holds.
    properties->Release();
  }
  // Clears the properties instead of restoring earlier ones, so these scopes must not be nested on
  // one task.
  ~StTaskProperties() { VTask::GetCurrent()->SetProperties(nullptr); }
  StTaskProperties(const StTaskProperties&) = delete;
  StTaskProperties& operator=(const StTaskProperties&) = delete;
};

// The "Logger" task, retained, or null.
VRefPtr<VTask> FindReaderTask() {
  // Holds a reference to each listed task, so none can be freed while its name and state are read.
  std::vector<VRefPtr<VTask>> tasks;
  VTaskMgr::GetTasks(tasks);
  for (VRefPtr<VTask>& task : tasks) {
    VString name;
    task->GetName(name);
    // A reader that has ended may still be listed while somebody refers to it; the state check
    // makes it count as gone.
    if (TextOf(name) == "Logger" && task->GetState() != eTaskStateDead) return task;
  }
  return nullptr;
}

// ------------------------------------------------------------------ the ring

TEST(VLoggerRing, KeepsTheNewest1000RecordsOldestFirst) {
  struct Case {
    int logged;
    int firstKept;
    int kept;
  };
  // The ring holds 1000: with 2500 logged, the first 1500 are overwritten and r1500 to r2499
  // remain. The cases 999, 1000 and 1001 sit around the point where the first record is lost.
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {999, 0, 999}, {1000, 0, 1000}, {1001, 1, 1000}, {2500, 1500, 1000}};
  for (const Case& c : cases) {
    // Declared before the logger and so destroyed after it, because the logger keeps a reference
    // to the listener until its own end.
    RecordingListener listener;
    VLogger logger;
    logger.Start();
    for (const std::string& text : Numbered(0, c.logged)) Log(logger, text);
    // Added after the logging on purpose: an earlier listener would bring a reader task, which
    // could empty the ring before it overflows.
    logger.AddLogListener(&listener);
    logger.Flush();
    EXPECT_EQ(listener.Messages(), Numbered(c.firstKept, c.kept)) << c.logged << " logged";
    // The ring is empty again and fills from its start.
    Log(logger, "after");
    logger.Flush();
    EXPECT_EQ(listener.Messages().back(), "after") << c.logged << " logged";
  }
}

TEST(VLoggerRing, RecordsFlushedWithoutListenerAreDropped) {
  RecordingListener listener;
  VLogger logger;
  logger.Start();
  Log(logger, "unseen");
  // The flush empties the ring although nobody listens, so the listener added next cannot receive
  // "unseen".
  logger.Flush();
  logger.AddLogListener(&listener);
  Log(logger, "seen");
  logger.Flush();
  EXPECT_EQ(listener.Messages(), std::vector<std::string>{"seen"});
}

// ------------------------------------------------------------------ levels

TEST(VLoggerLevels, TheMaskPassesInfoAndAboveOnlyOnceStarted) {
  struct Case {
    int level;
    bool passes;
  };
  // Levels count modulo 32.
  const Case cases[] = {{EML_Dump, false},  {EML_Trace, false},      {EML_Assert, false},     {EML_Debug, false},
                        {EML_Information, true}, {EML_Warning, true}, {EML_Error, true},      {EML_Fatal, true},
                        {8, false},         {31, false},             {32 + EML_Error, true},  {32 + EML_Debug, false},
                        {-1, false}};
  // Before Start the mask is closed for all levels, even EML_Fatal.
  VLogger logger;
  for (const Case& c : cases) EXPECT_FALSE(logger.ShouldLog(static_cast<EMessageLevel>(c.level))) << c.level;
  logger.Start();
  // A level is folded before its bit is looked up: 32 + EML_Error answers as EML_Error, and -1
  // lands on 31, which is off.
  for (const Case& c : cases) EXPECT_EQ(logger.ShouldLog(static_cast<EMessageLevel>(c.level)), c.passes) << c.level;
  // Disabled flush keeps everything, started or not.
  VLogger collecting;
  // While flushing is disabled the mask is not consulted, since the choice of what to keep is put
  // off until flushing is enabled again.
  collecting.DisableFlush();
  for (const Case& c : cases) EXPECT_TRUE(collecting.ShouldLog(static_cast<EMessageLevel>(c.level))) << c.level;
}

TEST(VLoggerLevels, EachSwitchSetsItsBitAndAnswersThePreviousOne) {
  struct Case {
    // A pointer to the switch under test, so that one loop can run the same sequence over all
    // eight of them.
    bool (VLogger::*with)(bool);
    EMessageLevel level;
  };
  const Case cases[] = {{&VLogger::WithDump, EML_Dump},       {&VLogger::WithTrace, EML_Trace},
                        {&VLogger::WithAssert, EML_Assert},   {&VLogger::WithDebug, EML_Debug},
                        {&VLogger::WithInfo, EML_Information}, {&VLogger::WithWarning, EML_Warning},
                        {&VLogger::WithError, EML_Error},     {&VLogger::WithFatal, EML_Fatal}};
  for (const Case& c : cases) {
    // A new logger for each case, because the first answer expected below is the default bit,
    // which an earlier case would have changed.
    VLogger logger;
    logger.Start();
    const bool byDefault = c.level >= EML_Information;
    // Each call answers the bit as it was before: the default first, then true, true again when
    // switching off, and false once it is off.
    EXPECT_EQ((logger.*c.with)(true), byDefault) << c.level;
    EXPECT_TRUE(logger.ShouldLog(c.level)) << c.level;
    EXPECT_TRUE((logger.*c.with)(true)) << c.level;
    EXPECT_TRUE((logger.*c.with)(false)) << c.level;
    EXPECT_FALSE(logger.ShouldLog(c.level)) << c.level;
    EXPECT_FALSE((logger.*c.with)(false)) << c.level;
    // The other levels keep their bits.
    for (int other = EML_Dump; other <= EML_Fatal; ++other) {
      if (other != c.level) {
        EXPECT_EQ(logger.ShouldLog(static_cast<EMessageLevel>(other)), other >= EML_Information);
      }
    }
  }
  VLogger logger;
  logger.Start();
  // Tags fold like levels: 40 modulo 32 is 8, so this opens bit 8, which was closed until now.
  EXPECT_FALSE(logger.WithTag(40, true));
  EXPECT_TRUE(logger.ShouldLog(static_cast<EMessageLevel>(8)));
}

TEST(VLoggerLevels, FilteredRecordsAreNotQueued) {
  RecordingListener listener;
  VLogger logger;
  // Adding a listener does not open the mask; "before start" is still refused because Start has
  // not run.
  logger.AddLogListener(&listener);
  Log(logger, "before start");
  logger.Start();
  Log(logger, "debug", EML_Debug);
  Log(logger, "info");
  logger.WithDebug(true);
  Log(logger, "debug now");
  // A bag without level is INFO; one with a level is judged by it. A
  // logged bag is shared, not copied: it is not changed afterwards.
  for (EMessageLevel level : {EML_Information, EML_Trace}) {
    VValueBag* record = new VValueBag;
    ILoggerBagKeys::message.Set(*record, level == EML_Information ? "no level" : "trace");
    // Left out for the first bag, so that the record really has no level attribute and must be
    // judged by the default.
    if (level != EML_Information) ILoggerBagKeys::level.Set(*record, level);
    logger.LogBag(record);
    record->Release();
  }
  // A null bag is ignored and adds nothing to the expected list.
  logger.LogBag(nullptr);
  logger.Flush();
  // "debug" came before its switch and "trace" never had one, so both are missing; the rest keep
  // the order in which they were logged.
  EXPECT_EQ(listener.Messages(), (std::vector<std::string>{"info", "debug now", "no level"}));
}

TEST(VLoggerLevels, EnablingFlushAppliesTheMaskToWhatWasCollected) {
  RecordingListener listener;
  VLogger logger;
  logger.Start();
  // From here records are collected whatever their level, so d1 and d2 enter the ring although
  // DEBUG is off.
  logger.DisableFlush();
  logger.AddLogListener(&listener);
  Log(logger, "d1", EML_Debug);
  Log(logger, "i1");
  Log(logger, "d2", EML_Debug);
  Log(logger, "e1", EML_Error);
  logger.Flush();
  // A flush while flushing is disabled delivers nothing, and the records stay for later.
  EXPECT_EQ(listener.Count(), 0u);
  // Now the mask is applied to the four collected records: d1 and d2 go, i1 and e1 stay in order,
  // and i2 is then logged the normal way.
  logger.EnableFlush();
  Log(logger, "i2");
  logger.Flush();
  EXPECT_EQ(listener.Messages(), (std::vector<std::string>{"i1", "e1", "i2"}));
}

// ------------------------------------------------------------------ records

TEST(VLoggerRecords, MessagesCarryTheirLevelOnlyAboveOrBelowInfoAndFindASource) {
  struct Case {
    const char* name;
    EMessageLevel level;
    VString source;
    const char* taskSource;  // null: the task has no "source"
    bool withProcess;
    const char* expectedSource;
  };
  // The source is the first one found of the given text, the task's property and the process's
  // name, and "" when there is none. A null string counts as not given, just like an empty one.
  const Case cases[] = {
      {"given source", EML_Information, VString("given"), "task", true, "given"},
      {"error level", EML_Error, VString("given"), nullptr, true, "given"},
      {"task's source", EML_Warning, VString(), "task", true, "task"},
      {"process's source", EML_Information, VString(), nullptr, true, "Product"},
      {"null source", EML_Information, VString(true), nullptr, true, "Product"},
      {"no process", EML_Information, VString(), nullptr, false, ""},
  };
  for (const Case& c : cases) {
    // Just one of these two is filled in each round and lasts until its end, so the logger finds
    // either a process named "Product" or none.
    std::optional<NamedProcess> process;
    std::optional<qorv::testing::StNoProcess> noProcess;
    if (c.withProcess)
      process.emplace("Product");
    else
      noProcess.emplace();
    StTaskProperties properties(c.taskSource, nullptr);
    VLogger logger;
    logger.Start();
    logger.LogMessage(c.level, VString("text"), c.source);
    // No listener was added, so there is no reader task and the record is still in the ring to be
    // read.
    Taken taken(logger);
    ASSERT_EQ(taken.fRecords.size(), 1u) << c.name;
    const VValueBag& record = *taken.fRecords[0];
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::message), "text") << c.name;
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::source), c.expectedSource) << c.name;
    // INFO is the key's default and is not stored: reading the level of such a record still
    // answers EML_Information, as the next check shows.
    EXPECT_EQ(record.AttributeExists(ILoggerBagKeys::level), c.level != EML_Information) << c.name;
    EXPECT_EQ(ILoggerBagKeys::level.Get(record), c.level) << c.name;
  }
}

TEST(VLoggerRecords, AnErrorRecordHoldsTheErrorItsComponentAndTheTasksSourceAndJob) {
  struct Case {
    const char* name;
    VError code;
    const char* taskSource;
    const char* job;
    const char* expectedSource;
  };
  // MakeVError packs a component and a number into one code. The plain 42 has component 0, so its
  // record must come without a component signature.
  const Case cases[] = {
      {"task's source and job", MakeVError(Tag("UPQz"), 101), "task", "job 7", "task"},
      {"process's source", MakeVError(kCOMPONENT_QORV, -4), nullptr, nullptr, "Product"},
      {"no component", 42, nullptr, "job", "Product"},
  };
  for (const Case& c : cases) {
    NamedProcess process("Product");
    StTaskProperties properties(c.taskSource, c.job);
    VLogger logger;
    logger.Start();
    VErrorBase* error = new VErrorUserGenerated(c.code, VString("it failed"));
    logger.LogErrorIfNecessary(error);
    // The test's reference goes before the record is read, so the record cannot lean on the caller
    // to keep the error alive.
    error->Release();
    Taken taken(logger);
    ASSERT_EQ(taken.fRecords.size(), 1u) << c.name;
    const VValueBag& record = *taken.fRecords[0];
    EXPECT_EQ(ILoggerBagKeys::level.Get(record), EML_Error) << c.name;
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::message), "it failed") << c.name;
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::source), c.expectedSource) << c.name;
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::jobId), c.job != nullptr ? c.job : "") << c.name;
    VLong8 code;
    ASSERT_TRUE(ILoggerBagKeys::error_code.Get(record, code)) << c.name;
    // The bag stores the code as a plain integer, so it is cast back to VError before the
    // comparison; the component below needs the same.
    EXPECT_EQ(static_cast<VError>(code.Get()), c.code) << c.name;
    VLong component;
    const bool hasComponent = ILoggerBagKeys::component_signature.Get(record, component);
    EXPECT_EQ(hasComponent, ComponentOfVError(c.code) != 0) << c.name;
    if (hasComponent) {
      EXPECT_EQ(static_cast<OsType>(component.Get()), ComponentOfVError(c.code)) << c.name;
    }
  }

  // Nothing when ERROR is off.
  VLogger logger;
  logger.Start();
  // Switching the bit off is enough: LogErrorIfNecessary then makes no record, which the empty
  // ring shows.
  logger.WithError(false);
  VErrorBase* error = new VErrorBase(MakeVError(kCOMPONENT_QORV, 1));
  logger.LogErrorIfNecessary(error);
  error->Release();
  EXPECT_TRUE(Taken(logger).fRecords.empty());
}

TEST(VLoggerRecords, AnAssertionRecordNamesTheFileWithoutFoldersTheLineAndTheStack) {
  struct Case {
    const char* file;
    const char* expectedName;
  };
  // What follows the last slash is the name, so "a/" gives an empty one; a null file is accepted
  // and gives an empty name too.
  const Case cases[] = {{"/a/b/c.src", "c.src"}, {"c.src", "c.src"}, {"a/", ""}, {nullptr, ""}};
  for (const Case& c : cases) {
    VLogger logger;
    logger.Start();
    // ASSERT is off by default.
    logger.LogAssertIfNecessary("cond", c.file, 12);
    EXPECT_TRUE(Taken(logger).fRecords.empty());
    logger.WithAssert(true);
    logger.LogAssertIfNecessary("cond", c.file, 12);
    Taken taken(logger);
    ASSERT_EQ(taken.fRecords.size(), 1u);
    const VValueBag& record = *taken.fRecords[0];
    // A std::string must not be built from a null pointer, so the failure text needs a substitute
    // for that case.
    const std::string shown = c.file != nullptr ? c.file : "(null)";
    EXPECT_EQ(ILoggerBagKeys::level.Get(record), EML_Assert) << shown;
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::file_name), c.expectedName) << shown;
    EXPECT_EQ(taken.Text(0, ILoggerBagKeys::message), "cond") << shown;
    VLong line;
    ASSERT_TRUE(ILoggerBagKeys::line_number.Get(record, line)) << shown;
    EXPECT_EQ(line.Get(), 12) << shown;
    // The caller's frames, compacted into one line.
    const std::string crawl = taken.Text(0, ILoggerBagKeys::stack_crawl);
    // The arrow stands between frames, so finding one proves that at least two were recorded.
    EXPECT_NE(crawl.find(" <- "), std::string::npos) << crawl;
    EXPECT_EQ(crawl.find('\n'), std::string::npos) << crawl;
    EXPECT_EQ(crawl.find("qorv::"), std::string::npos) << crawl;
  }
}

TEST(VLoggerRecords, StackCrawlsCompactToOneLineOfFrames) {
  struct Case {
    const char* crawl;
    const char* compacted;
  };
  // In "f(int) g(char)" the first parenthesised part, "(int)", is cut and "(char)" stays. Without
  // a closing parenthesis nothing is cut, and " constant" is not taken for a final " const".
  const Case cases[] = {
      {"qorv::VFolder::Rename(qorv::VString const&) const", "VFolder::Rename"},
      {"qorv::VFolder::Rename(qorv::VString const&) const\nqorv::VFolder::Rename(qorv::VString const&) const",
       "VFolder::Rename <- VFolder::Rename"},
      // The dump's frames, each ending with a line feed.
      {"   {1} 0x10 - qorv::A::b(int)\n   {0} 0x20 - main\n", "{1} 0x10 - A::b <- {0} 0x20 - main"},
      {"non-virtual thunk to qorv::X::y(int, char)", "X::y"},
      // Only the first parenthesised part goes; only a final " const".
      {"f(int) g(char)", "f g(char)"},
      {"qorv::A::b() constant", "A::b constant"},
      // Lines are trimmed first.
      {"  qorv::A::b() const ", "A::b"},
      {"open(without close", "open(without close"},
      {"main", "main"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Starts with text in it, so the empty crawl also proves that the output is overwritten and
    // not left alone.
    VString compacted("stale");
    ILogger::CompactStackCrawl(VString(c.crawl), compacted);
    EXPECT_EQ(TextOf(compacted), c.compacted) << c.crawl;
  }
}

// Keeps a reference to every record it is given.
class KeepingListener : public ILogListener {
 public:
  ~KeepingListener() override {
    for (const VValueBag* record : fKept) record->Release();
  }
  void Put(const std::vector<const VValueBag*>& inRecords) override {
    for (const VValueBag* record : inRecords) {
      // The references in the batch belong to the logger and may go once Put returns; a listener
      // that keeps a record needs its own, given back in the destructor.
      record->Retain();
      fKept.push_back(record);
    }
  }
  std::vector<const VValueBag*> fKept;
};

TEST(VLoggerRecords, RecordsBuiltAgainInTheRoomOfOldOnesHoldOnlyTheirOwnAttributes) {
  RecordingListener listener;
  VLogger logger;
  logger.Start();
  logger.AddLogListener(&listener);
  logger.LogMessage(EML_Error, VString("first"), VString("one source"));
  logger.Flush();
  // The first record's room serves the second.
  logger.LogMessage(EML_Information, VString("second"), VString());
  logger.Flush();
  const std::vector<qorv::testing::SeenRecord> seen = listener.Seen();
  ASSERT_EQ(seen.size(), 2u);
  // Anything left over from the first record would show here as EML_Error or "one source", since
  // the second one sets neither a level nor a source.
  EXPECT_EQ(seen[1].message, "second");
  EXPECT_EQ(seen[1].level, EML_Information);
  EXPECT_EQ(seen[1].source, "");
}

TEST(VLoggerRecords, RecordsKeptByAListenerOutliveTheirLogger) {
  KeepingListener* listener = new KeepingListener;
  {
    VLogger logger;
    logger.Start();
    logger.AddLogListener(listener);
    for (const std::string& text : Numbered(0, 3)) Log(logger, text);
    logger.Flush();
  }
  ASSERT_EQ(listener->fKept.size(), 3u);
  VString message;
  // Reads a record whose logger has been destroyed; the listener's reference alone keeps it alive.
  ILoggerBagKeys::message.Get(*listener->fKept[2], message);
  EXPECT_EQ(TextOf(message), "r2");
  // One reference means that the logger gave back its own when it ended, so the Release below
  // frees the listener and, with it, the kept records.
  EXPECT_EQ(listener->GetRefCount(), 1u);
  listener->Release();
}

// ------------------------------------------------------------------ listeners

// Appends its name to a shared list at each delivery and counts the
// records. The reader task may split what the test logs into batches.
class NamingListener : public ILogListener {
 public:
  // Keeps a reference to the caller's list, which must therefore outlive the listener.
  NamingListener(const char* inName, std::vector<std::string>& ioCalls) : fName(inName), fCalls(ioCalls) {}
  void Put(const std::vector<const VValueBag*>& inRecords) override {
    fCalls.push_back(fName);
    fCount += inRecords.size();
  }
  // Not atomic: it relies on the logger never running two deliveries at once, and tests read it
  // after a call that has finished the delivery.
  size_t fCount = 0;

 private:
  std::string fName;
  std::vector<std::string>& fCalls;
};

// Whether each batch went to the second listener, then to the first.
bool SecondThenFirst(const std::vector<std::string>& inCalls) {
  // No calls at all is a failure too, and an odd count means that some batch reached one listener
  // but not the other.
  if (inCalls.empty() || inCalls.size() % 2 != 0) return false;
  for (size_t i = 0; i < inCalls.size(); i += 2) {
    if (inCalls[i] != "second" || inCalls[i + 1] != "first") return false;
  }
  return true;
}

TEST(VLoggerListeners, TheNewestListenerHearsFirstAndARemovedOneGetsWhatWasQueued) {
  // Deliveries run on the reader task too: the list is guarded by the
  // logger's one-at-a-time delivery.
  std::vector<std::string> calls;
  NamingListener first("first", calls);
  NamingListener second("second", calls);
  NamingListener stranger("stranger", calls);
  VLogger logger;
  logger.Start();
  EXPECT_FALSE(logger.AddLogListener(nullptr));
  EXPECT_TRUE(logger.AddLogListener(&first));
  EXPECT_FALSE(logger.AddLogListener(&first));
  EXPECT_TRUE(logger.AddLogListener(&second));
  // One reference is the test's and one the logger's; the refused second adding must not have
  // taken another.
  EXPECT_EQ(first.GetRefCount(), 2u);
  Log(logger, "one");
  Log(logger, "two");
  logger.Flush();
  EXPECT_TRUE(SecondThenFirst(calls));
  EXPECT_EQ(first.fCount, 2u);
  EXPECT_EQ(second.fCount, 2u);

  EXPECT_FALSE(logger.RemoveLogListener(nullptr));
  EXPECT_FALSE(logger.RemoveLogListener(&stranger));
  Log(logger, "three");
  // Removal first delivers what is queued, so "three" has arrived by the time the call returns,
  // and then gives up the logger's reference.
  EXPECT_TRUE(logger.RemoveLogListener(&first));
  EXPECT_EQ(first.fCount, 3u);
  EXPECT_EQ(first.GetRefCount(), 1u);
  EXPECT_FALSE(logger.RemoveLogListener(&first));
  // Ends the reader before the shared list is read for the last time, so no delivery can append to
  // it meanwhile.
  logger.Stop();
  EXPECT_TRUE(SecondThenFirst(calls));
  EXPECT_EQ(stranger.fCount, 0u);
}

TEST(VLoggerListeners, TheReaderTaskDeliversOnItsOwnAndKeepsNoActivityToken) {
  NamedProcess process("Product");
  RecordingListener listener;
  VLogger logger;
  logger.Start();
  // Starting the logger is not enough to create the reader; it appears with the first listener.
  EXPECT_TRUE(FindReaderTask() == nullptr);
  logger.AddLogListener(&listener);
  Log(logger, "by itself");
  // There is no flush in this test, so the record can arrive through the reader task alone.
  EXPECT_TRUE(listener.WaitForCount(1));
  EXPECT_TRUE(FindReaderTask() != nullptr);
  // Checked while the reader is known to be running, so the answer covers the live task and not
  // one that has already ended.
  EXPECT_FALSE(process.HasSomeActivityTokens(0));
}

// ------------------------------------------------------------------ stopping

TEST(VLoggerStop, StoppingEndsTheReaderAndDeliversWhatItLeft) {
  RecordingListener listener;
  RecordingListener later;
  VLogger logger;
  // Without reader task there is nothing to wait for.
  logger.Stop();
  logger.Start();
  logger.AddLogListener(&listener);
  // The retained reference lets the state be read after the task has ended.
  VRefPtr<VTask> reader = FindReaderTask();
  ASSERT_TRUE(reader != nullptr);
  for (const std::string& text : Numbered(0, 50)) Log(logger, text);
  logger.Stop();
  // Every record logged before the stop, none left to a later pass.
  EXPECT_EQ(listener.Messages(), Numbered(0, 50));
  EXPECT_EQ(reader->GetState(), eTaskStateDead);
  // Stop ends the reader, not the logging: the mask stays open, and "later" is accepted without
  // another Start.
  EXPECT_TRUE(logger.IsStarted());

  // A listener added afterwards gets a reader of its own.
  logger.AddLogListener(&later);
  Log(logger, "later");
  EXPECT_TRUE(later.WaitForCount(1));
  // Had the stop left any of the 50 earlier records in the ring, they would turn up here before
  // "later".
  EXPECT_EQ(later.Messages(), std::vector<std::string>{"later"});
}

// Notes whether every delivery it began had ended when it was freed. A
// delivery lasts until the thread named in fHolder sleeps (blocked in the
// logger's destruction, say).
class SlowListener : public ILogListener {
 public:
  // The counter belongs to the test and is written in the destructor, so it must outlive the
  // listener.
  explicit SlowListener(std::atomic<int>* outUnfinishedAtFree) : fUnfinishedAtFree(outUnfinishedAtFree) {}
  // 0 means that each delivery begun was also finished; 1 would mean that the listener was freed
  // in the middle of one.
  ~SlowListener() override { *fUnfinishedAtFree = fStarted - fFinished; }
  void Put(const std::vector<const VValueBag*>& inRecords) override {
    ++fStarted;
    qorv::testing::EventuallyAsleep(fHolder);
    // The records are still the logger's.
    for (const VValueBag* record : inRecords) fMessages += ILoggerBagKeys::level.Get(*record);
    ++fFinished;
  }
  std::atomic<int> fStarted{0};
  std::atomic<pid_t> fHolder{0};

 private:
  std::atomic<int>* fUnfinishedAtFree;
  std::atomic<int> fFinished{0};
  int fMessages = 0;
};

TEST(VLoggerStop, DestructionWaitsForTheDeliveryInProgress) {
  // Starts at -1, a value the destructor cannot produce here, so a listener that is never freed
  // fails the last check as well.
  std::atomic<int> unfinished{-1};
  SlowListener* listener = new SlowListener(&unfinished);
  VLogger* logger = new VLogger;
  logger->Start();
  logger->AddLogListener(listener);
  // The logger holds the only reference now.
  listener->Release();
  Log(*logger, "slow");
  while (listener->fStarted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stored once the polling loop is over, because the loop's own sleeps would end the delivery too
  // early. The next sleep of this thread is then the wait inside Release.
  listener->fHolder.store(qorv::testing::ThreadID());
  logger->Release();
  EXPECT_EQ(unfinished, 0);
}

TEST(VLoggerStop, NoReaderOutlivesItsLogger) {
  // Neither flushes nor stops, so the destructor alone must end the reader. Repeating it catches
  // different moments of the reader's start and of its delivery.
  for (int i = 0; i < 50; ++i) {
    RecordingListener listener;
    {
      VLogger logger;
      logger.Start();
      logger.AddLogListener(&listener);
      Log(logger, "r");
    }
    ASSERT_TRUE(FindReaderTask() == nullptr) << "round " << i;
  }
}

// Out of processes, the reader task cannot start: the first listener is
// told why, records still reach it by a flush, and nothing waits for a
// reader that never ran, neither a stop nor the logger's end.
TEST(VLoggerStop, AReaderThatCannotStartIsToldAndNothingWaitsForIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user of its own under a limit of processes";
  // The user and the limit are changed in a child process, which leaves the other tests
  // unaffected; the collected checks come back as its result.
  qorv::testing::ExpectChildPasses([] {
    qorv::testing::Checks check;
    check(qorv::testing::BecomeUserWithProcessLimit(qorv::testing::UserOfThisProcessAlone(), 1));
    RecordingListener listener;
    {
      VLogger logger;
      logger.Start();
      // Must be in place before the listener is added, since the failed start is reported to the
      // current error context during that call.
      StErrorContextInstaller scope(true, true);
      // Adding succeeds even without a reader, because the listener can still be served by
      // flushes.
      check(logger.AddLogListener(&listener));
      const VErrorBase* told = scope.GetContext()->GetLast();
      VString thread;
      // A failed check does not end the child's function, so each use of told has to test for null
      // again.
      check(told != nullptr && told->GetError() == VE_THREAD_NOT_STARTED);
      check(told != nullptr && told->GetBag()->GetAttribute(StaticKey("thread"), thread) && TextOf(thread) == "Logger");
      check(FindReaderTask() == nullptr);
      Log(logger, "flushed");
      logger.Flush();
      check(listener.Messages() == std::vector<std::string>{"flushed"});
      logger.Stop();
    }
    return check.Result();
  });
}

// ------------------------------------------------------------------ concurrency

TEST(VLoggerConcurrency, ConcurrentFlushesDeliverEveryRecordOnceAndInOrder) {
  // Three times what the ring holds, so the test depends on regular flushes: the writer makes one
  // after every 100 records.
  constexpr int kRecords = 3000;
  RecordingListener listener;
  VLogger logger;
  logger.Start();
  logger.AddLogListener(&listener);
  std::atomic<bool> done{false};
  // Task 0 writes, task 1 flips the switches and tasks 2 to 4 flush until the writer is done. All
  // of them deliver to the same listener.
  qorv::testing::RunOnTasks(5, [&](int inIndex) {
    if (inIndex == 0) {
      for (int i = 0; i < kRecords; ++i) {
        Log(logger, std::to_string(i));
        // Often enough that the ring never drops a record.
        if (i % 100 == 99) logger.Flush();
      }
      done = true;
    } else if (inIndex == 1) {
      // Mask changes race with the filtering of every record.
      for (bool on = true; !done; on = !on) {
        // Only DEBUG and TRACE are flipped. The records are INFO, so a lost one would mean that a
        // change of one bit disturbed another.
        logger.WithDebug(on);
        logger.WithTrace(!on);
      }
    } else {
      while (!done) logger.Flush();
    }
  });
  // Collects whatever is still queued and comes after the tasks have ended, so the list can be
  // compared as final.
  logger.Flush();
  const std::vector<std::string> seen = listener.Messages();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], std::to_string(i)) << "at " << i;
  EXPECT_FALSE(listener.Overlapped());
}

TEST(VLoggerConcurrency, SequenceNumbersHaveNoGapsOrRepeatsAcrossTasks) {
  constexpr int kTasks = 4;
  constexpr int kEach = 20000;
  std::vector<std::vector<uint64_t>> drawn(kTasks);
  qorv::testing::RunOnTasks(kTasks, [&](int inIndex) {
    // Each task appends to its own inner vector and the outer one never changes size, so no lock
    // is needed.
    for (int i = 0; i < kEach; ++i) drawn[static_cast<size_t>(inIndex)].push_back(ILogger::GetSequenceNumber());
  });
  std::vector<uint64_t> all;
  for (const std::vector<uint64_t>& numbers : drawn) {
    // Each task sees its numbers grow.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  std::sort(all.begin(), all.end());
  // Equal numbers are neighbours after sorting, so finding no equal pair proves that none was
  // drawn twice.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // Without repeats, a span as long as the count leaves no room for a gap: 80000 numbers starting
  // at 5 must end at 80004. This holds as long as nobody else draws numbers meanwhile.
  EXPECT_EQ(all.back() - all.front() + 1, all.size());
  // The counter is static and shared by the whole process, so the first number seen here need not
  // be 1.
  EXPECT_GE(all.front(), 1u);
}

// ------------------------------------------------------------------ delivery at once

// Logs one record of its own from its first Put.
class EchoingListener : public RecordingListener {
 public:
  explicit EchoingListener(VLogger& ioLogger) : fLogger(ioLogger) {}
  void Put(const std::vector<const VValueBag*>& inRecords) override {
    RecordingListener::Put(inRecords);
    // The flag is set before the echo is logged; otherwise the delivery of the echo would log
    // another one, without end.
    if (!fEchoed.exchange(true)) Log(fLogger, "echo");
  }

 private:
  VLogger& fLogger;
  std::atomic<bool> fEchoed{false};
};

TEST(VLoggerDelivery, AtOnceEveryRecordIsDeliveredBeforeTheCallReturns) {
  NamedProcess process("Product");
  RecordingListener listener;
  VLogger logger;
  logger.Start();
  EXPECT_FALSE(logger.DeliversAtOnce());
  logger.DeliverAtOnce(true);
  EXPECT_TRUE(logger.DeliversAtOnce());
  // Nobody listens yet: kept for the first listener, not dropped.
  Log(logger, "before");
  logger.AddLogListener(&listener);
  // Grows along with the logging, so after each call the listener must hold exactly what was
  // logged so far.
  std::vector<std::string> expected{"before"};
  // Each way of logging, and more records than the ring holds: none waits
  // for the reader, none is dropped.
  Log(logger, "message");
  expected.push_back("message");
  EXPECT_EQ(listener.Messages(), expected);
  VValueBag* record = new VValueBag;
  ILoggerBagKeys::message.Set(*record, VString("bag"));
  logger.LogBag(record);
  record->Release();
  expected.push_back("bag");
  EXPECT_EQ(listener.Messages(), expected);
  VErrorBase* error = new VErrorUserGenerated(MakeVError(Tag("test"), 7), VString("it failed"));
  logger.LogErrorIfNecessary(error);
  error->Release();
  expected.push_back("it failed");
  // More than the ring's 1000, so records that were merely queued would be overwritten before the
  // end.
  for (const std::string& text : Numbered(0, 1500)) {
    Log(logger, text);
    expected.push_back(text);
    // Checked right after each call and without a flush; an assertion, so that the first missing
    // record ends the test and names itself.
    ASSERT_EQ(listener.Count(), expected.size()) << text;
  }
  EXPECT_EQ(listener.Messages(), expected);
  // Filtered records are still not delivered.
  Log(logger, "debug", EML_Debug);
  EXPECT_EQ(listener.Count(), expected.size());
  logger.Stop();
}

TEST(VLoggerDelivery, AtOnceARecordLoggedByAListenerFollowsItsBatch) {
  NamedProcess process("Product");
  VLogger logger;
  // Needs the logger for its echo and so is declared after it, which means it is destroyed first
  // and has to be removed at the end.
  EchoingListener listener(logger);
  logger.Start();
  logger.DeliverAtOnce(true);
  logger.AddLogListener(&listener);
  Log(logger, "a");
  // The listener's own record never interrupts the batch it is given.
  EXPECT_FALSE(listener.Overlapped());
  Log(logger, "b");
  // "echo" is logged while "a" is being delivered, waits for that batch to end, and still arrives
  // before the call that logged "a" returns, so "b" comes third.
  EXPECT_EQ(listener.Messages(), (std::vector<std::string>{"a", "echo", "b"}));
  EXPECT_FALSE(listener.Overlapped());
  logger.Stop();
  // The listener goes before its logger.
  logger.RemoveLogListener(&listener);
}

}  // namespace
