/*
 * Drives file systems, each a name given to a root folder with flags and a quota, and the
 * namespaces that register them and resolve paths such as "/RES/a/f" through them. The roots are
 * real temporary folders wrapped in a VFolder, and several tests walk a table of cases. A failed
 * call may both return an error and push it on a list, so TakeErrors serves to compare that list
 * and to empty it for what follows. Retain calls hand a reference to the caller, which AdoptRef or
 * PosixOf takes over.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>

#include "files/VFile.h"
#include "files/VFileSystem.h"
#include "files/VFileSystemNamespace.h"
#include "files/VFolder.h"
#include "tests/files/FileTestSupport.h"

using namespace qorv;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

VRefPtr<VFolder> FolderAt(const TempFolder& inTemp, const std::string& inRelative = "") {
  return AdoptRef(new VFolder(inTemp.FolderPath(inRelative)));
}

// The POSIX path of a file or folder, or "null".
std::string PosixOf(IFileSystemObject* inObject) {
  if (inObject == nullptr) return "null";
  VString path;
  inObject->GetPlatformPath(path, PosixPathStyle);
  // Gives up the caller's reference, so the result of a Retain call can be passed in directly; the
  // path was copied out before.
  inObject->Release();
  return to_string(path);
}

}  // namespace

TEST(VFileSystem, TakesOnlyNamesWithoutSlashes) {
  TempFolder temp;
  VRefPtr<VFolder> root = FolderAt(temp);
  struct Case {
    const char* fName;
    bool fTaken;
  };
  const Case cases[] = {{".PRODUCT_RESOURCES", true}, {"data", true}, {"a/b", false}, {"/", false}, {"", false}};
  for (const Case& c : cases) {
    // Starts as an error that no case expects, so Create has to write the result on success as
    // well as on failure.
    VError error = VE_UNKNOWN_ERROR;
    VRefPtr<VFileSystem> fileSystem = AdoptRef(VFileSystem::Create(c.fName, root.Get(), 0, 0, 0, &error));
    EXPECT_EQ(static_cast<bool>(fileSystem), c.fTaken) << c.fName;
    EXPECT_EQ(error, c.fTaken ? VE_OK : VE_FS_BAD_NAME) << c.fName;
    EXPECT_EQ(TakeErrors(), c.fTaken ? std::vector<VError>{} : std::vector<VError>{VE_FS_BAD_NAME}) << c.fName;
  }
}

TEST(VFileSystem, CountsItsQuotaWithoutEverWrapping) {
  TempFolder temp;
  VRefPtr<VFolder> root = FolderAt(temp);
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  constexpr size_t kHuge = std::numeric_limits<size_t>::max();
  // The steps of a case run in order on one file system, so fAvailable is what remains after all
  // steps up to this one.
  struct Step {
    bool fRequest;  // else relinquish
    size_t fSize;
    VError fResult;
    uint64_t fAvailable;
  };
  struct Case {
    const char* fName;
    uint32_t fFlags;
    size_t fQuota;
    size_t fUsed;
    uint64_t fAvailable;
    std::vector<Step> fSteps;
  };
  // A quota of 0 sets no limit: even the largest request passes and the available amount stays 0.
  // Otherwise it is quota less used, but not below 0: 100 with 95 used leaves 5, 100 with 200 used
  // leaves 0. A refused request takes nothing, so after 10 is refused the 5 are still there and
  // can be had exactly. What is given back is added up to the top of uint64_t and no further.
  const Case cases[] = {
      {"read only", 0, 100, 0, 100, {{true, 1, VE_FS_NOT_WRITABLE, 100}, {false, 1, VE_FS_NOT_WRITABLE, 100}}},
      {"no quota", VFileSystem::kWritable, 0, 0, 0, {{true, kHuge, VE_OK, 0}, {false, 10, VE_OK, 0}}},
      {"nearly full",
       VFileSystem::kWritable,
       100,
       95,
       5,
       {{true, 10, VE_FS_QUOTA_EXCEEDED, 5}, {true, 5, VE_OK, 0}, {true, 1, VE_FS_QUOTA_EXCEEDED, 0}}},
      {"more used than allowed", VFileSystem::kWritable, 100, 200, 0, {{true, 1, VE_FS_QUOTA_EXCEEDED, 0}}},
      {"given back past the top",
       VFileSystem::kWritable,
       kHuge,
       0,
       kHuge,
       {{false, kHuge, VE_OK, kMost}, {false, 1, VE_OK, kMost}, {true, kHuge, VE_OK, kMost - kHuge}}},
  };
  for (const Case& c : cases) {
    VRefPtr<VFileSystem> fileSystem = AdoptRef(new VFileSystem("q", root.Get(), c.fFlags, c.fQuota, c.fUsed));
    EXPECT_EQ(fileSystem->GetAvailable(), c.fAvailable) << c.fName;
    for (const Step& step : c.fSteps) {
      VError result = step.fRequest ? fileSystem->Request(step.fSize) : fileSystem->Relinquish(step.fSize);
      EXPECT_EQ(result, step.fResult) << c.fName;
      EXPECT_EQ(fileSystem->GetAvailable(), step.fAvailable) << c.fName;
    }
  }
  // Unlike a refused name in Create, a refused request is returned but not pushed.
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFileSystem, DeletesItsRootWhenAskedTo) {
  TempFolder temp;
  mkdir((temp / "scratch").c_str(), 0755);
  // The folder has an entry, so deleting the root has to remove its contents too.
  temp.Write("scratch/f", "f");
  VRefPtr<VFolder> root = FolderAt(temp, "scratch");
  VFileSystem* fileSystem = new VFileSystem("scratch", root.Get(), VFileSystem::kDeleteRootWhenDestroyed, 0, 0);
  VRefPtr<IFolder> rootFolder = AdoptRef(fileSystem->RetainRootFolder());
  ASSERT_TRUE(rootFolder);
  EXPECT_EQ(rootFolder->GetFileSystem(), fileSystem);
  // The folder leads back to its file system, so it is let go first; the Release below then drops
  // the test's last reference and triggers the deletion.
  rootFolder = nullptr;
  fileSystem->Release();
  EXPECT_FALSE(root->Exists());
}

TEST(VFileSystemNamespace, FindsNamesHereThenInItsParents) {
  TempFolder temp;
  VRefPtr<VFolder> root = FolderAt(temp);
  VRefPtr<VFileSystemNamespace> parent = AdoptRef(new VFileSystemNamespace());
  VRefPtr<VFileSystemNamespace> child = AdoptRef(new VFileSystemNamespace(parent.Get()));
  ASSERT_EQ(parent->RegisterFileSystem("shared", root.Get(), 0), VE_OK);
  ASSERT_EQ(parent->RegisterFileSystem("secret", root.Get(), VFileSystem::kHidden), VE_OK);
  ASSERT_EQ(parent->RegisterFileSystem("both", root.Get(), 0), VE_OK);
  ASSERT_EQ(child->RegisterFileSystem("both", root.Get(), VFileSystem::kWritable), VE_OK);
  ASSERT_EQ(child->RegisterFileSystem("mine", root.Get(), 0), VE_OK);
  EXPECT_EQ(child->RegisterFileSystem("a/b", root.Get(), 0), VE_FS_BAD_NAME);
  TakeErrors();
  struct Case {
    const char* fName;
    uint32_t fOptions;
    bool fFound;
  };
  // Options 0 asks the child alone, 2 goes on to the parent, and 3 does so but passes over file
  // systems registered as hidden: "secret" is found with 2 and not with 3. Names are compared with
  // their case, so "MINE" is not "mine".
  const Case cases[] = {
      {"mine", 0, true},      {"shared", 0, false}, {"shared", 2, true}, {"secret", 2, true},
      {"secret", 3, false},   {"nothing", 3, false}, {"MINE", 2, false},
  };
  for (const Case& c : cases) {
    VRefPtr<VFileSystem> found = AdoptRef(child->RetainFileSystem(c.fName, c.fOptions));
    EXPECT_EQ(static_cast<bool>(found), c.fFound) << c.fName << " " << c.fOptions;
  }
  // The nearer namespace wins.
  VRefPtr<VFileSystem> both = AdoptRef(child->RetainFileSystem("both", 2));
  ASSERT_TRUE(both);
  // Only the child's "both" was registered as writable, so the flag tells which of the two was
  // returned.
  EXPECT_TRUE(both->IsWritable());
  VFileSystemMap map;
  EXPECT_EQ(child->RetainMapOfFileSystems(map, 3), VE_OK);
  EXPECT_EQ(map.size(), 3u);  // both, mine, shared
  EXPECT_TRUE(map["both"]->IsWritable());
  child->UnregisterFileSystem("mine");
  EXPECT_EQ(child->RetainFileSystem("mine", 2), nullptr);
  EXPECT_EQ(PosixOf(child->RetainFileSystemRootFolder("shared", 2)), temp.Path() + "/");
}

TEST(VFileSystemNamespace, ResolvesPathsInsideRootsOnly) {
  TempFolder temp;
  mkdir((temp / "RES").c_str(), 0755);
  mkdir((temp / "RES/a").c_str(), 0755);
  mkdir((temp / "RESX").c_str(), 0755);
  VRefPtr<VFileSystemNamespace> names = AdoptRef(new VFileSystemNamespace());
  ASSERT_EQ(names->RegisterFileSystem("RES", FolderAt(temp, "RES").Get(), 0), VE_OK);
  VRefPtr<VFolder> base = FolderAt(temp, "RES/a");
  const std::string res = temp / "RES";
  struct Case {
    const char* fPath;
    bool fFolder;
    IFolder* fRelativeTo;
    bool fAllowAbsolute;
    std::string fExpected;
  };
  // The first part of the path picks the file system, and ".." is resolved before the check
  // against its root: "/RES/a/../b.txt" stays inside, "/RES/../x" does not. A path whose file
  // system is unknown is taken as a plain absolute one only if that is allowed and no base folder
  // is given. A bare "/RES" or a trailing slash names a folder, so asking for a file there gives
  // null. The files and "sub" are not on disk, so resolving does not depend on their existence.
  const Case cases[] = {
      {"/RES/a/../b.txt", false, nullptr, false, res + "/b.txt"},
      {"/RES/./a/c.txt", false, nullptr, false, res + "/a/c.txt"},
      {"/RES/../x", false, nullptr, false, "null"},
      // A sibling whose name begins with the root's is still outside it.
      {"/RES/../RESX/x", false, nullptr, false, "null"},
      {"/RES/a/../../RESX/", true, nullptr, false, "null"},
      {"/RES", false, nullptr, false, "null"},
      {"/res/x", false, nullptr, false, "null"},
      {"/RES/a/", false, nullptr, false, "null"},
      {"/RES", true, nullptr, false, res + "/"},
      {"/RES/a", true, nullptr, false, res + "/a/"},
      {"/elsewhere/f", false, nullptr, true, "/elsewhere/f"},
      {"/elsewhere/f", false, base.Get(), true, "null"},
      {"/elsewhere/", true, nullptr, true, "/elsewhere/"},
      {"d.txt", false, base.Get(), false, res + "/a/d.txt"},
      {"sub", true, base.Get(), false, res + "/a/sub/"},
      {"", false, base.Get(), true, "null"},
  };
  for (const Case& c : cases) {
    IFileSystemObject* found = c.fFolder
                                   ? static_cast<IFileSystemObject*>(
                                         names->RetainFolder(c.fPath, c.fRelativeTo, 0, c.fAllowAbsolute))
                                   : names->RetainFile(c.fPath, c.fRelativeTo, 0, c.fAllowAbsolute);
    EXPECT_EQ(PosixOf(found), c.fExpected) << c.fPath;
  }
  VRefPtr<VFileSystem> fileSystem;
  // A refused path must leave the output as it was, which the marker text shows.
  VString relative("untouched");
  EXPECT_FALSE(names->ParsePathWithFileSystem("/RES/../x", fileSystem, relative, 0));
  EXPECT_EQ(to_string(relative), "untouched");
  EXPECT_TRUE(names->ParsePathWithFileSystem("/RES/", fileSystem, relative, 0));
  EXPECT_TRUE(relative.IsEmpty());
  // Files found through a file system belong to it.
  VRefPtr<IFile> file = AdoptRef(names->RetainFile("/RES/a/f", nullptr, 0, false));
  ASSERT_TRUE(file);
  EXPECT_EQ(to_string(file->GetPathWithFileSystem()), "/RES/a/f");
  // Without a namespace: relative to the folder, or absolute.
  EXPECT_EQ(PosixOf(VFileSystemNamespace::RetainFile(nullptr, "/x/y", nullptr, 0, false)), "/x/y");
  EXPECT_EQ(PosixOf(VFileSystemNamespace::RetainFolder(nullptr, "z", base.Get(), 0, false)), res + "/a/z/");
}

TEST(VFileSystemNamespace, LoadsDefinitions) {
  TempFolder temp;
  mkdir((temp / "base").c_str(), 0755);
  VRefPtr<VFileSystemNamespace> names = AdoptRef(new VFileSystemNamespace());
  // Elements that are not objects are skipped. CHILD's relative path is taken from BASE's root,
  // ORPHAN is dropped because its parent is unknown, and "odd" is kept but not writable, as 1 is
  // not the boolean true. The name with a slash is refused, yet loading goes on and succeeds, so
  // three file systems remain.
  const std::string text = "[1, \"text\", {\"name\": \"BASE\", \"path\": \"" + temp.Path() +
                           "/base\", \"writable\": true},"
                           " {\"name\": \"CHILD\", \"parent\": \"BASE\", \"path\": \"inner\"},"
                           " {\"name\": \"ORPHAN\", \"parent\": \"NOBODY\", \"path\": \"x\"},"
                           " {\"name\": \"odd\", \"path\": \"" + temp.Path() + "/o\", \"writable\": 1},"
                           " {\"name\": \"bad/name\", \"path\": \"/tmp\"}]";
  temp.Write("fileSystems.json", text);
  VRefPtr<VFile> definitions = AdoptRef(new VFile(temp.FilePath("fileSystems.json")));
  EXPECT_EQ(names->LoadFromDefinitionFile(definitions.Get()), VE_OK);
  EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_FS_BAD_NAME});
  VFileSystemMap map;
  names->RetainMapOfFileSystems(map, 0);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_TRUE(map["BASE"]->IsWritable());
  EXPECT_FALSE(map["odd"]->IsWritable());
  // Being writable is not inherited from the parent definition.
  EXPECT_FALSE(map["CHILD"]->IsWritable());
  VString root;
  map["CHILD"]->GetRoot().GetPosixPath(root);
  EXPECT_EQ(to_string(root), temp.Path() + "/base/inner/");

  // A file that does not read as JSON, and no file at all.
  temp.Write("broken.json", "[{\"name\": ");
  VRefPtr<VFile> broken = AdoptRef(new VFile(temp.FilePath("broken.json")));
  const VError error = names->LoadFromDefinitionFile(broken.Get());
  EXPECT_NE(error, VE_OK);
  std::vector<VError> errors = TakeErrors();
  ASSERT_FALSE(errors.empty());
  // The returned error must be among those pushed, and VE_FS_BAD_DEFINITION_FILE must come last,
  // after whatever reading the file pushed.
  EXPECT_EQ(errors.back(), VE_FS_BAD_DEFINITION_FILE);
  EXPECT_NE(std::find(errors.begin(), errors.end(), error), errors.end());
  EXPECT_EQ(names->LoadFromDefinitionFile(nullptr), VE_UNKNOWN_ERROR);
  EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_UNKNOWN_ERROR});
  // An object alone is no list of definitions.
  temp.Write("object.json", "{\"name\": \"X\", \"path\": \"/tmp\"}");
  VRefPtr<VFile> object = AdoptRef(new VFile(temp.FilePath("object.json")));
  EXPECT_EQ(names->LoadFromDefinitionFile(object.Get()), VE_OK);
  EXPECT_EQ(names->RetainFileSystem("X", 0), nullptr);
}
