#pragma once
// The log file writer: records of the process logger become UTF-8 lines
// "<sequence> <UTC time> [<source>] <LEVEL> - <message>\n" in the numbered
// files of one series (VSplitableLogFile) in a log folder. A record is one
// line, for every reader that splits lines, and valid UTF-8 whatever its
// texts hold: a line feed, carriage return or NUL in a source, message or
// attribute key is written "\n", "\r", "\0" (a line feed in an attribute's
// value " ; "), every other control character but TAB (C0, DEL, C1) and
// the line and paragraph separators "\u" and four hexadecimal digits
// ("\u001B", "\u2028"), a backslash "\\", a lone surrogate "\uDXXX", and
// one standing for a file name's byte that is not UTF-8 (U+DC80 to
// U+DCFF) as that byte, "\xE9": the texts read back from the line. The writer
// registers its listener with the process logger while it is started, and
// refuses to start, and says why, when the process has no logger.
// Stopping delivers every record queued before the stop into the file,
// then closes it; no record is written into a closed file. Lines are numbered when written, so a file's
// numbers follow each other without gap. The writer keeps the first failure
// to reach its folder, to open its file or to write (see VSplitableLogFile)
// for its owner to ask, and tells it once to a handler the owner may give.
// Start and Stop belong to the task that owns the writer; deliveries come
// from whichever task flushes the process logger, serialised by the
// writer's lock.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ILogger.h"
#include "app/VSplitableLogFile.h"
#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VCriticalSection.h"

QORV_API_BEGIN
namespace qorv {

class VFolder;
class VLog4jMsgFileLogger;

// The writer's listener, part of the writer: its count never frees it.
class VLog4jLogListener : public VObject, public ILogListener {
 public:
  explicit VLog4jLogListener(VLog4jMsgFileLogger* inWriter) : fWriter(inWriter) {}

  // Writes one line per record, then flushes the file once.
  void Put(const std::vector<const VValueBag*>& inRecords) override;
  void MakeDurable() override;
  void Log(const VString& inSource, EMessageLevel inLevel, const VString& inMessage);
  // Writes the line when the writer is started, not paused, and its mask
  // passes the level. The texts may hold any bytes; the line holds them as
  // records do (below).
  void Log(const char* inSource, EMessageLevel inLevel, const char* inMessage);

 protected:
  void DoOnRefCountZero() override {}

 private:
  // The texts as the line holds them.
  void _Log(std::string_view inSource, EMessageLevel inLevel, std::string_view inMessage);

  VLog4jMsgFileLogger* fWriter;
};

class VLog4jMsgFileLogger : public VObject {
 public:
  // INFO, WARN, ERROR and FATAL.
  static constexpr uint32_t kDefaultLevelMask = 0xF0;
  // The failure of a start where the process has no logger to hand the
  // writer its records ("No such process"), kept with the folder's path.
  static constexpr int kNoProcessLogger = ESRCH;

  // Stopped; nothing is opened yet.
  VLog4jMsgFileLogger(const VFolder& inLogFolder, const VString& inLogName);
  // Stops first.
  ~VLog4jMsgFileLogger() override;
  VLog4jMsgFileLogger(const VLog4jMsgFileLogger&) = delete;
  VLog4jMsgFileLogger& operator=(const VLog4jMsgFileLogger&) = delete;

  // Goes on with the series in the folder: appends to its last file
  // (VSplitableLogFile::FindLastNumber) when that is a file of one's own,
  // else starts the next. Nothing happens for an invalid folder path, one
  // that names no folder, or an empty name.
  virtual void Start();
  // Begins a series of its own, as one run's log: in a file made new,
  // never one another made (VSplitableLogFile::OpenOwnSeries), under the
  // name given or, when that is taken, the name of a later run of it, which
  // GetLogName answers from then on. The same checks as Start.
  void StartOwn();
  // Opens the file of that number (see VSplitableLogFile::Open, appending)
  // and registers the listener. Stays stopped when a file is open already,
  // or no file can be opened (the failure is kept), or the process has no
  // logger (no process object, or one made without it): then no file is
  // made, and the failure kept is kNoProcessLogger with the folder's path.
  void Start(int32_t inNumber);
  virtual void Stop();
  // Stops, and deletes the file StartOwn made when nothing could be written
  // to it (VSplitableLogFile::CloseRemovingIfEmpty). True when it was.
  bool StopRemovingIfEmpty();
  virtual bool IsStarted() const { return fStarted.load(std::memory_order_acquire); }
  // A file object exists and its stream is open.
  bool _IsStarted() const;

