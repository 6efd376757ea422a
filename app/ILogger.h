#pragma once
// The process logger's interface: records are value bags filtered by level.
// Only what the toolbox's own reports use is declared until the logger
// exists.

#include <cstdint>

#include "memory_strings/IRefCountable.h"
#include "values/VPackedDictionary.h"

namespace qorv {

class VErrorBase;
class VString;
class VValueBag;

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

// Keys of a log record.
namespace ILoggerBagKeys {
inline constexpr StPackedDictionaryKey message = StaticKey("message");  // string
inline constexpr StPackedDictionaryKey level = StaticKey("level");      // VLong; 4 (INFO) when missing
}  // namespace ILoggerBagKeys

class ILogger : public IRefCountable {
 public:
  virtual bool ShouldLog(EMessageLevel inLevel) const = 0;
  // Queues the record; the logger takes its own reference.
  virtual void LogBag(const VValueBag* inRecord) = 0;
  virtual void LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) = 0;

  // One ERROR record for the error, when ERROR is enabled. Virtual until
  // the logger builds these records itself.
  virtual void LogErrorIfNecessary(VErrorBase* inError) = 0;
  // One ASSERT record with the file name, line, message and stack crawl,
  // when ASSERT is enabled.
  virtual void LogAssertIfNecessary(const char* inMessage, const char* inFile, int inLine) = 0;
};

}  // namespace qorv
