/*
 * Checks how file kinds are registered, looked up and compared, how files are matched to them, and
 * how a resource file hands out string lists. The kind tests share one manager for the process,
 * which ManagerScope brings up and takes down, so that kinds registered by one test don't reach
 * the next. Conformance follows the parent identifiers given at registration. The last test
 * derives a small class from VResourceFile, so that the base's list reading and its saving on
 * release run against known answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileKind.h"
#include "files/VResourceFile.h"
#include "tests/files/FileTestSupport.h"
#include "values/VArrayValue.h"

using namespace qorv;
using qorv::testing::TempFolder;

namespace {

// The process's manager for the test, gone afterwards.
class ManagerScope {
 public:
  ManagerScope() { VFileKindManager::Init(); }
  ~ManagerScope() { VFileKindManager::DeInit(); }
  VFileKindManager* operator->() const { return VFileKindManager::Get(); }
};

std::vector<VString> Texts(std::initializer_list<const char*> inTexts) {
  std::vector<VString> texts;
  for (const char* text : inTexts) texts.emplace_back(text);
  return texts;
}

}  // namespace

TEST(VFileKindManager, KeepsPublicKindsAndReplacesPrivateOnes) {
  ManagerScope manager;
  VRefPtr<VFileKind> first = AdoptRef(manager->RetainFileKind("public.plain-text"));
  VRefPtr<VFileKind> second = AdoptRef(manager->RetainFileKind("public.plain-text"));
  ASSERT_TRUE(first);
  // Two lookups of one identifier must share one kind object, so the pointers are compared, not
  // the contents.
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_TRUE(first->IsPublic());
  VString extension;
  EXPECT_TRUE(first->GetPreferredExtension(extension));
  EXPECT_EQ(to_string(extension), "txt");
  EXPECT_EQ(manager->RetainFileKind("com.example.unknown"), nullptr);

  manager->RegisterPrivateFileKind("com.example.b", "B", Texts({"shared", "b"}), Texts({"public.data"}));
  manager->RegisterPrivateFileKind("com.example.a", "A", Texts({"shared"}), Texts({}));
  manager->RegisterPrivateFileKind("com.example.b", "B again", Texts({"b2"}), Texts({}));
  // Two kinds of one extension: the first by identifier.
  VRefPtr<VFileKind> shared = AdoptRef(manager->RetainFirstFileKindMatchingWithExtension("SHARED"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(to_string(shared->GetID()), "com.example.a");
  // `extension` still holds "txt" from the lookup above. A kind without an OS kind must answer
  // false and empty the text as well.
  EXPECT_FALSE(shared->GetPreferredOsKind(extension));
  EXPECT_TRUE(extension.IsEmpty());
  VRefPtr<VFileKind> again = AdoptRef(manager->RetainFileKind("com.example.b"));
  EXPECT_EQ(to_string(again->GetDescription()), "B again");
  // An extension only the platform knows makes and keeps its kind.
  VRefPtr<VFileKind> json = AdoptRef(manager->RetainFirstFileKindMatchingWithExtension("json"));
  ASSERT_TRUE(json);
  // The extension lookup made the kind, and the lookup by identifier must find that same object.
  // The adopted temporary lives to the end of the statement, and `json` holds its own reference
  // beyond it.
  EXPECT_EQ(json.Get(), AdoptRef(manager->RetainFileKind("public.json")).Get());
  EXPECT_EQ(manager->RetainFirstFileKindMatchingWithExtension("nothing-knows-this"), nullptr);

  // OS kinds exist only where registered, and compare exactly.
  EXPECT_EQ(manager->RetainFirstFileKindMatchingWithOsKind("TEXT"), nullptr);
  manager->RegisterPrivateFileKind("com.example.os", Texts({"TEXT"}), "with a code", Texts({}), Texts({}));
  EXPECT_TRUE(AdoptRef(manager->RetainFirstFileKindMatchingWithOsKind("TEXT")));
  EXPECT_EQ(manager->RetainFirstFileKindMatchingWithOsKind("text"), nullptr);

  VString label;
  // An empty text doesn't replace a label: entry 1 keeps its built-in wording, while entry 0 below
  // takes the new one.
  manager->RegisterLocalizedString(1, "");
  manager->GetLocalizedString(1, label);
  EXPECT_EQ(to_string(label), "All readable documents");
  manager->RegisterLocalizedString(0, "Tous");
  manager->GetLocalizedString(0, label);
  EXPECT_EQ(to_string(label), "Tous");
}

TEST(VFileKind, ConformsThroughItsParents) {
  ManagerScope manager;
  manager->RegisterPrivateFileKind("com.example.base", "base", Texts({}), Texts({"public.xml"}));
  manager->RegisterPrivateFileKind("com.example.doc", "doc", Texts({"exd"}), Texts({"com.example.base"}));
  // These two name each other as parents, and the first names its parent before that one is
  // registered. Walking up from "com.example.loop" must still come to an end and answer false for
  // "public.data".
  manager->RegisterPrivateFileKind("com.example.loop", "loop", Texts({}), Texts({"com.example.loop2"}));
  manager->RegisterPrivateFileKind("com.example.loop2", "loop", Texts({}), Texts({"com.example.loop"}));
  struct Case {
    const char* fKind;
    const char* fOther;
    bool fConforms;
  };
  // Conformance runs upwards only: "com.example.doc" reaches "public.text" through
  // "com.example.base" and "public.xml", but the base doesn't conform to the doc. Identifiers
  // compare without regard to case, and one that nobody registered is simply not conformed to.
  const Case cases[] = {
      {"public.json", "public.text", true},        {"public.json", "public.data", true},
      {"public.json", "public.item", true},        {"public.json", "public.image", false},
      {"public.png", "public.image", true},        {"public.folder", "public.item", true},
      {"public.folder", "public.data", false},     {"public.text", "public.json", false},
      {"com.example.doc", "public.text", true},    {"com.example.doc", "com.example.base", true},
      {"com.example.base", "com.example.doc", false}, {"com.example.loop", "public.data", false},
      {"public.xml", "PUBLIC.XML", true},          {"public.xml", "com.example.nothing", false},
  };
  for (const Case& c : cases) {
    VRefPtr<VFileKind> kind = AdoptRef(manager->RetainFileKind(c.fKind));
    ASSERT_TRUE(kind) << c.fKind;
    EXPECT_EQ(kind->ConformsTo(VString(c.fOther)), c.fConforms) << c.fKind << " to " << c.fOther;
  }
}

TEST(VFile, ConformsToKindsByItsTypeAndExtension) {
  ManagerScope manager;
  manager->RegisterPrivateFileKind("com.example.doc", "doc", Texts({"exd"}), Texts({"public.data"}));
  TempFolder temp;
  for (const char* name : {"a.json", "b.JSON", "readme", "x.exd", "x.txt", "photo.png"}) temp.Write(name, "x");
  temp.Write("tool", "#!/bin/sh\n");
  // "tool" has no extension, so the execute permission is what sets it apart from "readme".
  chmod((temp / "tool").c_str(), 0755);
  // The target is relative to the link's own folder. The rows below expect the link to be judged
  // as a link: it doesn't conform to "public.text", though "a.json" does.
  symlink("a.json", (temp / "link").c_str());
  struct Case {
    const char* fFile;
    const char* fKind;
    bool fConforms;
  };
  const Case cases[] = {
      {"a.json", "public.text", true},          {"b.JSON", "public.json", true},
      {"a.json", "public.image", false},        {"readme", "public.data", true},
      {"readme", "public.text", false},         {"tool", "public.executable", true},
      {"x.exd", "com.example.doc", true},       {"x.txt", "com.example.doc", false},
      {"photo.png", "public.content", true},    {"link", "public.symlink", true},
      {"link", "public.text", false},           {"a.json", "com.example.unknown", false},
      {"missing.json", "public.json", false},
  };
  for (const Case& c : cases) {
    VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath(c.fFile)));
    EXPECT_EQ(file->ConformsTo(VString(c.fKind)), c.fConforms) << c.fFile << " " << c.fKind;
  }
  VString identifier;
  EXPECT_EQ(AdoptRef(new VFile(temp.FilePath("tool")))->GetMacFile().GetUTIString(identifier), VE_OK);
  EXPECT_EQ(to_string(identifier), "public.unix-executable");
  // Without a manager a file conforms to nothing, even "a.json" to "public.json". The Init
  // afterwards gives the destructor of `manager` something to take down again.
  VFileKindManager::DeInit();
  EXPECT_FALSE(AdoptRef(new VFile(temp.FilePath("a.json")))->ConformsTo(VString("public.json")));
  VFileKindManager::Init();
}

namespace {

// A resource file of two string lists, 128 ("one", "two") and 129 (empty),
// the first named "greetings".
class TwoLists : public VResourceFile {
 public:
  // The flag is written when the object saves, which may be as it goes, so it must outlive the
  // object.
  explicit TwoLists(bool* outSaved) : fSaved(outSaved) {}
  VError GetResourceID(uint32_t inType, const VString& inName, int32_t* outID) const override {
    if (inType != Tag("STR#") || !inName.EqualToString(VString("greetings"), true)) return VE_UNKNOWN_ERROR;
    *outID = 128;
    return VE_OK;
  }
  // Indexes start at 1: 1 gives "one", 2 gives "two", while 0 and 3 are refused. List 129 refuses
  // each index and so reads as empty.
  bool GetIndString(int32_t inListID, int32_t inIndex, VString& outString) const override {
    if (inListID != 128 || inIndex < 1 || inIndex > 2) return false;
    outString = inIndex == 1 ? "one" : "two";
    return true;
  }
  bool HasUnsavedChanges() const override { return true; }
  void SaveChanges() override { *fSaved = true; }

 private:
  bool* fSaved;
};

}  // namespace

TEST(VResourceFile, ReadsStringListsAndSavesBeforeItGoes) {
  bool saved = false;
  TwoLists* file = new TwoLists(&saved);
  VArrayString list;
  list.AppendString("stale");
  struct Case {
    const char* fName;
    bool fFound;
    int32_t fCount;
  };
  // A list not found leaves what the array held.
  for (const Case& c : {Case{"farewells", false, 1}, Case{"greetings", true, 2}}) {
    // "farewells" is refused, so the one "stale" entry stays. "greetings" replaces it, giving 2
    // entries and not 3.
    EXPECT_EQ(file->GetStringList(VString(c.fName), list), c.fFound) << c.fName;
    EXPECT_EQ(list.GetCount(), c.fCount) << c.fName;
  }
  EXPECT_TRUE(file->GetStringList(129, list));
  EXPECT_EQ(list.GetCount(), 0);
  // This gives up the only reference, and the object goes with it. The unsaved changes it always
  // reports must be saved first.
  file->Release();
  EXPECT_TRUE(saved);
}
