/*
 * Exercises VLibrary on code laid out in a temporary folder: a plain shared library, a bundle, a
 * versioned framework, and paths that hold nothing loadable. The VLibrary tests build their files
 * first, make a library over the path, call Load, and then compare look-ups, bundle parts, file
 * modes, links and raised errors with what the layout promises. Raised errors gather in the task's
 * error context, so table cases drain it and are not judged by an earlier case's errors. The last
 * test works one level lower, on platform::CodeBundle, which derives the executable and resources
 * paths from a folder.
 */
#include "xml_localization/VLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "platform/PlatformCodeBundle.h"
#include "tests/files/FileTestSupport.h"
#include "tests/xml_localization/ComponentTestSupport.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::CopyLibrary;
using qorv::testing::FilePathOf;
using qorv::testing::FolderPathOf;
using qorv::testing::FullComponentLibrary;
using qorv::testing::IsLoadedNow;
using qorv::testing::ModeOf;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;
using qorv::testing::XSymText;

namespace {

// Folder paths come out with a trailing slash, which is why the expected folders below end in one
// and the expected files do not.
std::string PosixOf(const VFilePath& inPath) {
  VString posix;
  inPath.GetPosixPath(posix);
  return to_string(posix);
}

// Uses the overload that reports through an error code, so a regular file or a missing path gives
// an empty string instead of an exception. An empty result therefore means "not a link" in the
// checks below.
std::string Link(const std::string& inPath) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(inPath, error);
  return error ? std::string() : target.string();
}

// Names the executable "Comp", so every fixture that writes this list has to store its library
// under that name.
const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleExecutable</key><string>Comp</string></dict></plist>\n";

// The last error raised since the last call, with its "reason".
std::pair<VError, std::string> LastError() {
  // The context can be null, which counts as no error and gives VE_OK with an empty reason.
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  std::pair<VError, std::string> last{VE_OK, ""};
  if (stack != nullptr) {
    VErrorContext all;
    stack->GetErrors(all);
    if (!all.GetErrors().empty()) {
      VErrorBase* error = all.GetErrors().back();
      VString reason;
      error->GetBag()->GetAttribute(StaticKey("reason"), reason);
      last = {error->GetError(), to_string(reason)};
    }
  }
  // Emptied even when nothing was found, so that the next case of a table starts without old
  // errors.
  VTask::FlushErrors();
  return last;
}

// A framework "Comp.framework" in the folder, its executable in
// "Versions/A", its links flattened as a copy to a file system without links
// leaves them.
std::string MakeFlattenedFramework(const TempFolder& inTemp, const std::string& inCurrentTarget = "A") {
  const std::string framework = inTemp / "Comp.framework";
  // Mode 0644 leaves out the execute bit on purpose: the framework test checks that loading adds
  // it.
  CopyLibrary(FullComponentLibrary(), framework + "/Versions/A/Comp", 0644);
  std::filesystem::create_directories(framework + "/Versions/A/Resources");
  std::ofstream(framework + "/Versions/A/Resources/Info.plist") << kInfoPlist;
  std::ofstream(framework + "/Versions/Current") << XSymText(inCurrentTarget);
  // This link and the next lead through "Versions/Current", so they reach the real files only once
  // that one is a link again too.
  std::ofstream(framework + "/Resources") << XSymText("Versions/Current/Resources");
  std::ofstream(framework + "/Comp") << XSymText("Versions/Current/Comp");
  return framework;
}

}  // namespace

