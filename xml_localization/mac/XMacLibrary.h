#pragma once
// The platform half of VLibrary: a plain shared library opened with the
// dynamic loader, or a bundle (a code bundle of the platform layer) whose
// executable is opened both globally and through the bundle. Before a
// ".framework" is loaded, its links that a copy flattened into "XSym" text
// files are made links again, each only when it leads inside the
// framework. No lock of its own: VLibrary serializes the calls.

#include <memory>

#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

namespace qorv::platform {
class CodeBundle;
}

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFolder;
class VResourceFile;

// Folders of a bundle that RetainFolder gives.
enum BundleFolderKind : uint32_t {
  kBF_BUNDLE_FOLDER = 1,
  kBF_EXECUTABLE_FOLDER = 2,
  kBF_RESOURCES_FOLDER = 3,
  kBF_PLUGINS_FOLDER = 5,
  kBF_PRIVATE_FRAMEWORKS_FOLDER = 6,
  kBF_PRIVATE_SUPPORT_FILES_FOLDER = 7
};

class XMacLibrary {
 public:
  XMacLibrary();
  ~XMacLibrary();
  XMacLibrary(const XMacLibrary&) = delete;
  XMacLibrary& operator=(const XMacLibrary&) = delete;

  // A file path is a plain library, a folder path a bundle. False when it
  // cannot be loaded; the loader's failures are pushed as file errors
  // ('qorv', 1010) with the loader's text as "reason".
  bool Load(const VFilePath& inPath);
  void Unload();
  // Through the bundle when there is one, else through the plain library.
  void* GetProcAddress(const VString& inName) const;
  // New objects for the caller; null without a bundle.
  VFolder* RetainFolder(const VFilePath& inPath, BundleFolderKind inKind) const;
  VFile* RetainExecutableFile(const VFilePath& inPath) const;
  // There are no resource files here.
  VResourceFile* RetainResourceFile(const VFilePath&) const { return nullptr; }

  const platform::CodeBundle* GetBundle() const { return fBundle.get(); }

  // Replaces the framework's "XSym" files (of "Versions/Current",
  // "Resources" and the framework's name) by the links they stand for.
  static void RepairFrameworkLinks(const VFilePath& inFramework);

 private:
  // Opens the bundle's executable globally, so that other code finds its
  // symbols.
  void _dlopen_RTLD_GLOBAL(const VFilePath& inPath);

  std::unique_ptr<platform::CodeBundle> fBundle;
  void* fHandle = nullptr;
};

}  // namespace qorv
QORV_API_END
