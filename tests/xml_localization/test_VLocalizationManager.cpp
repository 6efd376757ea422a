// The localization manager's look-ups, error texts, strings-file lines and
// the process-wide LocalizeString.
#include "xml_localization/VLocalizationManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "files/VStream.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VDebugMgr.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "xml_localization/VXMLParser.h"

using namespace qorv;

namespace {

using ManagerRef = VRefPtr<VLocalizationManager>;

// A fresh manager for each use, so that texts inserted by one test are not found by another.
ManagerRef Manager() { return AdoptRef(new VLocalizationManager(1033)); }

}  // namespace

// The key is "ERR_", the component's four letters, "_" and the signed decimal number. The table
// covers a usual number, a long one, the smallest 32-bit value and a second component.
TEST(LocalizationManager, ErrorTextsAreLookedUpByTheirFullKey) {
  ManagerRef manager = Manager();
  struct Case {
    VError fError;
    const char* fKey;
  } cases[] = {
      {MakeVError(kCOMPONENT_QORV, 600), "ERR_qorv_600"},
      // No number is cut: a cut key would find another error's text.
      {MakeVError(kCOMPONENT_QORV, 1000000), "ERR_qorv_1000000"},
      {MakeVError(kCOMPONENT_QORV, -2147483647 - 1), "ERR_qorv_-2147483648"},
      {MakeVError(kCOMPONENT_XML, 3), "ERR_xmlc_3"},
  };
  // Each key is stored as its own text, so the text that comes back shows which key was asked for.
  for (const Case& c : cases) manager->_InsertObjectURLAndString(VString(c.fKey), VString(c.fKey), true);
  // This is "ERR_qorv_1000000" short of its last digit. A key builder that cut long numbers would
  // return this text and fail the comparison.
  manager->_InsertObjectURLAndString(VString("ERR_qorv_100000"), VString("the wrong text"), true);
  for (const Case& c : cases) {
    VString text;
    ASSERT_TRUE(manager->LocalizeErrorMessage(c.fError, text)) << c.fKey;
    EXPECT_EQ(to_string(text), c.fKey);
  }
  VString untouched("x");
  // A miss returns false and leaves the caller's string alone, so a caller may put its fallback
  // there beforehand.
  EXPECT_FALSE(manager->LocalizeErrorMessage(MakeVError(kCOMPONENT_QORV, 601), untouched));
  EXPECT_EQ(to_string(untouched), "x");

  // Registered for a component, the manager gives its errors their text,
  // filled with the error's parameters.
  manager->_InsertObjectURLAndString(VString("ERR_UPQz_7"), VString("cannot open {name}"), true);
  VErrorBase::RegisterLocalizer(Tag("UPQz"), manager.Get());
  VRefPtr<VErrorBase> error = AdoptRef(new VErrorBase(MakeVError(Tag("UPQz"), 7)));
  error->GetBag()->SetAttribute(StaticKey("name"), VString("log.txt"));
  VString description;
  // The description takes the text stored under "ERR_UPQz_7" and replaces {name} with the bag's
  // attribute of that name, which gives "cannot open log.txt".
  error->GetErrorDescription(description);
  // Taken back before the check, so that the registration does not outlive this test's manager.
  VErrorBase::UnregisterLocalizer(Tag("UPQz"));
  EXPECT_EQ(to_string(description), "cannot open log.txt");
}

