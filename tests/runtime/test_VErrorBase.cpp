/*
 * Checks how an error object carries a packed code, a bag of parameters and the ID of its task,
 * and how it turns these into texts, dumps, a bag and a JSON object. The earlier tests build
 * errors directly and compare what they report, with small helpers to write and read bag
 * parameters. Texts also depend on state outside the error: the localizer registry shared by all
 * threads, the LANGUAGE variable and whether a process object exists, so tests that change one of
 * these put it back through scope objects or explicit steps. The last group raises errors onto the
 * current task's context, which outlives a single test and is therefore flushed before and after
 * each one.
 */
#include "runtime/VErrorBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "platform/PlatformError.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VLong.h"
#include "values/VValueBag.h"
#include "xml_localization/ILocalizer.h"

namespace qorv {
namespace {

using testing::Show;

constexpr OsType kTestComponent = Tag("TsT1");

VError TestError(int32_t inNumber) { return MakeVError(kTestComponent, inNumber); }

// Serves texts by key and remembers the keys it was asked for; threads may
// ask at once.
class TestLocalizer : public ILocalizer {
 public:
  DialectCode GetLocalizationLanguage() const override { return 1033; }
  bool LocalizeStringWithKey(const VString& inKey, VString& outText) override {
    std::lock_guard<std::mutex> lock(fLock);
    // The key is recorded before the lookup, so a key without a text is remembered too. A miss
    // returns false and leaves outText as it came in.
    fAskedKeys.push_back(Show(inKey));
    auto found = fTexts.find(Show(inKey));
    if (found == fTexts.end()) return false;
    outText = VString(found->second.c_str());
    return true;
  }
  bool LocalizeStringWithDotStringsKey(const VString&, VString&) override { return false; }
  VValueBag* RetainGroupBag(const VString&) override { return nullptr; }

  std::mutex fLock;
  std::map<std::string, std::string> fTexts;
  std::vector<std::string> fAskedKeys;
};

// Registers a localizer for a component while alive.
class StLocalizer {
 public:
  // The registry hands back the very pointer given here, so the localizer has to outlive this
  // object: declare it first.
  StLocalizer(OsType inComponent, ILocalizer* inLocalizer) : fComponent(inComponent) {
    VErrorBase::RegisterLocalizer(inComponent, inLocalizer);
  }
  // Unregisters by component alone. Whatever is registered for the component at that moment goes,
  // and a localizer that was there before this object is not brought back.
  ~StLocalizer() { VErrorBase::UnregisterLocalizer(fComponent); }
  StLocalizer(const StLocalizer&) = delete;
  StLocalizer& operator=(const StLocalizer&) = delete;

