/*
 * Turns what the updater meets into log records and errors with named parameters, and offers small
 * file helpers that report the same way. The log functions format their text and hand it to the
 * process's logger as a bag. The Throw functions convert paths and ids to text, then meet in
 * ThrowWithParameters, which pushes one error with its filled bag. GetErrorText reads such an
 * error back as a sentence; GetFailureText joins the telling ones of a context, and DumpErrorStack
 * sends them all to the error log. The copy helpers raise through the Throw functions, while
 * FindFileByExt only returns its code.
 */
#include "updater/VUpdateEngineTools.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/VLogger.h"
#include "app/VProcess.h"
#include "files/VFSObjectIterator.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

using namespace qorv;

// ------------------------------------------------------------------ log

void Log(EMessageLevel inLevel, const char* inFormat, va_list inArgs) {
  // Without a process object, or a logger for this level, the message is dropped before anything
  // is formatted, so code that runs without a process may log freely.
  ILogger* logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger(inLevel) : nullptr;
  if (logger == nullptr) return;
  VString message;
  message.VPrintf(inFormat, inArgs);
  VRefPtr<VValueBag> record = AdoptRef(new VValueBag);
  ILoggerBagKeys::message.Set(*record, message);
  ILoggerBagKeys::level.Set(*record, inLevel);
  ILoggerBagKeys::component_signature.Set(*record, static_cast<int32_t>(kUPDATER_LOG_SIGNATURE));
  logger->LogBag(record.Get());
}

// Like its siblings below, this only opens the argument list, passes it to Log with a level and
// closes it. Log's formatting uses the list up, so a second reading would need a va_start of its
// own.
void LogError(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  Log(EML_Error, inFormat, args);
  va_end(args);
}

void LogWarning(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  Log(EML_Warning, inFormat, args);
  va_end(args);
}

void LogInfo(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  Log(EML_Information, inFormat, args);
  va_end(args);
}

void MakeLogDurable() {
  ILogger* logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger() : nullptr;
  // Only the VLogger class offers MakeDurable, hence the cast. A logger of another class is
  // flushed instead, and no logger at all means nothing to do.
  if (auto* own = dynamic_cast<VLogger*>(logger))
    own->MakeDurable();
  else if (logger != nullptr)
    logger->Flush();
}

void LogDebug(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  Log(EML_Debug, inFormat, args);
  va_end(args);
}

// ------------------------------------------------------------------ errors

namespace {

// "name (number)" of a user or group, or the number alone when it has no
// name.
VString IdText(const char* inName, unsigned inId) {
  // A null name becomes an empty text and so takes the same way out as an empty one: "staff" with
  // 20 gives "staff (20)", null with 20 gives "20".
  VString text = inName != nullptr ? PosixTextOf(inName) : VString();
  if (text.IsEmpty()) return PosixTextOf(std::to_string(inId));
  text.AppendPrintf(" (%u)", inId);
  return text;
}

// The found entry's strings lie in the local buffer, so the name must be turned into text before
// this returns.
VString GroupText(gid_t inGroup) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  // The call also answers 0 when no such group exists, leaving found null, so both are tested. A
  // failed lookup, such as an entry too large for the buffer, falls back to the bare number rather
  // than failing the message.
  const bool named = getgrgid_r(inGroup, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
  return IdText(named ? found->gr_name : nullptr, inGroup);
}

}  // namespace

// Lists the main group, then at most eight of the others, to keep a message readable. The main
// group is not filtered out of the list, so it can appear twice.
VString GroupsText(gid_t inGroup, const std::vector<gid_t>& inGroups) {
  constexpr size_t kGroupsShown = 8;
  VString text = "group ";
  text.AppendString(GroupText(inGroup));
  text.AppendString(inGroups.empty() ? "; no other groups" : "; groups ");
  for (size_t i = 0; i < inGroups.size() && i < kGroupsShown; ++i) {
    if (i > 0) text.AppendString(", ");
    text.AppendString(GroupText(inGroups[i]));
  }
  // The number told is the whole list's, not that of the groups left out: with 10 groups, eight
  // are named and ", ... (10 groups)" follows.
  if (inGroups.size() > kGroupsShown) text.AppendPrintf(", ... (%d groups)", static_cast<int>(inGroups.size()));
  return text;
}

