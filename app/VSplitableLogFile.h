#pragma once
// A log file numbered within a series: the file "<name>_<number>.txt" in a
// folder. Before every append, a file past 10 MiB (10485760 bytes) is
// closed and the next number is started, and the series keeps its newest
// 50 files: starting a file deletes the oldest this object made beyond 50
// (number n - 50 when no one else took a number meanwhile).
// Every file is made new, relative to a descriptor of the folder taken at
// the first open, with O_CREAT|O_EXCL|O_NOFOLLOW: an entry already at a
// name (a file of an earlier run, a link, a folder, anything another user
// put there) is never opened, appended to, emptied or deleted; the number
// steps over it to the next free name. So two writers of one name in one
// folder never share a file. Every write goes to the end of the file; its
// size is counted as it is written and read from the file again at each
// flush, so that what others append counts too. A failed open leaves no
// stream, and appends then write nothing. Not guarded: the owner
// serialises every call.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTypes.h"

QORV_API_BEGIN
namespace qorv {

class VFolder;

class VSplitableLogFile : public VObject {
 public:
  // A file past this many bytes is split before the next append.
  static constexpr int64_t kMaxLogSize = 10485760;
  // The stream's buffer.
  static constexpr size_t kBufferSize = 64 * 1024;
  // How many files of one series are kept.
  static inline int32_t sDefaultMaxLogsToKeep = 50;

  // Nothing is opened yet. Binary files are opened without text mode (the
  // same on this system).
  VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32_t inNumber, bool inBinary);
  ~VSplitableLogFile() override;
  VSplitableLogFile(const VSplitableLogFile&) = delete;
  VSplitableLogFile& operator=(const VSplitableLogFile&) = delete;

  // Unless a stream is open, makes the file of the current number, or of
  // the first number above it whose name is free, and opens it. A new file
  // is empty, so inTruncate changes nothing, and every open looks for a
  // free number, so inFindFreeNumber does not either. The folder is made
  // when missing, silently. True when a stream is open.
  bool Open(bool inTruncate, bool inFindFreeNumber);
  bool Open(int32_t inNumber, bool inTruncate);
  // Moves to another number (or the first free one above it), reopening
  // when a stream is open.
  bool SetLogNumber(int32_t inNumber, bool inTruncate);
  void Close();
  bool IsOpen() const { return fFile != nullptr; }
  // Hands the buffered lines to the system.
  void Flush();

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
  // "<name>_<number>.txt".
  void GetCurrentFileName(VString& outName) const;
  // The current file's full path.
  void GetCurrentFilePath(VFilePath& outPath) const;

  // name + "_" + number + ".txt".
  static void BuildLogFileName(const VString& inName, int32_t inNumber, VString& outName);
  // The same with inExtension (".log", say) in place of ".txt" when it is
  // not empty.
  static void BuildLogFileNameWithExt(const VString& inName, int32_t inNumber, const VString& inExtension,
                                      VString& outName);

 private:
  // Steps over at most this many taken names in one open.
  static constexpr uint32_t kMaxTakenNames = 100000;

  // The folder's descriptor, made and opened at the first call; false
  // when it cannot be.
  bool _OpenFolder();
  // The name of the file numbered inNumber in bytes; empty when it has no
  // byte form or holds a '/'.
  std::string _NameOf(uint32_t inNumber) const;
  // Writes with a stream open, counting the bytes.
  void _Write(const char* inBytes, size_t inSize);

  FILE* fFile = nullptr;
  // The open file's size: what it had when opened or flushed, plus what was
  // written since.
  int64_t fSize = 0;
  VFilePath fFolderPath;
  VString fName;
  uint32_t fNumber;
  int32_t fMaxLogsToKeep = sDefaultMaxLogsToKeep;
  CharSet fCharSet = VTC_UTF_8;
  bool fBinary;
  // The log folder, open from the first open to the destruction; -1 before.
  int fFolder = -1;
  // The numbers of the files this object made and has not deleted, oldest
  // first: only those are ever deleted.
  std::vector<uint32_t> fOwnNumbers;
};

}  // namespace qorv
QORV_API_END