 private:
  OsType fComponent;
};

std::string Description(const VErrorBase& inError) {
  VString text;
  inError.GetErrorDescription(text);
  return Show(text);
}

void SetParameter(VErrorBase& ioError, const char* inName, const char* inValue) {
  ioError.GetBag()->SetAttribute(VString(inName), VString(inValue));
}

std::string Parameter(const VErrorBase& inError, const char* inName) {
  VString value;
  // The marker keeps an absent parameter apart from one that is present but empty.
  if (!inError.GetBag()->GetAttribute(VString(inName), value)) return "<none>";
  return Show(value);
}

TEST(VErrorCode, PacksComponentAndSignedNumber) {
  const VError code = MakeVError(Tag("QzRT"), -10702);
  // The component fills the upper 32 bits and the number the lower 32. A negative number is the
  // telling case: if -10702 were sign-extended to 64 bits before being combined, its leading one
  // bits would spoil the component.
  EXPECT_EQ(code >> 32, Tag("QzRT"));
  EXPECT_EQ(ComponentOfVError(code), Tag("QzRT"));
  EXPECT_EQ(NumberOfVError(code), -10702);
  // The bytes 71 6F 72 76 are the letters q, o, r, v, and the low half 0x258 is 2*256 + 5*16 + 8 =
  // 600.
  EXPECT_EQ(MakeVError(kCOMPONENT_QORV, 600), 0x716F727600000258ULL);
  EXPECT_EQ(MakePosixVError(2), MakeVError(Tag("POSX"), 2));
}

TEST(VErrorBase, CodeTextAndLocation) {
  // The number prints signed, with the component in parentheses. Only the 'qorv' component has a
  // location name of its own; the others are located by their four letters.
  struct Case {
    VError code;
    const char* codeText;
    const char* location;
  } cases[] = {
      {MakeVError(kCOMPONENT_QORV, 600), "Error code: 600 (qorv)", "qorvbase"},
      {MakeVError(Tag("QzRT"), -10702), "Error code: -10702 (QzRT)", "component: 'QzRT'"},
      {MakeVError(kCOMPONENT_QORV, 5), "Error code: 5 (qorv)", "qorvbase"},
      {MakePosixVError(2), "Error code: 2 (POSX)", "component: 'POSX'"},
  };
  for (const Case& c : cases) {
    VErrorBase error(c.code);
    VString text;
    error.GetErrorString(text);
    EXPECT_EQ(Show(text), c.codeText);
    error.GetLocation(text);
    EXPECT_EQ(Show(text), c.location);
  }
}

TEST(VErrorBase, ConstructionRecordsTheTaskAndAnEmptyBag) {
  VErrorBase plain;
  EXPECT_EQ(plain.GetError(), VE_OK);
  // An error made without a code gets task ID 0 instead of the current task's. Later tests load
  // into such an error, so an ID found there must have come from the bag.
  EXPECT_EQ(plain.GetTaskID(), 0);
  ASSERT_NE(plain.GetBag(), nullptr);
  EXPECT_TRUE(plain.GetBag()->IsEmpty());

  VErrorBase error(VE_FILE_NOT_FOUND);
  EXPECT_EQ(error.GetTaskID(), VTaskMgr::GetCurrentTaskID());
  EXPECT_EQ(error.GetRefCount(), 1u);

  SetParameter(error, "p1", "a.txt");
  // A copy takes over the code and the task ID but starts with its own reference count of 1 and
  // its own bag. The change to b.txt below must therefore not reach the original.
  VErrorBase copy(error);
  EXPECT_EQ(copy.GetError(), VE_FILE_NOT_FOUND);
  EXPECT_EQ(copy.GetTaskID(), error.GetTaskID());
  EXPECT_EQ(copy.GetRefCount(), 1u);
  EXPECT_NE(copy.GetBag(), error.GetBag());
  SetParameter(copy, "p1", "b.txt");
  EXPECT_EQ(Parameter(error, "p1"), "a.txt");

  // Starts with a text so that the check shows the call clearing it: this task has no name, and an
  // old value must not survive.
  VString name("old");
  int32_t id = 0;
  error.GetTaskName(name, &id);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(id, error.GetTaskID());
}

TEST(VErrorBase, RecordsTheNameOfTheTaskThatMadeIt) {
  VString name;
  int32_t id = 0, taskID = 0;
  testing::RunOnTask([&] {
    // The name is set before the error is made, since the error is to report the task that made
    // it. Name and ID are carried out by reference and compared once the task has run.
    VTask::GetCurrent()->SetName(VString("Worker"));
    taskID = VTaskMgr::GetCurrentTaskID();
    VErrorBase error(VE_FILE_NOT_FOUND);
    error.GetTaskName(name, &id);
  });
  EXPECT_EQ(Show(name), "Worker");
  EXPECT_EQ(id, taskID);
}

TEST(VErrorBase, NativeErrorToToolboxCode) {
  // The fallback for native codes without a mapping. Its number, 604, differs from the expected
  // mapped results, so a case that falls back cannot pass for one that was mapped.
  const VError d = MakeVError(kCOMPONENT_QORV, 604);
  // POSIX and Carbon codes go through the table and give the fallback when it has no row, and so
  // does POSIX number 0. Mach and Cocoa codes give the fallback for a nonzero number, while Mach
  // number 0 comes back unchanged. Codes that are already 'qorv' errors pass through, as 205 does,
  // except VE_UNKNOWN_ERROR, which is replaced by the fallback.
  struct Case {
    VError native;
    VError expected;
  } cases[] = {
      {MakePosixVError(2), VE_FILE_NOT_FOUND},
      {MakePosixVError(13), VE_ACCESS_DENIED},
      {MakePosixVError(28), d},
      {MakePosixVError(0), d},
      {MakeCarbonVError(-120), VE_FOLDER_NOT_FOUND},
      {MakeCarbonVError(-108), VE_NOT_ENOUGH_MEMORY},
      {MakeCarbonVError(-128), VE_USER_ABORT},
      {MakeCarbonVError(-50), d},
      {MakeVError(kCOMPONENT_MACH, 5), d},
      {MakeVError(kCOMPONENT_COCOA, 4), d},
      {MakeVError(kCOMPONENT_MACH, 0), MakeVError(kCOMPONENT_MACH, 0)},
      {VE_OK, VE_OK},
      {MakeVError(kCOMPONENT_QORV, 205), MakeVError(kCOMPONENT_QORV, 205)},
      {VE_UNKNOWN_ERROR, d},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VErrorBase::EncodedNativeErrorToVError(c.native, d), c.expected) << std::hex << c.native;

  // This form takes the bare Carbon number and has no fallback: -50, which has no mapping, comes
  // back packed as a Carbon code, and 0 means success.
  EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-128), VE_USER_ABORT);
  EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-43), VE_FILE_NOT_FOUND);
  EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-50), MakeCarbonVError(-50));
  EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(0), VE_OK);
}