// The last argument of an insertion decides about an existing key: false keeps the text already
// there, true replaces it. Groups differ, as shown further down.
TEST(LocalizationManager, InsertionsFollowTheirOverrideRules) {
  ManagerRef manager = Manager();
  VString text;
  manager->_InsertObjectURLAndString(VString("k"), VString("first"), false);
  manager->_InsertObjectURLAndString(VString("k"), VString("second"), false);
  ASSERT_TRUE(manager->LocalizeStringWithKey(VString("k"), text));
  EXPECT_EQ(to_string(text), "first");
  // Strings-file entries share one table with the other keys: this insertion replaces "first", and
  // LocalizeStringWithKey finds it.
  manager->_InsertDotStringsKeyAndString(VString("k"), VString("third"), true);
  manager->LocalizeStringWithKey(VString("k"), text);
  EXPECT_EQ(to_string(text), "third");
  // Keys are compared unit by unit, case included.
  EXPECT_FALSE(manager->LocalizeStringWithKey(VString("K"), text));
  // Strings-file keys are never answered apart.
  EXPECT_FALSE(manager->LocalizeStringWithDotStringsKey(VString("k"), text));

  manager->_InsertIDAndStringInAGroup(2, VString("b"), VString("G"), false);
  manager->_InsertIDAndStringInAGroup(1, VString("a"), VString("G"), false);
  // In a group the later text wins although the flag is false. The texts come back ordered by ID,
  // not by insertion: 2 "b", 1 "a", 2 "B" leaves "a" for 1 and "B" for 2, hence "aB".
  manager->_InsertIDAndStringInAGroup(2, VString("B"), VString("G"), false);
  std::vector<VString> texts;
  ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("G"), texts));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(to_string(texts[0]) + to_string(texts[1]), "aB");
  // Group names respect case as well, so "g" does not find "G".
  EXPECT_FALSE(manager->GetOrderedStringsOfGroup(VString("g"), texts));

  // By resource name the first bag stays; by type every bag is kept.
  VRefPtr<VValueBag> one = AdoptRef(new VValueBag), two = AdoptRef(new VValueBag);
  manager->_InsertGroupBag(VString("R"), VString("t"), one.Get());
  manager->_InsertGroupBag(VString("R"), VString("t"), two.Get());
  // An empty resource name still counts under its type. With the two bags named "R" this makes
  // three entries for "t", the second bag being listed twice.
  manager->_InsertGroupBag(VString(), VString("t"), two.Get());
  EXPECT_EQ(AdoptRef(manager->RetainGroupBag(VString("R"))).Get(), one.Get());
  std::vector<VRefPtr<const VValueBag>> bags;
  manager->RetainGroupBagsByRestype(VString("t"), bags);
  EXPECT_EQ(bags.size(), 3u);

  // Clearing drops keys and bags alike but keeps the manager's language.
  EXPECT_TRUE(manager->ClearLocalizations());
  EXPECT_FALSE(manager->LocalizeStringWithKey(VString("k"), text));
  EXPECT_FALSE(AdoptRef(manager->RetainGroupBag(VString("R"))));
  EXPECT_EQ(manager->GetLocalizationLanguage(), 1033u);
}

