#pragma once
// The process logger's interface. A log record is a value bag whose
// attributes are named by ILoggerBagKeys; any task hands records to the
// logger, which filters them by a 32-bit mask of levels and passes them in
// batches to its listeners (ILogListener). The sequence number that log
// lines carry is one process-wide counter.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "values/VLong.h"
#include "values/VPackedDictionary.h"
#include "values/VValueBag.h"

QORV_API_BEGIN
namespace qorv {

class VErrorBase;
class VString;

// Log level as a bit index of the logger's level mask.
enum EMessageLevel : int32_t {
  EML_Dump = 0,
  EML_Trace = 1,
  EML_Assert = 2,
  EML_Debug = 3,
  EML_Information = 4,
  EML_Warning = 5,
  EML_Error = 6,
  EML_Fatal = 7
};

// A record key with the value class its attribute is stored as.
template <class V>
class StLogBagKey : public StPackedDictionaryKey {
 public:
  template <size_t N>
  constexpr StLogBagKey(const char (&inName)[N]) : StPackedDictionaryKey(inName, N - 1, borrow) {}

  // Stores the value as a V, replacing the attribute of that name.
  template <class T>
  bool Set(VValueBag& ioBag, const T& inValue) const {
    if constexpr (std::is_same_v<T, V>)
      return ioBag.SetAttribute(*this, inValue);
    else
      return ioBag.SetAttribute(*this, V(inValue));
  }
  // False, outValue unchanged, when the record has no such attribute.
  bool Get(const VValueBag& inBag, V& outValue) const { return inBag.GetAttribute(*this, outValue); }
};

// The level key: INFO is the default, written by leaving the attribute out.
class StLogLevelKey : public StPackedDictionaryKey {
 public:
  template <size_t N>
  constexpr StLogLevelKey(const char (&inName)[N]) : StPackedDictionaryKey(inName, N - 1, borrow) {}

  static constexpr EMessageLevel kDefault = EML_Information;

  // INFO when the record has no level.
  EMessageLevel Get(const VValueBag& inBag) const {
    VLong value(kDefault);
    inBag.GetAttribute(*this, value);
    return static_cast<EMessageLevel>(value.Get());
  }
  // INFO removes the attribute.
  void Set(VValueBag& ioBag, EMessageLevel inLevel) const {
    if (inLevel == kDefault)
      ioBag.RemoveAttribute(*this);
    else
      ioBag.SetAttribute(*this, VLong(inLevel));
  }
};

class VBoolean;
class VUUID;

// Keys of a log record, with the value class each is stored as.
namespace ILoggerBagKeys {
inline constexpr StLogBagKey<VString> message{"message"};
inline constexpr StLogLevelKey level{"level"};
// Who logged: the log source of the process or of the task.
inline constexpr StLogBagKey<VString> source{"source"};
inline constexpr StLogBagKey<VString> task_name{"task_name"};
// The source file of an assertion, without its folders.
inline constexpr StLogBagKey<VString> file_name{"file_name"};
// The compacted call stack (ILogger::CompactStackCrawl).
inline constexpr StLogBagKey<VString> stack_crawl{"stack_crawl"};
inline constexpr StLogBagKey<VLong> line_number{"line_number"};
// The four-character component of an error, as an unsigned number.
inline constexpr StLogBagKey<VLong> component_signature{"component_signature"};
inline constexpr StLogBagKey<VLong> elapsed_milliseconds{"elapsed_milliseconds"};
inline constexpr StLogBagKey<VLong> count_bytes_sent{"count_bytes_sent"};
inline constexpr StLogBagKey<VLong> count_bytes_received{"count_bytes_received"};
inline constexpr StLogBagKey<VUUID> base_context_uuid{"base_context_uuid"};
// The full 64-bit error code.
inline constexpr StLogBagKey<VLong8> error_code{"error_code"};
inline constexpr StLogBagKey<VLong> count_bytes_asked{"count_bytes_asked"};
inline constexpr StLogBagKey<VLong8> socket{"socket"};
inline constexpr StLogBagKey<VBoolean> is_blocking{"is_blocking"};
inline constexpr StLogBagKey<VBoolean> is_ssl{"is_ssl"};
inline constexpr StLogBagKey<VBoolean> is_select_io{"is_select_io"};
// UTF-8 text.
inline constexpr StLogBagKey<VString> payload{"payload"};
inline constexpr StLogBagKey<VLong> ms_timeout{"ms_timeout"};
inline constexpr StLogBagKey<VLong> ms_spent{"ms_spent"};
inline constexpr StLogBagKey<VLong> dump_offset{"dump_offset"};
inline constexpr StLogBagKey<VString> dump_buffer{"dump_buffer"};
inline constexpr StLogBagKey<VString> local_addr{"local_addr"};
inline constexpr StLogBagKey<VString> peer_addr{"peer_addr"};
inline constexpr StLogBagKey<VLong> local_port{"local_port"};
inline constexpr StLogBagKey<VLong> peer_port{"peer_port"};
inline constexpr StLogBagKey<VLong> task_id{"task_id"};
inline constexpr StLogBagKey<VBoolean> exchange_id{"exchange_id"};
inline constexpr StLogBagKey<VLong8> debug_context{"debug_context"};
// The job of the logging task.
inline constexpr StLogBagKey<VString> jobId{"jobId"};
inline constexpr StLogBagKey<VLong> jobState{"jobState"};
inline constexpr StLogBagKey<VString> pipe{"pipe"};
inline constexpr StLogBagKey<VString> user_id{"user_id"};
inline constexpr StLogBagKey<VString> stream_id{"stream_id"};
inline constexpr StLogBagKey<VString> system_username{"system_username"};
inline constexpr StLogBagKey<VString> hostname{"hostname"};
}  // namespace ILoggerBagKeys

// A consumer of log records. Put gets each batch in logging order, on
// whichever task flushes the logger, one call at a time. The records are
// the logger's: a listener that keeps one after Put retains it.
class ILogListener : public IRefCountable {
 public:
  virtual void Put(const std::vector<const VValueBag*>& inRecords) = 0;
  // Makes what Put was given durable where the listener keeps it (a file
  // on the disk, whatever the power does next); nothing by default.
  virtual void MakeDurable() {}
};

class ILogger : public IRefCountable {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsStarted() const = 0;
  // While flush is disabled every record is kept whatever its level, and
  // nothing is delivered.
  virtual void EnableFlush() = 0;
  virtual void DisableFlush() = 0;