TEST(VErrorBase, PlatformErrorRecordsGiveTheirDomainsComponent) {
  using platform::ErrorDomain;
  struct Case {
    ErrorDomain domain;
    int64_t code;
    VError expected;
  } cases[] = {
      {ErrorDomain::kOSStatus, -43, MakeCarbonVError(-43)},
      {ErrorDomain::kPOSIX, 13, MakePosixVError(13)},
      {ErrorDomain::kMach, 5, MakeVError(kCOMPONENT_MACH, 5)},
      {ErrorDomain::kCocoa, 4, MakeVError(kCOMPONENT_COCOA, 4)},
      // Only the low 32 bits of the code count.
      {ErrorDomain::kPOSIX, (int64_t{1} << 32) + 2, MakePosixVError(2)},
      {ErrorDomain::kOther, 2, VE_UNKNOWN_ERROR},
  };
  for (const Case& c : cases) {
    // Create gives one reference, which the loop body must use up; the plain conversions below
    // leave the count alone.
    platform::PlatformError* record = platform::PlatformError::Create(c.domain, c.code);
    EXPECT_EQ(MakeVErrorFromCFError(record), c.expected) << c.code;
    EXPECT_EQ(MakeVErrorFromNSError(record), c.expected) << c.code;
    // Held twice: the releasing form gives up one reference only (the
    // checkers see a second release or a leak).
    record->Retain();
    EXPECT_EQ(MakeVErrorFromCFErrorAndRelease(record), c.expected) << c.code;
    // Reading the record is still allowed here because one reference is left. The next call gives
    // that one up, so the record must not be touched after it.
    EXPECT_EQ(record->GetDomain(), c.domain);
    EXPECT_EQ(MakeVErrorFromCFErrorAndRelease(record), c.expected) << c.code;
  }
  EXPECT_EQ(MakeVErrorFromCFError(nullptr), VE_OK);
  EXPECT_EQ(MakeVErrorFromCFErrorAndRelease(nullptr), VE_OK);
  EXPECT_EQ(MakeVErrorFromNSError(nullptr), VE_OK);
}

TEST(VErrorBase, NativeMappingTableEndsWithItsMark) {
  // Every row until the end mark maps a native code of the two scanned
  // components onto a toolbox code.
  size_t rows = 0;
  const VErrorBase::NativeErrorMapping* row = VErrorBase::sNativeErrorMap;
  // The first row maps VE_OK onto itself, and the end mark has VE_OK as its native code too. The
  // scan therefore has to step past the first row before it starts looking for the end, or it
  // would stop at once with no rows.
  EXPECT_EQ(row->fNative, VE_OK);
  EXPECT_EQ(row->fToolbox, VE_OK);
  for (++row; row->fNative != VE_OK; ++row, ++rows) {
    const OsType component = ComponentOfVError(row->fNative);
    EXPECT_TRUE(component == kCOMPONENT_POSIX || component == kCOMPONENT_CARBON);
    EXPECT_EQ(ComponentOfVError(row->fToolbox), kCOMPONENT_QORV);
    // Looks each row up through the public function. The fallback is VE_UNKNOWN_ERROR, so a row
    // the lookup misses shows up as that instead of its toolbox code.
    EXPECT_EQ(VErrorBase::EncodedNativeErrorToVError(row->fNative, VE_UNKNOWN_ERROR), row->fToolbox);
  }
  // Counts the rows between the first one and the end mark, so a row added to the table or taken
  // from it needs a new number here.
  EXPECT_EQ(rows, 13u);
  // The toolbox code tells the end mark from the first row, which has VE_OK on both sides.
  EXPECT_EQ(row->fToolbox, VE_UNKNOWN_ERROR);
}