TEST(VLibrary, LoadsAPlainLibraryGrantingWhatItsFileLacks) {
  TempFolder temp;
  const std::string copy = temp / "libcomp.so";
  CopyLibrary(FullComponentLibrary(), copy, 0600);
  const VFilePath path = FilePathOf(copy);
  VRefPtr<VLibrary> library = AdoptRef(new VLibrary(path));
  // Before Load a look-up gives null, even for a function the library does have.
  EXPECT_EQ(library->GetProcAddress(VString("CreateComponent")), nullptr);
  ASSERT_TRUE(library->Load());
  // Loading again succeeds without being counted: the single Unload below is enough to take the
  // code out of the process.
  EXPECT_TRUE(library->Load());
  // The copy was made with 0600, so Load itself must have widened the mode to 0755.
  EXPECT_EQ(ModeOf(copy), 0755u);
  EXPECT_TRUE(IsLoadedNow(copy));
  EXPECT_NE(library->GetProcAddress(VString("CreateComponent")), nullptr);
  EXPECT_EQ(library->GetProcAddress(VString("NoSuchFunction")), nullptr);
  // A name outside ASCII is answered with null, like any unknown name.
  EXPECT_EQ(library->GetProcAddress(VString("Create\u00E9")), nullptr);
  // A plain library has no bundle parts.
  EXPECT_EQ(library->RetainExecutableFile(), nullptr);
  EXPECT_EQ(library->RetainFolder(kBF_BUNDLE_FOLDER), nullptr);
  EXPECT_EQ(library->MAC_GetBundleRef(), nullptr);
  EXPECT_EQ(library->RetainResourceFile(), nullptr);
  EXPECT_TRUE(library->IsSameFile(path));
  // The comparison respects case: the same folder with "LIBCOMP.so" is another file.
  EXPECT_FALSE(library->IsSameFile(FilePathOf(temp / "LIBCOMP.so")));

  library->Unload();
  EXPECT_FALSE(library->IsLoaded());
  EXPECT_FALSE(IsLoadedNow(copy));
  EXPECT_EQ(library->GetProcAddress(VString("CreateComponent")), nullptr);
  // The failed look-ups and the requests for bundle parts above must have stayed silent as well.
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VLibrary, TellsWhyCodeDoesNotLoad) {
  TempFolder temp;
  temp.Write("text.so", "no code in here");
  std::filesystem::create_directories(temp / "empty.bundle/Contents/MacOS");
  struct Case {
    const char* fName;
    VFilePath fPath;
    VError fError;  // 0: fails without error
  };
  // An empty path and a missing folder fail silently, while a missing file, a file without code
  // and a bundle without executable raise VE_LIBRARY_CANNOT_LOAD. Callers thus cannot count on an
  // error after every failed Load.
  const Case cases[] = {
      {"no path", VFilePath(), VE_OK},
      {"a folder that is not there", FolderPathOf(temp / "missing.bundle"), VE_OK},
      {"a file that is not there", FilePathOf(temp / "missing.so"), VE_LIBRARY_CANNOT_LOAD},
      {"a file that holds no code", FilePathOf(temp / "text.so"), VE_LIBRARY_CANNOT_LOAD},
      {"a bundle without executable", FolderPathOf(temp / "empty.bundle"), VE_LIBRARY_CANNOT_LOAD},
  };
  for (const Case& c : cases) {
    VRefPtr<VLibrary> library = AdoptRef(new VLibrary(c.fPath));
    EXPECT_FALSE(library->Load()) << c.fName;
    EXPECT_FALSE(library->IsLoaded()) << c.fName;
    const auto [error, reason] = LastError();
    EXPECT_EQ(error, c.fError) << c.fName;
    if (c.fError != VE_OK) {
      EXPECT_FALSE(reason.empty()) << c.fName;
    }
  }
}

TEST(VLibrary, LoadsABundleAndGivesItsParts) {
  TempFolder temp;
  const std::string bundle = temp / "Comp.bundle";
  CopyLibrary(FullComponentLibrary(), bundle + "/Contents/MacOS/Comp");
  std::ofstream(bundle + "/Contents/Info.plist") << kInfoPlist;
  VRefPtr<VLibrary> library = AdoptRef(new VLibrary(FolderPathOf(bundle)));
  ASSERT_TRUE(library->Load());
  EXPECT_NE(library->MAC_GetBundleRef(), nullptr);
  EXPECT_NE(library->GetProcAddress(VString("GetNthComponentType")), nullptr);
  // The Retain methods hand a reference to the caller, so the result is adopted, not retained once
  // more.
  VRefPtr<VFile> executable = AdoptRef(library->RetainExecutableFile());
  ASSERT_NE(executable, nullptr);
  EXPECT_EQ(PosixOf(executable->GetPath()), bundle + "/Contents/MacOS/Comp");

  struct Case {
    // Kept as a plain number so that the table can also ask for 0, 4 and 8, which must give no
    // folder.
    uint32_t fKind;
    std::string fFolder;  // empty: none
  };
  // The fixture creates no Resources, PlugIns or Frameworks folder, yet their paths are expected:
  // a folder is answered by its place in the bundle, not by its existence.
  const Case cases[] = {
      {kBF_BUNDLE_FOLDER, bundle + "/"},
      {kBF_EXECUTABLE_FOLDER, bundle + "/Contents/MacOS/"},
      {kBF_RESOURCES_FOLDER, bundle + "/Contents/Resources/"},
      {4, ""},
      {kBF_PLUGINS_FOLDER, bundle + "/Contents/PlugIns/"},
      {kBF_PRIVATE_FRAMEWORKS_FOLDER, bundle + "/Contents/Frameworks/"},
      {kBF_PRIVATE_SUPPORT_FILES_FOLDER, bundle + "/Contents/"},
      {0, ""},
      {8, ""},
  };
  for (const Case& c : cases) {
    VRefPtr<VFolder> folder = AdoptRef(library->RetainFolder(static_cast<BundleFolderKind>(c.fKind)));
    EXPECT_EQ(folder ? PosixOf(folder->GetPath()) : std::string(), c.fFolder) << c.fKind;
  }

  library->Unload();
  EXPECT_FALSE(IsLoadedNow(bundle + "/Contents/MacOS/Comp"));
  // Unloading gives up the bundle as well, so a kind that had a folder a moment ago now has none.
  EXPECT_EQ(library->RetainFolder(kBF_RESOURCES_FOLDER), nullptr);
}

