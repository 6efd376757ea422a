#include "updater/VUpdateEngineClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files/VFileError.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "platform/PlatformBundle.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformActingUser.h"
#include "platform/PlatformPathWalk.h"
#include "runtime/VErrorContext.h"
#include "updater/VUpdateEngineSteps.h"
#include "updater/VUpdateEngineTools.h"
#include "values/VBoolean.h"
#include "values/VValueBag.h"
#include "xml_localization/VLocalizationManager.h"
#include "xml_localization/VXMLBagHandler.h"

using namespace qorv;

namespace {

namespace LinkKeys {
constexpr StPackedDictionaryKey is_remote = StaticKey("is_remote");
constexpr StPackedDictionaryKey server_database_name = StaticKey("server_database_name");
constexpr StPackedDictionaryKey server_path = StaticKey("server_path");
constexpr StPackedDictionaryKey cache_folder_name = StaticKey("cache_folder_name");
constexpr StPackedDictionaryKey remote_shared_resources = StaticKey("remote_shared_resources");
}  // namespace LinkKeys

constexpr const char* kLinkElement = "database_shortcut";

// A customization names a server in a few keys; far more is no
// customization.
constexpr size_t kMaxCustomizationSize = 1 << 20;
// Property lists are a few kilobytes.
constexpr size_t kMaxInfoPlistSize = 16 << 20;

// The property's text when it is a string; false otherwise.
bool GetStringProperty(const VJSONObject& inObject, const char* inName, VString& outText) {
  const VJSONValue value = inObject.GetProperty(VString(inName));
  if (!value.IsString()) return false;
  value.GetString(outText);
  return true;
}

// The entry inName of the folder inFolder, opened with inFlags, never
// through a link: 0, or the errno, ELOOP for a link.
int OpenEntry(int inFolder, const char* inName, int inFlags, platform::Descriptor& outFD) {
  outFD.Reset(openat(inFolder, inName, inFlags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat status;
  if (outFD.IsOpen()) {
    // O_PATH opens a link itself rather than refuse it.
    if ((inFlags & O_PATH) == 0 || fstat(outFD.Get(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
    outFD.Reset();
    return ELOOP;
  }
  const int error = errno;
  // With O_DIRECTORY a link may answer that it is no folder.
  if (error == ENOTDIR && fstatat(inFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
    return ELOOP;
  return error;
}

// The failure inError of the entry at inPath: a link is refused by name,
// anything else is a file error with inCode.
void RaiseEntryError(const std::string& inPath, int inError, VError inCode) {
  if (inError == ELOOP)
    ThrowErrorWithPath(VE_UPD_LINK_REFUSED, FilePathOf(inPath));
  else
    ThrowFileError(FilePathOf(inPath), MakePosixVError(inError), inCode);
}

// The folder inName of inParent (at inPath), made with mode 0700 when
// missing (*outMade then tells it; the caller widens it once filled).
// False after raising.
bool OpenOrMakeFolder(int inParent, const char* inName, const std::string& inPath, platform::Descriptor& outFD,
                      bool& outMade) {
  int error = OpenEntry(inParent, inName, O_RDONLY | O_DIRECTORY, outFD);
  if (error == ENOENT) {
    // Made by someone else meanwhile: opened as it is all the same.
    if (mkdirat(inParent, inName, 0700) == 0) {
      outMade = true;
    } else if (errno != EEXIST) {
      RaiseEntryError(inPath, errno, VE_FOLDER_CANNOT_CREATE);
      return false;
    }
    error = OpenEntry(inParent, inName, O_RDONLY | O_DIRECTORY, outFD);
  }
  if (error != 0) RaiseEntryError(inPath, error, VE_FILE_CANNOT_OPEN);
  return error == 0;
}

// The whole content of the file open as inFD (O_PATH will do), which must
// be a regular file of at most inMax bytes: anything else is never opened
// for reading. False after raising, naming inPath.
bool ReadRegularFile(int inFD, size_t inMax, const std::string& inPath, std::string& outBytes) {
  platform::Descriptor file;
  if (const int error = platform::OpenRegularFileForReading(inFD, file)) {
    if (error == EISDIR || error == ENXIO)
      ThrowErrorWithPath(VE_FILE_CANNOT_OPEN, FilePathOf(inPath));
    else
      ThrowFileError(FilePathOf(inPath), MakePosixVError(error), VE_FILE_CANNOT_OPEN);
    return false;
  }
  outBytes.clear();
  const int error = platform::ReadToEnd(file.Get(), inMax, outBytes);
  if (error == EFBIG)
    ThrowErrorWithPath(VE_FILE_CANNOT_READ, FilePathOf(inPath));
  else if (error != 0)
    ThrowFileError(FilePathOf(inPath), MakePosixVError(error), VE_FILE_CANNOT_READ);
  return error == 0;
}

// The customization file's value; a failure leaves it undefined, raised.
void ReadCustomization(const VFilePath& inFile, VJSONValue& outValue, const platform::ProcessIdentity* inAsker) {
  const std::string path = PosixBytesOf(inFile);
  platform::PathWalk how;
  how.fFile = true;
  how.fFlags = O_PATH;
  platform::Descriptor file;
  platform::WalkFailure failure;
  // Reached and read as the user who named it may: a file that user may
  // not read fails as unreadable, telling nothing of what it holds.
  const platform::ActingAs asker(inAsker);
  if (asker.Error() != 0) {
    ThrowFileError(FilePathOf(path), MakePosixVError(asker.Error()), VE_FILE_CANNOT_OPEN);
    return;
  }
  if (const int error = platform::WalkPath(path, how, file, &failure)) {
    RaiseEntryError(failure.fPath.empty() ? path : failure.fPath, error, VE_FILE_CANNOT_OPEN);
    return;
  }
  // Its values go into what an administrator installs: nobody else's.
  struct stat status;
  if (geteuid() == 0 && fstat(file.Get(), &status) == 0) {
    if (const platform::OtherWriter writer = platform::OtherWriterOf(file.Get(), status, 0)) {
      ThrowOthersMayChange(path, writer, status.st_mode);
      return;
    }
  }
  std::string bytes;
  if (!ReadRegularFile(file.Get(), kMaxCustomizationSize, path, bytes)) return;
  // UTF-8 unless a byte order mark names another encoding; the errors of
  // the text name the file.
  VString text;
  text.FromBlockWithOptionalBOM(bytes.data(), bytes.size(), VTC_UTF_8);
  VJSONImporter importer(text, 0);
  importer.SetSourceName(PosixTextOf(path));
  importer.Parse(outValue);
}

// All the bytes, or the errno.
int WriteAll(int inFD, const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    const ssize_t wrote = write(inFD, inBytes.data() + done, inBytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    done += static_cast<size_t>(wrote);
  }
  return 0;
}

// The link file in Contents/Database of the bundle: a new file under a
// hidden name, of one mode whatever the umask, synced, then renamed over
// whatever holds the name, so that nothing is written through an entry
// found there, and the file is whole or absent.
void WriteLinkFile(int inBundle, const std::string& inBundlePath, const std::string& inBytes) {
  const std::string contentsPath = inBundlePath + "/Contents";
  const std::string databasePath = contentsPath + "/Database";
  const std::string filePath = databasePath + "/" + kServerLinkFileName;
  platform::Descriptor contents, database;
  bool madeContents = false, madeDatabase = false;
  if (OpenOrMakeFolder(inBundle, "Contents", contentsPath, contents, madeContents) &&
      OpenOrMakeFolder(contents.Get(), "Database", databasePath, database, madeDatabase)) {
    std::string hidden;
    platform::Descriptor file;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
      hidden = platform::HiddenSiblingPath(kServerLinkFileName);
      file.Reset(openat(database.Get(), hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      error = file.IsOpen() ? 0 : errno;
    }
    const bool created = error == 0;
    if (error == 0) error = WriteAll(file.Get(), inBytes);
    if (error == 0 && fchmod(file.Get(), 0644) != 0) error = errno;
    if (error == 0 && fsync(file.Get()) != 0) error = errno;
    if (error == 0 && close(file.Release()) != 0) error = errno;
    if (error == 0 && renameat(database.Get(), hidden.c_str(), database.Get(), kServerLinkFileName) != 0) error = errno;
    if (error != 0) {
      if (created) unlinkat(database.Get(), hidden.c_str(), 0);
      ThrowFileError(FilePathOf(filePath), MakePosixVError(error), VE_FILE_CANNOT_WRITE);
    }
  }
  // Folders made here are a bundle's, readable by all.
  if (madeDatabase) fchmod(database.Get(), 0755);
  if (madeContents) fchmod(contents.Get(), 0755);
}

bool IsPlainName(const std::string& inName) {
  return !inName.empty() && inName != "." && inName != ".." && inName.find('/') == std::string::npos;
}

// The program's name (see the header). False after raising when Info.plist
// is there but is no regular file of its own that can be read.
bool GetProgramName(int inContents, const std::string& inBundlePath, std::string& outName) {
  const std::string infoPath = inBundlePath + "/Contents/Info.plist";
  platform::Descriptor info;
  std::optional<std::string> named;
  if (const int error = OpenEntry(inContents, "Info.plist", O_PATH, info); error == 0) {
    std::string bytes;
    if (!ReadRegularFile(info.Get(), kMaxInfoPlistSize, infoPath, bytes)) return false;
    if (const auto pairs = platform::ParseInfoPlistStrings(bytes)) {
      const auto found = pairs->find("CFBundleExecutable");
      if (found != pairs->end()) named = found->second;
    }
  } else if (error != ENOENT) {
    RaiseEntryError(infoPath, error, VE_FILE_CANNOT_OPEN);
    return false;
  }
  if (named && IsPlainName(*named)) {
    outName = *named;
    return true;
  }
  outName = platform::LastName(inBundlePath);
  const size_t dot = outName.rfind('.');
  if (dot != std::string::npos && dot > 0) outName.erase(dot);
  return true;
}

void MakeProgramExecutable(int inBundle, const std::string& inBundlePath) {
  const std::string contentsPath = inBundlePath + "/Contents";
  platform::Descriptor contents;
  if (const int error = OpenEntry(inBundle, "Contents", O_RDONLY | O_DIRECTORY, contents)) {
    if (error != ENOENT) RaiseEntryError(contentsPath, error, VE_FILE_CANNOT_OPEN);
    return;
  }
  std::string name;
  if (!GetProgramName(contents.Get(), inBundlePath, name)) return;
  const std::string macOSPath = contentsPath + "/MacOS";
  platform::Descriptor macOS;
  if (const int error = OpenEntry(contents.Get(), "MacOS", O_RDONLY | O_DIRECTORY, macOS)) {
    if (error != ENOENT) RaiseEntryError(macOSPath, error, VE_FILE_CANNOT_OPEN);
    return;
  }
  const std::string programPath = macOSPath + "/" + name;
  platform::Descriptor program;
  // Only looked at: what is no regular file is left alone, never opened.
  if (const int error = OpenEntry(macOS.Get(), name.c_str(), O_PATH, program)) {
    if (error != ENOENT) RaiseEntryError(programPath, error, VE_FILE_CANNOT_OPEN);
    return;
  }
  struct stat status;
  if (fstat(program.Get(), &status) != 0) {
    ThrowFileError(FilePathOf(programPath), MakePosixVError(errno), VE_FILE_CANNOT_ACCESS_ATTRIBUTES);
    return;
  }
  if (!S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0111) return;
  if (const int error = platform::ChangeMode(program.Get(), (status.st_mode & 07777) | 0111))
    ThrowFileError(FilePathOf(programPath), MakePosixVError(error), VE_FILE_CANNOT_SET_PERMISSIONS);
}

// The bundle at the path, opened as the path walk allows, and its POSIX
// path; a descriptor that is not open after raising.
platform::Descriptor OpenBundle(const VFilePath& inBundle, std::string& outPath) {
  outPath = PosixBytesOf(inBundle);
  platform::PathWalk how;
  how.fFlags = O_RDONLY;
  platform::Descriptor bundle;
  platform::WalkFailure failure;
  if (const int error = platform::WalkPath(outPath, how, bundle, &failure))
    RaiseEntryError(failure.fPath.empty() ? outPath : failure.fPath, error, VE_FILE_CANNOT_OPEN);
  return bundle;
}

}  // namespace

bool FinishClientCustomization(const VFilePath& inCustomizationFile, int inBundleFolder,
                               const std::string& inBundlePath, const platform::ProcessIdentity* inAsker) {
  StErrorContextInstaller scope(true, true);
  VJSONValue customization;
  ReadCustomization(inCustomizationFile, customization, inAsker);
  const VJSONObject* object = customization.GetObject();
  VString platform;
  if (object == nullptr || !GetStringProperty(*object, BABuildServerPlatform, platform)) {
    // The file, and why: what its reading raised, or what its text lacks.
    VString reason;
    const VErrorContext* raised = scope.GetContext();
    if (raised != nullptr && raised->GetLast() != nullptr)
      GetErrorText(*raised->GetLast(), reason);
    else
      reason = LocalizeString("CustomizationNoPlatform", "It holds no JSON object with a text \"ServerPlatform\".");
    VErrorBase* error = new VErrorBase(VE_UPD_BAD_CLIENT_INFO);
    VValueBag& bag = *error->GetBag();
    bag.SetAttribute(StPackedDictionaryKey("path"), inCustomizationFile.GetPath());
    bag.SetAttribute(StPackedDictionaryKey("pathPosix"), PosixTextOf(PosixBytesOf(inCustomizationFile)));
    bag.SetAttribute(StPackedDictionaryKey("reason"), reason);
    _PushRetainedError(error, VE_OK);
  } else if (!StopsOnQuitSignal()) {  // nothing is changed once a quit signal came
    SetIPAdressOnClientPref(*object, inBundleFolder, inBundlePath);
    FinishMacClientCustomization(inBundleFolder, inBundlePath);
  }
  return scope.GetLastError() == VE_OK;
}

bool SetIPAdressOnClientPref(const VJSONObject& inCustomization, int inBundleFolder,
                             const std::string& inBundlePath) {
  VString serverPath;
  if (!GetStringProperty(inCustomization, BABuildInfoIPAdress, serverPath)) return true;
  VString port, publishName, cacheFolderName;
  if (GetStringProperty(inCustomization, BABuildInfoIPPort, port)) serverPath.AppendPrintf(":%S", &port);
  GetStringProperty(inCustomization, BABuildInfoPublishName, publishName);
  GetStringProperty(inCustomization, BABuildCacheFolderNameClient, cacheFolderName);

  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  bag->SetAttribute(LinkKeys::is_remote, VBoolean(true));
  bag->SetAttribute(LinkKeys::server_database_name, publishName);
  bag->SetAttribute(LinkKeys::server_path, serverPath);
  bag->SetAttribute(LinkKeys::cache_folder_name, cacheFolderName);
  bag->SetAttribute(LinkKeys::remote_shared_resources, VBoolean(false));
  WriteLinkFile(inBundleFolder, platform::WithoutTrailingSlashes(inBundlePath.c_str()),
                GetBagFileBytesInXML(*bag, VString(kLinkElement), false));
  return true;
}

bool FinishMacClientCustomization(int inBundleFolder, const std::string& inBundlePath) {
  StErrorContextInstaller scope(true, true);
  MakeProgramExecutable(inBundleFolder, platform::WithoutTrailingSlashes(inBundlePath.c_str()));
  return scope.GetLastError() == VE_OK;
}

bool FinishClientCustomization(const VFilePath& inCustomizationFile, const VFilePath& inBundle) {
  std::string path;
  const platform::Descriptor bundle = OpenBundle(inBundle, path);
  return bundle.IsOpen() && FinishClientCustomization(inCustomizationFile, bundle.Get(), path);
}

bool SetIPAdressOnClientPref(const VJSONObject& inCustomization, const VFilePath& inBundle) {
  std::string path;
  const platform::Descriptor bundle = OpenBundle(inBundle, path);
  if (bundle.IsOpen()) SetIPAdressOnClientPref(inCustomization, bundle.Get(), path);
  return true;
}

bool FinishMacClientCustomization(const VFilePath& inBundle) {
  std::string path;
  const platform::Descriptor bundle = OpenBundle(inBundle, path);
  return bundle.IsOpen() && FinishMacClientCustomization(bundle.Get(), path);
}