TEST(VErrorBase, DescriptionSourcesInOrder) {
  TestLocalizer localizer;
  // Keys are "ERR_", the component's letters, an underscore and the signed decimal number. The bag
  // below has p1 but no p9, so this text becomes "Cannot read a.txt." with nothing left of the
  // second hole.
  localizer.fTexts["ERR_TsT1_1"] = "Cannot read {p1}{p9}.";
  localizer.fTexts["ERR_TsT1_-7"] = "Negative {p1}";
  localizer.fTexts["ERR_TsT1_1234567"] = "Long number";
  localizer.fTexts["ERR_POSX_2"] = "Localized no such file";
  StLocalizer registered(kTestComponent, &localizer);

  // The numbers in the case comments give the order in which sources are tried: localizer, system
  // text for native errors, the "error_description" parameter, the code text. The value "ignored"
  // marks cases where an earlier source must win. An empty "error_description" counts as none, so
  // number 3 ends at the code text either way.
  struct Case {
    VError code;
    const char* errorDescription;  // null: no such parameter
    const char* expected;
  } cases[] = {
      // 1. the localizer's text, filled; a missing parameter disappears
      {TestError(1), "ignored", "Cannot read a.txt."},
      {TestError(-7), nullptr, "Negative a.txt"},
      // a number of any length finds its own key
      {TestError(1234567), nullptr, "Long number"},
      // 3. no localized text: "error_description", filled
      {TestError(2), "Cannot open {p1}{p2}", "Cannot open a.txt"},
      // 4. no text at all: the code text
      {TestError(3), nullptr, "Error code: 3 (TsT1)"},
      {TestError(3), "", "Error code: 3 (TsT1)"},
      // 2. native errors without a localizer: the system's text
      {MakePosixVError(ENOENT), "ignored", "No such file or directory"},
      {MakePosixVError(EACCES), nullptr, "Permission denied"},
      // an errno without a system text goes on to the next source
      {MakePosixVError(99999), "From the raiser", "From the raiser"},
      {MakePosixVError(99999), nullptr, "Error code: 99999 (POSX)"},
      // Mach, OSStatus and Cocoa texts do not exist here
      {MakeCarbonVError(-43), "Stand-in {p1}", "Stand-in a.txt"},
      {MakeVError(kCOMPONENT_MACH, 5), nullptr, "Error code: 5 (MACH)"},
      {MakeVError(kCOMPONENT_COCOA, 4), nullptr, "Error code: 4 (COCO)"},
  };
  for (const Case& c : cases) {
    VErrorBase error(c.code);
    SetParameter(error, "p1", "a.txt");
    if (c.errorDescription != nullptr) SetParameter(error, "error_description", c.errorDescription);
    EXPECT_EQ(Description(error), c.expected) << std::hex << c.code;
  }

  // A localizer for a native component comes before the system's text.
  {
    // Number 2 has a localized text and number 13 has none, so with the same localizer registered
    // the second still falls through to the system's text. Leaving the block unregisters it, and
    // number 2 then reads as the system's again.
    StLocalizer posix(kCOMPONENT_POSIX, &localizer);
    EXPECT_EQ(Description(VErrorBase(MakePosixVError(2))), "Localized no such file");
    EXPECT_EQ(Description(VErrorBase(MakePosixVError(13))), "Permission denied");
  }
  EXPECT_EQ(Description(VErrorBase(MakePosixVError(2))), "No such file or directory");

  // Code 0 asks no localizer.
  localizer.fAskedKeys.clear();
  VErrorBase success(VE_OK);
  VString text("caller's own text");
  success.GetErrorDescription(text);
  // Code 0 has no component letters, hence the empty parentheses, and the caller's text is
  // replaced instead of kept.
  EXPECT_EQ(Show(text), "Error code: 0 ()");
  EXPECT_TRUE(localizer.fAskedKeys.empty());
}

// A program that set no texts up still reads its errors in words, in the
// user's language when the library has it, with what the error's bag
// holds; a localizer registered for the component, or the raiser's own
// text, comes first.
TEST(VErrorBase, WithoutALocalizerTheLibrarysOwnTextsTellTheError) {
  // The library's own texts differ from the other sources in two ways. They are not used once a
  // localizer is registered for the component, even one that lacks the text, so that case ends at
  // the code text. And a parameter missing from the bag discards the whole text, where a
  // localizer's or raiser's text would just drop the hole. LANGUAGE is read from left to right:
  // "de:fr:en" gives French because German is not there, and "de" alone gives English.
  struct Case {
    const char* fName;
    VError fCode;
    const char* fLanguage;               // LANGUAGE
    const char* fErrorDescription;       // null: none
    bool fLocalizer;                     // one registered for 'qorv', without the text
    const char* fExpected;               // UTF-8
    bool fWithParameters = true;         // the bag holds "pathPosix" and "token"
  };
  const Case cases[] = {
      {"English", MakeVError(kCOMPONENT_QORV, 600), "en", nullptr, false, "The file /x/a b.json was not found."},
      {"French", MakeVError(kCOMPONENT_QORV, 600), "fr", nullptr, false, "Le fichier /x/a b.json est introuvable."},
      {"the first language that has it", MakeVError(kCOMPONENT_QORV, 600), "de:fr:en", nullptr, false,
       "Le fichier /x/a b.json est introuvable."},
      {"English when none has it", MakeVError(kCOMPONENT_QORV, 600), "de", nullptr, false,
       "The file /x/a b.json was not found."},
      {"JSON", MakeVError(kCOMPONENT_QORV, 553), "en", nullptr, false,
       "The JSON text has a comma right before a closing bracket: ]."},
      {"no text for the code", MakeVError(kCOMPONENT_QORV, 42), "en", nullptr, false, "Error code: 42 (qorv)"},
      {"the raiser's text first", MakeVError(kCOMPONENT_QORV, 600), "en", "Lost {token}", false, "Lost ]"},
      {"a registered localizer first", MakeVError(kCOMPONENT_QORV, 600), "en", nullptr, true,
       "Error code: 600 (qorv)"},
      {"no text with a hole for a parameter the bag lacks", MakeVError(kCOMPONENT_QORV, 600), "en", nullptr,
       false, "Error code: 600 (qorv)", false},
  };
  const char* before = std::getenv("LANGUAGE");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  TestLocalizer empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    setenv("LANGUAGE", c.fLanguage, 1);
    // Made anew in each round, so a localizer registered for one case is gone before the next case
    // runs.
    std::optional<StLocalizer> registered;
    if (c.fLocalizer) registered.emplace(kCOMPONENT_QORV, &empty);
    VErrorBase error(c.fCode);
    if (c.fWithParameters) {
      SetParameter(error, "pathPosix", "/x/a b.json");
      SetParameter(error, "token", "]");
    }
    if (c.fErrorDescription != nullptr) SetParameter(error, "error_description", c.fErrorDescription);
    VString text;
    error.GetErrorDescription(text);
    EXPECT_EQ(to_string(text), c.fExpected);
  }
  // A variable that was not set is removed again instead of being left empty. The loop above uses
  // only non-fatal checks, so a failed case still reaches this step.
  if (saved)
    setenv("LANGUAGE", saved->c_str(), 1);
  else
    unsetenv("LANGUAGE");
}

