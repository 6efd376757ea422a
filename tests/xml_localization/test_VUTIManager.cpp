// The type identifier registry and the declarations it reads.
#include "xml_localization/VUTIManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileKind.h"
#include "tests/files/FileTestSupport.h"
#include "tests/xml_localization/XMLTestSupport.h"
#include "xml_localization/VLocalizationManager.h"

using namespace qorv;
using qorv::testing::StCaughtErrors;

namespace {

// One declaration dictionary.
std::string Declaration(const char* inID, const std::vector<const char*>& inParents = {},
                        const std::vector<const char*>& inExtensions = {}, const char* inMore = "") {
  // Builds the dictionary as text. A null identifier or an empty list leaves its key out
  // altogether, and inMore is pasted in as raw XML before the end tag, so it must hold whole key
  // and value pairs.
  std::string text = "<dict>";
  if (inID != nullptr) text += std::string("<key>UTTypeIdentifier</key><string>") + inID + "</string>";
  if (!inParents.empty()) {
    text += "<key>UTTypeConformsTo</key><array>";
    for (const char* parent : inParents) text += std::string("<string>") + parent + "</string>";
    text += "</array>";
  }
  if (!inExtensions.empty()) {
    text += "<key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key><array>";
    for (const char* extension : inExtensions) text += std::string("<string>") + extension + "</string>";
    text += "</array></dict>";
  }
  return text + inMore + "</dict>";
}

// An empty argument leaves out its declaration array, so Plist("") is a valid file that declares
// nothing. Exported declarations come before imported ones, which decides the winner when both
// name the same type. The document type names a DTD on the network on purpose: the loads must work
// without fetching it.
std::string Plist(const std::string& inExported, const std::string& inImported = "") {
  std::string text =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<!DOCTYPE plist PUBLIC '-//Apple//DTD PLIST 1.0//EN' 'http://www.apple.com/DTDs/PropertyList-1.0.dtd'>\n"
      "<plist version='1.0'><dict><key>CFBundleName</key><string>App</string>";
  if (!inExported.empty()) text += "<key>UTExportedTypeDeclarations</key><array>" + inExported + "</array>";
  if (!inImported.empty()) text += "<key>UTImportedTypeDeclarations</key><array>" + inImported + "</array>";
  return text + "</dict></plist>";
}

// A registry of its own for each test.
class UTIRegistry : public ::testing::Test {
 protected:
  // The registry is one object for the whole process. Dropping it on both sides of a test keeps
  // earlier declarations out of the counts and the tag lookups, and GetUTIManager provides a new
  // one at the next use.
  void SetUp() override { VUTIManager::DeInit(); }
  void TearDown() override { VUTIManager::DeInit(); }

  static VUTIManager& Registry() { return *VUTIManager::GetUTIManager(); }
  static VRefPtr<VUTI> UTI(const char* inID) { return AdoptRef(Registry().RetainUTI(VString(inID))); }
  static std::string Preferred(const VString& inClass, const char* inTag, const char* inConforming = "") {
    VRefPtr<VUTI> uti = AdoptRef(Registry().UTTypeCreatePreferredIdentifierForTag(inClass, VString(inTag), VString(inConforming)));
    return uti ? to_string(uti->GetIdentifier()) : "<none>";
  }
  // Lists the parents in the map's order, which is by identifier, and marks with "?" those that
  // are temporary, that is named by a child but not yet declared. "public.content? public.data"
  // thus means one open and one resolved parent.
  static std::string Parents(const VUTI& inUTI) {
    std::string text;
    for (const auto& [id, parent] : inUTI.GetParentUTIsMap())
      text += (text.empty() ? "" : " ") + to_string(id) + (parent->IsTemporary() ? "?" : "");
    return text;
  }
};

}  // namespace