  // Records delivered while paused are consumed and not written.
  void Pause() { fPaused.store(true, std::memory_order_release); }
  void Resume() { fPaused.store(false, std::memory_order_release); }
  bool IsPaused() const { return fPaused.load(std::memory_order_acquire); }

  void Flush();
  // Flushes, and makes the lines and the file's name durable (see
  // VSplitableLogFile::MakeDurable): false when they are not, the failure
  // kept and told as any other.
  bool MakeDurable();
  // Each delivery written out to the disk before it returns, so that a
  // power cut leaves no NULs past the last durable line (see
  // VSplitableLogFile::SetWriteOut); off by default. Any time.
  void SetWriteOut(bool inOn);
  // For a writer whose file holds only its own lines: a file it goes on
  // with whose last line was cut short gets a line feed first (see
  // VSplitableLogFile::SetEndsCutLine); off by default, since a file of a
  // series may hold what other callers wrote. Before Start.
  void SetEndsCutLine(bool inOn);
  // The files made, opened and deleted with this user's rights (see
  // VSplitableLogFile::SetMaker). Before Start.
  void SetMaker(uid_t inUser, gid_t inGroup, const std::vector<gid_t>& inGroups);
  // The first failure since construction: true, with it, when there was one.
  bool GetFailure(VLogFileFailure& outFailure) const;
  // Called once, with the first failure, on the task that met it (a start,
  // a delivery, a flush or the stop), under the writer's lock: it must not
  // call the writer. Given before Start, it hears of a start that failed too.
  void SetFailureHandler(std::function<void(const VLogFileFailure&)> inHandler);
  // Started and the level's bit (mod 32) of the mask.
  bool ShouldLog(EMessageLevel inLevel) const;

  void GetLogFolderPath(VFilePath& outPath) const { outPath = fLogFolderPath; }
  // The file the last start made (the first of its series; splits go on
  // in the next free numbers); an empty path before any start.
  void GetLogFilePath(VFilePath& outPath) const;
  void GetLogName(VString& outName) const { outName = fLogName; }
  // Of the open file; without one the setter does nothing and the getter
  // answers 0.
  void SetLogMaxNumberToKeep(int32_t inCount);
  int32_t GetLogMaxNumberToKeep() const;

  // "DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL";
  // "INFO" for any other value.
  static const char* GetMessageLevelName(EMessageLevel inLevel);
  // name + "_" + number + ".txt".
  static void BuildLogFileName(const VString& inName, int32_t inNumber, VString& outName);
  // The source (with ".<component>" when the record has a component), the
  // level, and the message with "[<error number>] " before it and the shown
  // attributes after it: " (key=value, ...)", " ()" when none is shown.
  static void GetLogInfosFromBag(const VValueBag* inRecord, VString& outSource, EMessageLevel& outLevel,
                                 VString& outMessage);

 private:
  friend class VLog4jLogListener;

  // How _Start opens: the number given, the series' last number, or a
  // series of its own.
  enum class EStart { kNumber, kGoOn, kOwn };
  void _Start(int32_t inNumber, EStart inHow);
  bool _Stop(bool inRemoveIfEmpty);

  // One line, numbered and timed now; the lock is held. inExtras follows
  // the message.
  void _WriteLine(std::string_view inSource, EMessageLevel inLevel, std::string_view inMessage,
                  std::string_view inExtras = {});
  // "YYYY-MM-DDTHH:MM:SS.mmm" of now, UTC; the lock is held.
  void _AppendTime(std::string& ioLine);
  // Keeps the file's first failure, if it is the first, and tells it; the
  // lock is held.
  void _NoteFailure(const VSplitableLogFile& inFile);
  void _NoteFailure(const VLogFileFailure& inFailure);

  // Guards the file and the logger below, and all writing.
  mutable VCriticalSection fLock;
  VFilePath fLogFolderPath;
  VString fLogName;
  VSplitableLogFile* fLogFile = nullptr;
  VFilePath fStartedFilePath;
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fPaused{false};
  uint32_t fLevelMask = kDefaultLevelMask;
  bool fWriteOut = false;
  bool fEndsCutLine = false;
  struct Maker {
    uid_t fUser;
    gid_t fGroup;
    std::vector<gid_t> fGroups;
  };
  std::optional<Maker> fMaker;
  VLogFileFailure fFailure;
  std::function<void(const VLogFileFailure&)> fFailureHandler;
  // The logger the listener is registered with, retained while it is.
  ILogger* fLogger = nullptr;
  VLog4jLogListener fListener{this};
  // What each line is built in, and the text of the second last written;
  // all under the lock.
  std::string fLine;
  struct LineParts;
  std::unique_ptr<LineParts> fParts;
  std::time_t fClockSecond = -1;
  char fClockText[32] = {};
};

}  // namespace qorv
QORV_API_END