TEST(VErrorBase, CallLocalizer) {
  TestLocalizer localizer;
  localizer.fTexts["ERR_TsT1_4"] = "Bad {name}";
  VErrorBase error(TestError(4));
  SetParameter(error, "name", "x");

  // The three outcomes differ in what happens to the text. VE_OK returns true and leaves it alone,
  // a key that is found returns true with the filled text, and an unknown key or a null localizer
  // returns false and clears it. Before each clearing check the text holds something, so the
  // clearing is visible.
  VString text("kept");
  EXPECT_TRUE(error.CallLocalizer(&localizer, VE_OK, text));
  EXPECT_EQ(Show(text), "kept");
  EXPECT_TRUE(error.CallLocalizer(&localizer, TestError(4), text));
  EXPECT_EQ(Show(text), "Bad x");
  EXPECT_FALSE(error.CallLocalizer(&localizer, TestError(5), text));
  EXPECT_TRUE(text.IsEmpty());
  text = VString("kept");
  EXPECT_FALSE(error.CallLocalizer(nullptr, TestError(4), text));
  EXPECT_TRUE(text.IsEmpty());
}

TEST(VErrorBase, LocalizerRegistry) {
  TestLocalizer first;
  TestLocalizer second;
  const OsType component = Tag("TsT2");
  EXPECT_EQ(VErrorBase::GetLocalizer(component), nullptr);
  VErrorBase::RegisterLocalizer(component, &first);
  EXPECT_EQ(VErrorBase::GetLocalizer(component), &first);
  // Each component has one slot: the second registration replaces the first, and unregistering
  // then leaves the slot empty instead of bringing the first back.
  VErrorBase::RegisterLocalizer(component, &second);
  EXPECT_EQ(VErrorBase::GetLocalizer(component), &second);
  EXPECT_EQ(VErrorBase::GetLocalizer(kTestComponent), nullptr);
  VErrorBase::UnregisterLocalizer(component);
  EXPECT_EQ(VErrorBase::GetLocalizer(component), nullptr);
  VErrorBase::UnregisterLocalizer(component);  // none: nothing
}

TEST(VErrorBase, LocalizerRegistryAcrossThreads) {
  // Components registered and looked up by several threads at once.
  TestLocalizer localizer;
  localizer.fTexts["ERR_TsT3_1"] = "Served";
  StLocalizer served(Tag("TsT3"), &localizer);
  std::vector<std::thread> threads;
  std::atomic<int> wrongTexts{0};
  // Each thread registers and removes a component of its own, 'Thr0' to 'Thr3', and must find its
  // entry there despite the others' changes. Between these changes it also describes an error of
  // the shared 'TsT3', whose entry stays registered throughout. Failures are counted in an atomic
  // and judged on the main thread after the join.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &localizer, &wrongTexts] {
      // The last letter is '0' plus the index, which gives a digit only for indexes up to 9.
      const OsType own = MakeOsType('T', 'h', 'r', static_cast<char>('0' + t));
      for (int i = 0; i < 200; ++i) {
        VErrorBase::RegisterLocalizer(own, &localizer);
        if (VErrorBase::GetLocalizer(own) != &localizer) ++wrongTexts;
        VErrorBase::UnregisterLocalizer(own);
        VErrorBase error(MakeVError(Tag("TsT3"), 1));
        VString text;
        error.GetErrorDescription(text);
        if (Show(text) != "Served") ++wrongTexts;
      }
    });
  // Joining has to come before the count is read and before the localizer, which the threads use
  // by reference, goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongTexts.load(), 0);
}

TEST(VErrorBase, ActionDescriptionAndDump) {
  VErrorBase error(MakeVError(kCOMPONENT_QORV, 600));
  VString text("old");
  error.GetActionDescription(text);
  EXPECT_TRUE(text.IsEmpty());

  const std::string taskLine = "task " + std::to_string(error.GetTaskID()) + "\\u000A";
  error.DumpToString(text);
  // The library's own text names a path this error lacks: the number stands.
  EXPECT_EQ(Show(text),
            "Error code: 600 (qorv)\\u000AError code: 600 (qorv)\\u000Aqorvbase\\u000A" + taskLine);

  SetParameter(error, "p1", "a.txt");
  SetParameter(error, "error_description", "No {p1}");
  // The action's holes are filled from the same bag, and {none} disappears because there is no
  // such parameter. In the dump the action gets a line of its own between the location and the
  // task; without an action that line is left out altogether.
  SetParameter(error, "action_description", "Create {p1}{none}");
  error.GetActionDescription(text);
  EXPECT_EQ(Show(text), "Create a.txt");
  error.DumpToString(text);
  EXPECT_EQ(Show(text), "Error code: 600 (qorv)\\u000ANo a.txt\\u000Aqorvbase\\u000ACreate a.txt\\u000A" + taskLine);

  // A task name makes the last line name the task.
  VValueBag bag;
  error.SaveToBag(bag);
  // The task that runs this test has no name, so one is written into the saved bag and loaded from
  // there. The receiving error starts with task ID 0, so the ID in its dump also shows that
  // loading took it from the bag.
  bag.SetAttribute(VString("task_name"), VString("Worker"));
  VErrorBase named;
  named.LoadFromBag(bag);
  named.DumpToString(text);
  const std::string dump = Show(text);
  EXPECT_NE(dump.find("task " + std::to_string(error.GetTaskID()) + ", name: 'Worker'\\u000A"), std::string::npos)
      << dump;
}

