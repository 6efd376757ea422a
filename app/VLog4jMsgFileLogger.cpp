#include "app/VLog4jMsgFileLogger.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/VProcess.h"
#include "app/VSplitableLogFile.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFileNames.h"
#include "values/VLong.h"

namespace qorv {

namespace {

// What an attribute of a record is to its line.
enum class EPart : uint8_t { kMessage, kLevel, kSource, kErrorCode, kComponent, kShown };

struct KnownKey {
  StPackedDictionaryKey fKey;
  EPart fPart;
  // How a shown attribute is introduced; empty: it is not shown.
  const char* fIntro;
};

// Keys not listed are shown as "<key>=".
constexpr KnownKey kKnownKeys[] = {
    {StaticKey("message"), EPart::kMessage, ""},
    {StaticKey("error_code"), EPart::kErrorCode, ""},
    {StaticKey("level"), EPart::kLevel, ""},
    {StaticKey("source"), EPart::kSource, ""},
    {StaticKey("component_signature"), EPart::kComponent, ""},
    {StaticKey("task_id"), EPart::kShown, "task="},
    {StaticKey("task_name"), EPart::kShown, "taskName="},
    {StaticKey("socket"), EPart::kShown, "socket="},
    {StaticKey("local_addr"), EPart::kShown, "localAddr="},
    {StaticKey("local_port"), EPart::kShown, "localPort="},
    {StaticKey("peer_addr"), EPart::kShown, "peerAddr="},
    {StaticKey("peer_port"), EPart::kShown, "peerPort="},
    {StaticKey("exchange_id"), EPart::kShown, "exchangeEndpointId="},
    {StaticKey("is_blocking"), EPart::kShown, "blocking="},
    {StaticKey("is_ssl"), EPart::kShown, "SSL="},
    {StaticKey("is_select_io"), EPart::kShown, "selectIO="},
    {StaticKey("ms_timeout"), EPart::kShown, "timeout="},
    {StaticKey("count_bytes_asked"), EPart::kShown, "asked="},
    {StaticKey("count_bytes_sent"), EPart::kShown, "sent="},
    {StaticKey("count_bytes_received"), EPart::kShown, "received="},
    {StaticKey("ms_spent"), EPart::kShown, "executionTime="},
    {StaticKey("dump_offset"), EPart::kShown, "offset="},
    {StaticKey("dump_buffer"), EPart::kShown, "data="},
    {StaticKey("file_name"), EPart::kShown, "fileName="},
    {StaticKey("line_number"), EPart::kShown, "lineNumber="},
    {StaticKey("stack_crawl"), EPart::kShown, "stackCrawl="},
    {StaticKey("user_id"), EPart::kShown, "UUID="},
};

const KnownKey* FindKnownKey(const StPackedDictionaryKey& inKey) {
  for (const KnownKey& known : kKnownKeys) {
    if (known.fKey.GetHash() == inKey.GetHash() && known.fKey.Equals(inKey.GetKey(), inKey.GetKeyLength()))
      return &known;
  }
  return nullptr;
}

// Appends the text as a line of the log holds it: valid UTF-8 whatever the
// text, one line for any reader whatever it holds, and, with line feeds
// written "\\n", read back to the very text. A backslash is written
// "\\\\", a line feed inLineFeed; every other control character, line or
// paragraph separator as a reader is shown it ("\\r", "\\0", "\\u001B",
// "\\u2028"; platform::AppendShownEscape), a lone surrogate "\\uDXXX", and
// one that stands for a byte of a file name that is not UTF-8 (U+DC80 to
// U+DCFF) as that byte, "\\xE9", so that the byte can still be read.
void AppendLogText(const UniChar* inUnits, int inCount, std::string& ioText, std::string_view inLineFeed = "\\n") {
  const auto escaped = [inLineFeed](uint32_t inUnit, std::string& ioOut) {
    if (inUnit == '\\')
      ioOut.append("\\\\");
    else if (inUnit == '\n')
      ioOut.append(inLineFeed);
    else
      return false;
    return true;
  };
  platform::AppendShownUTF8(inUnits, static_cast<size_t>(std::max(inCount, 0)), ioText, escaped,
                            platform::AppendShownEscape);
}

void AppendLogText(const VString& inText, std::string& ioText, std::string_view inLineFeed = "\\n") {
  AppendLogText(inText.GetCPointer(), inText.GetLength(), ioText, inLineFeed);
}

// Bytes that may be anything: UTF-8 kept, any other byte written as above.
void AppendLogBytes(const char* inBytes, size_t inCount, std::string& ioText) {
  VString text;
  XMacFile::GetTextFromPosixBytes(inBytes, inCount, text);
  AppendLogText(text, ioText);
}

}  // namespace

// Values read out of records, kept from one record to the next so that
// reading them needs no new memory.
struct VLog4jMsgFileLogger::LineParts {
  std::string fSource;
  std::string fMessage;
  std::string fExtras;
  // One for each text, so that each keeps the room it needs.
  VString fSourceValue;
  VString fMessageValue;
  VString fText;
  VLong fLong;
  VLong8 fLong8;