TEST_F(UTIRegistry, ReadsExportedAndImportedDeclarationsFirstOneWinning) {
  StCaughtErrors errors;
  // Four declarations go in: the document type, a second one with the same identifier, one without
  // an identifier, and public.data as an import.
  ASSERT_TRUE(Registry().LoadXMLText(VString(Plist(
      Declaration("com.x.doc", {"public.data", "public.content"}, {"xdoc", "xdoc", "XD"},
                  "<key>UTTypeDescription</key><string>X document</string>"
                  "<key>UTTypeIconFile</key><string>icon.icns</string><key>UTTypeReferenceURL</key><string>u</string>"
                  "<key>UTTypeVersion</key><string>2</string>") +
          Declaration("com.x.doc", {}, {"other"}) + Declaration(nullptr, {}, {"orphan"}),
      Declaration("public.data", {}, {}, "<key>UTTypeDescription</key><string>Data</string>"))
                                                         .c_str())));
  // The repeated and the nameless declaration are dropped, and the temporary public.content is not
  // counted, which leaves com.x.doc and public.data.
  EXPECT_EQ(Registry().GetUTIsCount(), 2u);
  VRefPtr<VUTI> doc = UTI("com.x.doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ(to_string(doc->GetDescription()), "X document");
  // An extension listed twice is kept once; the second declaration is dropped.
  ASSERT_EQ(doc->GetExtensionsVector().size(), 2u);
  EXPECT_EQ(to_string(doc->GetExtensionsVector()[1]), "XD");
  EXPECT_TRUE(doc->GetReference().IsEmpty());
  EXPECT_EQ(Parents(*doc), "public.content? public.data");
  // The link is kept in both directions. It is made although the parent is declared after the
  // child, in the imported list.
  EXPECT_TRUE(UTI("public.data")->IsChild(doc.Get()));
  EXPECT_TRUE(doc->ConformsToIdentifier(VString("public.data")));
  // A temporary parent is no parent to conform to.
  EXPECT_FALSE(doc->ConformsToIdentifier(VString("public.content")));
  // The DTD named on the network was not fetched: no error at all.
  EXPECT_TRUE(errors.Codes().empty());
}

TEST_F(UTIRegistry, ReadsTagsAndParentsInTheirDifferentShapes) {
  const std::string declaration =
      "<dict><key>UTTypeIdentifier</key><string>com.x.a</string>"
      // A single string of parents is not read.
      "<key>UTTypeConformsTo</key><string>public.text</string>"
      "<key>UTTypeTagSpecification</key><dict>"
      "<key>public.filename-extension</key><string>aa</string>"
      "<key>com.apple.ostype</key><array><string>AAAA</string><string>BBBB</string></array>"
      "<key>public.mime-type</key><string>text/x-a</string>"
      "<key>unrelated</key><string>nothing</string>"
      "<key>public.filename-extension</key><integer>3</integer><string>after an integer</string>"
      "</dict>"
      "<key>nested</key><dict><key>UTTypeDescription</key><string>found deep</string></dict>"
      "</dict>";
  // The values come in uneven shapes: a tag may be one string or an array of them, while parents
  // are read from an array only.
  Registry().LoadXMLText(VString(Plist(declaration).c_str()));
  VRefPtr<VUTI> a = UTI("com.x.a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->GetParentUTIsMap().empty());
  // The second filename-extension key has an integer as its value. That uses up the key, so the
  // string after it belongs to nothing and "aa" stays the one extension.
  ASSERT_EQ(a->GetExtensionsVector().size(), 1u);
  EXPECT_EQ(to_string(a->GetExtensionsVector()[0]), "aa");
  EXPECT_EQ(a->GetOSTypesVector().size(), 2u);
  ASSERT_EQ(a->GetMIMETypesVector().size(), 1u);
  // The key sits in a dictionary under a key the reader does not know, yet it still counts for the
  // enclosing declaration.
  EXPECT_EQ(to_string(a->GetDescription()), "found deep");
}

TEST_F(UTIRegistry, LinksParentsDeclaredLaterAndKeepsUnknownOnesTemporary) {
  Registry().LoadXMLText(VString(Plist(Declaration("com.x.child", {"com.x.parent", "com.x.nobody"}, {"c"})).c_str()));
  VRefPtr<VUTI> child = UTI("com.x.child");
  // Neither parent is declared yet, so both are placeholders.
  EXPECT_EQ(Parents(*child), "com.x.nobody? com.x.parent?");
  // A later file declares the parent.
  Registry().LoadXMLText(VString(Plist(Declaration("com.x.parent", {}, {"p"})).c_str()));
  // The second load puts the declared type in the placeholder's place inside a child that was read
  // earlier. The child object held here shows the change without being fetched again.
  EXPECT_EQ(Parents(*child), "com.x.nobody? com.x.parent");
  VRefPtr<VUTI> parent = UTI("com.x.parent");
  EXPECT_TRUE(parent->IsChild(child.Get()));
  EXPECT_TRUE(child->IsParent(parent.Get()));
  // The child itself lists only "c"; "p" is reached through the parent, which is possible now that
  // the parent is no longer temporary.
  EXPECT_TRUE(child->ConformsToExtension(VString("p")));
  VRefPtr<VUTI> nearest = AdoptRef(child->GetHighestParentThatConformsToExtension(VString("p")));
  EXPECT_EQ(nearest, parent);
  std::vector<VString> extensions;
  child->GetAllExtensionsVector(extensions);
  // The child's own "c" and the inherited "p"; the temporary parent adds none.
  EXPECT_EQ(extensions.size(), 2u);
  // A temporary parent counts only where the first level is asked about.
  VRefPtr<VUTI> nobody = AdoptRef(new VUTI);
  nobody->SetIdentifier(VString("com.x.nobody"));
  EXPECT_FALSE(child->IsParent(nobody.Get()));
  EXPECT_TRUE(child->CouldBeAParent(nobody.Get()));
}

TEST_F(UTIRegistry, CyclicDeclarationsEndEveryWalk) {
  // a -> b -> c -> a, and d conforming to itself.
  Registry().LoadXMLText(VString(Plist(Declaration("com.x.a", {"com.x.b"}, {"ea"}) +
                                       Declaration("com.x.b", {"com.x.c"}, {"eb"}) +
                                       Declaration("com.x.c", {"com.x.a"}, {"ec"}) +
                                       Declaration("com.x.d", {"com.x.d"}, {"ed"}))
                                     .c_str()));
  for (const char* id : {"com.x.a", "com.x.b", "com.x.c", "com.x.d"}) {
    VRefPtr<VUTI> uti = UTI(id);
    ASSERT_TRUE(uti) << id;
    EXPECT_FALSE(uti->ConformsToIdentifier(VString("com.x.none"))) << id;
    EXPECT_FALSE(uti->ConformsToExtension(VString("none"))) << id;
    std::vector<VString> extensions;
    uti->GetAllExtensionsVector(extensions);
    // Only the lower bound is fixed: a type always finds its own extension, while how many it
    // gathers from the loop is left open.
    EXPECT_GE(extensions.size(), 1u) << id;
    EXPECT_FALSE(uti->IsChildOrChildOfAParent(uti.Get()) && uti->IsParent(uti.Get())) << id;
  }
  // No identifier became its own ancestor.
  for (const char* id : {"com.x.a", "com.x.b", "com.x.c"}) EXPECT_FALSE(UTI(id)->IsParent(UTI(id).Get())) << id;
  // A type in a loop can still be found by its own extension.
  EXPECT_EQ(Preferred(kUTTagClassFilenameExtension, "ea"), "com.x.a");
}

TEST_F(UTIRegistry, PrefersPublicIdentifiersThenRegistryOrder) {
  // The declarations stand in an order that differs from the expected one, so that the order of
  // reading cannot explain the results.
  Registry().LoadXMLText(VString(Plist(Declaration("com.z.text", {}, {"txt"}) + Declaration("public.text", {}, {"txt"}) +
                                       Declaration("com.b.two", {}, {"two"}) + Declaration("com.a.two", {}, {"two"}) +
                                       Declaration("com.x.child", {"public.text"}, {"kid"}))
                                     .c_str()));
  // By identifier com.z.text would come first, so it is the public prefix that decides here.
  EXPECT_EQ(Preferred(kUTTagClassFilenameExtension, "txt"), "public.text");
  // Neither is public, so identifier order decides: com.a.two wins although com.b.two was declared
  // first.
  EXPECT_EQ(Preferred(kUTTagClassFilenameExtension, "two"), "com.a.two");
  // The third argument narrows the choice. A type conforms to itself, so com.b.two passes and
  // com.a.two drops out.
  EXPECT_EQ(Preferred(kUTTagClassFilenameExtension, "two", "com.b.two"), "com.b.two");
  // The child's nearest object for its parent's extension is the parent.
  EXPECT_EQ(Preferred(kUTTagClassFilenameExtension, "kid"), "com.x.child");
  EXPECT_EQ(Preferred(kUTTagClassFilenameExtension, "none"), "<none>");
  // Tags are kept apart by class: "txt" is known as an extension and not as a MIME type.
  EXPECT_EQ(Preferred(kUTTagClassMIMEType, "txt"), "<none>");
  EXPECT_EQ(Preferred(VString("unknown.class"), "txt"), "<none>");
  EXPECT_EQ(Preferred(VString(), "txt"), "<none>");

  // The caller owns the vector and one reference to each type in it. Hence the unique_ptr for the
  // vector and the separate Release for its entries, which the vector's destructor would not do.
  std::unique_ptr<std::vector<VUTI*>> all(
      Registry().UTTypeCreateAllIdentifiersForTag(kUTTagClassFilenameExtension, VString("txt"), VString()));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);  // the child conforms through its parent
  for (VUTI* uti : *all) uti->Release();
  // An unknown class gives an empty vector, but an empty class gives a null pointer, so callers
  // have to check the pointer before using the result.
  all.reset(Registry().UTTypeCreateAllIdentifiersForTag(VString("unknown.class"), VString("txt"), VString()));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(Registry().UTTypeCreateAllIdentifiersForTag(VString(), VString("txt"), VString()), nullptr);

}

TEST_F(UTIRegistry, FilesConformByTheirExtension) {
  qorv::testing::TempFolder folder;
  folder.Write("types.plist", Plist(Declaration("public.text", {}, {"txt"}) + Declaration("com.x.child", {"public.text"}, {"kid"})));
  // The file gone.txt, used in the cases below, is left unwritten: a path with a matching
  // extension but no file behind it conforms to nothing.
  for (const char* name : {"notes.kid", "a.b.txt", "Makefile", "notes.", "odd.KID"}) folder.Write(name, "x");
  VRefPtr<VFile> types = AdoptRef(new VFile(folder.FilePath("types.plist")));
  VRefPtr<VFile> missing = AdoptRef(new VFile(folder.FilePath("missing.plist")));
  // Both a missing file and a null one make the load return false. The count of 2 further down
  // shows that they left nothing in the registry.
  EXPECT_FALSE(Registry().LoadXMLFile(missing.Get()));
  EXPECT_FALSE(Registry().LoadXMLFile(nullptr));
  ASSERT_TRUE(Registry().LoadXMLFile(types.Get()));
  EXPECT_EQ(Registry().GetUTIsCount(), 2u);
  struct Case {
    const char* fName;
    const char* fUTI;
    bool fConforms;
  } cases[] = {
      {"notes.kid", "public.text", true},  {"notes.kid", "com.x.child", true}, {"a.b.txt", "public.text", true},
      {"a.b.txt", "com.x.child", false},   {"Makefile", "public.text", false}, {"notes.", "public.text", false},
      {"odd.KID", "public.text", true},    {"gone.txt", "public.text", false}, {"notes.kid", "", false},
  };
  // The last extension counts, so "a.b.txt" is a txt file, and it is matched without case, so
  // "odd.KID" reaches public.text through com.x.child. Conformance runs upwards only: a txt file
  // is not a com.x.child. A name without an extension, or one ending in a dot, matches nothing.
  for (const Case& c : cases) {
    VRefPtr<VFile> file = AdoptRef(new VFile(folder.FilePath(c.fName)));
    EXPECT_EQ(Registry().UTTypeConformsTo(file.Get(), VString(c.fUTI)), c.fConforms) << c.fName << " " << c.fUTI;
  }
  EXPECT_FALSE(Registry().UTTypeConformsTo(nullptr, VString("public.text")));
}

TEST_F(UTIRegistry, AddsOnlyNamedAndNewIdentifiers) {
  VRefPtr<VUTI> unnamed = AdoptRef(new VUTI);
  EXPECT_FALSE(Registry().AddNewUTI(unnamed.Get()));
  EXPECT_FALSE(Registry().AddNewUTI(nullptr));
  VRefPtr<VUTI> named = AdoptRef(new VUTI);
  named->SetIdentifier(VString("com.x.n"));
  EXPECT_TRUE(Registry().AddNewUTI(named.Get()));
  // The identifier is already registered, so even the same object is refused.
  EXPECT_FALSE(Registry().AddNewUTI(named.Get()));
  // One reference is held here and one by the registry. The refused second call must not have
  // taken another.
  EXPECT_EQ(named->GetRefCount(), 2u);
  EXPECT_TRUE(named->IsPublic() == false);
  // The test for public types looks at the leading letters "public" and asks for no dot after
  // them, so "publicity" passes too.
  named->SetIdentifier(VString("publicity"));
  EXPECT_TRUE(named->IsPublic());
}

namespace {

// A localizer that knows one description.
class DescriptionLocalizer : public VLocalizationManager {
 public:
  DescriptionLocalizer() : VLocalizationManager(1033) {}
  // Stands in for a strings table with a single entry. On any other key it returns false and
  // leaves outString alone, which makes the registry fall back on the declared description.
  bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outString) override {
    if (!inKey.EqualToStringRaw(VString("X document"))) return false;
    outString = VString("Document X");
    return true;
  }
};

}  // namespace

