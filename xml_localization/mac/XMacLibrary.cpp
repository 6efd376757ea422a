/*
 * Loads native code from a path, looks up its symbols and finds the folders of a bundle. A file
 * path sets only fHandle; a folder path sets fBundle and, when the global open succeeds, fHandle
 * too. Lookups choose their route by whether fBundle is set, and give null while nothing is
 * loaded. Load assigns fHandle without closing an earlier one, so Unload has to come between two
 * loads.
 */
#include "xml_localization/mac/XMacLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformCodeBundle.h"
#include "runtime/VErrorContext.h"
#include "values/VValueBag.h"
#include "xml_localization/VLibrary.h"

namespace qorv {

namespace {

constexpr StPackedDictionaryKey kReason = StaticKey("reason");

// An "XSym" file is 1067 bytes; nothing longer is one.
constexpr size_t kMaxLinkFileSize = 2048;

// A null inReason, which dlerror can return, leaves the "reason" attribute empty.
void PushLoadError(const VFilePath& inPath, const char* inReason) {
  auto* error = new VFileError(inPath, VE_LIBRARY_CANNOT_LOAD);
  VString reason;
  if (inReason != nullptr) reason.FromBlock(inReason, std::char_traits<char>::length(inReason), VTC_UTF_8);
  error->GetBag()->SetAttribute(kReason, reason);
  _PushRetainedError(error);
}

// Adds the permission bits when one of them is missing; a file whose
// permissions cannot be read or set is left to the loader.
void GrantPermissions(const VFilePath& inPath, uint16_t inBits) {
  StErrorContextInstaller silent(false, true);
  VFile file(inPath);
  uint16_t mode = 0;
  // With mode 0644 and inBits 0555 the common bits are 0444, not 0555, so the file gets 0644 |
  // 0555 = 0755. Bits already set are kept.
  if (file.MAC_GetPermissions(&mode) == VE_OK && (mode & inBits) != inBits)
    file.MAC_SetPermissions(static_cast<uint16_t>(mode | inBits));
}

VFilePath PathOfPosix(const std::string& inPosix, bool inIsFolder) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), inIsFolder, path);
  return path;
}

}  // namespace

