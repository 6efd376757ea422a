/*
 * Exercises VFile against a real Linux file system: creating, opening with locks, reading,
 * writing, renaming, copying, moving, trashing, attributes, links and URLs. Each test builds its
 * own TempFolder, acts through a VFile, then checks the disk by plain system calls or
 * TempFolder::Read, so that a wrong answer from VFile cannot confirm itself. Failing calls leave
 * their errors in the task's error context; TakeErrors returns and empties them, so it has to run
 * before a later check that expects an exact list. Tests needing a small or separate volume mount
 * a tmpfs and skip that part when the mount is refused. Some tests change environment variables
 * and put them back before they end.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "memory_strings/VMemoryBuffer.h"
#include "runtime/VErrorContext.h"
#include "tests/files/FileTestSupport.h"
#include "values/VLong.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::RunAsNobody;
using qorv::testing::Show;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

// Making the object touches nothing on disk, so a test may name a file that does not exist yet.
// The VRefPtr adopts the reference from new and gives it up at the end of its scope.
VRefPtr<VFile> FileAt(const TempFolder& inTemp, const std::string& inRelative) {
  return AdoptRef(new VFile(inTemp.FilePath(inRelative)));
}

// Uses lstat, not stat, so a symbolic link counts as present even when its target is missing. The
// alias test relies on this to tell a broken link that was left from one that was deleted.
bool Exists(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0;
}

// A process that holds a flock on the file until the returned pipe is
// written to or closed.
class LockHolder {
 public:
  // Returns only after the child has reported whether it got the lock, so a test can open the file
  // at once without a race. The lock has to belong to a separate open of the file, since flock
  // conflicts arise between open file descriptions. If a pipe cannot be made, fChild stays -1 and
  // Holding() answers false.
  LockHolder(const std::string& inPath, int inOperation) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(fRelease) != 0) return;
    fChild = fork();
    if (fChild == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end. While it kept one, its read below would
      // never see the end of the pipe when the parent closes its side, and the destructor would
      // wait forever.
      close(fRelease[1]);
      // Reading access is enough here: flock grants even LOCK_EX on a descriptor opened read-only.
      int fd = open(inPath.c_str(), O_RDONLY);
      char ok = fd >= 0 && flock(fd, inOperation) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char done;
      // Holds the lock by simply blocking. The read returns 0 once the parent closes its end,
      // which ends the loop; a read broken by a signal is tried again.
      while (read(fRelease[0], &done, 1) < 0 && errno == EINTR) {
      }
      // _exit skips the exit handlers and stdio buffers copied from the test process by fork,
      // which would otherwise run or be flushed twice.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before reporting makes the read below
    // return 0. The answer then stays 'n' instead of the test hanging.
    close(ready[1]);
    close(fRelease[0]);
    char ok = 'n';
    while (read(ready[0], &ok, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    fHolding = ok == 'y';
  }
  ~LockHolder() {
    // Closing comes first because it is what lets the child leave its read; waiting first would
    // deadlock. Once waitpid returns the child is gone and its lock with it, so the next holder
    // starts from an unlocked file.
    close(fRelease[1]);
    if (fChild > 0) waitpid(fChild, nullptr, 0);
  }
  bool Holding() const { return fHolding; }

 private:
  pid_t fChild = -1;
  int fRelease[2] = {-1, -1};
  bool fHolding = false;
};

}  // namespace

TEST(VFile, CreatesOnceAndOverwritesOnRequest) {
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "new.txt");
  EXPECT_FALSE(file->Exists());
  ASSERT_EQ(file->Create(), VE_OK);
  EXPECT_TRUE(file->Exists());
  uint16_t mode = 0;
  EXPECT_EQ(file->MAC_GetPermissions(&mode), VE_OK);
  EXPECT_EQ(
      mode, 0644 & ~[] {
        // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
        // umask of 077 the expected mode is 0644 & ~077 = 0600.
        mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());

  temp.Write("new.txt", "content");
  EXPECT_EQ(file->Create(), VE_FILE_CANNOT_CREATE);
  // The list runs from cause to consequence: the system's error first, then the file error that
  // Create returned.
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(EEXIST), VE_FILE_CANNOT_CREATE}));
  EXPECT_EQ(TempFolder::Read(temp / "new.txt"), "content");
  EXPECT_EQ(file->Create(FCR_Overwrite), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "new.txt"), "");

  VRefPtr<VFile> nowhere = FileAt(temp, "no/such/folder/f");
  // Create does not make missing folders, unlike SetContent, which does so in
  // ReadsAndWritesWholeContent.
  EXPECT_EQ(nowhere->Create(), VE_FILE_NOT_FOUND);
  TakeErrors();
}

// A file object given the path of a folder (a text ending with its
// separator) names nothing: it makes, writes, removes and finds nothing at
// the name without the separator, and says so on its own path.
TEST(VFile, NamesNoFolder) {
  TempFolder temp;
  mkdir((temp / "folder").c_str(), 0755);
  struct Case {
    const char* fWhat;
    VString fText;
    FilePathStyle fStyle;
    std::string fNamed;  // the POSIX path the errors name
  };
  const Case cases[] = {
      {"POSIX with '/'", VString((temp / "x/").c_str()), PosixPathStyle, temp / "x/"},
      {"native with ':'", temp.FolderPath("x").GetPath(), NativePathStyle, temp / "x/"},
      {"an existing folder", VString((temp / "folder/").c_str()), PosixPathStyle, temp / "folder/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    const VFile file(c.fText, c.fStyle);
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.Create(), VE_FILE_CANNOT_CREATE);
    EXPECT_EQ(file.SetContent("x", 1), VE_FILE_CANNOT_OPEN);
    EXPECT_EQ(file.Delete(), VE_FILE_CANNOT_DELETE);
    // The path has to be asked for before TakeErrors empties the context. It must still end with
    // the separator, as the caller gave it.
    EXPECT_EQ(qorv::testing::LastFileErrorPath(), c.fNamed);
    TakeErrors();
    // Checked after each case: nothing may have been made at the name without its separator, and
    // the real folder must have outlived Delete.
    EXPECT_FALSE(Exists(temp / "x"));
    EXPECT_TRUE(Exists(temp / "folder"));
  }
}

TEST(VFile, OpensWithTheLocksOfItsAccess) {
  TempFolder temp;
  temp.Write("locked.txt", "keep me");
  VRefPtr<VFile> file = FileAt(temp, "locked.txt");
  struct Case {
    const char* fWhat;
    int fHeld;  // flock operation held by another process, 0 for none
    FileAccess fAccess;
    uint32_t fOptions;
    VError fResult;
  };
  // An FA_READ open succeeds even under another's exclusive lock, FA_SHARED gets along with a
  // shared lock only, and FA_READ_WRITE with none. FA_MAX settles for reading where the exclusive
  // lock is not to be had.
  const Case cases[] = {
      {"free, exclusive", 0, FA_READ_WRITE, 0, VE_OK},
      {"exclusive held, reading", LOCK_EX, FA_READ, 0, VE_OK},
      {"exclusive held, exclusive", LOCK_EX, FA_READ_WRITE, 0, VE_ACCESS_DENIED},
      {"exclusive held, shared", LOCK_EX, FA_SHARED, 0, VE_ACCESS_DENIED},
      {"shared held, shared", LOCK_SH, FA_SHARED, 0, VE_OK},
      {"shared held, exclusive", LOCK_SH, FA_READ_WRITE, 0, VE_ACCESS_DENIED},
      {"exclusive held, falling back to reading", LOCK_EX, FA_MAX, 0, VE_OK},
      // The file held elsewhere is never emptied by a refused open.
      {"exclusive held, truncating", LOCK_EX, FA_READ_WRITE, FO_Overwrite, VE_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LockHolder> holder;
    if (c.fHeld != 0) {
      // LOCK_NB makes a lock that cannot be had fail at once. Without it the child would block in
      // flock and the constructor would wait for its report.
      holder = std::make_unique<LockHolder>(temp / "locked.txt", c.fHeld | LOCK_NB);
      ASSERT_TRUE(holder->Holding()) << c.fWhat;
    }
    VFileDesc* desc = nullptr;
    EXPECT_EQ(file->Open(c.fAccess, &desc, c.fOptions), c.fResult) << c.fWhat;
    // A refused open leaves the null set above, so the delete further down is valid in both
    // outcomes.
    EXPECT_EQ(desc != nullptr, c.fResult == VE_OK) << c.fWhat;
    if (desc != nullptr) {
      // The descriptor answers the access that was asked for: in the fallback case this is FA_MAX,
      // not FA_READ.
      EXPECT_EQ(desc->GetMode(), c.fAccess) << c.fWhat;
    }
    delete desc;
    // For the truncating case this means the lock must be obtained before the file is emptied;
    // opening with O_TRUNC would lose the content before the refusal.
    EXPECT_EQ(TempFolder::Read(temp / "locked.txt"), "keep me") << c.fWhat;
    TakeErrors();
  }
}

TEST(VFile, ReportsFailedOpensWithTheirParameters) {
  TempFolder temp;
  VRefPtr<VFile> missing = FileAt(temp, "missing");
  VFileDesc* desc = nullptr;
  EXPECT_EQ(missing->Open(FA_READ, &desc, FO_SequentialScan), VE_FILE_NOT_FOUND);
  EXPECT_EQ(desc, nullptr);
  // The parameters hang on the last error, the one Open itself returned, and not on the POSIX
  // error beneath it. They must be read before TakeErrors empties the context.
  VErrorBase* error = VTask::GetErrorContext(false)->GetLast();
  ASSERT_NE(error, nullptr);
  VLong value;
  EXPECT_TRUE(error->GetBag()->GetAttribute(StaticKey("access"), value));
  EXPECT_EQ(value.GetLong(), FA_READ);
  EXPECT_TRUE(error->GetBag()->GetAttribute(StaticKey("options"), value));
  EXPECT_EQ(value.GetLong(), static_cast<int32_t>(FO_SequentialScan));
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(ENOENT), VE_FILE_NOT_FOUND}));

  // Made with FO_CreateIfNotFound.
  ASSERT_EQ(missing->Open(FA_READ_WRITE, &desc, FO_CreateIfNotFound), VE_OK);
  delete desc;
  EXPECT_TRUE(missing->Exists());
  // The file exists by now, so the refusal comes from the resource fork option and not from a
  // missing file.
  EXPECT_EQ(missing->Open(FA_READ, &desc, FO_OpenResourceFork), VE_FILE_CANNOT_OPEN);
  TakeErrors();
}

TEST(VFile, OpensLinksThemselvesUnlessAskedToFollow) {
  TempFolder temp;
  temp.Write("target", "target bytes");
  ASSERT_EQ(symlink("target", (temp / "link").c_str()), 0);
  VRefPtr<VFile> link = FileAt(temp, "link");
  VFileDesc* desc = nullptr;
  // Read-only, the link itself: its status, no bytes.
  ASSERT_EQ(link->Open(FA_READ, &desc), VE_OK);
  // 6 is the length of the link's own text, "target". Following the link would give 12, the length
  // of "target bytes", as the open with FO_FollowLink does below.
  EXPECT_EQ(desc->GetSize(), 6);
  delete desc;
  EXPECT_EQ(link->Open(FA_READ_WRITE, &desc), VE_FILE_CANNOT_OPEN);
  TakeErrors();
  ASSERT_EQ(link->Open(FA_READ_WRITE, &desc, FO_FollowLink), VE_OK);
  EXPECT_EQ(desc->GetSize(), 12);
  delete desc;

  VMemoryBuffer<1024, 2, 1048576> content;
  // GetContent follows the link without being asked to, unlike a plain Open.
  ASSERT_EQ(link->GetContent(content), VE_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(content.GetDataPtr()), content.GetDataSize()), "target bytes");
}

TEST(VFile, ReadsAndWritesWholeContent) {
  TempFolder temp;
  // Missing folders are made first.
  VRefPtr<VFile> file = FileAt(temp, "a/b/c.bin");
  // A null pointer is accepted with a length of 0 and still makes the file. The size below starts
  // at -1, so the 0 must come from GetSize.
  ASSERT_EQ(file->SetContent(nullptr, 0), VE_OK);
  EXPECT_TRUE(file->Exists());
  int64_t size = -1;
  EXPECT_EQ(file->GetSize(&size), VE_OK);
  EXPECT_EQ(size, 0);

  std::string bytes(100000, '\0');
  // The conversion to char keeps the low eight bits, so i = 37 gives 259 and is stored as 3. Zero
  // bytes occur throughout, which means the length has to come from the argument and not from a
  // terminator.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(file->SetContent(bytes.data(), bytes.size()), VE_OK);
  // Writing 5 bytes over 100000 shows that the old tail is cut off; a write that only replaced the
  // beginning would leave 99995 old bytes behind it.
  ASSERT_EQ(file->SetContent("short", 5), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "a/b/c.bin"), "short");
  ASSERT_EQ(file->AppendContent(" and more", 9), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "a/b/c.bin"), "short and more");

  VMemoryBuffer<1024, 2, 1048576> content;
  ASSERT_EQ(file->GetContent(content), VE_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(content.GetDataPtr()), content.GetDataSize()), "short and more");
  char head[5];
  size_t read = 0;
  // A buffer that can be filled is a success even though the file goes on after it.
  EXPECT_EQ(file->GetData(head, sizeof(head), &read), VE_OK);
  EXPECT_EQ(std::string(head, read), "short");
  char all[32];
  // Asking for more than there is returns VE_STREAM_EOF, yet the bytes are delivered and counted:
  // 5 from "short" and 9 from " and more" make 14.
  EXPECT_EQ(file->GetData(all, sizeof(all), &read), VE_STREAM_EOF);
  EXPECT_EQ(read, 14u);
  TakeErrors();

  VRefPtr<VFile> missing = FileAt(temp, "missing");
  EXPECT_EQ(missing->GetContent(content), VE_FILE_NOT_FOUND);
  EXPECT_EQ(missing->GetSize(&size), VE_FILE_NOT_FOUND);
  EXPECT_EQ(size, 0);
  TakeErrors();
}

TEST(VFile, ReportsAFullDiskAndAFileSizeLimit) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("small", "64k", &reason)) GTEST_SKIP() << reason;
  VRefPtr<VFile> file = FileAt(temp, "small/big.bin");
  // Four times what the mounted volume holds, so the write is bound to run out of space.
  const std::string bytes(256 * 1024, 'x');
  VError error = file->SetContent(bytes.data(), bytes.size());
  EXPECT_EQ(error, VE_FILE_CANNOT_WRITE);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(ENOSPC), VE_FILE_CANNOT_WRITE}));

  // In a child whose files may not grow past 1000 bytes: sizing the file
  // fails, and a write fails half-way; both are reported as failed.
  const std::string limited = temp / "limited.bin";
  // The limit is set in a child because it would otherwise bind the test process for the rest of
  // its run: lowering the hard limit cannot be undone without privilege.
  pid_t child = fork();
  if (child == 0) {
    // The default action of SIGXFSZ ends the process. Ignored, it lets the system call fail with
    // EFBIG, which VFile can then report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    VFile* target = new VFile(VFilePath(VString(limited.c_str()), PosixPathStyle));
    const std::string data(4000, 'y');
    // SetContent fails while giving the file its size of 4000, before any data is written.
    // AppendContent then starts on an empty file, gets 1000 bytes in and fails on the rest. The
    // exit code tells the parent which of the two answered wrongly.
    if (target->SetContent(data.data(), data.size()) != VE_FILE_CANNOT_SET_SIZE) _exit(1);
    _exit(target->AppendContent(data.data(), data.size()) == VE_FILE_CANNOT_WRITE ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The bytes that fitted before the append failed stay in the file; a failed append is not rolled
  // back.
  EXPECT_EQ(TempFolder::Read(limited).size(), 1000u);
}

TEST(VFile, RefusesWhatAnotherUserMayNotTouch) {
  TempFolder temp;
  // Others may pass through the folder but not write in it. So the open is refused by the file's
  // own mode 0600, and the delete by the folder, since removing a name needs write permission
  // there.
  chmod(temp.Path().c_str(), 0755);
  temp.Write("private.txt", "secret");
  chmod((temp / "private.txt").c_str(), 0600);
  const VFilePath path = temp.FilePath("private.txt");
  // The callback answers with the number of the first step that went wrong, 0 for none, so a
  // failure shows which refusal was missing.
  int answer = RunAsNobody([&] {
    VFile file(path);
    VFileDesc* desc = nullptr;
    if (file.Open(FA_READ, &desc) != VE_ACCESS_DENIED) return 1;
    if (file.Delete() != VE_ACCESS_DENIED) return 2;
    if (file.IsWritable()) return 3;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(TempFolder::Read(temp / "private.txt"), "secret");
}

TEST(VFile, RenamesWithoutReplacing) {
  TempFolder temp;
  temp.Write("a.txt", "a");
  temp.Write("b.txt", "b");
  VRefPtr<VFile> file = FileAt(temp, "a.txt");
  // Starts as a non-null dummy so that the null check below proves Rename sets the result on
  // failure too.
  VFile* renamed = reinterpret_cast<VFile*>(1);
  EXPECT_EQ(file->Rename("b.txt", &renamed), VE_FILE_CANNOT_RENAME);
  EXPECT_EQ(renamed, nullptr);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(EEXIST), VE_FILE_CANNOT_RENAME}));
  EXPECT_EQ(TempFolder::Read(temp / "b.txt"), "b");

  // ':' separates the names in a native path, so it cannot stand inside a name given in that form.
  EXPECT_EQ(file->Rename("c:d", &renamed), VE_FILE_BAD_NAME);
  EXPECT_EQ(renamed, nullptr);
  TakeErrors();

  ASSERT_EQ(file->Rename("c.txt", &renamed), VE_OK);
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(to_string(renamed->GetPath().GetPath()), to_string(temp.FilePath("c.txt").GetPath()));
  EXPECT_TRUE(renamed->Exists());
  EXPECT_FALSE(file->Exists());  // the object keeps naming the old place
  // A result handed back through the pointer carries a reference that the caller must release.
  renamed->Release();
}

TEST(VFile, CopiesWithoutReplacingUnlessAsked) {
  TempFolder temp;
  temp.Write("src.txt", "source");
  chmod((temp / "src.txt").c_str(), 0640);
  // Access and modification times far in the past, so that a copy keeping them can be told from
  // one stamped with the present.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (temp / "src.txt").c_str(), old, 0);
  mkdir((temp / "into").c_str(), 0755);
  VRefPtr<VFile> source = FileAt(temp, "src.txt");

  VFile* copy = nullptr;
  VRefPtr<VFolder> into = AdoptRef(new VFolder(temp.FolderPath("into")));
  // Given a folder, the copy keeps the source's name, here into/src.txt.
  ASSERT_EQ(source->CopyTo(*into, &copy), VE_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(TempFolder::Read(temp / "into/src.txt"), "source");
  struct stat status;
  ASSERT_EQ(stat((temp / "into/src.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);
  copy->Release();

  temp.Write("dst.txt", "old");
  VRefPtr<VFile> destination = FileAt(temp, "dst.txt");
  EXPECT_EQ(source->CopyTo(*destination), VE_FILE_CANNOT_COPY);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(EEXIST), VE_FILE_CANNOT_COPY}));
  EXPECT_EQ(TempFolder::Read(temp / "dst.txt"), "old");
  EXPECT_EQ(source->CopyTo(*destination, FCP_Overwrite), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "dst.txt"), "source");

  // Onto itself, even when asked to replace: the file stays.
  EXPECT_EQ(source->CopyTo(*source, FCP_Overwrite), VE_FILE_CANNOT_COPY);
  // Emptying the destination before reading would have destroyed the source here, as both are one
  // file.
  EXPECT_EQ(TempFolder::Read(temp / "src.txt"), "source");
  TakeErrors();

  EXPECT_EQ(source->CopyTo(VFilePath(VString(":bad")), &copy), VE_FILE_CANNOT_COPY);
  // copy still held the pointer released above, so null shows that CopyTo clears the result when
  // it fails. A caller cannot mistake the old value for a new file.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_FILE_CANNOT_COPY, VE_FILE_CANNOT_COPY}));

  // A link is copied as a link.
  ASSERT_EQ(symlink("src.txt", (temp / "link").c_str()), 0);
  ASSERT_EQ(FileAt(temp, "link")->CopyTo(temp.FilePath("link2"), nullptr), VE_OK);
  char text[32] = {};
  // readlink returns the length, 7 for "src.txt", and adds no terminator. The zeroed buffer and
  // the byte held back supply it for the string comparison.
  EXPECT_EQ(readlink((temp / "link2").c_str(), text, sizeof(text) - 1), 7);
  EXPECT_STREQ(text, "src.txt");
}

TEST(VFile, LeavesNoPartialCopyOnAFullDisk) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("small", "64k", &reason)) GTEST_SKIP() << reason;
  const std::string big(256 * 1024, 'z');
  temp.Write("big.bin", big);
  EXPECT_EQ(FileAt(temp, "big.bin")->CopyTo(temp.FilePath("small/big.bin"), nullptr), VE_FILE_CANNOT_COPY);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(ENOSPC), VE_FILE_CANNOT_COPY}));
  // The part written before the disk was full must be removed again, or it would pass for a
  // finished copy.
  EXPECT_FALSE(Exists(temp / "small/big.bin"));
}

TEST(VFile, MovesWithinAndAcrossFileSystems) {
  TempFolder temp;
  temp.Write("a.txt", "a");
  temp.Write("b.txt", "b");
  // In the same folder a move is a rename that replaces.
  VFile* moved = nullptr;
  ASSERT_EQ(FileAt(temp, "a.txt")->Move(temp.FilePath("b.txt"), &moved), VE_OK);
  ASSERT_NE(moved, nullptr);
  moved->Release();
  EXPECT_EQ(TempFolder::Read(temp / "b.txt"), "a");
  EXPECT_FALSE(Exists(temp / "a.txt"));

  // Into another folder it never replaces.
  mkdir((temp / "other").c_str(), 0755);
  temp.Write("other/b.txt", "kept");
  EXPECT_EQ(FileAt(temp, "b.txt")->Move(temp.FilePath("other/b.txt"), nullptr), VE_FILE_CANNOT_MOVE);
  TakeErrors();
  EXPECT_EQ(TempFolder::Read(temp / "other/b.txt"), "kept");

  std::string reason;
  if (!temp.MountTmpfs("mounted", "1m", &reason)) GTEST_SKIP() << reason;
  VRefPtr<VFolder> mounted = AdoptRef(new VFolder(temp.FolderPath("mounted")));
  // A rename cannot cross file systems, so the content has to be carried over and the source
  // removed afterwards. The checks below look at both halves: the new file holds "a" and the old
  // name is gone.
  ASSERT_EQ(FileAt(temp, "b.txt")->Move(*mounted, &moved), VE_OK);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(moved->Exists());
  moved->Release();
  EXPECT_EQ(TempFolder::Read(temp / "mounted/b.txt"), "a");
  EXPECT_FALSE(Exists(temp / "b.txt"));
}

TEST(VFile, DeletesAndTrashes) {
  TempFolder temp;
  const std::string home = temp / "data";
  const char* saved = getenv("XDG_DATA_HOME");
  // Copied into a string because setenv may invalidate what getenv returned. The saved pointer is
  // afterwards compared with null only, to tell an unset variable from an empty one.
  std::string savedValue = saved != nullptr ? saved : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  VRefPtr<VFile> missing = FileAt(temp, "missing");
  // A file already gone counts as deleted or trashed, with no error left behind. The invalid path
  // below still fails, since it names no place at all.
  EXPECT_EQ(missing->Delete(), VE_OK);
  EXPECT_EQ(missing->MoveToTrash(), VE_OK);
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_EQ(AdoptRef(new VFile(VFilePath(VString(":bad"))))->Delete(), VE_FILE_CANNOT_DELETE);
  TakeErrors();

  temp.Write("gone.txt", "x");
  EXPECT_EQ(FileAt(temp, "gone.txt")->Delete(), VE_OK);
  EXPECT_FALSE(Exists(temp / "gone.txt"));

  // Two files of one name: the second gets a number, nothing is replaced.
  for (const char* content : {"first", "second"}) {
    temp.Write("trash me.txt", content);
    ASSERT_EQ(FileAt(temp, "trash me.txt")->MoveToTrash(), VE_OK);
    EXPECT_FALSE(Exists(temp / "trash me.txt"));
  }
  EXPECT_EQ(TempFolder::Read(home + "/Trash/files/trash me.txt"), "first");
  EXPECT_EQ(TempFolder::Read(home + "/Trash/files/trash me.txt.2"), "second");
  const std::string info = TempFolder::Read(home + "/Trash/info/trash me.txt.trashinfo");
  // The info file records where the file came from, percent-encoded: the space in "trash me.txt"
  // becomes %20, while the name under files keeps its plain space.
  EXPECT_NE(info.find("[Trash Info]\nPath=" + temp.Path() + "/trash%20me.txt\nDeletionDate="), std::string::npos)
      << info;

  // On another file system: that file system's own trash.
  std::string reason;
  // An if instead of GTEST_SKIP, which would return before the environment is restored below.
  if (temp.MountTmpfs("disk", "1m", &reason)) {
    temp.Write("disk/f", "on disk");
    ASSERT_EQ(FileAt(temp, "disk/f")->MoveToTrash(), VE_OK);
    EXPECT_EQ(TempFolder::Read(temp / ("disk/.Trash-" + std::to_string(getuid()) + "/files/f")), "on disk");
    // 13 is the length of "[Trash Info]" plus its line end, so Path has to follow the header
    // directly. On a volume's own trash the path is relative to the top of that volume: "f", not
    // the full path.
    EXPECT_EQ(
        TempFolder::Read(temp / ("disk/.Trash-" + std::to_string(getuid()) + "/info/f.trashinfo")).find("Path=f\n"),
        13u);
  }
  if (saved != nullptr)
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// Two tasks deleting one file at once: it is gone for both, and a file
// gone meanwhile is no failure for either.
TEST(VFile, DeletesWhatAnotherDeletesAtTheSameTime) {
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "shared.txt");
  // Whether the two deletes really overlap is a matter of timing, so many rounds raise the chance
  // of meeting the moment between finding the file and removing it.
  for (int round = 0; round < 200; ++round) {
    temp.Write("shared.txt", "x");
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        // Both threads count themselves in and spin until the other has arrived, which brings the
        // two deletes as close together as possible.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        StErrorContextInstaller errors(false, true);
        if (file->Delete() != VE_OK) ++failures;
      });
    }
    // Joined before the ASSERT, which returns on failure: destroying a thread still joinable would
    // end the process, and the threads use this round's local variables by reference.
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_FALSE(Exists(temp / "shared.txt"));
  }
}

TEST(VFile, ReadsAndSetsAttributes) {
  TempFolder temp;
  temp.Write("plain", "12345");
  temp.Write(".dotted", "x");
  VRefPtr<VFile> plain = FileAt(temp, "plain");

  VTime modified;
  modified.FromUTCTime(2001, 2, 3, 4, 5, 6, 789);
  VTime accessed;
  accessed.FromUTCTime(2002, 3, 4, 5, 6, 7, 0);
  // The null in the middle leaves the creation time unset by the call; it is only read back below.
  // The 789 milliseconds in modified check that fractions of a second survive.
  ASSERT_EQ(plain->SetTimeAttributes(&modified, nullptr, &accessed), VE_OK);
  VTime readModified, readCreated, readAccessed;
  ASSERT_EQ(plain->GetTimeAttributes(&readModified, &readCreated, &readAccessed), VE_OK);
  EXPECT_EQ(readModified, modified);
  EXPECT_EQ(readAccessed, accessed);
  EXPECT_FALSE(readCreated.IsNull());

  // Starts at 99 so that the 0 expected below has to be written by the call.
  uint32_t attributes = 99;
  EXPECT_EQ(plain->GetFileAttributes(attributes), VE_OK);
  EXPECT_EQ(attributes, 0u);
  EXPECT_EQ(FileAt(temp, ".dotted")->GetFileAttributes(attributes), VE_OK);
  EXPECT_EQ(attributes, static_cast<uint32_t>(FATT_HiddenFile));
  // A name without a dot cannot be hidden here.
  EXPECT_EQ(plain->SetFileAttributes(FATT_HiddenFile), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_UNIMPLEMENTED, VE_FILE_CANNOT_ACCESS_ATTRIBUTES}));

  // Locked: nothing may remove it until it is unlocked.
  VError locked = plain->SetFileAttributes(FATT_LockedFile);
  if (locked == VE_OK) {
    EXPECT_EQ(plain->GetFileAttributes(attributes), VE_OK);
    EXPECT_EQ(attributes, static_cast<uint32_t>(FATT_LockedFile));
    EXPECT_EQ(plain->Delete(), VE_FILE_CANNOT_DELETE);
    TakeErrors();
    EXPECT_EQ(plain->Unlock(), VE_OK);
    EXPECT_EQ(plain->GetFileAttributes(attributes), VE_OK);
    EXPECT_EQ(attributes, 0u);
  }
  TakeErrors();

  EXPECT_EQ(plain->MAC_SetPermissions(0600), VE_OK);
  EXPECT_FALSE(plain->MAC_IsWritableByAll());
  // Goes from 0600 to 0666: group and others gain reading along with writing.
  EXPECT_EQ(plain->MAC_MakeWritableByAll(), VE_OK);
  EXPECT_TRUE(plain->MAC_IsWritableByAll());
  uint16_t mode = 0;
  EXPECT_EQ(plain->MAC_GetPermissions(&mode), VE_OK);
  EXPECT_EQ(mode, 0666);
  uint32_t user = 1, group = 1;
  EXPECT_EQ(plain->Mac_GetOwner(user, group), VE_OK);
  EXPECT_EQ(user, getuid());
  int64_t forkSize = 9;
  EXPECT_EQ(plain->GetResourceForkSize(&forkSize), VE_OK);
  EXPECT_EQ(forkSize, 0);
  uint32_t permission = 0;
  EXPECT_EQ(XMacFile::GetEffectivePermission((temp / "plain").c_str(), permission), VE_OK);
  // 6 is read (4) plus write (2), as mode 0666 grants. For root the expected answer is 7, although
  // the file has no execute bit.
  EXPECT_EQ(permission, getuid() == 0 ? 7u : 6u);
}

TEST(VFile, ResolvesSymbolicLinksAsAliases) {
  TempFolder temp;
  temp.Write("target.txt", "t");
  mkdir((temp / "folder").c_str(), 0755);
  VRefPtr<VFile> alias = FileAt(temp, "sub/alias");
  mkdir((temp / "sub").c_str(), 0755);
  // The path is the alias itself, not its folder. The link's text is worked out from the folder
  // holding it: up out of sub, then target.txt.
  const VFilePath relativeTo = temp.FilePath("sub/alias");
  ASSERT_EQ(alias->CreateAlias(temp.FilePath("target.txt"), &relativeTo), VE_OK);
  char text[64] = {};
  ASSERT_GT(readlink((temp / "sub/alias").c_str(), text, sizeof(text) - 1), 0);
  EXPECT_STREQ(text, "../target.txt");
  EXPECT_TRUE(alias->IsAliasFile());
  VFilePath target;
  ASSERT_EQ(alias->ResolveAlias(target), VE_OK);
  EXPECT_EQ(to_string(target.GetPath()), to_string(temp.FilePath("target.txt").GetPath()));

  EXPECT_EQ(FileAt(temp, "target.txt")->ResolveAlias(target), VE_FILE_CANNOT_RESOLVE_ALIAS);
  // target still held the file resolved above, so this shows that a failed call empties it.
  EXPECT_TRUE(target.IsEmpty());
  TakeErrors();

  struct Case {
    const char* fWhat;
    const char* fLinkText;
    bool fDeleteIfBroken;
    VError fResult;
    const char* fResolvedName;  // the file afterwards
    bool fLinkLeft;
  };
  const Case cases[] = {
      {"a file", nullptr, false, VE_OK, "plain", true},
      {"a link to a file", "target.txt", false, VE_OK, "target.txt", true},
      {"a broken link", "nothing", false, VE_FILE_NOT_FOUND, "link", true},
      {"a broken link, deleted", "nothing", true, VE_OK, "link", false},
      {"a link to a folder", "folder", false, VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE, "link", true},
      {"a link to a folder, deleted", "folder", true, VE_OK, "link", false},
  };
  for (const Case& c : cases) {
    const std::string name = c.fLinkText != nullptr ? "link" : "plain";
    // Clears what the case before left under this name, since symlink fails on an existing entry.
    // Where nothing is there the error is ignored.
    unlink((temp / name).c_str());
    if (c.fLinkText != nullptr)
      ASSERT_EQ(symlink(c.fLinkText, (temp / name).c_str()), 0);
    else
      temp.Write(name, "p");
    VFile* file = new VFile(temp.FilePath(name));
    // May put another file in place of the one passed in, hence the raw pointer and the Release of
    // whatever it holds afterwards. A link to target.txt ends with the file named target.txt and
    // the link still on disk; a broken link with deletion asked for ends with the file still named
    // "link" and no entry there.
    EXPECT_EQ(VFile::ResolveAliasFile(&file, c.fDeleteIfBroken), c.fResult) << c.fWhat;
    VString resolved;
    file->GetName(resolved);
    EXPECT_EQ(to_string(resolved), c.fResolvedName) << c.fWhat;
    EXPECT_EQ(Exists(temp / name), c.fLinkLeft) << c.fWhat;
    file->Release();
    TakeErrors();
  }
}

TEST(VFile, MakesTemporaryFilesInTheTemporaryFolder) {
  TempFolder temp;
  const char* saved = getenv("TMPDIR");
  std::string savedValue = saved != nullptr ? saved : "";
  setenv("TMPDIR", temp.Path().c_str(), 1);
  VRefPtr<VFile> first = AdoptRef(VFile::CreateTemporaryFile());
  VRefPtr<VFile> second = AdoptRef(VFile::CreateTemporaryFile());
  // Restored before the assertions, so a failing one cannot leave TMPDIR pointing into a folder
  // that is about to disappear.
  if (saved != nullptr)
    setenv("TMPDIR", savedValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(first && second);
  VString a, b;
  first->GetName(a);
  second->GetName(b);
  // Four characters for "qrv_" and 32 that follow.
  EXPECT_EQ(a.GetLength(), 36);
  EXPECT_TRUE(a.BeginsWithRawString("qrv_"));
  EXPECT_FALSE(a.EqualToStringRaw(b));
  EXPECT_TRUE(first->Exists());
  EXPECT_TRUE(first->GetPath().IsChildOf(temp.FolderPath()));
}

TEST(VFile, CachesVolumeSpaceForItsMaximumAge) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("space", "1m", &reason)) GTEST_SKIP() << reason;
  // space/f is never made; the volume's space can be asked for through a file that does not exist.
  VRefPtr<VFile> file = FileAt(temp, "space/f");
  int64_t freeBytes = 0, total = 0;
  ASSERT_EQ(file->GetVolumeFreeSpace(&freeBytes, &total, false, 60000), VE_OK);
  EXPECT_EQ(total, 1024 * 1024);
  EXPECT_EQ(freeBytes, total);
  const std::string half(512 * 1024, 'h');
  temp.Write("space/filler", half);
  int64_t cached = 0, fresh = 0;
  // Half the volume has been used since, but the earlier answer is younger than 60000 and is given
  // again unchanged.
  EXPECT_EQ(file->GetVolumeFreeSpace(&cached, nullptr, false, 60000), VE_OK);
  EXPECT_EQ(cached, freeBytes);
  EXPECT_EQ(file->GetVolumeFreeSpace(&fresh, nullptr, true, 60000), VE_OK);  // the other flag asks again
  // At most 1048576 - 524288 = 524288 bytes can be left. A comparison for equality would not allow
  // for what the volume itself uses up.
  EXPECT_LE(fresh, freeBytes - 512 * 1024);
  // A maximum age of 0 refuses the stored answer, so the same flag that gave the old number above
  // now gives a fresh one.
  EXPECT_EQ(file->GetVolumeFreeSpace(&fresh, nullptr, false, 0), VE_OK);
  EXPECT_LE(fresh, freeBytes - 512 * 1024);

  VRefPtr<VFile> nowhere = AdoptRef(new VFile(VFilePath(VString(":bad"))));
  EXPECT_EQ(nowhere->GetVolumeFreeSpace(&fresh, &total, false), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
  // Both numbers were non-zero before the call, so a failure has to clear them.
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(total, 0);
  TakeErrors();
}

TEST(VFile, KeepsItsFileSystemOnlyInsideTheRoot) {
  TempFolder temp;
  mkdir((temp / "root").c_str(), 0755);
  mkdir((temp / "root/a").c_str(), 0755);
  VRefPtr<VFolder> rootFolder = AdoptRef(new VFolder(temp.FolderPath("root")));
  VRefPtr<VFileSystem> fileSystem = AdoptRef(VFileSystem::Create("DATA", rootFolder.Get(), 1, 0, 0, nullptr));
  VRefPtr<VFolder> a = AdoptRef(new VFolder(temp.FolderPath("root/a"), fileSystem.Get()));
  // The file takes its file system from the folder it is made in; nothing passes it explicitly.
  VRefPtr<VFile> file = AdoptRef(new VFile(*a, "b.txt"));
  EXPECT_EQ(file->GetFileSystem(), fileSystem.Get());
  // The root folder's path is replaced by the file system's name: root/a/b.txt reads
  // /DATA/a/b.txt.
  EXPECT_EQ(to_string(file->GetPathWithFileSystem()), "/DATA/a/b.txt");
  ASSERT_EQ(file->Create(), VE_OK);

  VFile* inside = nullptr;
  ASSERT_EQ(file->CopyTo(temp.FilePath("root/c.txt"), &inside), VE_OK);
  EXPECT_EQ(inside->GetFileSystem(), fileSystem.Get());
  inside->Release();
  VFile* outside = nullptr;
  ASSERT_EQ(file->CopyTo(temp.FilePath("d.txt"), &outside), VE_OK);
  // Outside the root the copy belongs to no file system, and its path falls back to the plain
  // POSIX one.
  EXPECT_EQ(outside->GetFileSystem(), nullptr);
  EXPECT_EQ(to_string(outside->GetPathWithFileSystem()), temp / "d.txt");
  outside->Release();

  EXPECT_EQ(VFileSystem::Create("a/b", rootFolder.Get(), 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_FS_BAD_NAME});
}

TEST(VFile, AnswersItsPathsInEveryStyle) {
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "x:y.txt");
  VString text;
  file->GetPlatformPath(text, PosixPathStyle);
  EXPECT_EQ(to_string(text), temp / "x:y.txt");
  file->GetPlatformPath(text, NativePathStyle);
  // ':' is the separator of native paths, so the colon in the name on disk is shown there as '/'.
  EXPECT_TRUE(text.EndsWithRawString("x/y.txt"));
  // A style that is not known empties the text, which still held the native path from the call
  // before.
  file->GetPlatformPath(text, static_cast<FilePathStyle>(7));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(file->IsSameFile(AdoptRef(new VFile(*file)).Get()));
  EXPECT_FALSE(file->IsSameFile(nullptr));
  VRefPtr<IFolder> parent = AdoptRef(file->RetainParentFolder(false));
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->IsSameFolder(AdoptRef(new VFolder(temp.FolderPath())).Get()));
  EXPECT_FALSE(parent->IsSameFolder(nullptr));
  VString base;
  file->GetNameWithoutExtension(base);
  // The name is answered in native form, so the colon appears as '/' here too.
  EXPECT_EQ(to_string(base), "x/y");
}

TEST(VFile, WorksOnNamesOfEveryByte) {
  // Each operation reaches the entry of exactly these bytes, never another.
  TempFolder temp;
  // Covers bytes that are not valid UTF-8, characters with a meaning in shells or native paths,
  // and an accented letter in composed and decomposed form.
  const std::string names[] = {"line\nend",         "\"quoted\" 'name'", "back\\slash", "colon:name",
                               "bytes\xFF\xFE\xC3", "caf\xC3\xA9",       "e\xCC\x81"};
  for (const std::string& name : names) {
    VRefPtr<VFile> file = FileAt(temp, name);
    // Each file holds its own name as content, so reading it back shows which entry was reached.
    ASSERT_EQ(file->SetContent(name.data(), name.size()), VE_OK) << qorv::testing::ShowBytes(name);
    EXPECT_EQ(TempFolder::Read(temp / name), name) << qorv::testing::ShowBytes(name);
    VFile* renamed = nullptr;
    VString newName;
    // Takes the name out in native form, extends it and hands it back, so the bytes must survive
    // the round trip. "colon:name" comes out as "colon/name", and Rename must still arrive at
    // "colon:name 2" on disk.
    file->GetName(newName);
    newName.AppendCString(" 2");
    ASSERT_EQ(file->Rename(newName, &renamed), VE_OK) << qorv::testing::ShowBytes(name);
    EXPECT_EQ(TempFolder::Read(temp / (name + " 2")), name);
    EXPECT_FALSE(Exists(temp / name));
    VFile* copy = nullptr;
    ASSERT_EQ(renamed->CopyTo(temp.FilePath(name), &copy), VE_OK);
    EXPECT_EQ(TempFolder::Read(temp / name), name);
    EXPECT_EQ(renamed->Delete(), VE_OK);
    EXPECT_FALSE(Exists(temp / (name + " 2")));
    EXPECT_EQ(copy->Delete(), VE_OK);
    EXPECT_FALSE(Exists(temp / name));
    renamed->Release();
    copy->Release();
  }
  // Composed and decomposed forms are two names, as the bytes are.
  EXPECT_NE(to_string(FileAt(temp, "caf\xC3\xA9")->GetPath().GetPath()),
            to_string(FileAt(temp, "cafe\xCC\x81")->GetPath().GetPath()));
  EXPECT_TRUE(TakeErrors().empty());
}

// A path longer than the system takes in one call (PATH_MAX) is walked a
// name at a time: every operation reaches its entry all the same.
TEST(VFile, WorksOnPathsLongerThanTheSystemTakesWhole) {
  TempFolder temp;
  // The names added below are 200 bytes long, within the usual limit of 255 for one name, so that
  // only the length of the whole path stands in the way.
  std::string deep = temp / "top";
  while (deep.size() <= PATH_MAX) deep += "/" + std::string(200, 'n');
  const VFolder top(VString((temp / "top/").c_str()), PosixPathStyle);
  const VFolder folder(VString((deep + "/").c_str()), PosixPathStyle);
  const VFile file(VString((deep + "/file").c_str()), PosixPathStyle);
  const VFile renamed(VString((deep + "/renamed").c_str()), PosixPathStyle);
  struct Step {
    const char* fWhat;
    std::function<VError()> fCall;
  };
  // The order matters, as the steps build on one another. The copy is removed before the rename,
  // which would not replace it; after that the folder holds a single file, which the listing
  // counts. The last step removes everything, including the copied folder.
  const Step steps[] = {
      {"making its folders", [&] { return folder.CreateRecursive(); }},
      {"writing a file", [&] { return file.SetContent("abc", 3); }},
      {"the file is there", [&] { return file.Exists() ? VE_OK : VE_UNKNOWN_ERROR; }},
      {"its size",
       [&] {
         int64_t size = 0;
         const VError error = file.GetSize(&size);
         return error != VE_OK ? error : size == 3 ? VE_OK : VE_UNKNOWN_ERROR;
       }},
      {"its times",
       [&] {
         VTime modified;
         return file.GetTimeAttributes(&modified, nullptr, nullptr);
       }},
      {"its mode", [&] { return file.MAC_SetPermissions(0600); }},
      {"its volume's space",
       [&] {
         int64_t available = 0, total = 0;
         const VError error = file.GetVolumeFreeSpace(&available, &total, true);
         return error != VE_OK ? error : total > 0 ? VE_OK : VE_UNKNOWN_ERROR;
       }},
      {"its folder's volume's space",
       [&] {
         int64_t available = 0;
         return folder.GetVolumeFreeSpace(&available, false);
       }},
      {"copying it", [&] { return file.CopyTo(renamed.GetPath(), nullptr); }},
      {"removing the copy", [&] { return renamed.Delete(); }},
      {"renaming it", [&] { return file.Rename("renamed", nullptr); }},
      {"listing its folder",
       [&] {
         std::vector<VRefPtr<VFile>> files;
         folder.GetContents(&files, nullptr);
         return files.size() == 1 ? VE_OK : VE_UNKNOWN_ERROR;
       }},
      {"copying its folder", [&] { return folder.CopyTo(top, "copy", nullptr, FCP_Overwrite); }},
      {"removing the whole tree", [&] { return top.Delete(true); }},
  };
  for (const Step& step : steps) EXPECT_EQ(step.fCall(), VE_OK) << step.fWhat;
  // The top folder's own path is short enough for lstat, and its absence shows that the whole tree
  // beneath it is gone.
  EXPECT_FALSE(Exists(temp / "top"));
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFile, IsNamedByItsFileURLWhateverItsBytes) {
  // A file's URL, encoded, names that file again, whatever bytes its name
  // and its folder's hold; its relative URL is its name.
  TempFolder temp;
  const std::string folderName = "in \xFF dir";
  ASSERT_EQ(mkdir((temp / folderName).c_str(), 0755), 0);
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(temp.FolderPath(folderName)));
  VString folderURL;
  folder->GetURL(folderURL, true);
  // Includes the URL delimiters '#', '?' and ';', and a literal "%41". The '%' must itself be
  // encoded, or decoding would turn the name's "%41" into "A" and name another file.
  const std::string names[] = {"plain.txt", "a b#c?d;e%41[x]", "bytes\xFF\xFE\xC3", "\xE9t\xE9",
                               "caf\xC3\xA9",   "cafe\xCC\x81",       "line\nend"};
  for (const std::string& name : names) {
    const std::string shown = qorv::testing::ShowBytes(name);
    VRefPtr<VFile> file = FileAt(temp, folderName + "/" + name);
    ASSERT_EQ(file->SetContent(name.data(), name.size()), VE_OK) << shown;
    VString url;
    EXPECT_EQ(file->GetURL(url, true), VE_OK);
    EXPECT_TRUE(VURL::_ContainsOnlySafeCharacters(url)) << Show(url);
    VRefPtr<VFile> named = AdoptRef(new VFile(VURL(url, true)));
    EXPECT_TRUE(named->IsSameFile(file.Get())) << shown << " " << Show(url);
    EXPECT_TRUE(named->Exists()) << shown;

    VString relative;
    file->GetRelativeURL(folder.Get(), relative, true);
    // The folder's URL and the relative one must join without a gap or a doubled separator, so the
    // separator belongs to the folder's part.
    EXPECT_EQ(Show(folderURL) + Show(relative), Show(url)) << shown;
    // 0 means not found: the relative URL is a bare name.
    EXPECT_EQ(relative.FindUniChar('/'), 0) << Show(relative);
    // Decoded, the text is the file's path as it is; delimiters in a name
    // read as such there, as in any decoded URL.
    file->GetURL(url, false);
    // Names with a delimiter are left out here, because in decoded text it would cut the path
    // short when the URL is parsed.
    if (name.find_first_of("#?;") == std::string::npos) {
      named = AdoptRef(new VFile(VURL(url, false)));
      EXPECT_TRUE(named->IsSameFile(file.Get())) << shown << " " << Show(url);
    }
  }
  EXPECT_TRUE(TakeErrors().empty());

  // Only a base whose URL begins the file's, exactly, is taken off.
  VRefPtr<VFile> file = FileAt(temp, folderName + "/plain.txt");
  VString url;
  VString relative;
  file->GetURL(url, true);
  // One base differs in case only, one is a shortened form of the folder's name and one is
  // unrelated. The shortened one fails because its URL ends in a separator where the file's has
  // the "r" of "dir". None of these folders exists on disk, as only the texts are compared.
  for (const char* base : {"In \xFF dir", "in \xFF di", "elsewhere"}) {
    file->GetRelativeURL(AdoptRef(new VFolder(temp.FolderPath(base))).Get(), relative, true);
    EXPECT_EQ(Show(relative), Show(url)) << base;
  }
  // Without a base folder the whole URL is given.
  file->GetRelativeURL(nullptr, relative, false);
  file->GetURL(url, false);
  EXPECT_EQ(Show(relative), Show(url));

  // A URL of another scheme names no file.
  VRefPtr<VFile> other = AdoptRef(new VFile(VURL(VString("sch://srv/tmp/x"), false)));
  EXPECT_FALSE(other->GetPath().IsValid());
  EXPECT_FALSE(other->Exists());
  other->GetURL(url, true);
  // url still held the earlier file's text, so the call must empty it for a file whose path is not
  // valid.
  EXPECT_TRUE(url.IsEmpty());
}