TEST_F(UTIRegistry, RegistersItsDeclarationsAsTheApplicationsFileKinds) {
  // The tags are given through the last argument because Declaration itself can write extensions
  // only, and this type needs an OS type as well.
  const std::string declarations = Plist(
      Declaration("com.x.doc", {"public.data", "com.unknown.base"}, {},
                  "<key>UTTypeDescription</key><string>X document</string>"
                  "<key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key>"
                  "<array><string>xdoc</string><string>XD</string></array>"
                  "<key>com.apple.ostype</key><string>XDOC</string></dict>") +
      Declaration("public.data", {}, {}, "<key>UTTypeDescription</key><string>Data</string>"));
  // Without a file-kind manager there is nothing to register with.
  VFileKindManager::DeInit();
  ASSERT_TRUE(Registry().LoadXMLText(VString(declarations.c_str())));
  VFileKindManager::Init();
  // An ASSERT leaves the test function early. A destructor stops the manager on that path too, so
  // it cannot leak into later tests.
  struct StopKinds {
    ~StopKinds() { VFileKindManager::DeInit(); }
  } stopKinds;
  // Starting the manager does not bring in types loaded before; they are registered by the next
  // load.
  EXPECT_EQ(VFileKindManager::Get()->RetainFileKind(VString("com.x.doc")), nullptr);

  auto description = [](const char* inID) {
    VRefPtr<VFileKind> kind = AdoptRef(VFileKindManager::Get()->RetainFileKind(VString(inID)));
    return kind ? to_string(kind->GetDescription()) : "<none>";
  };
  // Each load registers every declaration, with its own description while
  // no localizer knows it.
  ASSERT_TRUE(Registry().LoadXMLText(VString(Plist(Declaration("com.x.plain", {}, {"xp"})).c_str())));
  EXPECT_EQ(description("com.x.doc"), "X document");
  VRefPtr<VLocalizationManager> localizer = AdoptRef<VLocalizationManager>(new DescriptionLocalizer);
  Registry().SetLocalizationManager(localizer.Get());
  // An empty property list adds no type, but loading it registers all of them again, this time
  // with the localizer in place. The description already registered is replaced.
  ASSERT_TRUE(Registry().LoadXMLText(VString(Plist("").c_str())));
  // Takes the localizer out again before the test's own reference to it ends.
  Registry().SetLocalizationManager(nullptr);
  EXPECT_EQ(description("com.x.doc"), "Document X");
  EXPECT_EQ(description("public.data"), "Data");
  EXPECT_EQ(description("com.x.plain"), "");

  VRefPtr<VFileKind> doc = AdoptRef(VFileKindManager::Get()->RetainFileKind(VString("com.x.doc")));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->IsPublic());
  VString tag;
  EXPECT_TRUE(doc->GetPreferredExtension(tag));
  // The preferred extension is the first one listed.
  EXPECT_EQ(to_string(tag), "xdoc");
  EXPECT_TRUE(doc->MatchExtension(VString("XD")));
  EXPECT_TRUE(doc->MatchOsKind(VString("XDOC")));
  // The parents in identifier order, the undeclared one among them.
  std::vector<VString> parents;
  // The undeclared com.unknown.base is passed on by its identifier, so a file kind may name a
  // parent that is not registered.
  EXPECT_TRUE(doc->GetParentIDs(parents));
  std::string shown;
  for (const VString& parent : parents) shown += to_string(parent) + " ";
  EXPECT_EQ(shown, "com.unknown.base public.data ");

  // The kind conforms through its registered parents; a file conforms to
  // a private kind by its extension.
  EXPECT_TRUE(doc->ConformsTo(VString("public.data")));
  EXPECT_FALSE(doc->ConformsTo(VString("com.x.plain")));
  qorv::testing::TempFolder folder;
  // The name ends in the second of the two extensions, so the match cannot rest on the preferred
  // one alone.
  folder.Write("report.XD", "x");
  VRefPtr<VFile> report = AdoptRef(new VFile(folder.FilePath("report.XD")));
  EXPECT_TRUE(report->ConformsTo(VString("com.x.doc")));
  EXPECT_FALSE(report->ConformsTo(VString("com.x.plain")));
}
