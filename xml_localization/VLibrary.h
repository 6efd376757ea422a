#pragma once
// VLibrary: a handle on code loaded at run time, a plain shared library
// (named by a file path) or a bundle (named by a folder path: a
// ".framework", a plug-in, an application; see
// platform/PlatformCodeBundle.h for where its parts lie). It loads and
// unloads the code, finds exported functions by name and gives the
// bundle's folders and executable. Libraries are opened with the dynamic
// loader's global scope, so that code loaded later finds their symbols.
//
// A plain library whose file lacks read or execute permission for anyone
// gets them before it is opened. A framework whose links a copy flattened
// into "XSym" text files has them made links again first, only toward
// targets inside the framework (('qorv', 617) raised otherwise, and for a
// malformed one); the load goes on either way.
//
// Failures: a path that names nothing loadable, or a folder that is no
// bundle, fails without an error; a failure of the loader pushes a file
// error ('qorv', 1010) naming the path, with the loader's text as
// "reason".
//
// Reference counted. Every operation runs under the library's own lock,
// so any task may use it.

#include <cstdint>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"
#include "xml_localization/mac/XMacLibrary.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFolder;
class VResourceFile;

constexpr VError VE_LIBRARY_CANNOT_LOAD = MakeVError(kCOMPONENT_QORV, 1010);

class VLibrary : public VObject, public IRefCountable {
 public:
  // Not loaded.
  explicit VLibrary(const VFilePath& inPath) : fPath(inPath) {}
  // Unloads.
  ~VLibrary() override;
  VLibrary(const VLibrary&) = delete;
  VLibrary& operator=(const VLibrary&) = delete;

  // Loads the code unless it is loaded; true when it is loaded afterwards.
  bool Load();
  void Unload();
  bool IsLoaded() const;
  // Null when not loaded or not found.
  void* GetProcAddress(const VString& inName) const;
  // The path's text is the library's, exactly (file names are bytes).
  bool IsSameFile(const VFilePath& inPath) const;
  const VFilePath& GetPath() const { return fPath; }

  // New references for the caller; null when not loaded, for a plain
  // library, or for another kind than those of BundleFolderKind.
  VFolder* RetainFolder(BundleFolderKind inKind) const;
  VFile* RetainExecutableFile() const;
  // There are no resource files here: always null.
  VResourceFile* RetainResourceFile() const { return nullptr; }
  // The bundle, not retained; null for a plain library or when not loaded.
  const platform::CodeBundle* MAC_GetBundleRef() const;

 private:
  mutable VCriticalSection fLock;
  const VFilePath fPath;
  XMacLibrary fMac;
  bool fLoaded = false;
};

}  // namespace qorv
QORV_API_END