bool XMacLibrary::Load(const VFilePath& inPath) {
  // A path that is neither kind gives false with no error pushed here.
  if (!inPath.IsFolder() && !inPath.IsFile()) return false;
  std::string posix;
  XMacFile::GetPosixBytesFromFilePath(inPath, posix);
  if (inPath.IsFile()) {
    GrantPermissions(inPath, 0555);
    fHandle = dlopen(posix.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    // dlerror describes the latest loader failure and clears it, so it is read before any other
    // loader call.
    if (fHandle == nullptr) PushLoadError(inPath, dlerror());
    return fHandle != nullptr;
  }

  // The repair comes before the bundle is opened, because the framework's contents are reached
  // through these links.
  if (inPath.MatchExtension(VString("framework"), false)) RepairFrameworkLinks(inPath);
  std::optional<platform::CodeBundle> bundle = platform::CodeBundle::Open(posix);
  if (!bundle) return false;
  fBundle = std::make_unique<platform::CodeBundle>(std::move(*bundle));
  // A failure here is pushed but does not end the load: LoadExecutable alone decides the result.
  _dlopen_RTLD_GLOBAL(inPath);
  std::string reason;
  if (fBundle->LoadExecutable(reason)) return true;
  PushLoadError(inPath, reason.c_str());
  // Drops the bundle and closes the handle that the global open may have left, so that a failed
  // load leaves the object empty.
  Unload();
  return false;
}

void XMacLibrary::_dlopen_RTLD_GLOBAL(const VFilePath& inPath) {
  const std::string executable = fBundle->GetExecutablePath();
  if (executable.empty()) return;
  // When realpath cannot resolve the link, permissions stay untouched and dlopen still tries the
  // path. The string realpath returns is allocated and has to be freed.
  if (inPath.MatchExtension(VString("framework"), false)) {
    // The executable of a framework is a link: the file it leads to.
    if (char* real = realpath(executable.c_str(), nullptr)) {
      GrantPermissions(PathOfPosix(real, false), 0500);
      free(real);
    }
  }
  fHandle = dlopen(executable.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (fHandle == nullptr) PushLoadError(inPath, dlerror());
}

XMacLibrary::XMacLibrary() = default;
XMacLibrary::~XMacLibrary() { Unload(); }

// Both members are cleared, so a repeated call does nothing; the destructor relies on this after
// an explicit Unload or a failed Load.
void XMacLibrary::Unload() {
  fBundle.reset();
  if (fHandle != nullptr) dlclose(fHandle);
  fHandle = nullptr;
}

void* XMacLibrary::GetProcAddress(const VString& inName) const {
  // Symbol names are ASCII.
  std::string name;
  for (int i = 0; i < inName.GetLength(); ++i) {
    const UniChar c = inName.GetCPointer()[i];
    // A zero would cut the name short at c_str() and find another symbol; a value above 127 would
    // be altered by the cast to char.
    if (c == 0 || c > 127) return nullptr;
    name += static_cast<char>(c);
  }
  // With a bundle its answer is final: a null is not followed by a search through fHandle.
  if (fBundle) return fBundle->GetFunctionPointerForName(name.c_str());
  return fHandle != nullptr ? dlsym(fHandle, name.c_str()) : nullptr;
}

VFolder* XMacLibrary::RetainFolder(const VFilePath& inPath, BundleFolderKind inKind) const {
  if (!fBundle) return nullptr;
  std::string folder;
  switch (inKind) {
    case kBF_BUNDLE_FOLDER:
      // This folder comes from inPath, not from the open bundle, so the caller has to pass the
      // path it loaded.
      return inPath.IsFolder() ? new VFolder(inPath) : nullptr;
    case kBF_EXECUTABLE_FOLDER:
      folder = fBundle->GetExecutablePath();
      if (folder.empty()) return nullptr;
      // Keeps everything through the last slash: "/a/b/Tool" becomes "/a/b/". Without a slash,
      // npos + 1 wraps to 0 and the text becomes empty.
      folder.resize(folder.rfind('/') + 1);
      break;
    case kBF_RESOURCES_FOLDER:
      folder = fBundle->GetResourcesPath();
      break;
    case kBF_PLUGINS_FOLDER:
      folder = fBundle->GetPlugInsPath();
      break;
    case kBF_PRIVATE_FRAMEWORKS_FOLDER:
      folder = fBundle->GetPrivateFrameworksPath();
      break;
    case kBF_PRIVATE_SUPPORT_FILES_FOLDER:
      folder = fBundle->GetSupportFilesPath();
      break;
    default:
      return nullptr;
  }
  const VFilePath path = PathOfPosix(folder, true);
  return path.IsValid() ? new VFolder(path) : nullptr;
}

// The argument is ignored, since the open bundle knows its executable. A plain library has no
// bundle and gives null.
VFile* XMacLibrary::RetainExecutableFile(const VFilePath&) const {
  if (!fBundle) return nullptr;
  const std::string executable = fBundle->GetExecutablePath();
  if (executable.empty()) return nullptr;
  const VFilePath path = PathOfPosix(executable, false);
  return path.IsValid() ? new VFile(path) : nullptr;
}

void XMacLibrary::RepairFrameworkLinks(const VFilePath& inFramework) {
  VString name;
  inFramework.GetFolderName(name, false);
  // "Versions/Current" comes first because in the usual framework layout the other two links lead
  // through it.
  const VString entries[] = {VString("Versions/Current"), VString("Resources"), name};
  for (const VString& entry : entries) {
    const VFilePath entryPath(inFramework, entry, PosixPathStyle, true);
    if (!entryPath.IsFile()) continue;
    VFile file(entryPath);
    if (file.MAC_IsSymbolicLink()) continue;
    // A real folder, a missing entry or a big file is no flattened link.
    char head[kMaxLinkFileSize];
    size_t read = 0;
    {
      // A short file ends the read early: what was read counts.
      StErrorContextInstaller silent(false, true);
      file.GetData(head, sizeof(head), &read);
    }
    // Fewer than 4 bytes cannot hold the mark, and the rest of head would be uninitialized. A full
    // buffer means the file has at least 2048 bytes, too many for a link file.
    if (read < 4 || read == sizeof(head) || std::string(head, 4) != "XSym") continue;
    VString text;
    text.FromBlock(head, read, VTC_UTF_8);
    std::vector<VString> lines;
    text.GetSubStrings('\n', lines, false, false);
    // The target is the fourth line, lines[3]. A marked file with fewer lines ends the whole
    // repair, not just this entry.
    if (lines.size() < 4) {
      _ThrowError(VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE);
      return;
    }
    // The target, read from the entry's folder, must stay in the framework:
    // a link made elsewhere would hand the loader foreign code.
    VFilePath folder;
    entryPath.GetParent(folder);
    const VFilePath target(folder, lines[3], PosixPathStyle, false);
    // For "Versions/Current" a fourth line of "A" leads to "Versions/A" and is accepted;
    // "../../Other" leads beside the framework and is refused.
    if (!target.IsChildOf(inFramework)) {
      _ThrowError(VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE);
      return;
    }
    // A failure ends the loop; links made for earlier entries stay.
    if (file.MAC_CreateSymbolicLink(target, false) != VE_OK) return;
  }
}

}  // namespace qorv