// Works as GroupText does, on the user database: a user without an entry is told by number alone.
VString UserText(uid_t inUser) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const bool named = getpwuid_r(inUser, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
  return IdText(named ? found->pw_name : nullptr, inUser);
}

// Trailing slashes are taken off, so "/Apps/A.app/" gives "/Apps/A.app". The size test keeps "/"
// itself whole and leaves an empty result alone.
std::string PosixBytesOf(const VFilePath& inPath) {
  std::string bytes;
  XMacFile::GetPosixBytesFromFilePath(inPath, bytes);
  while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
  return bytes;
}

VString PosixTextOf(const std::string& inBytes) {
  VString text;
  XMacFile::GetTextFromPosixBytes(inBytes.data(), inBytes.size(), text);
  return text;
}

VString PosixText(const VFilePath& inPath) { return PosixTextOf(PosixBytesOf(inPath)); }

VFilePath FilePathOf(const std::string& inPosix) {
  VFilePath path;
  // The false asks for a file's path, even if a folder lies there; the functions that raise errors
  // about folders pass true instead.
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), false, path);
  return path;
}

namespace {

// The name is a borrowed pointer and must live until ThrowWithParameters returns; the value is
// held by the parameter itself.
struct Parameter {
  const char* fName;
  VString fValue;
};

// The code comes back unchanged so that callers can raise and return in one statement. VE_OK
// raises nothing, which lets a result be passed on untested.
VError ThrowWithParameters(VError inCode, std::initializer_list<Parameter> inParameters) {
  if (inCode == VE_OK) return VE_OK;
  VErrorBase* error = new VErrorBase(inCode);
  for (const Parameter& parameter : inParameters)
    error->GetBag()->SetAttribute(StPackedDictionaryKey(parameter.fName), parameter.fValue);
  // The push comes after the bag is filled, so that the error is complete once it is on the stack.
  _PushRetainedError(error, VE_OK);
  return inCode;
}

// Names the second form of a path parameter: "srcPath" gives "srcPathPosix".
std::string PosixName(const char* inName) { return std::string(inName) + "Posix"; }

}  // namespace

VError ThrowErrorWithPath(VError inCode, const VFilePath& inPath) {
  return ThrowWithParameters(inCode, {{"path", inPath.GetPath()}, {"pathPosix", PosixText(inPath)}});
}

VError ThrowErrorWithPaths(VError inCode, const VFilePath& inSource, const VFilePath& inDestination) {
  return ThrowErrorWithPathPair(inCode, "srcPath", inSource, "dstPath", inDestination);
}

VError ThrowErrorWithPathPair(VError inCode, const char* inFirstName, const VFilePath& inFirst,
                              const char* inSecondName, const VFilePath& inSecond) {
  // These strings stay in named variables because the parameters below keep only pointers into
  // them.
  const std::string firstPosix = PosixName(inFirstName);
  const std::string secondPosix = PosixName(inSecondName);
  return ThrowWithParameters(inCode, {{inFirstName, inFirst.GetPath()},
                                      {firstPosix.c_str(), PosixText(inFirst)},
                                      {inSecondName, inSecond.GetPath()},
                                      {secondPosix.c_str(), PosixText(inSecond)}});
}

VError ThrowServiceError(VError inCode, const VString& inServiceName) {
  return ThrowErrorWithText(inCode, "ServiceName", inServiceName);
}

VError ThrowErrorWithText(VError inCode, const char* inName, const VString& inText) {
  return ThrowWithParameters(inCode, {{inName, inText}});
}

