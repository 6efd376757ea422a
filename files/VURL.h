#pragma once
// URLs. For now only the path-style conversions, on which file paths rest:
// POSIX ('/'), the native ':' form ("HFS") and Windows ('\'). The URL value
// itself (its parts, encoding, file URLs) comes later.

#include "files/VFilePath.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

namespace qorv {

class VURL : public VObject {
 public:
  // Converts in place. POSIX <-> Windows swaps the separators; POSIX <->
  // native is below; the same style twice, and native <-> Windows, leave
  // the text unchanged. inRelative is read by native -> POSIX only.
  static void Convert(VString& ioPath, EURLPathStyle inFrom, EURLPathStyle inTo, bool inRelative);
  static void POSIX_to_WIN(VString& ioPath) { ioPath.Exchange('/', '\\'); }
  static void WIN_to_POSIX(VString& ioPath) { ioPath.Exchange('\\', '/'); }
  // An absolute POSIX path ('/' first) becomes its native path
  // (XMacFile::PosixFullPathToHFS). Otherwise, and when that fails, the
  // relative form: each name follows the ':' of the '/' before it, a ':' in
  // a name becomes '/', "." steps vanish and each ".." step is one more
  // ':', so "a/b/" gives "a:b:", "../a" ":a" and "a/../b" "a::b". A run of
  // '/' is one separator, as POSIX reads it. A failed absolute path so
  // begins with ':', which a full path refuses.
  static void POSIX_to_HFS(VString& ioPath);
  // Absolute: XMacFile::HFSFullPathToPosix. Relative: names joined by '/',
  // a '/' in a name written ':', and each run of n ':' after the first name
  // a '/' and n - 1 "../" ("a::b" gives "a/../b", ":" nothing).
  static void HFS_to_POSIX(VString& ioPath, bool inRelative);
};

}  // namespace qorv
