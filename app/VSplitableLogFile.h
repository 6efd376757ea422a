#pragma once
// A log file numbered within a series: the file "<name>_<number>.txt" in a
// folder. Before every append, a file past 10 MiB (10485760 bytes) is
// closed and the next number is started, emptied, and the series keeps its
// newest 50 numbers: starting number n deletes the files of number n - 50.
//
// Others may write in the folder. Its path is walked from "/" one name at a
// time (platform/PlatformPathWalk.h): a link that another user planted in a
// folder others may write is refused, missing folders are made (0755) where
// the walk stands, and every file is reached relative to the folder's
// descriptor. An entry already at a name is used (appended to, or emptied
// when asked) only when it is a file of one's own: a regular file, owned by
// this process's user, with one link; anything else (a link, a file of
// another user, a hard link, a FIFO, a folder) is never opened for writing
// and the next number is taken. After a few taken numbers the file gets a
// name of its own instead, "<name>_<number>.<random>.txt", made new, so
// that names planted ahead cannot stop the log; the next split tries the
// next number's own name again. Only files of one's own, and the files of
// random names this object made, are deleted.
//
// After a power cut the file holds every line up to its last MakeDurable,
// and is still in the folder. Past it, a file system may show the file's
// size grown over bytes the disk never got, which a reader sees as NULs
// (ext4 commits the size of an append into a block it already wrote with
// its next journal commit, which comes every few seconds and with any
// program's fsync, without the bytes). A file told to write out each flush
// (SetWriteOut) never does: what a flush hands on is written out to the disk
// before it returns, so that past the last durable line the file holds whole
// lines in order, and at most the line being written when the power went is
// cut short or missing; only should another program commit the journal in
// the instant between that line's write and its write-out may it read as
// NULs instead. The write-out waits for the disk at each flush (some 100
// microseconds a flush on a virtual disk), which a log flushed a line at a
// time feels. A file the series goes on with loses the NULs at its end
// before anything is appended; its last line, cut short, is ended with a
// line feed only when the owner says its lines always end one
// (SetEndsCutLine), and is otherwise kept as its caller wrote it. A file
// found past 10 MiB is not written to at all: the next append starts the
// next number.
//
// The first failure to reach the folder, to make or open a file, to write
// (a full disk, an I/O error, the file or its folder removed meanwhile) or
// to make it durable is kept for the owner to ask; later appends are still
// tried. A failed open leaves no stream, and appends then write nothing. Not
// guarded: the owner serialises every call.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTypes.h"

namespace qorv::platform {
class Descriptor;
struct ProcessIdentity;
}

QORV_API_BEGIN
namespace qorv {

class VFolder;

// What first kept a log from being written.
struct VLogFileFailure {
  // An errno value; 0 while nothing failed.
  int fError = 0;
  // The entry it met, as POSIX bytes: a name on the folder's path, the
  // folder, or a file of the series.
  std::string fPath;
  // fPath is a link that another user planted in a folder others may
  // write, refused (fError is then ELOOP); fLinkOwner owns it.
  bool fRefusedLink = false;
  uid_t fLinkOwner = static_cast<uid_t>(-1);

  explicit operator bool() const { return fError != 0; }
};

class VSplitableLogFile : public VObject {
 public:
  // A file past this many bytes is split before the next append.
  static constexpr int64_t kMaxLogSize = 10485760;
  // The stream's buffer.
  static constexpr size_t kBufferSize = 64 * 1024;
  // How many files of one series are kept.
  static inline int32_t sDefaultMaxLogsToKeep = 50;
  // How many numbers an open tries before it takes a name of its own.
  static constexpr int kNumberedTries = 4;

  // Nothing is opened yet. Binary files are opened without text mode (the
  // same on this system).
  VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32_t inNumber, bool inBinary);
  ~VSplitableLogFile() override;
  VSplitableLogFile(const VSplitableLogFile&) = delete;
  VSplitableLogFile& operator=(const VSplitableLogFile&) = delete;

