// Hostile path texts through file paths, their POSIX conversions, their
// file URLs and the reserved-character escapes. The first byte chooses the
// form of the rest: POSIX bytes, native UTF-16 units, or relative texts of
// either style. Besides not crashing, a POSIX path made only of names must
// come back byte for byte, from its native path and from the encoded and
// the plain text of its file URL, and escaped names must decode to
// themselves. The POSIX form of a valid path, edited or not, is made of
// names only: no "." or ".." step, no empty name, that would name another
// entry than the path says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/IFileSystemObject.h"
#include "files/VFilePath.h"
#include "files/VURL.h"
#include "files/mac/XMacFile.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace qorv;

namespace {

// Absolute, and no component is empty, "." or "..".
bool OnlyNames(std::string_view inPath) {
  if (inPath.empty() || inPath[0] != '/' || inPath.find('\0') != std::string_view::npos) return false;
  size_t at = 1;
  while (at < inPath.size()) {
    size_t end = inPath.find('/', at);
    if (end == std::string_view::npos) end = inPath.size();
    std::string_view name = inPath.substr(at, end - at);
    if (name.empty() || name == "." || name == "..") return false;
    at = end + 1;
  }
  return true;
}

// OnlyNames, a trailing '/' allowed.
bool OnlyNamesOrFolder(std::string_view inPath) {
  if (inPath.size() > 1 && inPath.back() == '/') inPath.remove_suffix(1);
  return inPath == "/" || OnlyNames(inPath);
}

void RequireNames(const VFilePath& inPath) {
  std::string bytes;
  if (inPath.IsValid() && XMacFile::GetPosixBytesFromFilePath(inPath, bytes) && !OnlyNamesOrFolder(bytes))
    __builtin_trap();
}

void Exercise(const VFilePath& inPath) {
  RequireNames(inPath);
  VString text;
  inPath.GetName(text);
  inPath.GetFileName(text, false);
  inPath.GetFolderName(text, false);
  inPath.GetExtension(text);
  inPath.GetPosixPath(text);
  inPath.GetDepth();
  VFilePath other;
  inPath.GetParent(other);
  inPath.GetFolder(other);
  inPath.GetRelativePosixPath(other, text);
  VFilePath edited(inPath);
  edited.SetExtension("ext");
  edited.SetFileName("name", false);
  edited.SetFolderName("folder", false);
  edited.ToSubFolder("sub");
  edited.ToParent();
  RequireNames(edited);
  edited.RemoveBlanks();
  RequireNames(edited);
  std::string bytes;
  XMacFile::GetPosixBytesFromFilePath(inPath, bytes);
  VURL url(inPath);
  url.GetAbsoluteURL(text, true);
  url.GetFilePath(other);
}

// The bytes of the path named by the text of the path's file URL.
std::string BytesThroughURL(const VFilePath& inPath, bool inEncoded) {
  VString text;
  VURL(inPath).GetAbsoluteURL(text, inEncoded);
  VFilePath back;
  std::string bytes;
  if (VURL(text, inEncoded).GetFilePath(back)) XMacFile::GetPosixBytesFromFilePath(back, bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartLikeTheUpdater();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  const uint8_t mode = inData[0] % 4;
  const char* bytes = reinterpret_cast<const char*>(inData + 1);
  const size_t count = inSize - 1;
  VString units;
  units.FromUniString(reinterpret_cast<const UniChar*>(inData + 1), static_cast<int>(count / 2));

  if (mode == 0) {
    std::string posix(bytes, count);
    VFilePath path;
    XMacFile::GetFilePathFromPosixPath(posix.c_str(), false, path);
    Exercise(path);
    std::string back;
    if (OnlyNames(posix)) {
      if (!XMacFile::GetPosixBytesFromFilePath(path, back) || back != posix) __builtin_trap();
      if (BytesThroughURL(path, true) != posix) __builtin_trap();
      // The plain text reads '#', '?' and ';' as delimiters.
      if (posix.find_first_of("#?;") == std::string::npos && BytesThroughURL(path, false) != posix)
        __builtin_trap();
    }
  } else if (mode == 1) {
    VFilePath native(units, NativePathStyle);
    Exercise(native);
    VFilePath joined(native, units, PosixPathStyle, false);
    Exercise(joined);
  } else if (mode == 2) {
    VString text(units);
    VURL::Convert(text, URLPosixStyle, URLHfsStyle, true);
    VURL::Convert(text, URLHfsStyle, URLPosixStyle, true);
    VFilePath::ResolveRelativePosix(text);
    VFilePath posix(units, PosixPathStyle);
    Exercise(posix);
  } else {
    if (!DecodeReservedFileCharacters(EncodeReservedFileCharacters(units)).EqualToStringRaw(units)) __builtin_trap();
    DecodeReservedFileCharacters(units);
  }
  fuzzing::DropErrors();
  return 0;
}