// An entry needs exactly one equals sign with a key and a value that are both non-empty; quotation
// marks, outer blanks and the final semicolon are optional and do not reach the results. Comments
// and empty lines are simply no entries.
TEST(LocalizationManager, ReadsStringsFileLines) {
  struct Case {
    const char* fLine;
    const char* fKey;  // null: no entry
    const char* fValue;
  } cases[] = {
      {"\"key\" = \"value\";", "key", "value"},
      {"  \"key\"=\"value\" ;  ", "key", "value"},
      // Without its semicolon the line keeps its closing quotation mark.
      {"\"key\" = \"value\"", "key", "value"},
      {"key = value;", "key", "value"},
      {"\"k\" = \"caf\xC3\xA9 \xE2\x82\xAC\";", "k", "caf\xC3\xA9 \xE2\x82\xAC"},
      // An opening quote without its closing one keeps the last letter.
      {"\"key\" = \"value;", "key", "value"},
      {"\"a\" = \"b\" = \"c\";", nullptr, nullptr},
      {"/* a comment */", nullptr, nullptr},
      {"\"lonely\";", nullptr, nullptr},
      {"\"\" = \"v\";", nullptr, nullptr},
      {"\"k\" = \"\";", nullptr, nullptr},
      {"= \"v\";", nullptr, nullptr},
      {";", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    VString key("kept"), value("kept");
    const bool entry = VLocalizationManager::ParseDotStringsLine(VString(c.fLine), key, value);
    EXPECT_EQ(entry, c.fKey != nullptr) << c.fLine;
    if (entry) {
      EXPECT_EQ(to_string(key), c.fKey) << c.fLine;
      EXPECT_EQ(to_string(value), c.fValue) << c.fLine;
    }
  }
}

TEST(LocalizationManager, LocalizeStringAsksTheProcessLocalizer) {
  // No TestProcess exists yet in this test, and LocalizeString must still answer: with the
  // default, or with an empty string if none is given.
  EXPECT_EQ(to_string(LocalizeString(VString("k"), "default")), "default");
  EXPECT_EQ(to_string(LocalizeString(VString("k"))), "");
  qorv::testing::TestProcess process;
  // The process now exists but has no localizer, so the default still comes back, here with its
  // UTF-8 bytes intact. The literal is split because "f" and "a" would otherwise be read as
  // further digits of the hex escape.
  EXPECT_EQ(to_string(LocalizeString(VString("k"), "d\xC3\xA9" "faut")), "d\xC3\xA9" "faut");
  ManagerRef manager = Manager();
  manager->_InsertObjectURLAndString(VString("k"), VString("localized"), true);
  process.SetLocalizer(manager.Get());
  EXPECT_EQ(to_string(LocalizeString(VString("k"), "default")), "localized");
  // A key the localizer does not know falls back just as if there were no localizer.
  EXPECT_EQ(to_string(LocalizeString(VString("other"), "default")), "default");
  EXPECT_EQ(to_string(LocalizeString(VString("other"))), "");
}

namespace {

// The text in one of the encodings a strings file may have.
std::string Encoded(const std::u16string& inText, const char* inForm) {
  const std::string form(inForm);
  std::string bytes;
  // Tests for a prefix, so "utf8" and "utf8-bom" both come here and differ only in the leading
  // mark.
  if (form.rfind("utf8", 0) == 0) {
    if (form == "utf8-bom") bytes = "\xEF\xBB\xBF";
    bytes += to_string(VString(reinterpret_cast<const UniChar*>(inText.c_str())));
    return bytes;
  }
  const bool big = form.rfind("utf16be", 0) == 0;
  if (form == "utf16be-bom") bytes = "\xFE\xFF";
  if (form == "utf16le-bom") bytes = "\xFF\xFE";
  for (char16_t unit : inText) {
    // The units are split by hand, so the bytes do not depend on the machine's own order: U+20AC
    // becomes 20 AC in big-endian form and AC 20 in little-endian form.
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

}  // namespace

TEST(LocalizationManager, ReadsStringsFilesInEveryEncodingTheyCome) {
  // Mixes CR LF, a lone CR, a lone LF and an empty line, and ends without a line end or semicolon.
  // "ok" comes twice to show that the later line of a file wins.
  const std::u16string text =
      u"/* Localized texts */\r\n\"title\" = \"Caf\u00E9 \u20AC\";\r\n\"ok\" = \"OK\";\r\"ok\" = \"D'accord\";\n"
      u"\n\"last\" = \"no line end\"";
  // The forms without a byte order mark must be recognized from the bytes alone.
  for (const char* form : {"utf8", "utf8-bom", "utf16be", "utf16be-bom", "utf16le-bom", "utf16le"}) {
    const std::string bytes = Encoded(text, form);
    ManagerRef manager = Manager();
    VConstPtrStream stream(bytes.data(), bytes.size());
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(manager->AnalyzeDotStringsStream(&stream), VE_OK) << form;
    // Reaching the end raised nothing.
    EXPECT_EQ(errors.GetLastError(), VE_OK) << form;
    VString value;
    ASSERT_TRUE(manager->LocalizeStringWithKey(VString("title"), value)) << form;
    EXPECT_EQ(to_string(value), "Caf\xC3\xA9 \xE2\x82\xAC") << form;
    manager->LocalizeStringWithKey(VString("ok"), value);
    EXPECT_EQ(to_string(value), "D'accord") << form;
    ASSERT_TRUE(manager->LocalizeStringWithKey(VString("last"), value)) << form;
    EXPECT_EQ(to_string(value), "no line end") << form;
  }
}

TEST(LocalizationManager, TwoTasksTakingItsLockAndAnotherNeverDeadlock) {
  // One task reads a broken XLIFF text again and again: each parse error is
  // described through the manager and handed to a logger that takes a lock
  // of its own. The other task takes that lock, then asks the manager. Were
  // the manager to hold its lock while it parses, the two would deadlock
  // and the child would die of its alarm.
  qorv::testing::ExpectChildPasses([] {
    // Its lock stands for any lock a logger may take while it handles an error raised during
    // parsing.
    struct LockingLogger : qorv::testing::TestLogger {
      void LogErrorIfNecessary(VErrorBase*) override { std::lock_guard<std::mutex> hold(fLock); }
      std::mutex fLock;
    } logger;
    qorv::testing::TestProcess process(&logger);
    VDebugMgr::Get().SetMessagesEnabled(true);
    ManagerRef manager = Manager();
    // Makes the description of each XML error a look-up in this very manager, which therefore
    // happens in the middle of its own parse.
    VErrorBase::RegisterLocalizer(kCOMPONENT_XML, manager.Get());
    // The text breaks off inside a tag after one complete unit, so every round ends in a parse
    // error.
    const VString broken("<xliff><file><body><trans-unit resname='k'><target>t</target></trans-unit><oops");
    qorv::testing::RunOnTasks(2, [&](int inWhich) {
      for (int round = 0; round < 300; ++round) {
        if (inWhich == 0) {
          StErrorContextInstaller errors(false, false);
          manager->AnalyzeXLIFFText(broken, true);
          manager->ClearLocalizations();
        } else {
          // The order here is the logger's lock first, then the manager's. The parsing task
          // reaches the logger's lock from inside the parse, so it must not hold the manager's at
          // that point.
          std::lock_guard<std::mutex> hold(logger.fLock);
          VString text;
          manager->LocalizeStringWithKey(VString("k"), text);
          // Puts back the text for an XML error, which the other task's ClearLocalizations keeps
          // removing, so that descriptions go on finding one now and then.
          manager->_InsertObjectURLAndString(VString("ERR_xmlc_3"), VString("broken"), true);
        }
      }
    });
    VErrorBase::UnregisterLocalizer(kCOMPONENT_XML);
    return 0;
  });
}
