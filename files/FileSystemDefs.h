#pragma once
// Values shared by files, folders, open files and the platform halves:
// access modes, option bits and attribute bits.

#include <cstdint>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

// How a file is opened. Writers hold a lock (flock) for as long as the file
// is open; a lock held elsewhere refuses the open at once.
enum FileAccess : int32_t {
  FA_READ = 0,        // read only, no lock
  FA_READ_WRITE = 1,  // read and write, exclusive lock
  FA_SHARED = 2,      // read and write, shared lock
  FA_MAX = 3          // as FA_READ_WRITE; when that fails, as FA_READ
};

// Option bits of VFile::Open.
enum : uint32_t {
  FO_Default = 0,
  FO_OpenResourceFork = 1,  // resource forks do not exist here: refused
  FO_CreateIfNotFound = 2,  // mode 0644
  FO_Overwrite = 4,         // truncate, once the lock is held
  FO_SequentialScan = 8,    // read-ahead
  FO_WriteThrough = 32,     // drop the cached pages
  FO_Unbuffered = 64,       // drop the cached pages
  FO_FollowLink = 128       // open a final symbolic link's target, not the link
};

// Option bits of VFile::Create.
enum : uint32_t { FCR_Default = 0, FCR_Overwrite = 4 };

// Option bits of copies.
enum : uint32_t {
  FCP_Default = 0,
  FCP_Overwrite = 4,        // replace an existing destination
  FCP_ContinueOnError = 8,  // folders: go on after a failed element
  FCP_SkipInvisibles = 16   // folders: leave invisible entries out
};

// Option bits of the folder iterators.
enum : uint32_t {
  FI_RECURSIVE = 1,
  FI_WANT_FOLDERS = 2,
  FI_WANT_FILES = 4,
  FI_WANT_INVISIBLES = 8,
  FI_RESOLVE_ALIASES = 16,
  FI_ITERATE_DELETE = 32
};

// Attribute bits of files and folders.
enum : uint32_t { FATT_LockedFile = 1, FATT_HiddenFile = 2 };

}  // namespace qorv
QORV_API_END