  // The texts of a record's line in UTF-8: the source (with its
  // component), the message (with its error number) and the shown
  // attributes, " (...)". Answers the level.
  EMessageLevel Read(const VValueBag& inRecord);

 private:
  void _AppendValue(const VValueBag& inRecord, const StPackedDictionaryKey& inKey, VString& ioValue,
                    std::string& ioText, std::string_view inLineFeed = "\\n") {
    // Strings are copied straight out of the record into the room the value
    // kept, other kinds as text. A kind this process does not know writes
    // nothing, which the dirty flag tells.
    ioValue.SetDirty(false);
    inRecord.GetAttribute(inKey, ioValue);
    if (ioValue.IsDirty()) AppendLogText(ioValue, ioText, inLineFeed);
  }
};

EMessageLevel VLog4jMsgFileLogger::LineParts::Read(const VValueBag& inRecord) {
  fSource.clear();
  fMessage.clear();
  fExtras.assign(" (");
  const VValueBag::Attributes& attributes = inRecord.GetAttributes();
  bool hasSource = false;
  bool hasComponent = false;
  OsType component = 0;
  EMessageLevel level = StLogLevelKey::kDefault;
  VError error = VE_OK;
  bool shownOne = false;
  for (size_t i = 0; i < attributes.GetCount(); ++i) {
    const StPackedDictionaryKey key = attributes.GetNthKey(i);
    const KnownKey* known = FindKnownKey(key);
    switch (known != nullptr ? known->fPart : EPart::kShown) {
      case EPart::kMessage:
        _AppendValue(inRecord, key, fMessageValue, fMessage);
        continue;
      case EPart::kLevel:
        if (inRecord.GetAttribute(key, fLong)) level = static_cast<EMessageLevel>(fLong.Get());
        continue;
      case EPart::kSource:
        _AppendValue(inRecord, key, fSourceValue, fSource);
        hasSource = true;
        continue;
      case EPart::kErrorCode:
        if (inRecord.GetAttribute(key, fLong8)) error = static_cast<VError>(fLong8.Get());
        continue;
      case EPart::kComponent:
        if (inRecord.GetAttribute(key, fLong)) component = static_cast<OsType>(fLong.Get());
        hasComponent = true;
        continue;
      case EPart::kShown:
        break;
    }
    if (known != nullptr && known->fIntro[0] == 0) continue;
    if (shownOne) fExtras.append(", ");
    shownOne = true;
    if (known != nullptr) {
      fExtras.append(known->fIntro);
    } else {
      AppendLogBytes(key.GetKey(), key.GetKeyLength(), fExtras);
      fExtras.push_back('=');
    }
    // A value's line feeds read as a list.
    _AppendValue(inRecord, key, fText, fExtras, " ; ");
  }
  fExtras.push_back(')');

  if (!hasSource) {
    ILogger::GetProcessLogSource(fText);
    AppendLogText(fText, fSource);
  }
  // A component given as 0 means none.
  if (!hasComponent) component = ComponentOfVError(error);
  if (component != 0) {
    if (!fSource.empty()) fSource.push_back('.');
    fText.FromOsType(component);
    AppendLogText(fText, fSource);
  }
  if (error != VE_OK) {
    // The error number: the low 32 bits of the code, signed.
    char prefix[16];
    const int size = std::snprintf(prefix, sizeof(prefix), "[%d] ", NumberOfVError(error));
    fMessage.insert(0, prefix, static_cast<size_t>(size));
  }
  return level;
}

// ---------------------------------------------------------------- the listener

void VLog4jLogListener::Put(const std::vector<const VValueBag*>& inRecords) {
  if (fWriter == nullptr) return;
  VLog4jMsgFileLogger& writer = *fWriter;
  StLocker<VCriticalSection> lock(&writer.fLock);
  if (writer.fLogFile == nullptr) return;
  VLog4jMsgFileLogger::LineParts& parts = *writer.fParts;
  for (const VValueBag* record : inRecords) {
    if (record == nullptr || writer.IsPaused()) continue;
    const EMessageLevel level = parts.Read(*record);
    if (writer.ShouldLog(level)) writer._WriteLine(parts.fSource, level, parts.fMessage, parts.fExtras);
  }
  if (writer.fLogFile != nullptr) {
    writer.fLogFile->Flush();
    writer._NoteFailure(*writer.fLogFile);
  }
}

void VLog4jLogListener::MakeDurable() {
  if (fWriter != nullptr) fWriter->MakeDurable();
}

void VLog4jLogListener::Log(const VString& inSource, EMessageLevel inLevel, const VString& inMessage) {
  std::string source;
  std::string message;
  AppendLogText(inSource, source);
  AppendLogText(inMessage, message);
  _Log(source, inLevel, message);
}

void VLog4jLogListener::Log(const char* inSource, EMessageLevel inLevel, const char* inMessage) {
  std::string source;
  std::string message;
  if (inSource != nullptr) AppendLogBytes(inSource, std::strlen(inSource), source);
  if (inMessage != nullptr) AppendLogBytes(inMessage, std::strlen(inMessage), message);
  _Log(source, inLevel, message);
}

void VLog4jLogListener::_Log(std::string_view inSource, EMessageLevel inLevel, std::string_view inMessage) {
  if (fWriter == nullptr) return;
  StLocker<VCriticalSection> lock(&fWriter->fLock);
  if (fWriter->IsPaused() || !fWriter->ShouldLog(inLevel)) return;
  fWriter->_WriteLine(inSource, inLevel, inMessage);
}

// ---------------------------------------------------------------- the writer

VLog4jMsgFileLogger::VLog4jMsgFileLogger(const VFolder& inLogFolder, const VString& inLogName)
    : fLogFolderPath(inLogFolder.GetPath()), fLogName(inLogName), fParts(std::make_unique<LineParts>()) {}

VLog4jMsgFileLogger::~VLog4jMsgFileLogger() { VLog4jMsgFileLogger::Stop(); }

void VLog4jMsgFileLogger::Start() {
  if (!fLogFolderPath.IsValid() || !fLogFolderPath.IsFolder() || fLogName.IsEmpty()) return;
  _Start(1, EStart::kGoOn);
}

void VLog4jMsgFileLogger::StartOwn() {
  if (!fLogFolderPath.IsValid() || !fLogFolderPath.IsFolder() || fLogName.IsEmpty()) return;
  _Start(1, EStart::kOwn);
}

void VLog4jMsgFileLogger::Start(int32_t inNumber) { _Start(inNumber, EStart::kNumber); }

void VLog4jMsgFileLogger::_Start(int32_t inNumber, EStart inHow) {
  ILogger* logger = nullptr;
  {
    StLocker<VCriticalSection> lock(&fLock);
    if (fLogFile != nullptr || !fLogFolderPath.IsValid() || fLogName.IsEmpty()) return;
    // Without a process logger no record would ever reach the file: none
    // is made, and the writer says why.
    logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger() : nullptr;
    if (logger == nullptr) {
      VLogFileFailure failure;
      failure.fError = kNoProcessLogger;
      XMacFile::GetPosixBytesFromFilePath(fLogFolderPath, failure.fPath);
      while (failure.fPath.size() > 1 && failure.fPath.back() == '/') failure.fPath.pop_back();
      _NoteFailure(failure);
      return;
    }
    VFolder folder(fLogFolderPath);
    std::unique_ptr<VSplitableLogFile> opened = std::make_unique<VSplitableLogFile>(folder, fLogName, inNumber, false);
    opened->SetWriteOut(fWriteOut);
    opened->SetEndsCutLine(fEndsCutLine);
    if (fMaker) opened->SetMaker(fMaker->fUser, fMaker->fGroup, fMaker->fGroups);
    bool started;
    if (inHow == EStart::kOwn) {
      started = opened->OpenOwnSeries();
      if (started) fLogName = opened->GetName();
    } else {
      started = opened->Open(inHow == EStart::kGoOn ? opened->FindLastNumber() : inNumber, false);
    }
    if (!started) {
      _NoteFailure(*opened);
      return;
    }
    fLogFile = opened.release();
    fLogFile->GetCurrentFilePath(fStartedFilePath);
    logger->Retain();
    fLogger = logger;
    fStarted.store(true, std::memory_order_release);
  }
  // Outside the lock: a delivery holds the logger's listener lock while it
  // waits for this one.
  logger->AddLogListener(&fListener);
}

void VLog4jMsgFileLogger::Stop() { _Stop(false); }

bool VLog4jMsgFileLogger::StopRemovingIfEmpty() { return _Stop(true); }

bool VLog4jMsgFileLogger::_Stop(bool inRemoveIfEmpty) {
  ILogger* logger;
  {
    StLocker<VCriticalSection> lock(&fLock);
    logger = std::exchange(fLogger, nullptr);
  }
  if (logger != nullptr) {
    // Delivers what is queued into the file; once it returns no delivery
    // reaches this writer.
    logger->RemoveLogListener(&fListener);
    logger->Release();
  }
  StLocker<VCriticalSection> lock(&fLock);
  bool removed = false;
  if (fLogFile != nullptr) {
    if (inRemoveIfEmpty)
      removed = fLogFile->CloseRemovingIfEmpty();
    else
      fLogFile->Close();
    _NoteFailure(*fLogFile);
    delete fLogFile;
    fLogFile = nullptr;
  }
  fStarted.store(false, std::memory_order_release);
  return removed;
}

void VLog4jMsgFileLogger::_NoteFailure(const VSplitableLogFile& inFile) { _NoteFailure(inFile.GetFailure()); }

void VLog4jMsgFileLogger::_NoteFailure(const VLogFileFailure& inFailure) {
  if (fFailure || !inFailure) return;
  fFailure = inFailure;
  if (fFailureHandler) fFailureHandler(fFailure);
}

bool VLog4jMsgFileLogger::GetFailure(VLogFileFailure& outFailure) const {
  StLocker<VCriticalSection> lock(&fLock);
  outFailure = fFailure;
  return static_cast<bool>(fFailure);
}

void VLog4jMsgFileLogger::SetFailureHandler(std::function<void(const VLogFileFailure&)> inHandler) {
  StLocker<VCriticalSection> lock(&fLock);
  fFailureHandler = std::move(inHandler);
}

void VLog4jMsgFileLogger::GetLogFilePath(VFilePath& outPath) const {
  StLocker<VCriticalSection> lock(&fLock);
  outPath = fStartedFilePath;
}

bool VLog4jMsgFileLogger::_IsStarted() const {
  StLocker<VCriticalSection> lock(&fLock);
  return fLogFile != nullptr && fLogFile->IsOpen();
}

void VLog4jMsgFileLogger::Flush() {
  StLocker<VCriticalSection> lock(&fLock);
  if (fLogFile == nullptr) return;
  fLogFile->Flush();
  _NoteFailure(*fLogFile);
}

bool VLog4jMsgFileLogger::MakeDurable() {
  StLocker<VCriticalSection> lock(&fLock);
  if (fLogFile == nullptr) return false;
  const bool durable = fLogFile->MakeDurable();
  _NoteFailure(*fLogFile);
  return durable;
}

void VLog4jMsgFileLogger::SetMaker(uid_t inUser, gid_t inGroup, const std::vector<gid_t>& inGroups) {
  StLocker<VCriticalSection> lock(&fLock);
  fMaker = Maker{inUser, inGroup, inGroups};
}

void VLog4jMsgFileLogger::SetWriteOut(bool inOn) {
  StLocker<VCriticalSection> lock(&fLock);
  fWriteOut = inOn;
  if (fLogFile != nullptr) fLogFile->SetWriteOut(inOn);
}

void VLog4jMsgFileLogger::SetEndsCutLine(bool inOn) {
  StLocker<VCriticalSection> lock(&fLock);
  fEndsCutLine = inOn;
}

bool VLog4jMsgFileLogger::ShouldLog(EMessageLevel inLevel) const {
  return IsStarted() && ((fLevelMask >> (static_cast<uint32_t>(inLevel) % 32)) & 1) != 0;
}

void VLog4jMsgFileLogger::SetLogMaxNumberToKeep(int32_t inCount) {
  StLocker<VCriticalSection> lock(&fLock);
  if (fLogFile != nullptr) fLogFile->SetMaxLogsToKeep(inCount);
}

int32_t VLog4jMsgFileLogger::GetLogMaxNumberToKeep() const {
  StLocker<VCriticalSection> lock(&fLock);
  return fLogFile != nullptr ? fLogFile->GetMaxLogsToKeep() : 0;
}

const char* VLog4jMsgFileLogger::GetMessageLevelName(EMessageLevel inLevel) {
  static const char* const kNames[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  return inLevel >= EML_Dump && inLevel <= EML_Fatal ? kNames[inLevel] : "INFO";
}

void VLog4jMsgFileLogger::BuildLogFileName(const VString& inName, int32_t inNumber, VString& outName) {
  VSplitableLogFile::BuildLogFileName(inName, inNumber, outName);
}

void VLog4jMsgFileLogger::GetLogInfosFromBag(const VValueBag* inRecord, VString& outSource, EMessageLevel& outLevel,
                                            VString& outMessage) {
  if (inRecord == nullptr) {
    outSource.Clear();
    outMessage.Clear();
    outLevel = StLogLevelKey::kDefault;
    return;
  }
  LineParts parts;
  outLevel = parts.Read(*inRecord);
  parts.fMessage.append(parts.fExtras);
  outSource.FromBlock(parts.fSource.data(), parts.fSource.size(), VTC_UTF_8);
  outMessage.FromBlock(parts.fMessage.data(), parts.fMessage.size(), VTC_UTF_8);
}

void VLog4jMsgFileLogger::_AppendTime(std::string& ioLine) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != fClockSecond) {
    std::tm fields{};
    gmtime_r(&now.tv_sec, &fields);
    if (std::strftime(fClockText, sizeof(fClockText), "%Y-%m-%dT%H:%M:%S.", &fields) == 0) fClockText[0] = 0;
    fClockSecond = now.tv_sec;
  }
  ioLine.append(fClockText);
  const int milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  ioLine.push_back(static_cast<char>('0' + milliseconds / 100));
  ioLine.push_back(static_cast<char>('0' + milliseconds / 10 % 10));
  ioLine.push_back(static_cast<char>('0' + milliseconds % 10));
}

void VLog4jMsgFileLogger::_WriteLine(std::string_view inSource, EMessageLevel inLevel, std::string_view inMessage,
                                     std::string_view inExtras) {
  if (fLogFile == nullptr) return;
  std::string& line = fLine;
  line.clear();
  // Numbered under the lock: the file's numbers follow the order of its
  // lines.
  char digits[24];
  const auto [end, failed] = std::to_chars(digits, digits + sizeof(digits), ILogger::GetSequenceNumber());
  line.append(digits, end);
  line.push_back(' ');
  _AppendTime(line);
  line.append(" [");
  line.append(inSource);
  line.append("] ");
  line.append(GetMessageLevelName(inLevel));
  line.append(" - ");
  line.append(inMessage);
  line.append(inExtras);
  line.push_back('\n');
  fLogFile->AppendBytes(line.data(), line.size());
}

}  // namespace qorv