TEST(VErrorBase, DebugDumpWritesWithinTheCapacity) {
  testing::StNoProcess noProcess;
  VErrorBase error(MakeVError(Tag("QzRT"), -10702));
  // Before the process exists: a short 8-bit line. Then: the dump as UTF-16.
  const std::string line = "Error code: -10702, component: 'QzRT', task ID: " + std::to_string(error.GetTaskID());
  std::string dump;
  {
    // Lives only for this block: the dump is taken while a process exists, and the cases below
    // without a process need it gone again.
    testing::TestProcess process;
    VString text;
    error.DumpToString(text);
    // More than 10 characters make at least 22 bytes, so the case that cuts the dump to 20 bytes
    // has enough to cut from.
    ASSERT_GT(text.GetLength(), 10);
    dump.assign(reinterpret_cast<const char*>(text.GetCPointer()), static_cast<size_t>(text.GetLength()) * 2);
  }
  const int lineSize = static_cast<int>(line.size());
  // The 8-bit line reserves one byte for its end mark: capacity 12 gives 11 bytes of text, and
  // capacity 1 gives none. The UTF-16 dump has no end mark but writes whole two-byte units, so 21
  // gives 20 and 1 gives 0. Zero and negative capacities write nothing, and the returned encoding
  // still depends only on whether a process exists.
  struct Case {
    bool withProcess;
    int capacity;
    int expectedBytes;
  } cases[] = {
      {false, 1024, lineSize},
      {false, lineSize + 1, lineSize},
      {false, 12, 11},  // cut, its last byte the end mark
      {false, 1, 0},
      {false, 0, 0},
      {false, -4, 0},
      {true, 1024, static_cast<int>(dump.size())},
      {true, 21, 20},  // an odd byte count is never half-filled
      {true, 1, 0},
      {true, 0, 0},
      {true, -4, 0},
  };
  for (const Case& c : cases) {
    std::optional<testing::TestProcess> process;
    if (c.withProcess) process.emplace();
    // Eight extra bytes follow the stated capacity, and the whole buffer is filled with 'z', so a
    // write past the limit lands in memory the test owns and can be seen.
    std::vector<char> buffer(static_cast<size_t>(c.capacity > 0 ? c.capacity : 0) + 8, 'z');
    // Passed in as the capacity and read back as the number of text bytes written, not counting
    // the end mark.
    int size = c.capacity;
    EXPECT_EQ(error.DebugDump(buffer.data(), size), c.withProcess ? VTC_UTF_16 : VTC_UTF_8);
    EXPECT_EQ(size, c.expectedBytes) << c.withProcess << " " << c.capacity;
    const std::string& expected = c.withProcess ? dump : line;
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(size)), expected.substr(0, static_cast<size_t>(size)));
    // Nothing written beyond the bytes counted (and the 8-bit end mark).
    const int endMark = !c.withProcess && c.capacity > 0 ? 1 : 0;
    // For capacity 12 without a process the size is 11 and the end mark takes one more byte, so
    // the bytes from index 12 to 19 must still be 'z'.
    EXPECT_TRUE(std::all_of(buffer.begin() + size + endMark, buffer.end(), [](char b) { return b == 'z'; }))
        << c.withProcess << " " << c.capacity;
  }
}

TEST(VErrorBase, UserGeneratedAndImportedErrorsGiveTheirMessage) {
  // The given message replaces the description and also the whole dump, with no code or task lines
  // around it. The location is where the two kinds differ: the user's error keeps its component,
  // while the imported one reports a fixed text.
  VErrorUserGenerated user(TestError(9), VString("Said by the user"));
  VErrorImported imported(TestError(9), VString("From afar"));
  VString text;
  user.GetErrorDescription(text);
  EXPECT_EQ(Show(text), "Said by the user");
  user.DumpToString(text);
  EXPECT_EQ(Show(text), "Said by the user");
  user.GetLocation(text);
  EXPECT_EQ(Show(text), "component: 'TsT1'");
  imported.GetErrorDescription(text);
  EXPECT_EQ(Show(text), "From afar");
  imported.DumpToString(text);
  EXPECT_EQ(Show(text), "From afar");
  imported.GetLocation(text);
  EXPECT_EQ(Show(text), "REST Imported Error");
}