void ThrowOthersMayChange(const std::string& inPath, platform::OtherWriter inWriter, mode_t inMode) {
  VFilePath path;
  // The mode serves only to choose between a folder's path and a file's; which error is raised
  // depends on the kind of writer alone.
  XMacFile::GetFilePathFromPosixPath(inPath.c_str(), S_ISDIR(inMode), path);
  // The path's two forms are built once, as the errors below all carry them; some add who the
  // writer is.
  const Parameter named[] = {{"path", path.GetPath()}, {"pathPosix", PosixTextOf(inPath)}};
  switch (inWriter.fKind) {
    case platform::OtherWriter::kOwner:
      ThrowWithParameters(VE_UPD_OWNED_BY_ANOTHER, {named[0], named[1], {"owner", UserText(inWriter.fId)}});
      break;
    case platform::OtherWriter::kGroup:
      ThrowWithParameters(VE_UPD_GROUP_MAY_CHANGE, {named[0], named[1], {"group", GroupText(inWriter.fId)}});
      break;
    case platform::OtherWriter::kUser:
      ThrowWithParameters(VE_UPD_USER_MAY_CHANGE, {named[0], named[1], {"user", UserText(inWriter.fId)}});
      break;
    case platform::OtherWriter::kUnknown:
      ThrowWithParameters(VE_UPD_WRITERS_UNKNOWN, {named[0], named[1]});
      break;
    case platform::OtherWriter::kEveryone:
    case platform::OtherWriter::kNobody:
      ThrowWithParameters(VE_UPD_EVERYONE_MAY_CHANGE, {named[0], named[1]});
      break;
  }
}

void ThrowWithFolderAndText(VError inCode, const std::string& inPath, const char* inName, const VString& inText) {
  VFilePath path;
  // The path is taken as a folder's without looking at the disk, so this is only for paths known
  // to name folders.
  XMacFile::GetFilePathFromPosixPath(inPath.c_str(), true, path);
  ThrowWithParameters(inCode, {{"path", path.GetPath()}, {"pathPosix", PosixTextOf(inPath)}, {inName, inText}});
}

void ThrowWithFolderAndUser(VError inCode, const std::string& inPath, uid_t inUser) {
  ThrowWithFolderAndText(inCode, inPath, "owner", UserText(inUser));
}

void GetErrorText(const VErrorBase& inError, VString& outText) {
  // The description is preferred and the error string stands in when it is empty. A reason the
  // text lacks is then added: "Copy failed" with "No space left" becomes "Copy failed (No space
  // left)".
  inError.GetErrorDescription(outText);
  if (outText.IsEmpty()) inError.GetErrorString(outText);
  // The system's reason the error carries, where its text does not tell it.
  VString reason;
  if (inError.GetBag()->GetAttribute(StaticKey("reason"), reason) && !reason.IsEmpty() && outText.Find(reason) == 0)
    outText.AppendPrintf(" (%S)", &reason);
}

void GetFailureText(const VErrorContext& inErrors, VString& outText) {
  outText.Clear();
  const std::vector<VErrorBase*>& errors = inErrors.GetErrors();
  if (errors.empty()) return;
  // The newest error is last in the list. Take an error A with a reason, then B without one, then
  // VE_UPD_INSTALL_FAILED without one: the last is shown first, B follows as its cause, and A is
  // added below for its reason, giving three lines.
  std::vector<const VErrorBase*> shown{errors.back()};
  // An install's failure says only that it failed: the error before it
  // tells why.
  if (errors.back()->GetError() == VE_UPD_INSTALL_FAILED && errors.size() >= 2)
    shown.push_back(errors[errors.size() - 2]);
  // Where none of those gives the system's reason, the newest error that
  // does follows them.
  const StPackedDictionaryKey reason = StaticKey("reason");
  const auto hasReason = [&reason](const VErrorBase* inError) { return inError->GetBag()->AttributeExists(reason); };
  if (std::none_of(shown.begin(), shown.end(), hasReason)) {
    // Searching from the back finds the newest error with a reason, the one closest to the
    // failure.
    const auto newest = std::find_if(errors.rbegin(), errors.rend(), hasReason);
    if (newest != errors.rend() && std::find(shown.begin(), shown.end(), *newest) == shown.end())
      shown.push_back(*newest);
  }
  for (const VErrorBase* error : shown) {
    VString text;
    GetErrorText(*error, text);
    // An error without any text is passed over before the line break is added, so it leaves no
    // blank line.
    if (text.IsEmpty()) continue;
    if (!outText.IsEmpty()) outText.AppendUniChar('\n');
    outText.AppendString(text);
  }
}