TEST(VLibrary, MakesAFrameworksFlattenedLinksLinksAgain) {
  TempFolder temp;
  const std::string framework = MakeFlattenedFramework(temp);
  VRefPtr<VLibrary> library = AdoptRef(new VLibrary(FolderPathOf(framework)));
  ASSERT_TRUE(library->Load());
  EXPECT_EQ(Link(framework + "/Versions/Current"), "A");
  EXPECT_EQ(Link(framework + "/Resources"), "Versions/Current/Resources");
  EXPECT_EQ(Link(framework + "/Comp"), "Versions/Current/Comp");
  // The framework's executable gets read and execute for its owner.
  EXPECT_EQ(ModeOf(framework + "/Versions/A/Comp") & 0500, 0500u);
  EXPECT_NE(library->GetProcAddress(VString("Main")), nullptr);
  VRefPtr<VFolder> resources = AdoptRef(library->RetainFolder(kBF_RESOURCES_FOLDER));
  ASSERT_NE(resources, nullptr);
  // The path keeps the restored link "Resources" and is not resolved to "Versions/A/Resources".
  EXPECT_EQ(PosixOf(resources->GetPath()), framework + "/Resources/");
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VLibrary, LeavesLinksThatWouldLeadOutOfTheFramework) {
  struct Case {
    const char* fCurrent;  // the text of "Versions/Current"
    bool fXSym;
  };
  const Case cases[] = {
      {"../../outside", true},
      {"/etc", true},
      {"..", true},
      // Three lines only.
      {"XSym\n0001\nchecksum\n", false},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string framework = MakeFlattenedFramework(temp);
    // Replaces only the good "Current" written by the fixture; the other two flattened links keep
    // their valid texts.
    std::ofstream(framework + "/Versions/Current", std::ios::trunc) << (c.fXSym ? XSymText(c.fCurrent) : c.fCurrent);
    VRefPtr<VLibrary> library = AdoptRef(new VLibrary(FolderPathOf(framework)));
    // The load goes on, and fails for want of an executable.
    EXPECT_FALSE(library->Load()) << c.fCurrent;
    const std::vector<VError> errors = TakeErrors();
    ASSERT_FALSE(errors.empty()) << c.fCurrent;
    // The refused link must be the first error, ahead of whatever the failing load adds.
    EXPECT_EQ(errors.front(), VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE) << c.fCurrent;
    EXPECT_EQ(Link(framework + "/Versions/Current"), "") << c.fCurrent;
    // "Resources" stays a plain file too, although its own text points inside the framework,
    // because it leads through the refused "Current".
    EXPECT_EQ(Link(framework + "/Resources"), "") << c.fCurrent;
  }
}

TEST(VLibrary, FindsAFlatBundlesExecutableByItsName) {
  TempFolder temp;
  const std::string bundle = temp / "Flat.plugin";
  CopyLibrary(FullComponentLibrary(), bundle + "/Flat");
  std::optional<platform::CodeBundle> code = platform::CodeBundle::Open(bundle);
  ASSERT_TRUE(code.has_value());
  // Without an Info.plist the name comes from the folder: "Flat.plugin" less its extension gives
  // "Flat". With no Contents folder, the resources folder is the bundle itself.
  EXPECT_EQ(code->GetExecutablePath(), bundle + "/Flat");
  EXPECT_EQ(code->GetResourcesPath(), bundle + "/");
  // A list may not lead the executable out of the bundle.
  std::ofstream(bundle + "/Info.plist") << "<plist><dict><key>CFBundleExecutable</key><string>../x</string>"
                                          "</dict></plist>";
  // Opened anew so that the list just written is taken into account; its "../x" is passed over and
  // the folder's name decides again.
  code = platform::CodeBundle::Open(bundle);
  EXPECT_EQ(code->GetExecutablePath(), bundle + "/Flat");
  // The path of a file, even of a real executable, does not open as a bundle.
  EXPECT_FALSE(platform::CodeBundle::Open(bundle + "/Flat").has_value());
}