  virtual bool ShouldLog(EMessageLevel inLevel) const = 0;
  // Queues the record when its level passes; the logger takes its own
  // reference.
  virtual void LogBag(const VValueBag* inRecord) = 0;
  // A record of the message; an empty source stands for the task's or the
  // process's.
  virtual void LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) = 0;
  // Delivers what is queued to the listeners.
  virtual void Flush() = 0;

  // Each sets or clears its level's bit and answers the bit's previous
  // value.
  virtual bool WithDump(bool inOn) = 0;
  virtual bool WithTrace(bool inOn) = 0;
  virtual bool WithAssert(bool inOn) = 0;
  virtual bool WithDebug(bool inOn) = 0;
  virtual bool WithInfo(bool inOn) = 0;
  virtual bool WithWarning(bool inOn) = 0;
  virtual bool WithError(bool inOn) = 0;
  virtual bool WithFatal(bool inOn) = 0;

  // False for a null listener, one already registered (add) or one not
  // registered (remove). Removing first delivers what is queued.
  virtual bool AddLogListener(ILogListener* inListener) = 0;
  virtual bool RemoveLogListener(ILogListener* inListener) = 0;

  // One ERROR record for the error (its own fields, description, component,
  // the task's source and job, its stack), when ERROR passes.
  virtual void LogErrorIfNecessary(VErrorBase* inError);
  // One ASSERT record with the file name, line, message and the compacted
  // stack of the caller, when ASSERT passes.
  virtual void LogAssertIfNecessary(const char* inMessage, const char* inFile, int inLine);

  // The next number of the process's log lines: 1, 2, 3... on any task,
  // without gap or repeat.
  static uint64_t GetSequenceNumber() { return sSequenceNumber.fetch_add(1, std::memory_order_relaxed) + 1; }

  // A stack dump, one frame a line, as one line: argument lists, "qorv::",
  // "non-virtual thunk to " and a final " const" taken out of each frame,
  // frames joined by " <- ".
  static void CompactStackCrawl(const VString& inCrawl, VString& outText);

  // The source of a record that names none: the calling task's "source"
  // property, else the process's log source.
  static void GetDefaultLogSource(VString& outSource);
  // The process's log source; empty without process.
  static void GetProcessLogSource(VString& outSource);

  static inline std::atomic<uint64_t> sSequenceNumber{0};
};

}  // namespace qorv
QORV_API_END
