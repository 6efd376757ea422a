#pragma once
// A log file numbered within a series: the file "<name>_<number>.txt" in a
// folder. Before every append, a file past 10 MiB (10485760 bytes) is
// closed and the next number is started, and the series keeps its newest
// files: starting number n deletes number n - 50. Only files that this
// object started itself are ever deleted or emptied: files of earlier runs,
// under this name or any other, are left as they are, and a split steps
// over numbers whose files exist already. Every write goes to the end of
// the file; its size is counted as it is written and read from the file
// again at each flush, so that what others append counts too. A failed open
// or reopen leaves no stream, and appends then write nothing. Not guarded:
// the owner serialises every call.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTypes.h"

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

  // Opens the current number unless a stream is open: emptied with
  // inTruncate, else appended to (created when missing). With
  // inFindFreeNumber the number first moves past every existing file. The
  // folder is made when missing, silently. True when a stream is open.
  bool Open(bool inTruncate, bool inFindFreeNumber);
  bool Open(int32_t inNumber, bool inTruncate);
  // Moves to another number, reopening when a stream is open.
  bool SetLogNumber(int32_t inNumber, bool inTruncate);
  void Close();
  bool IsOpen() const { return fFile != nullptr; }
  // Hands the buffered lines to the system.
  void Flush();

  // Splits when the file is past 10 MiB; answers the new number, else 0.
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
  // The POSIX path of the file numbered inNumber, in UTF-8; empty when the
  // folder path is not valid.
  std::string _PosixPathOf(uint32_t inNumber) const;
  bool _Exists(uint32_t inNumber) const;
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
  // The lowest number whose file this object made itself: nothing below it
  // is deleted. 0 until it makes one.
  uint32_t fFirstOwnNumber = 0;
  // Numbers above it that a split stepped over: their files are not ours.
  std::vector<uint32_t> fForeignNumbers;
};

}  // namespace qorv