  // Unless a stream is open: opens the file of the current number,
  // appending to a file of one's own found there (emptying it with
  // inTruncate), or making it. With inFindFreeNumber the number first moves
  // past the numbers whose names are taken. True when a stream is open.
  bool Open(bool inTruncate, bool inFindFreeNumber);
  bool Open(int32_t inNumber, bool inTruncate);
  // Unless a stream is open: begins a series no other object wrote in, at
  // number 1, in a file made new (O_CREAT|O_EXCL|O_NOFOLLOW). When the
  // name's first file is taken (another run of the same second, or
  // anything planted there), the series takes the name of a later run of
  // it: "<name>_run02", "<name>_run03", ... up to "<name>_run99", which
  // sort after the first run's files and before the next second's, and
  // after those "<name>_run-<random>". GetName answers the name taken.
  // Its later files are made new as well, past whatever stands at their
  // numbers (an earlier run's files of the name, whose first one is gone),
  // and the newest files it made are kept: a file it did not make is never
  // written, emptied or deleted. True when a stream is open.
  bool OpenOwnSeries();
  // The base name of the series.
  const VString& GetName() const { return fName; }
  // How many runs' names an own series tries before one with a random part.
  static constexpr int kNamedRuns = 99;
  // Moves to another number, reopening when a stream is open.
  bool SetLogNumber(int32_t inNumber, bool inTruncate);
  void Close();
  // Closes the file, and deletes it when OpenOwnSeries made it and it holds
  // nothing: a series nothing could be written to leaves no empty file.
  // Only the entry that is still the file held is deleted. True when it was.
  bool CloseRemovingIfEmpty();
  bool IsOpen() const { return fFile != nullptr; }
  // Hands the buffered lines to the system, and notes a file removed. With
  // SetWriteOut, the system has written them out to the disk (whose cache
  // may still lose them) before this returns.
  void Flush();
  void SetWriteOut(bool inOn) { fWriteOut = inOn; }
  // Every line the owner appends ends with a line feed: a file gone on with
  // whose last line is cut short (a power cut) gets one first, so that the
  // next line starts a line of its own. Off by default. Before Open.
  void SetEndsCutLine(bool inOn) { fEndsCutLine = inOn; }
  // Flushes, then makes the file's lines durable, and its name in the folder
  // the first time for each file opened. False when the system does not
  // confirm it, or a failure was kept before (lines lost on the way), or no
  // file is open.
  bool MakeDurable();

  // The number a series started again goes on with: the last of the
  // numbers from 1 whose names are taken one after another, or 1 when the
  // first is free. Found by doubling and halving steps, some sixty looks at
  // most whatever was planted; a gap ends the run of taken numbers
  // somewhere, not always at the first gap.
  int32_t FindLastNumber();

  // Splits when the file is past 10 MiB; answers the new number, else 0
  // (also when no new file could be made).
  uint32_t CheckLogSize();
  // Each checks the size first; nothing is written without a stream.
  // AppendString(const char*) writes the text as it is, AppendString(const
  // VString&) in UTF-8.
  void AppendFormattedString(const char* inFormat, ...) __attribute__((format(printf, 2, 3)));
  void AppendString(const char* inText);
  void AppendString(const VString& inText);
  // The bytes of one line, as they are.
  void AppendBytes(const char* inBytes, size_t inSize);

  uint32_t GetLogNumber() const { return fNumber; }
  int32_t GetMaxLogsToKeep() const { return fMaxLogsToKeep; }
  // Below 1: no file is ever deleted.
  void SetMaxLogsToKeep(int32_t inCount) { fMaxLogsToKeep = inCount; }
  // The open file's name ("<name>_<number>.txt", or the name of its own it
  // took); the current number's name without an open file.
  void GetCurrentFileName(VString& outName) const;
  // The same in the folder.
  void GetCurrentFilePath(VFilePath& outPath) const;
  // The first failure, if any.
  const VLogFileFailure& GetFailure() const { return fFailure; }
  // A process of root's writing the log of a user: the folder is walked
  // to and made, and the files made, opened and deleted, with that user's
  // rights (its file-system user, group and groups), so that what is made
  // is that user's; a file of that user's is one's own. Before the first
  // open.
  void SetMaker(uid_t inUser, gid_t inGroup, const std::vector<gid_t>& inGroups);

