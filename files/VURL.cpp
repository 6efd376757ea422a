#include "files/VURL.h"

#include <string>

#include "files/mac/XMacFile.h"

namespace qorv {

void VURL::Convert(VString& ioPath, EURLPathStyle inFrom, EURLPathStyle inTo, bool inRelative) {
  if (inFrom == URLPosixStyle && inTo == URLWindowsStyle) {
    POSIX_to_WIN(ioPath);
  } else if (inFrom == URLPosixStyle && inTo == URLHfsStyle) {
    POSIX_to_HFS(ioPath);
  } else if (inFrom == URLWindowsStyle && inTo == URLPosixStyle) {
    WIN_to_POSIX(ioPath);
  } else if (inFrom == URLHfsStyle && inTo == URLPosixStyle) {
    HFS_to_POSIX(ioPath, inRelative);
  }
}

void VURL::POSIX_to_HFS(VString& ioPath) {
  const int length = ioPath.GetLength();
  if (length == 0 || ioPath.IsNull()) return;
  const UniChar* s = ioPath.GetCPointer();
  if (s[0] == '/') {
    std::string bytes;
    VString native;
    if (XMacFile::GetPosixBytesFromText(ioPath, bytes) && XMacFile::PosixFullPathToHFS(bytes.c_str(), true, native)) {
      ioPath = native;
      return;
    }
  }
  VString out;
  int pending = 0;
  bool atStart = true;  // at the start of the text or after a '/'
  int i = 0;
  auto isStep = [&](int inAt, int inDots) {
    for (int k = 0; k < inDots; ++k)
      if (inAt + k >= length || s[inAt + k] != '.') return false;
    return inAt + inDots == length || s[inAt + inDots] == '/';
  };
  while (i < length) {
    const UniChar c = s[i];
    if (atStart && isStep(i, 1)) {
      i += i + 1 < length ? 2 : 1;
      continue;
    }
    if (c == '/') {
      // A '/' right after another separator adds no step.
      if (i == 0 || s[i - 1] != '/') ++pending;
      ++i;
      atStart = true;
      continue;
    }
    if (atStart && isStep(i, 2)) {
      ++pending;
      i += i + 2 < length ? 3 : 2;
      continue;
    }
    for (; pending > 0; --pending) out.AppendUniChar(':');
    out.AppendUniChar(c == ':' ? '/' : c);
    atStart = false;
    ++i;
  }
  for (; pending > 0; --pending) out.AppendUniChar(':');
  ioPath = out;
}

void VURL::HFS_to_POSIX(VString& ioPath, bool inRelative) {
  if (ioPath.IsEmpty() || ioPath.IsNull()) return;
  if (!inRelative) {
    VString posix;
    XMacFile::HFSFullPathToPosix(ioPath, posix);
    ioPath = posix;
    return;
  }
  static const UniChar kParent[] = {'.', '.', '/'};
  VString out;
  const UniChar* s = ioPath.GetCPointer();
  const int length = ioPath.GetLength();
  int run = 0;
  bool wrote = false;
  auto flush = [&]() {
    if (run == 0) return;
    if (wrote) out.AppendUniChar('/');
    for (int k = 1; k < run; ++k) out.AppendUniChars(kParent, 3);
    run = 0;
  };
  for (int i = 0; i < length; ++i) {
    if (s[i] == ':') {
      ++run;
      continue;
    }
    flush();
    out.AppendUniChar(s[i] == '/' ? ':' : s[i]);
    wrote = true;
  }
  flush();
  ioPath = out;
}

}  // namespace qorv
