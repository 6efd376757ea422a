/*
 * Builds the log records for errors and assertions and works out which source a record is logged
 * under. Both reports test the level first, fill a new value bag and end in LogWithStackCrawl,
 * which hands the bag to the virtual LogBag and then drops the reference that the report created.
 * The source is taken from the calling task's properties, else from the process, else it is empty.
 */
#include "app/ILogger.h"

#include "app/VProcess.h"
#include "memory_strings/VString.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "runtime/mac/XMacStackCrawl.h"

namespace qorv {

namespace {

// The calling task's "source" and "jobId" properties, each left alone when
// the task has none.
void ReadTaskLogFields(VString* outSource, VString* outJob) {
  // Without an initialised task manager there is no current task to ask, so both outputs stay as
  // the caller set them.
  if (!VTaskMgr::sInstanceInited.load(std::memory_order_acquire)) return;
  VTask* task = VTask::GetCurrent();
  if (task == nullptr) return;
  VValueBag* properties = task->RetainProperties();
  if (properties == nullptr) return;
  if (outSource != nullptr) ILoggerBagKeys::source.Get(*properties, *outSource);
  if (outJob != nullptr) ILoggerBagKeys::jobId.Get(*properties, *outJob);
  // RetainProperties gave a reference of its own; it is dropped only after the last Get.
  properties->Release();
}

// The part of a path after its last '/'.
const char* FileNameOfPath(const char* inPath) {
  const char* name = inPath;
  for (const char* c = inPath; *c != 0; ++c) {
    if (*c == '/') name = c + 1;
  }
  // Points into inPath and lives no longer than it: "a/b.cpp" gives "b.cpp", and "a/" gives an
  // empty text.
  return name;
}

// Gives the record the compacted crawl when there is one, logs it and
// releases it.
void LogWithStackCrawl(ILogger& ioLogger, VValueBag* ioRecord, const VString& inCrawl) {
  if (!inCrawl.IsEmpty()) {
    VString compacted;
    ILogger::CompactStackCrawl(inCrawl, compacted);
    ILoggerBagKeys::stack_crawl.Set(*ioRecord, compacted);
  }
  ioLogger.LogBag(ioRecord);
  ioRecord->Release();
}

}  // namespace

void ILogger::GetProcessLogSource(VString& outSource) {
  if (VProcess::sInstance != nullptr)
    outSource = VProcess::sInstance->GetLogSourceIdentifier();
  else
    outSource.Clear();
}

void ILogger::GetDefaultLogSource(VString& outSource) {
  // A fresh text, since ReadTaskLogFields leaves its outputs alone: still empty means that the
  // task names no source.
  VString source;
  ReadTaskLogFields(&source, nullptr);
  if (source.IsEmpty())
    GetProcessLogSource(outSource);
  else
    outSource = source;
}

void ILogger::CompactStackCrawl(const VString& inCrawl, VString& outText) {
  const VString kNamespace("qorv::");
  const VString kThunk("non-virtual thunk to ");
  const VString kConst(" const");
  const VString kArrow(" <- ");
  std::vector<VString> lines;
  inCrawl.GetSubStrings('\n', lines, true, true);
  std::vector<VString> frames;
  frames.reserve(lines.size());
  for (VString& line : lines) {
    // The dump ends every frame with a line feed: the empty piece after the
    // last one is no frame.
    if (line.IsEmpty()) continue;
    const int open = line.FindUniChar('(');
    if (open > 0) {
      const int close = line.FindUniChar(')', open);
      // Positions count from 1: in "f(int)" open is 2 and close is 6, so 5 characters go.
      if (close > 0) line.Remove(open, close - open + 1);
    }
    line.ExchangeRawString(kNamespace, VString());
    line.ExchangeRawString(kThunk, VString());
    // By here "qorv::VTask::Run(int) const" has become "VTask::Run const"; it ends as
    // "VTask::Run".
    if (line.EndsWithRawString(kConst)) line.Truncate(line.GetLength() - kConst.GetLength());
    frames.push_back(std::move(line));
  }
  outText.Join(frames, kArrow);
}

void ILogger::LogErrorIfNecessary(VErrorBase* inError) {
  if (inError == nullptr || !ShouldLog(EML_Error)) return;
  VValueBag* record = new VValueBag;
  ILoggerBagKeys::level.Set(*record, EML_Error);
  inError->SaveToBag(*record);
  VString text;
  inError->GetErrorDescription(text);
  // Set after SaveToBag, so the description replaces any message the error saved itself.
  ILoggerBagKeys::message.Set(*record, text);
  if (const OsType component = ComponentOfVError(inError->GetError()); component != 0)
    ILoggerBagKeys::component_signature.Set(*record, static_cast<int32_t>(component));

  VString source;
  VString job;
  ReadTaskLogFields(&source, &job);
  if (source.IsEmpty()) GetProcessLogSource(source);
  ILoggerBagKeys::source.Set(*record, source);
  if (!job.IsEmpty()) ILoggerBagKeys::jobId.Set(*record, job);

  VString crawl;
  inError->GetStackCrawl(crawl);
  LogWithStackCrawl(*this, record, crawl);
}

void ILogger::LogAssertIfNecessary(const char* inMessage, const char* inFile, int inLine) {
  // Tested first, so that a filtered assertion costs neither a record nor a stack walk.
  if (!ShouldLog(EML_Assert)) return;
  VValueBag* record = new VValueBag;
  ILoggerBagKeys::level.Set(*record, EML_Assert);
  ILoggerBagKeys::file_name.Set(*record, FileNameOfPath(inFile != nullptr ? inFile : ""));
  ILoggerBagKeys::line_number.Set(*record, inLine);
  ILoggerBagKeys::message.Set(*record, inMessage != nullptr ? inMessage : "");

  // Skips this function and its caller's report.
  XMacStackCrawl stack;
  stack.LoadFrames(2, 8);
  VString crawl;
  stack.Dump(crawl);
  LogWithStackCrawl(*this, record, crawl);
}

}  // namespace qorv
