// "$ref" references resolved as JSON pointers: into the same document, into
// files of a folder or of a named file system, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../TempFolder.h"
#include "JSONTestSupport.h"
#include "files/VFileSystemNamespace.h"
#include "files/VFolder.h"
#include "json/VJSONPointerResolver.h"

namespace qorv::testing {
namespace {

// A temporary tree for the tests that read files. Paths given to Write and Folder start at its
// root and not at docs, so a test can also place files beside the folder that it hands to the
// resolver.
class Documents {
 public:
  Documents() { std::filesystem::create_directories(fTemp / "docs/sub"); }
  void Write(const std::string& inRelative, const std::string& inText) const {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a resolver reads it. Writing again replaces the old content. Folders are not created
    // here: a test that needs one besides docs/sub must make it first.
    std::ofstream(fTemp / inRelative) << inText;
  }
  VRefPtr<VFolder> Folder(const std::string& inRelative = "docs") const {
    // Each call makes a new folder object. The caller holds it through the returned reference
    // while a resolver works with the raw pointer.
    return AdoptRef(new VFolder(VString((fTemp / inRelative + "/").c_str()), PosixPathStyle));
  }
  const TempFolder& Temp() const { return fTemp; }

 private:
  TempFolder fTemp;
};

// The codes of the resolver's error list, in order.
std::vector<int> Codes(const VJSONPointerResolver* inResolver) {
  std::vector<int> codes;
  // The list can be null, which gives an empty vector, so callers can compare the result with {}
  // directly.
  if (const VJSONArray* errors = inResolver->GetErrors())
    for (size_t i = 0; i < errors->GetCount(); ++i)
      codes.push_back(static_cast<int>(errors->GetAt(i).GetProperty(VString("code")).GetNumber()));
  return codes;
}

// The document with its references resolved, and the resolver's errors.
std::string Resolved(const std::string& inText, std::vector<int>* outCodes = nullptr, bool inMerge = false,
                     IFolder* inFolder = nullptr, VFileSystemNamespace* inFileSystems = nullptr) {
  VJSONValue document = Parse(inText);
  auto* resolver = new VJSONPointerResolver(document, inFolder, inFileSystems, nullptr);
  // Works in place: the references inside document are replaced, and that changed document is what
  // gets written as text.
  resolver->ResolveRecursively(document, inMerge);
  // The error list is reached through the resolver, so the codes are copied out before Release
  // gives it up.
  if (outCodes != nullptr) *outCodes = Codes(resolver);
  resolver->Release();
  return Json(document);
}

TEST(JSONPointerResolver, WalksPointersInTheSameDocument) {
  // The text stops in the middle of a reference. Each case adds its pointer and the closing
  // characters, so "a~1b" makes "$ref":"#/a~1b".
  const std::string doc = R"({"a/b":1,"a~1":2,"list":[10,20,30],"x":"X","ref":{"$ref":"#/)";
  const struct {
    // In a pointer "~1" stands for a slash and "~0" for a tilde, and "~1" has to be decoded first.
    // So "a~01" means the name "a~1", with value 2; the other order would turn it into "a/".
    const char* pointer;
    // Used for the rows without codes. A row with codes expects its reference back unchanged.
    const char* value;
    std::vector<int> codes;
  } cases[] = {
      {"a~1b", "1", {}},           {"a~01", "2", {}},       {"list/1", "20", {}},
      {"list/01", "null", {907}},  {"list/-", "null", {909}}, {"list/5", "null", {906}},
      {"missing", "null", {906}},  {"x/0", "null", {910}},  {"list/", "null", {907}},
  };
  for (const auto& c : cases) {
    std::vector<int> codes;
    const std::string text = Resolved(doc + c.pointer + R"("}})", &codes);
    // An unresolved property reference stays as it was.
    const std::string expected = c.codes.empty() ? c.value : std::string(R"({"$ref":"#/)") + c.pointer + "\"}";
    EXPECT_NE(text.find(std::string("\"ref\":") + expected), std::string::npos) << c.pointer << ": " << text;
    EXPECT_EQ(codes, c.codes) << c.pointer;
  }
  // "#" alone and an empty reference are the whole document.
  const VJSONValue document = Parse(R"({"a":1})");
  auto* resolver = new VJSONPointerResolver(document, nullptr, nullptr, nullptr);
  for (const char* whole : {"#", ""}) {
    VJSONValue reference(JSON_object);
    reference.GetObject()->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString(whole)));
    VJSONValue result;
    EXPECT_TRUE(resolver->ResolveOnePointer(reference.GetObject(), true, result)) << whole;
    // The pointers are compared because the result must be the document itself and not an equal
    // copy.
    EXPECT_EQ(result.GetObject(), document.GetObject()) << whole;
  }
  VJSONValue plain(JSON_object);
  VJSONValue result;
  // An object without "$ref" is no reference: the call returns false and hands the same object
  // back as the result.
  EXPECT_FALSE(resolver->ResolveOnePointer(plain.GetObject(), true, result));
  EXPECT_EQ(result.GetObject(), plain.GetObject());
  resolver->Release();
  // A reference held by an array element that cannot be resolved becomes
  // undefined.
  std::vector<int> codes;
  // Index 9 lies beyond the three elements and gives 906, the http reference gives 909. Both
  // undefined elements are written as null, and the array keeps its length.
  EXPECT_EQ(Resolved(R"([1,{"$ref":"#/9"},{"$ref":"http://example.org/x.json"}])", &codes), "[1,null,null]");
  EXPECT_EQ(codes, (std::vector<int>{906, 909}));
}

TEST(JSONPointerResolver, MergesTheOtherPropertiesOfAReferenceWhenAsked) {
  const std::string doc = R"({"base":{"a":1,"b":2},"ref":{"$ref":"#/base","b":3,"c":4}})";
  // Without merging, the target takes the place of the whole reference, so its own b and c are
  // lost.
  EXPECT_EQ(Resolved(doc), R"({"base":{"a":1,"b":2},"ref":{"a":1,"b":2}})");
  // With merging, the properties beside "$ref" win over those of the target: b is 3 and not 2, and
  // c is added. The base keeps its own b, so the merge must not write into the shared target.
  EXPECT_EQ(Resolved(doc, nullptr, true), R"({"base":{"a":1,"b":2},"ref":{"a":1,"b":3,"c":4}})");
}

TEST(JSONPointerResolver, ReadsReferredFilesOnceAndResolvesRelativeToThem) {
  Documents documents;
  documents.Write("docs/main.json", R"({"one":{"$ref":"sub/b.json#/c"},"two":{"$ref":"sub/b.json#/d"}})");
  // The reference to e.json is relative to docs/sub, where b.json lies. Looked up from docs, the
  // file would not be found.
  documents.Write("docs/sub/b.json", R"({"c":{"near":{"$ref":"e.json"}},"d":[1,2]})");
  documents.Write("docs/sub/e.json", R"("from e")");
  documents.Write("docs/bad.json", R"({"unclosed":)");
  VRefPtr<VFolder> folder = documents.Folder();
  VJSONValue document = Parse(R"({"one":{"$ref":"sub/b.json#/c"},"two":{"$ref":"sub/b.json#/d"}})");
  // Kept outside the resolver, so that the second resolver below can be given what the first one
  // read.
  VRefPtr<VJSONFileCache> cache = AdoptRef(new VJSONFileCache);
  auto* resolver = new VJSONPointerResolver(document, folder.Get(), nullptr, cache.Get());
  std::vector<VRefPtr<IFile>> files;
  resolver->ResolveRecursively(document, false, &files);
  EXPECT_EQ(Json(document), R"({"one":{"near":"from e"},"two":[1,2]})");
  EXPECT_EQ(files.size(), 2u) << "b.json once, e.json once";
  EXPECT_TRUE(Codes(resolver).empty());
  resolver->Release();
  // The cache answers a second run: a changed file is not read again.
  documents.Write("docs/sub/b.json", R"({"c":"changed","d":"changed"})");
  VJSONValue again = Parse(R"({"$ref":"sub/b.json#/d"})");
  resolver = new VJSONPointerResolver(again, folder.Get(), nullptr, cache.Get());
  resolver->ResolveRecursively(again, false);
  // Still the old content of d. Reading the file again would have given "changed".
  EXPECT_EQ(Json(again), "[1,2]");
  resolver->Release();

  std::vector<int> codes;
  // Code 912 is for a file that exists but does not parse, 913 for one that is not there. The
  // codes follow the order of the array.
  EXPECT_EQ(Resolved(R"([{"$ref":"bad.json"},{"$ref":"none.json"}])", &codes, false, folder.Get()), "[null,null]");
  EXPECT_EQ(codes, (std::vector<int>{912, 913}));
}

TEST(JSONPointerResolver, KeepsFilesWhoseNamesDifferInCaseOrFormApartInItsCache) {
  // Four files whose names differ only in case or in the form of one
  // accented letter: one cache, four documents.
  Documents documents;
  // The last two names look alike: one has the accented letter as a single character, the other a
  // plain e followed by a combining accent. The file system must keep the four names apart too, or
  // the writes below would overwrite one another.
  const char* names[] = {"Doc.json", "doc.json", "caf\xC3\xA9.json", "cafe\xCC\x81.json"};
  std::string references = "[";
  for (int i = 0; i < 4; ++i) {
    // Each file holds its own number, so a mix-up in the cache would show as a repeated number
    // instead of 0,1,2,3.
    documents.Write(std::string("docs/") + names[i], std::to_string(i));
    references += std::string(i > 0 ? "," : "") + "{\"$ref\":\"" + names[i] + "\"}";
  }
  VRefPtr<VFolder> folder = documents.Folder();
  VRefPtr<VJSONFileCache> cache = AdoptRef(new VJSONFileCache);
  // The first run fills the cache and the second meets it filled, so both storing and finding must
  // tell the names apart.
  for (int run = 0; run < 2; ++run) {
    VJSONValue document = Parse(references + "]");
    auto* resolver = new VJSONPointerResolver(document, folder.Get(), nullptr, cache.Get());
    resolver->ResolveRecursively(document, false);
    EXPECT_EQ(Json(document), "[0,1,2,3]") << "run " << run;
    EXPECT_TRUE(Codes(resolver).empty());
    resolver->Release();
  }
}

TEST(JSONPointerResolver, ReadsNothingOutsideItsFolder) {
  Documents documents;
  documents.Write("secret.json", R"({"secret":1})");
  documents.Write("docs/ok.json", R"({"fine":true})");
  // This link lies inside docs but leads out, so looking at the text of the path is not enough to
  // refuse it. The next link does the same with a folder.
  std::filesystem::create_symlink(documents.Temp() / "secret.json", documents.Temp() / "docs/link.json");
  std::filesystem::create_symlink(documents.Temp().Path(), documents.Temp() / "docs/sub/up");
  // From docs/sub, two steps up reach the same secret.json. The limit stays the folder given to
  // the resolver, also for references found in files that it reads.
  documents.Write("docs/sub/climb.json", R"({"$ref":"../../secret.json"})");
  VRefPtr<VFolder> folder = documents.Folder();
  const std::string absolute = documents.Temp() / "secret.json";
  const struct {
    const char* name;
    std::string reference;
  } refused[] = {
      {"parent step", "../secret.json"},
      {"link to a file outside", "link.json"},
      {"link to a folder outside", "sub/up/secret.json"},
      {"absolute path", absolute},
      {"file: URL", "file://" + absolute},
      {"a referred file's own climb", "sub/climb.json"},
  };
  for (const auto& c : refused) {
    std::vector<int> codes;
    const std::string text = Resolved("[{\"$ref\":\"" + c.reference + "\"}]", &codes, false, folder.Get());
    // Looks for the content of the file and not just the word secret, which also occurs in
    // references left unresolved.
    EXPECT_EQ(text.find("secret\":1"), std::string::npos) << c.name << ": " << text;
    EXPECT_FALSE(codes.empty()) << c.name;
  }
  // A parent step is allowed as long as the path ends inside the folder: "./sub/../ok.json" is
  // ok.json in docs.
  EXPECT_EQ(Resolved(R"([{"$ref":"./sub/../ok.json"}])", nullptr, false, folder.Get()), R"([{"fine":true}])");
}

TEST(JSONPointerResolver, StopsAtReferencesThatRunThroughThemselves) {
  std::vector<int> codes;
  // To reach b/x the resolver must first resolve b, which needs a/y and so a again. Neither can be
  // finished, and both references stay as they were.
  EXPECT_EQ(Resolved(R"({"a":{"$ref":"#/b/x"},"b":{"$ref":"#/a/y"}})", &codes),
            R"({"a":{"$ref":"#/b/x"},"b":{"$ref":"#/a/y"}})");
  // Searches the list, so other codes may stand beside 908.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 908), codes.end());
}

TEST(JSONPointerResolver, EndsOnReferencesWithoutEnd) {
  // Merged with itself, a reference kept its "$ref" and resolved for ever
  // (found by the fuzzer, as the last text).
  std::vector<int> codes;
  // The target is the reference itself, so the merge has nothing to add but x. "$ref" must be gone
  // from the result, or it would be resolved again.
  EXPECT_EQ(Resolved(R"({"a":{"$ref":"#/a","x":1}})", &codes, true), R"({"a":{"x":1}})");
  // A chain of references longer than any nesting, each leading through
  // the next: refused at the bound instead of running out of stack.
  std::string chain = "{";
  // Entry r0 needs r1/x, so r1 has to be resolved first, which needs r2/x, and so on. Only r3000
  // holds a real x, which makes the depth grow with the length of the chain.
  for (int i = 0; i < 3000; ++i) chain += "\"r" + std::to_string(i) + "\":{\"$ref\":\"#/r" + std::to_string(i + 1) + "/x\"},";
  chain += "\"r3000\":{\"x\":{\"end\":true}}}";
  Resolved(chain, &codes);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 908), codes.end());
  // The length is passed along because the bytes include zeros, where a plain C string would end.
  const std::string found(
      "\x7b\x22\x61\x22\x3a\x7b\x22\x24\x72\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x62\x22\x3a\x5b\x7b"
      "\x22\x24\x72\x65\xd6\x22\x3a\x22\x23\x2f\x61\x22\x7d\x2c\x7b\x22\x24\x72\x65\x66\x22\x3a\x22\x6c"
      "\x69\x3f\x6e\x6b\x2e\x6a\x6f\x6e\x22\x7d\x5d\x2c\x22\x24\x72\x65\x66\x22\x3a\x22\x23\x2f\x61\x22"
      "\x7d\x2c\x7b\x22\x00\x00\x0c\x6f\x28\x35\x22\x68\x74\x7d",
      86);
  VJSONValue document;
  {
    // Lives for the parse alone, since the text is damaged and its errors are of no interest here.
    // The document is declared outside the block to outlast it.
    ErrorCatcher errors;
    VString text;
    text.FromBlock(found.data(), found.size(), VTC_UTF_8);
    VJSONImporter::ParseString(text, document, 0);
  }
  auto* resolver = new VJSONPointerResolver(document, nullptr, nullptr, nullptr);
  // Nothing is checked afterwards: the test passes if the call returns and the release after it
  // goes through.
  resolver->ResolveRecursively(document, true);
  resolver->Release();
}

TEST(JSONPointerResolver, WalksEachArrayOnceAndFreesWhatItShared) {
  // An array made to hold itself twice was walked twice as often at each
  // level, 2^512 times in all (found by the fuzzer).
  VJSONValue document = Parse(R"({"a":[{"$ref":"#/a"},{"$ref":"#/a"}]})");
  auto* resolver = new VJSONPointerResolver(document, nullptr, nullptr, nullptr);
  resolver->ResolveRecursively(document, false);
  resolver->Release();
  const VJSONArray* a = document.GetProperty(VString("a")).GetArray();
  ASSERT_NE(a, nullptr);
  // Both elements must be the array itself and not copies of it, so the pointers are compared.
  EXPECT_EQ(a->GetAt(0).GetArray(), a);
  EXPECT_EQ(a->GetAt(1).GetArray(), a);
  // One object shared by arrays of a read tree, freed once with it (the
  // fuzzer's text freed one of those arrays twice).
  EXPECT_EQ(Resolved(R"({"a":{"x":1},"l":[{"$ref":"#/a"}],"b":[{"$ref":"#/a"},{"$ref":"#/a"},{}]})"),
            R"({"a":{"x":1},"l":[{"x":1}],"b":[{"x":1},{"x":1},{}]})");
}

TEST(JSONPointerResolver, FindsFilesThroughNamedFileSystems) {
  Documents documents;
  std::filesystem::create_directories(documents.Temp() / "shared");
  // The file that "out" refers to does exist, written on the next line, so a refusal comes from
  // where it lies and not from its absence.
  documents.Write("shared/lib.json", R"({"value":42,"out":{"$ref":"../docs/x.json"}})");
  documents.Write("docs/x.json", R"("x")");
  VRefPtr<VFolder> sharedRoot = documents.Folder("shared");
  VRefPtr<VFileSystemNamespace> names = AdoptRef(new VFileSystemNamespace());
  // The name becomes the first part of a path: "/lib/lib.json" is lib.json in the folder shared.
  ASSERT_EQ(names->RegisterFileSystem(VString("lib"), sharedRoot.Get(), 0), VE_OK);
  VRefPtr<VFolder> folder = documents.Folder();
  std::vector<int> codes;
  EXPECT_EQ(Resolved(R"([{"$ref":"/lib/lib.json#/value"},{"$ref":"/lib/../docs/x.json"},{"$ref":"/nope/a.json"}])",
                     &codes, false, folder.Get(), names.Get()),
            "[42,null,null]");
  // The second reference would climb out of the root of lib, the third names a file system that is
  // not registered. Both give 913, the code also used for a missing file.
  EXPECT_EQ(codes, (std::vector<int>{913, 913}));
  // A file of the file system cannot refer outside its root.
  EXPECT_EQ(Resolved(R"({"lib":{"$ref":"/lib/lib.json"}})", &codes, false, folder.Get(), names.Get()),
            R"({"lib":{"value":42,"out":{"$ref":"../docs/x.json"}}})");
  // The folder docs is the resolver's own, yet a file from lib may not reach it. The value beside
  // the refused reference is kept.
  EXPECT_EQ(codes, (std::vector<int>{913}));
}

}  // namespace
}  // namespace qorv::testing