TEST(VErrorBase, BagFormRoundTrip) {
  VErrorBase error(MakeVError(Tag("QzRT"), -10702));
  SetParameter(error, "p1", "a.txt");
  SetParameter(error, "name", "b");

  VValueBag bag;
  // A name left in the bag by an earlier use must be overwritten, even though this error's task
  // has none: saving writes an empty name instead of skipping the key.
  bag.SetAttribute(VString("task_name"), VString("stale"));
  EXPECT_EQ(error.SaveToBag(bag), VE_OK);
  VLong8 code;
  ASSERT_TRUE(bag.GetAttribute(VString("error_code"), code));
  // The packed code is stored as one number, so component and negative number have to survive
  // together; the cast brings it back to the type of an error code.
  EXPECT_EQ(static_cast<VError>(code.Get()), error.GetError());
  VLong taskID;
  ASSERT_TRUE(bag.GetAttribute(VString("task_id"), taskID));
  EXPECT_EQ(taskID.Get(), error.GetTaskID());
  VString name("x");
  ASSERT_TRUE(bag.GetAttribute(VString("task_name"), name));
  EXPECT_TRUE(name.IsEmpty());
  // The parameters are shared, not copied, and saving again keeps one.
  ASSERT_NE(bag.GetElements(ErrorBagKeys::parameters), nullptr);
  ASSERT_EQ(bag.GetElements(ErrorBagKeys::parameters)->GetCount(), 1);
  EXPECT_EQ(bag.GetElements(ErrorBagKeys::parameters)->GetNth(1), error.GetBag());
  error.SaveToBag(bag);
  EXPECT_EQ(bag.GetElements(ErrorBagKeys::parameters)->GetCount(), 1);

  VErrorBase loaded;
  EXPECT_EQ(loaded.LoadFromBag(bag), VE_OK);
  EXPECT_EQ(loaded.GetError(), error.GetError());
  EXPECT_EQ(loaded.GetTaskID(), error.GetTaskID());
  EXPECT_EQ(Parameter(loaded, "p1"), "a.txt");
  EXPECT_EQ(Parameter(loaded, "name"), "b");
  // Saving shares the parameter bag, but loading copies it. The loaded error can therefore be
  // changed without touching the one that was saved.
  EXPECT_NE(loaded.GetBag(), error.GetBag());
  SetParameter(loaded, "p1", "changed");
  EXPECT_EQ(Parameter(error, "p1"), "a.txt");

  // Absent keys leave the code, the id and the parameters; the name clears.
  VValueBag empty;
  VErrorBase kept(TestError(1));
  SetParameter(kept, "p1", "stays");
  const int32_t id = kept.GetTaskID();
  EXPECT_EQ(kept.LoadFromBag(empty), VE_OK);
  EXPECT_EQ(kept.GetError(), TestError(1));
  EXPECT_EQ(kept.GetTaskID(), id);
  EXPECT_EQ(Parameter(kept, "p1"), "stays");
}

TEST(VErrorBase, JSONForm) {
  VErrorBase error(MakeVError(Tag("QzRT"), -10702));
  SetParameter(error, "error_description", "Bad class");
  VJSONObject* object = error.CreateJSONObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetRefCount(), 1u);
  EXPECT_EQ(object->GetCount(), 3u);
  // Only the signed number goes into "errCode"; the component travels separately as its four
  // letters, and the message is the error's description.
  EXPECT_EQ(object->GetProperty(VString("errCode")).GetNumber(), -10702.0);
  EXPECT_EQ(Show(object->GetProperty(VString("componentSignature")).GetStringRef()), "QzRT");
  EXPECT_EQ(Show(object->GetProperty(VString("message")).GetStringRef()), "Bad class");
  // The object comes back with a single reference that belongs to the caller, so it has to be
  // given up here.
  object->Release();
}

// ---------------------------------------------------------------- raising

class VErrorRaising : public ::testing::Test {
 protected:
  // Raised errors stay on the current task until flushed, and the tests below compare exact
  // counts. Flushing first removes what an earlier test left, and flushing afterwards keeps this
  // test's errors from the next.
  void SetUp() override { VTask::FlushErrors(); }
  void TearDown() override { VTask::FlushErrors(); }

  // Dereferences the last context without a check, so call it only once an error has been raised;
  // the tests check the count first.
  static const VErrorContext& Top() { return *VTask::GetErrorContext(true)->GetLastContext(); }
};