void _LogError(VRefPtr<VErrorBase> inError) {
  if (!inError) return;
  VString text;
  GetErrorText(*inError, text);
  // The text goes in as an argument, never as the format, since a '%' in a path or a system
  // message would otherwise be read as a directive.
  LogError("%S", &text);
}

void DumpErrorStack(VErrorContext* inContext, bool inNewestFirst) {
  if (inContext == nullptr) return;
  // Held while logged: describing an error may raise others.
  std::vector<VRefPtr<VErrorBase>> errors(inContext->GetErrors().begin(), inContext->GetErrors().end());
  // The context lists the oldest error first. Only the copy is turned round, so the context's own
  // order stays as it was.
  if (inNewestFirst) std::reverse(errors.begin(), errors.end());
  for (const VRefPtr<VErrorBase>& error : errors) _LogError(error);
}

// ------------------------------------------------------------------ files

VError RobustCopyFile(const VFilePath& inSource, const VFilePath& inDestination, uint32_t inOptions) {
  // The destination's folder is made before the copy, so the caller need not prepare it. It is not
  // removed again when the copy then fails.
  VFilePath folderPath;
  inDestination.GetFolder(folderPath);
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(folderPath));
  if (VError error = folder->CreateRecursive(false)) return ThrowErrorWithPath(error, folderPath);
  VRefPtr<VFile> source = AdoptRef(new VFile(inSource));
  // Whatever code the copy gives, the caller gets VE_UPD_CANNOT_COPY_FILE, raised with both paths.
  if (source->CopyTo(inDestination, nullptr, inOptions) != VE_OK)
    return ThrowErrorWithPaths(VE_UPD_CANNOT_COPY_FILE, inSource, inDestination);
  return VE_OK;
}

bool RobustCopyFolderContent(const VFolder& inSource, VFolder& ioDestination, uint32_t inOptions) {
  // The source is checked before the destination is made, so a missing source leaves no new empty
  // folder behind.
  if (!inSource.Exists()) {
    ThrowErrorWithPath(VE_FOLDER_NOT_FOUND, inSource.GetPath());
    return false;
  }
  if (!ioDestination.Exists()) {
    if (VError error = ioDestination.CreateRecursive(false)) {
      ThrowErrorWithPath(error, ioDestination.GetPath());
      return false;
    }
  }
  if (VError error = inSource.CopyContentsTo(ioDestination, inOptions)) {
    ThrowErrorWithPath(error, ioDestination.GetPath());
    return false;
  }
  return true;
}

// The form for paths: it wraps both in folder objects and leaves the checks and errors to the form
// above.
bool RobustCopyFolderContent(const VFilePath& inSource, const VFilePath& inDestination, uint32_t inOptions) {
  VRefPtr<VFolder> source = AdoptRef(new VFolder(inSource));
  VRefPtr<VFolder> destination = AdoptRef(new VFolder(inDestination));
  return RobustCopyFolderContent(*source, *destination, inOptions);
}

VError FindFileByExt(const VFilePath& inFolder, const VString& inExtension, VFilePath& outFound) {
  // A path that is no folder's is refused without raising an error, and outFound keeps its former
  // value here, unlike in the search below.
  if (!inFolder.IsValid() || inFolder.IsEmpty() || !inFolder.IsFolder()) return VE_INVALID_PARAMETER;
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(inFolder));
  return FindFileByExt(*folder, inExtension, outFound);
}

VError FindFileByExt(const VFolder& inFolder, const VString& inExtension, VFilePath& outFound) {
  // Cleared first, so that a search without a match leaves an empty path and not an earlier
  // result.
  outFound.Clear();
  // Only files are asked for, so a folder with the extension, such as a bundle, is not found. With
  // several matches, the first in the iterator's order wins.
  for (VFileIterator file(&inFolder, FI_WANT_FILES); file; ++file) {
    VString extension;
    file->GetExtension(extension);
    if (extension.EqualToString(inExtension, false)) {
      outFound = file->GetPath();
      return VE_OK;
    }
  }
  return VE_FILE_NOT_FOUND;
}
