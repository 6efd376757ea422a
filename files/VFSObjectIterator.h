#pragma once
// The iterators over a folder's entries: VFileIterator gives its files (and
// links), VFolderIterator its subfolders, each as a new object, in the
// order the folder lists them, with the FI_ options (FI_WANT_INVISIBLES,
// FI_RESOLVE_ALIASES; the file iterator never gives folders, the folder
// iterator never files). Positioned on the first entry when made:
//
//   for (VFileIterator it(folder, FI_WANT_FILES); it; ++it) use(*it);
//
// The current entry lives until the iterator advances (retain it to keep
// it). A listing that fails is not taken for an empty folder: it raises a
// file error on the folder and GetError tells it. An iterator belongs to
// one task.

#include <cstdint>

#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "files/mac/XMacFSObjectIterator.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

template <class T, class It>
class VFSObjectIterator : public VObject {
 public:
  // Retains the folder.
  VFSObjectIterator(const VFolder* inFolder, uint32_t inOptions) : fFolder(inFolder), fOptions(inOptions) {
    if (fFolder != nullptr) fFolder->Retain();
    _Init();
  }
  ~VFSObjectIterator() override {
    _End();
    if (fCurrent != nullptr) fCurrent->Release();
    if (fFolder != nullptr) fFolder->Release();
  }
  VFSObjectIterator(const VFSObjectIterator&) = delete;
  VFSObjectIterator& operator=(const VFSObjectIterator&) = delete;

  // The current entry (not retained for the caller), null at the end.
  T* Current() const { return fCurrent; }
  T* operator->() const { return fCurrent; }
  T& operator*() const { return *fCurrent; }
  explicit operator bool() const { return fCurrent != nullptr; }
  // The 1-based number of the current entry; 0 before the first and when
  // there is none.
  uint32_t GetPos() const { return fIndex; }
  // What a folder visitor receives for the current entry; null at the end.
  IFileAttributeAccessor* GetAccessor() const { return fAccessor; }
  // The first failure of the listing, 0 when none.
  VError GetError() const { return fIterator != nullptr ? fIterator->GetError() : fError; }

  // Advances; past the end it does nothing.
  VFSObjectIterator& operator++() {
    if (fIterator == nullptr) return *this;
    if (fCurrent != nullptr) fCurrent->Release();
    fCurrent = fIterator->Next();
    if (fCurrent == nullptr)
      _End();
    else
      ++fIndex;
    return *this;
  }

 private:
  void _Init() {
    fIndex = 0;
    if (fFolder == nullptr) return;
    fIterator = new It(fFolder, fOptions);
    fAccessor = new FileAttributeAccessor<It>(fIterator);
    fCurrent = fIterator->Next();
    if (fCurrent == nullptr)
      _End();
    else
      fIndex = 1;
  }
  void _End() {
    if (fIterator != nullptr) fError = fIterator->GetError();
    delete fAccessor;
    delete fIterator;
    fAccessor = nullptr;
    fIterator = nullptr;
  }

  const VFolder* fFolder;
  T* fCurrent = nullptr;
  uint32_t fIndex = 0;
  uint32_t fOptions;
  It* fIterator = nullptr;
  FileAttributeAccessor<It>* fAccessor = nullptr;
  VError fError = VE_OK;
};

class VFileIterator : public VFSObjectIterator<VFile, XMacFileIterator> {
 public:
  VFileIterator(const VFolder* inFolder, uint32_t inOptions)
      : VFSObjectIterator(inFolder, inOptions & ~uint32_t{FI_WANT_FOLDERS}) {}
};

class VFolderIterator : public VFSObjectIterator<VFolder, XMacFolderIterator> {
 public:
  VFolderIterator(const VFolder* inFolder, uint32_t inOptions)
      : VFSObjectIterator(inFolder, inOptions & ~uint32_t{FI_WANT_FILES}) {}
};

}  // namespace qorv
QORV_API_END