  // name + "_" + number + ".txt".
  static void BuildLogFileName(const VString& inName, int32_t inNumber, VString& outName);
  // The same with inExtension (".log", say) in place of ".txt" when it is
  // not empty.
  static void BuildLogFileNameWithExt(const VString& inName, int32_t inNumber, const VString& inExtension,
                                      VString& outName);

 private:
  enum class EEntry { kOpened, kTaken, kFailed };

  // The folder's descriptor, walked to and made at the first call; false,
  // the failure kept, when it cannot be.
  bool _OpenFolder();
  // The name of the file numbered inNumber in bytes; empty when it has no
  // byte form or holds a '/'.
  std::string _NameOf(uint32_t inNumber) const;
  bool _IsTaken(uint32_t inNumber) const;
  // The first number from inNumber whose name is free (INT32_MAX when none
  // is), taken names assumed to follow each other.
  uint32_t _FirstFreeFrom(uint32_t inNumber) const;
  // The file of one's own at the name, or a new one there.
  EEntry _OpenNamed(const std::string& inName, bool inTruncate, bool inUseExisting, int& outFD);
  // A new file of a name of its own for the current number.
  EEntry _MakeOwnNamed(int& outFD, std::string& outName);
  // The stream on a file just opened; false, the descriptor closed, when
  // none can be made.
  bool _Adopt(int inFD, std::string inName);
  // The NULs at the end of a file gone on with removed, and with
  // fEndsCutLine a line cut short at its end ended, as a power cut may have
  // left them; nothing for a full file.
  void _MendEnd(int inFD, const std::string& inName);
  // Deletes the files of numbers inFirst to inLast that may be deleted.
  void _DeleteNumbers(int64_t inFirst, int64_t inLast);
  // A series of its own: notes the file just opened and deletes the oldest
  // files it made past the number kept, never a file it did not make.
  void _DeleteOwnSeriesBeyond();
  // Keeps the first failure.
  void _Fail(int inError, const std::string& inPath);
  void _FailAt(int inError, const std::string& inName) { _Fail(inError, fFolderBytes + "/" + inName); }
  // Writes with a stream open, counting the bytes.
  void _Write(const char* inBytes, size_t inSize);
  // A file that is this object's user's alone to change: appending to it,
  // or emptying or deleting it, hands no right on to anybody.
  bool _IsOwnFile(const struct stat& inStatus) const;

  FILE* fFile = nullptr;
  // The open file's size: what it had when opened or flushed, plus what was
  // written since.
  int64_t fSize = 0;
  // Where the bytes not yet written out to the disk begin.
  int64_t fWrittenOut = 0;
  // The open file's name is durable in the folder.
  bool fNameDurable = false;
  bool fWriteOut = false;
  bool fEndsCutLine = false;
  // The open file is one OpenOwnSeries made.
  bool fMadeOwn = false;
  VFilePath fFolderPath;
  VString fName;
  uint32_t fNumber;
  int32_t fMaxLogsToKeep = sDefaultMaxLogsToKeep;
  CharSet fCharSet = VTC_UTF_8;
  bool fBinary;
  // The log folder, open from the first open to the destruction, and its
  // path as walked.
  std::unique_ptr<platform::Descriptor> fFolder;
  std::string fFolderBytes;
  // The open file's name in the folder.
  std::string fOpenName;
  // The files of names of their own this object made and has not deleted,
  // with their numbers.
  std::vector<std::pair<uint32_t, std::string>> fOwnNamed;
  // Opened by OpenOwnSeries: every later file is made new too, and only
  // the files in fMade (those it made, oldest first) are ever deleted.
  bool fOwnSeries = false;
  std::vector<std::string> fMade;
  VLogFileFailure fFailure;
  // SetMaker's user; none: this process's.
  std::unique_ptr<platform::ProcessIdentity> fMaker;
};

}  // namespace qorv
QORV_API_END
