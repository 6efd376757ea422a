/*
 * Runs the folder iterators and VFolder against real entries made on disk, and compares what they
 * give with fixed lists of names. A test fills a TempFolder, wraps its path in a VFolder, and then
 * pulls entries one at a time until the iterator runs out. Failures show in two places, the
 * returned value and the list that TakeErrors hands over, and several tests check both. Objects
 * come from Next with a reference the caller owns, so it is adopted or released.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "files/VFile.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/mac/XMacFSObjectIterator.h"
#include "tests/files/FileTestSupport.h"
#include "values/VTime.h"

using namespace qorv;
using qorv::testing::RunAsNobody;
using qorv::testing::ShowBytes;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

// Every entry the iterator gives: its POSIX path's last name (a folder's
// with '/'), after checking that its native path gives back that POSIX path.
std::set<std::string> List(const VFolder& inFolder, uint32_t inOptions) {
  std::set<std::string> names;
  XMacFSObjectIterator iterator(&inFolder, inOptions);
  VFilePath path;
  std::string posix;
  while (iterator.GetNextPath(path, posix)) {
    std::string back;
    EXPECT_TRUE(XMacFile::GetPosixBytesFromFilePath(path, back)) << ShowBytes(posix);
    EXPECT_EQ(back, posix);
    EXPECT_EQ(path.IsFolder(), posix.back() == '/') << ShowBytes(posix);
    // The last '/' of a folder goes first, or rfind would find that one and leave an empty name.
    // So "/x/folder/" becomes "/x/folder", then "folder", and gets its '/' back as "folder/".
    std::string name = posix.substr(0, posix.size() - (posix.back() == '/' ? 1 : 0));
    name = name.substr(name.rfind('/') + 1) + (posix.back() == '/' ? "/" : "");
    // A set merges repeats: a link followed to file.txt and file.txt itself count as one name.
    // List therefore shows which names appear, not how often.
    names.insert(name);
  }
  return names;
}

}  // namespace

// One folder holds every kind of entry, and each case lists it afresh with other options. The pipe
// is in no expected set, since it is neither a file nor a folder.
TEST(XMacFSObjectIterator, AdmitsEntriesByTheOptions) {
  TempFolder temp;
  temp.Write("file.txt", "f");
  temp.Write(".hidden", "h");
  // A newline, quotes, a backslash and a colon are all legal in a POSIX name. The colon matters
  // most, since native paths use it as their separator.
  temp.Write("line\nend \"quoted\" back\\slash:colon", "x");
  // 0xFF and 0xFE never occur in UTF-8, so this name survives only if raw bytes are carried
  // through the conversion both ways.
  temp.Write("bytes\xFF\xFE", "b");
  mkdir((temp / "folder").c_str(), 0755);
  mkdir((temp / ".hidden folder").c_str(), 0755);
  // The link targets are relative, so they resolve from the folder that holds the links, wherever
  // the temporary folder lies.
  symlink("file.txt", (temp / "link to file").c_str());
  symlink("folder", (temp / "link to folder").c_str());
  symlink("nothing", (temp / "dangling").c_str());
  mkfifo((temp / "pipe").c_str(), 0644);
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(temp.FolderPath()));

  // Links that are not followed count as files, even one that leads to a folder or to nothing.
  const std::set<std::string> visibleFiles = {"file.txt",       "line\nend \"quoted\" back\\slash:colon",
                                              "bytes\xFF\xFE",  "link to file",
                                              "link to folder", "dangling"};
  struct Case {
    uint32_t fOptions;
    std::set<std::string> fNames;
  };
  std::set<std::string> withHidden = visibleFiles;
  withHidden.insert(".hidden");
  const Case cases[] = {
      {FI_WANT_FILES, visibleFiles},
      {FI_WANT_FILES | FI_WANT_INVISIBLES, withHidden},
      {FI_WANT_FOLDERS, {"folder/"}},
      {FI_WANT_FOLDERS | FI_WANT_INVISIBLES, {"folder/", ".hidden folder/"}},
      // Followed, links count as their targets (named by their real paths),
      // and a dangling one is left out.
      {FI_WANT_FILES | FI_RESOLVE_ALIASES, {"file.txt", "line\nend \"quoted\" back\\slash:colon", "bytes\xFF\xFE"}},
      {FI_WANT_FOLDERS | FI_RESOLVE_ALIASES, {"folder/"}},
      {0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(*folder, c.fOptions), c.fNames) << c.fOptions;
  // Leaving out the dangling link while following links must not leave an error behind either.
  EXPECT_TRUE(TakeErrors().empty());

  // The file and folder iterators each keep to their kind.
  XMacFileIterator files(folder.Get(), FI_WANT_FILES | FI_WANT_FOLDERS);
  // Both kinds are asked for, yet only files may come. The count is 6: two plain names, the one
  // with odd bytes and three links.
  size_t count = 0;
  while (VFile* file = files.Next()) {
    EXPECT_TRUE(file->GetPath().IsFile());
    // Next handed over a reference, and without this call each file would leak.
    file->Release();
    ++count;
  }
  EXPECT_EQ(count, visibleFiles.size());
  XMacFolderIterator folders(folder.Get(), FI_WANT_FILES | FI_WANT_FOLDERS);
  VRefPtr<VFolder> only = AdoptRef(folders.Next());
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->Exists());
  // There is one folder to give: the hidden one was not asked for, and the link to a folder counts
  // as a file.
  EXPECT_EQ(folders.Next(), nullptr);
}

TEST(XMacFSObjectIterator, ReadsTheTimesOfTheCurrentEntry) {
  TempFolder temp;
  temp.Write("f", "x");
  // utimensat takes the access time first and the modification time second. The two fall in
  // different years, so swapped results would show.
  struct timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
  utimensat(AT_FDCWD, (temp / "f").c_str(), times, 0);
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(temp.FolderPath()));
  XMacFSObjectIterator iterator(folder.Get(), FI_WANT_FILES);
  VTime modified;
  // Before the first GetNextPath there is no current entry to read times from. The returned code
  // is not the one on the error list, which holds the alias error twice.
  EXPECT_EQ(iterator.GetTime(&modified, nullptr, nullptr), VE_FILE_NOT_FOUND);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_FILE_CANNOT_RESOLVE_ALIAS, VE_FILE_CANNOT_RESOLVE_ALIAS}));
  VFilePath path;
  std::string posix;
  ASSERT_TRUE(iterator.GetNextPath(path, posix));
  VTime accessed;
  // A null pointer stands for a time that is not wanted; the others are still filled in.
  EXPECT_EQ(iterator.GetTime(&modified, nullptr, &accessed), VE_OK);
  short year, month, day, hour, minute, second, millisecond;
  modified.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  EXPECT_EQ(year, 2011);  // 1300000000
  accessed.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  EXPECT_EQ(year, 2008);  // 1200000000
}

TEST(XMacFSObjectIterator, ReportsAFolderItCannotRead) {
  TempFolder temp;
  // The other user must be able to pass through the temporary folder, so that the refusal comes
  // from "closed" with its mode 0700 and not from its parent.
  chmod(temp.Path().c_str(), 0755);
  mkdir((temp / "closed").c_str(), 0700);
  temp.Write("closed/f", "x");
  const VFilePath path = temp.FolderPath("closed");
  // Another user cannot list it: that is said, not taken for an empty folder.
  int answer = RunAsNobody([&] {
    VFolder folder(path);
    XMacFileIterator files(&folder, FI_WANT_FILES);
    if (files.Next() != nullptr) return 1;
    // Next gives null both at the end and on failure, so only GetError tells the two apart.
    if (files.GetError() != MakePosixVError(EACCES)) return 2;
    std::vector<VError> errors = TakeErrors();
    // The order counts: the POSIX error comes first, then the general one.
    return errors == std::vector<VError>{MakePosixVError(EACCES), VE_ACCESS_DENIED} ? 0 : 3;
  });
  EXPECT_EQ(answer, 0);
}

// The file system is rooted at "root", and "link out" leads to its sibling "out". Unfollowed, the
// link is an entry like any other; followed, its target lies outside the root and is left out.
TEST(XMacFSObjectIterator, KeepsInsideANamedFileSystem) {
  TempFolder temp;
  mkdir((temp / "root").c_str(), 0755);
  temp.Write("root/in", "i");
  temp.Write("out", "o");
  symlink("../out", (temp / "root/link out").c_str());
  VRefPtr<VFolder> rootFolder = AdoptRef(new VFolder(temp.FolderPath("root")));
  VRefPtr<VFileSystem> fileSystem = AdoptRef(VFileSystem::Create("fs", rootFolder.Get(), 0, 0, 0, nullptr));
  VRefPtr<VFolder> root = AdoptRef(new VFolder(temp.FolderPath("root"), fileSystem.Get()));
  EXPECT_EQ(List(*root, FI_WANT_FILES), (std::set<std::string>{"in", "link out"}));
  EXPECT_EQ(List(*root, FI_WANT_FILES | FI_RESOLVE_ALIASES), std::set<std::string>{"in"});
  XMacFileIterator files(root.Get(), FI_WANT_FILES);
  VRefPtr<VFile> file = AdoptRef(files.Next());
  ASSERT_TRUE(file);
  // Files made by the iterator carry the file system of the folder they were found in.
  EXPECT_EQ(file->GetFileSystem(), fileSystem.Get());
}

TEST(VFolder, IteratesAndListsItsEntries) {
  TempFolder temp;
  temp.Write("a", "a");
  temp.Write(".b", "b");
  mkdir((temp / "sub").c_str(), 0755);
  mkdir((temp / ".subhidden").c_str(), 0755);
  temp.Write("sub/c", "c");
  temp.Write(".subhidden/d", "d");
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(temp.FolderPath()));
  struct Case {
    uint32_t fOptions;
    // A multiset, so that an entry visited twice would show.
    std::multiset<std::string> fVisited;
  };
  // With files and folders both wanted, the recursive walk gives neither .subhidden nor the d
  // inside it, while with folders alone .subhidden is given. A change to the walk must keep this
  // difference.
  const Case cases[] = {
      {FI_WANT_FILES | FI_WANT_FOLDERS | FI_WANT_INVISIBLES | FI_RECURSIVE, {"a", ".b", "sub", "c"}},
      {FI_WANT_FOLDERS | FI_WANT_INVISIBLES | FI_RECURSIVE, {"sub", ".subhidden"}},
      {FI_WANT_FILES, {"a"}},
  };
  for (const Case& c : cases) {
    std::multiset<std::string> visited;
    folder->Iterate(
        [&](IFileAttributeAccessor* inAccessor) {
          VString name;
          if (inAccessor->GetFile() != nullptr) inAccessor->GetFile()->GetName(name);
          if (inAccessor->GetFolder() != nullptr) inAccessor->GetFolder()->GetName(name);
          visited.insert(to_string(name));
          return true;
        },
        c.fOptions);
    EXPECT_EQ(visited, c.fVisited) << c.fOptions;
  }
  std::vector<VRefPtr<IFile>> files;
  std::vector<VRefPtr<IFolder>> folders;
  // Without options given, only "a" and "sub" come back: hidden entries are left out, and "c" is
  // not reached because the listing stays at one level.
  folder->GetElements(&files, &folders);
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(folders.size(), 1u);
}

TEST(VFolder, CreatesMissingParentsFirst) {
  TempFolder temp;
  VRefPtr<VFolder> deep = AdoptRef(new VFolder(temp.FolderPath("a/b/c")));
  EXPECT_FALSE(deep->Exists());
  // Create makes the last folder only, so it fails while "a" and "a/b" are missing.
  EXPECT_EQ(deep->Create(), VE_FILE_NOT_FOUND);
  TakeErrors();
  ASSERT_EQ(deep->CreateRecursive(true), VE_OK);
  EXPECT_TRUE(deep->Exists());
  struct stat status;
  ASSERT_EQ(stat((temp / "a").c_str(), &status), 0);
  // Checked on a parent made along the way, not on the folder asked for. Under a umask of 022, a
  // plain mkdir with 0777 would leave 0755 here.
  EXPECT_EQ(status.st_mode & 0777, 0777u);
  // Creating a folder that already exists counts as success.
  EXPECT_EQ(deep->Create(), VE_OK);
  VRefPtr<VFolder> temporary = AdoptRef(VFolder::RetainSystemFolder(eFK_Temporary, false));
  ASSERT_TRUE(temporary);
  EXPECT_TRUE(temporary->Exists());
  EXPECT_EQ(VFolder::RetainSystemFolder(eFK_None, false), nullptr);
}

TEST(XMacFSObjectIterator, NamesEntriesAsTheirPathsAreNamed) {
  TempFolder temp;
  temp.Write("plain", "p");
  temp.Write("colon:name", "c");
  mkdir((temp / "folder").c_str(), 0755);
  std::string reason;
  // Mounting may be refused here. The test then goes on without the mount and is marked as skipped
  // only at its end, so the other entries are still checked.
  const bool mounted = temp.MountTmpfs("disk", "64k", &reason);
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(temp.FolderPath()));
  // Each entry's native path is the one its POSIX path converts to: a
  // mounted folder begins a volume of its own.
  XMacFSObjectIterator iterator(folder.Get(), FI_WANT_FILES | FI_WANT_FOLDERS);
  VFilePath path;
  std::string posix;
  int count = 0;
  while (iterator.GetNextPath(path, posix)) {
    VString expected;
    ASSERT_TRUE(XMacFile::PosixFullPathToHFS(posix.c_str(), false, expected));
    EXPECT_EQ(to_string(path.GetPath()), to_string(expected)) << posix;
    ++count;
  }
  // Two files and one folder make 3, and the mounted "disk" makes 4.
  EXPECT_EQ(count, mounted ? 4 : 3);
  if (!mounted) GTEST_SKIP() << reason;
}