TEST_F(VErrorRaising, ThrowErrorStoresItsTextsAsParameters) {
  const VString p1("one");
  const VString p3("three");
  // A null text skips its parameter but keeps its place: the third argument is still stored as
  // "p3" and no "p2" exists.
  _ThrowError(TestError(11), &p1, nullptr, &p3);
  ASSERT_EQ(VTask::GetCurrent()->CountErrors(), 1u);
  const VErrorBase* error = Top().GetLast();
  EXPECT_EQ(error->GetError(), TestError(11));
  EXPECT_EQ(error->GetRefCount(), 1u);  // only the context holds it
  EXPECT_EQ(Parameter(*error, "p1"), "one");
  EXPECT_EQ(Parameter(*error, "p2"), "<none>");
  EXPECT_EQ(Parameter(*error, "p3"), "three");
  EXPECT_EQ(error->GetTaskID(), VTaskMgr::GetCurrentTaskID());

  // These forms return the code they were given, so a caller can raise and return in one
  // statement. Each also adds one error, taking the count from 1 to 3.
  EXPECT_EQ(vThrowError(TestError(12)), TestError(12));
  EXPECT_EQ(vThrowUserGeneratedError(TestError(13), VString("Typed")), TestError(13));
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 3u);
  EXPECT_EQ(VTask::GetCurrent()->GetLastError(), TestError(13));
  EXPECT_EQ(Description(*Top().GetLast()), "Typed");
}

// Before the process object exists nothing is raised: the callers read the
// code they return.
TEST_F(VErrorRaising, ThrowErrorDoesNothingBeforeTheProcessExists) {
  const VString p1("one");
  {
    testing::StNoProcess noProcess;
    _ThrowError(TestError(21), &p1);
    // The code is returned even though nothing is recorded, so a caller's result does not depend
    // on whether the process exists.
    EXPECT_EQ(vThrowError(TestError(22)), TestError(22));
    EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);
  }
  _ThrowError(TestError(23), &p1);
  // A count of 1 shows that the two errors from the block above were dropped, not held back until
  // a process existed.
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 1u);
  EXPECT_EQ(VTask::GetCurrent()->GetLastError(), TestError(23));
}

TEST_F(VErrorRaising, PushRetainedErrorPutsTheNativeCauseFirstUnlessExpected) {
  const VError native = MakePosixVError(13);
  const VError fileError = VErrorBase::EncodedNativeErrorToVError(native, MakeVError(kCOMPONENT_QORV, 604));
  // Fatal because the steps below need a native code that maps to a different toolbox code;
  // otherwise the two errors could not be told apart.
  ASSERT_EQ(fileError, VE_ACCESS_DENIED);

  // VE_OK stands for no native cause, so only the given error is pushed. The call takes over the
  // reference made by new, and the caller must not release it.
  _PushRetainedError(new VErrorBase(fileError), VE_OK);
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 1u);
  VTask::FlushErrors();

  _PushRetainedError(new VErrorBase(fileError), native);
  ASSERT_EQ(VTask::GetCurrent()->CountErrors(), 2u);
  EXPECT_EQ(Top().GetFirst()->GetError(), native);
  EXPECT_EQ(Top().GetLast()->GetError(), fileError);
  EXPECT_EQ(Top().GetLast()->GetRefCount(), 1u);
  VTask::FlushErrors();

  {
    // This scope expects the file error. Pushing it then leaves the native cause out, so one error
    // arrives instead of two, and after the block nothing has passed to the outer context.
    StErrorContextInstaller expected(fileError, 0);
    _PushRetainedError(new VErrorBase(fileError), native);
    ASSERT_EQ(expected.GetContext()->GetErrorsCount(), 1u);
    EXPECT_EQ(expected.GetLastError(), fileError);
  }
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);

  // Without an error to push, the native cause is not raised on its own either.
  _PushRetainedError(nullptr, native);
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);
}

TEST_F(VErrorRaising, ThreadsRaiseOnTheirOwnStacks) {
  constexpr int kThreads = 6;
  constexpr int kErrors = 300;
  std::atomic<int> failures{0};
  testing::RunOnTasks(kThreads, [&failures](int t) {
    const VTaskID id = VTaskMgr::GetCurrentTaskID();
    const VString p1("param");
    for (int i = 0; i < kErrors; ++i) {
      // The first argument decides whether the scope's errors are kept when it ends, which here is
      // for even i only.
      StErrorContextInstaller scope(i % 2 == 0, i % 3 == 0);
      // The number holds the thread and the round: thread 4 in round 120 raises 4120, and 4120 /
      // 1000 gives 4 again. This works while kErrors stays at 1000 or below.
      _ThrowError(TestError(t * 1000 + i), &p1);
      if (scope.GetLastError() != TestError(t * 1000 + i)) ++failures;
      if (scope.GetContext()->GetLast()->GetTaskID() != id) ++failures;
    }
    // The keeping scopes left their errors on this thread only.
    VErrorContext all;
    VTask::GetErrorContext(true)->GetErrors(all);
    // Of the rounds 0 to 299, the 150 even ones keep their errors. A different count means that a
    // scope lost or leaked errors, or that another thread's errors arrived here.
    if (all.GetErrorsCount() != kErrors / 2) ++failures;
    for (const VErrorBase* error : all.GetErrors())
      if (NumberOfVError(error->GetError()) / 1000 != t) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
  // The thread that started the tasks raised nothing itself, so its own count must still be zero.
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);
}

}  // namespace
}  // namespace qorv
