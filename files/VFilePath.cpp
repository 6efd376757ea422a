/*
 * Holds a path as one text of names separated by ':' and the flag fIsValid; a ':' at the end is
 * what makes it a folder. POSIX texts are converted to this form on the way in and back on the way
 * out. The From... methods set the text and pass it through _Validate, which also resolves parent
 * steps. The editing methods work on the text in place and keep the flag up to date themselves, so
 * most questions need only the flag and the position of a colon. Positions in the helpers are
 * 0-based with an exclusive end.
 */
#include "files/VFilePath.h"

#include <utility>
#include <vector>

#include "files/VFolder.h"
#include "files/VURL.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/VIntlMgr.h"
#include "runtime/VTask.h"

namespace qorv {

namespace {

// 0-based index of the last ':' before inBefore, -1 when none.
int LastColon(const VString& inPath, int inBefore) {
  const UniChar* s = inPath.GetCPointer();
  for (int i = inBefore - 1; i >= 0; --i)
    if (s[i] == ':') return i;
  return -1;
}

// 0-based index of the '.' that opens the extension of the name in
// [inStart, inEnd), -1 when the name has none.
int ExtensionDot(const VString& inPath, int inStart, int inEnd) {
  // Only the last dot counts: "a.tar.gz" gives the one before "gz". A name ending in a dot has no
  // extension, even "a.b.", while ".txt" is all extension and gives its first position.
  const UniChar* s = inPath.GetCPointer();
  for (int i = inEnd - 1; i >= inStart; --i)
    if (s[i] == '.') return i + 1 < inEnd ? i : -1;
  return -1;
}

bool EndsWithColon(const VString& inPath) {
  return inPath.GetLength() > 0 && inPath.GetCPointer()[inPath.GetLength() - 1] == ':';
}

// Whether a name of the text is "." or "..": steps to the system, which
// would read the path as another entry than it says.
bool HoldsDotName(const VString& inPath) {
  const UniChar* s = inPath.GetCPointer();
  const int length = inPath.GetLength();
  int start = 0;
  // Running to length inclusive treats the end of the text as a separator, so the last name is
  // tested too. For a size of 1 both comparisons read the same character.
  for (int i = 0; i <= length; ++i) {
    if (i < length && s[i] != ':') continue;
    const int size = i - start;
    if ((size == 1 || size == 2) && s[start] == '.' && s[i - 1] == '.') return true;
    start = i + 1;
  }
  return false;
}

// Two colons in a row: a parent step.
bool HoldsParentStep(const VString& inPath) {
  const UniChar* s = inPath.GetCPointer();
  for (int i = 1; i < inPath.GetLength(); ++i)
    if (s[i] == ':' && s[i - 1] == ':') return true;
  return false;
}

bool HoldsNul(const VString& inPath) {
  const UniChar* s = inPath.GetCPointer();
  for (int i = 0; i < inPath.GetLength(); ++i)
    if (s[i] == 0) return true;
  return false;
}

VString Sub(const VString& inPath, int inStart, int inEnd) {
  VString out;
  if (inEnd > inStart) out.FromUniString(inPath.GetCPointer() + inStart, inEnd - inStart);
  return out;
}

bool BeginsWithRaw(const VString& inPath, const VString& inPrefix) {
  return inPath.GetLength() >= inPrefix.GetLength() && inPath.BeginsWithRawString(inPrefix);
}

bool RefuseName(const VString& inName) {
  if (VFilePath::IsValidName(inName)) return false;
  _ThrowError(VE_FILE_BAD_NAME);
  return true;
}

// Replaces the extension of the name in [inStart, inEnd) of the text,
// unless the name would become "." or "..", or nothing.
void ReplaceExtension(VString& ioPath, int inStart, int inEnd, const VString& inExtension) {
  // Works on a copy, so that a result refused at the end leaves ioPath untouched.
  VString path(ioPath);
  const UniChar* s = path.GetCPointer();
  // A final dot is reused as the separator: "a." with "txt" becomes "a.txt", not "a..txt".
  const bool endsWithDot = inEnd > inStart && s[inEnd - 1] == '.';
  const int dot = ExtensionDot(path, inStart, inEnd);
  if (!inExtension.IsEmpty() && !inExtension.IsNull()) {
    if (endsWithDot) {
      path.Insert(inExtension, inEnd + 1);
    } else if (dot < 0) {
      VString dotted(".");
      dotted.AppendString(inExtension);
      path.Insert(dotted, inEnd + 1);
    } else {
      // VString positions are 1-based, hence dot + 2 for the first character after the dot. For
      // "a.txt" the dot is 1 and inEnd 5, so 3 characters are replaced from position 3.
      path.Replace(inExtension, dot + 2, inEnd - dot - 1);
    }
  } else if (dot >= 0) {
    // Takes the dot along: for "a.txt" 4 characters go from position 2, leaving "a".
    path.Remove(dot + 1, inEnd - dot);
  }
  // Nor empty: a file would become its folder, a folder a parent step.
  const int end = inEnd + path.GetLength() - ioPath.GetLength();
  // The end of the name moves by the change in length. Removing the extension of ".txt" leaves
  // nothing and that of "..txt" leaves ".", so both keep their old name.
  if (end > inStart && !HoldsDotName(Sub(path, inStart, end))) ioPath = std::move(path);
}

}  // namespace

VFilePath::VFilePath(const VString& inFullPath, FilePathStyle inStyle, bool) { FromFullPath(inFullPath, inStyle); }

VFilePath::VFilePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle, bool inRelativeOnly) {
  FromRelativePath(inBase, inRelative, inStyle, inRelativeOnly);
}

CharSet VFilePath::DebugDump(char* ioBuffer, int& ioSize) const { return fPath.DebugDump(ioBuffer, ioSize); }

VFilePath& VFilePath::FromFilePath(const VFilePath& inOther) {
  if (this != &inOther) {
    fPath = inOther.fPath;
    fIsValid = inOther.fIsValid;
  }
  return *this;
}

VFilePath& VFilePath::FromFullPath(const VString& inFullPath, FilePathStyle inStyle, bool) {
  fPath = inFullPath;
  if (inStyle == PosixPathStyle) {
    // A relative text names an entry of the current folder, as it does for
    // any program given it; without a current folder it names nothing.
    const bool relative = !fPath.IsEmpty() && !fPath.IsNull() && fPath.GetUniChar(1) != '/';
    if (relative && !XMacFile::JoinCurrentFolder(fPath)) {
      // Returns without _Validate, which could accept the unjoined text: a bare "a" passes all its
      // tests as a native path.
      fIsValid = false;
      return *this;
    }
    VURL::Convert(fPath, URLPosixStyle, URLHfsStyle, false);
  }
  _Validate();
  return *this;
}

VFilePath& VFilePath::FromRelativePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle,
                                       bool inRelativeOnly) {
  if (inStyle == NativePathStyle) {
    // The new text is complete before fPath is assigned, so inBase may be this very object. A
    // relative text starting with ':' makes a parent step after a folder: "V:a:" and ":b" give
    // "V:a::b", resolved to "V:b".
    VString path(inBase.fPath);
    path.AppendString(inRelative);
    fPath = std::move(path);
  } else if (inStyle == PosixPathStyle) {
    VString relative(inRelative);
    const bool absolute = !relative.IsEmpty() && !relative.IsNull() && relative.GetUniChar(1) == '/';
    if (!inRelativeOnly && absolute) {
      VURL::Convert(relative, URLPosixStyle, URLHfsStyle, false);
      fPath = std::move(relative);
    } else if (!inRelativeOnly || inBase.IsFolder()) {
      // A leading '/' of a path that must stay relative is one more step up,
      // which resolution refuses when it climbs out of the volume.
      VURL::Convert(relative, URLPosixStyle, URLHfsStyle, true);
      VString path(inBase.fPath);
      path.AppendString(relative);
      fPath = std::move(path);
    } else {
      fPath.Clear();
    }
  }
  _Validate();
  return *this;
}

VFilePath& VFilePath::FromRelativePath(const VFolder& inBase, const VString& inRelative, FilePathStyle inStyle,
                                       bool inRelativeOnly) {
  return FromRelativePath(inBase.GetPath(), inRelative, inStyle, inRelativeOnly);
}

void VFilePath::Clear() {
  fPath.Clear();
  fIsValid = false;
}

void VFilePath::_Validate() {
  // The order matters. The first character is read only from a text that is not empty, and
  // _ResolveRelative rewrites fPath in place, so HoldsDotName sees just the names that remain. On
  // failure the text stays in fPath with the flag false.
  fIsValid = !fPath.IsEmpty() && !HoldsNul(fPath) && fPath.GetUniChar(1) != ':' && _ResolveRelative(fPath) &&
             !HoldsDotName(fPath);
}

// ---------------------------------------------------------------- questions

bool VFilePath::IsFolder() const { return fIsValid && EndsWithColon(fPath); }

bool VFilePath::IsFile() const { return fIsValid && !fPath.IsEmpty() && !EndsWithColon(fPath); }

bool VFilePath::HasParent() const {
  const int length = fPath.GetLength();
  // The search leaves out the last character, so the closing colon of a folder is not taken for a
  // parent: "V:a:" has one, "V:" has none.
  return fIsValid && length >= 2 && LastColon(fPath, length - 1) >= 0;
}

int32_t VFilePath::GetDepth() const {
  if (!fIsValid) return 0;
  int32_t colons = 0;
  const UniChar* s = fPath.GetCPointer();
  for (int i = 0; i < fPath.GetLength(); ++i)
    if (s[i] == ':') ++colons;
  // A folder's closing colon already counts its last name; a file's last name has none and needs
  // the extra one. "V:" is 1, "V:a:" and "V:a" are both 2.
  return EndsWithColon(fPath) ? colons : colons + 1;
}

bool VFilePath::IsChildOf(const VFilePath& inFolder) const {
  return IsSameOrChildOf(inFolder) && fPath.GetLength() != inFolder.fPath.GetLength();
}

bool VFilePath::IsSameOrChildOf(const VFilePath& inFolder) const {
  // The folder's text ends in ':', so a match stops at the end of a name: "V:ab:" is not below
  // "V:a:".
  return fIsValid && inFolder.IsFolder() && BeginsWithRaw(fPath, inFolder.fPath);
}

bool VFilePath::MatchExtension(const VString& inExtension, bool inDiacritical) const {
  // Compares the end of the text, not the part after the last dot: "a.tar.gz" matches "tar.gz",
  // though GetExtension gives "gz".
  VStr<31> pattern(".");
  pattern.AppendString(inExtension);
  if (IsFolder()) pattern.AppendUniChar(':');
  return fPath.EndsWith(pattern, inDiacritical);
}

// ---------------------------------------------------------------- reading

VString VFilePath::GetPath(FilePathStyle inStyle) const {
  // The native text is returned even when the path is invalid, whereas the POSIX form is then
  // empty.
  if (inStyle == NativePathStyle) return fPath;
  VString posix;
  GetPosixPath(posix);
  return posix;
}

void VFilePath::GetPosixPath(VString& outPath) const {
  outPath.Clear();
  if (!fIsValid) return;
  outPath = fPath;
  VURL::Convert(outPath, URLHfsStyle, URLPosixStyle, false);
}

// Unlike GetFileName and GetFolderName, this needs no valid path and gives a volume without its
// colon: "V:" gives "V". With no colon before the name, LastColon's -1 makes it start at 0.
void VFilePath::GetName(VString& outName) const {
  const int length = fPath.GetLength();
  int end = EndsWithColon(fPath) ? length - 1 : length;
  outName = Sub(fPath, LastColon(fPath, end) + 1, end);
}

void VFilePath::GetFileName(VString& outName, bool inWithExtension) const {
  outName.Clear();
  if (!IsFile()) return;
  const int length = fPath.GetLength();
  const int start = LastColon(fPath, length) + 1;
  int end = length;
  if (!inWithExtension) {
    const int dot = ExtensionDot(fPath, start, length);
    if (dot >= 0) end = dot;
  }
  outName = Sub(fPath, start, end);
}

void VFilePath::GetFolderName(VString& outName, bool inWithExtension) const {
  outName.Clear();
  if (!IsFolder()) return;
  const int end = fPath.GetLength() - 1;
  const int colon = LastColon(fPath, end);
  if (colon < 0) {
    // A volume keeps its colon here: "V:" gives "V:".
    outName = fPath;
    return;
  }
  int stop = end;
  if (!inWithExtension) {
    const int dot = ExtensionDot(fPath, colon + 1, end);
    if (dot >= 0) stop = dot;
  }
  outName = Sub(fPath, colon + 1, stop);
}

void VFilePath::GetExtension(VString& outExtension) const {
  outExtension.Clear();
  if (!fIsValid || fPath.IsEmpty()) return;
  const int end = EndsWithColon(fPath) ? fPath.GetLength() - 1 : fPath.GetLength();
  const int dot = ExtensionDot(fPath, LastColon(fPath, end) + 1, end);
  if (dot >= 0) outExtension = Sub(fPath, dot + 1, end);
}

bool VFilePath::GetParent(VFilePath& outParent) const {
  // outParent must not be this object, since it is cleared before the path is read. The same goes
  // for outFolder in GetFolder.
  outParent.Clear();
  if (!HasParent()) return false;
  const int length = fPath.GetLength();
  const int colon = LastColon(fPath, EndsWithColon(fPath) ? length - 1 : length);
  if (colon < 0) return false;
  outParent.fPath = Sub(fPath, 0, colon + 1);
  // No new validation is needed: the start of a valid path, cut just after a colon, is itself a
  // valid folder.
  outParent.fIsValid = true;
  return true;
}

bool VFilePath::GetFolder(VFilePath& outFolder) const {
  outFolder.Clear();
  if (!fIsValid) return false;
  // A folder is its own folder. A file without a colon has none: LastColon gives -1, the text
  // comes out empty and the result is false.
  outFolder.fPath = IsFolder() ? fPath : Sub(fPath, 0, LastColon(fPath, fPath.GetLength()) + 1);
  outFolder.fIsValid = !outFolder.fPath.IsEmpty();
  return outFolder.fIsValid;
}

bool VFilePath::GetRelativePath(const VFilePath& inBase, VString& outRelative) const {
  if (inBase.IsFolder() && BeginsWithRaw(fPath, inBase.fPath)) {
    // The base itself gives an empty text and true. Outside the base the caller gets the whole
    // path and false, so the result tells which of the two it holds.
    outRelative = Sub(fPath, inBase.fPath.GetLength(), fPath.GetLength());
    return true;
  }
  outRelative = fPath;
  return false;
}

bool VFilePath::GetRelativePosixPath(const VFilePath& inBase, VString& outRelative) const {
  if (inBase.IsFolder() && BeginsWithRaw(fPath, inBase.fPath)) {
    outRelative = Sub(fPath, inBase.fPath.GetLength(), fPath.GetLength());
    VURL::Convert(outRelative, URLHfsStyle, URLPosixStyle, true);
    return true;
  }
  GetPosixPath(outRelative);
  return false;
}

// ---------------------------------------------------------------- editing

bool VFilePath::IsValidName(const VString& inName) {
  const int length = inName.GetLength();
  if (length == 0 || inName.IsNull()) return false;
  const UniChar* s = inName.GetCPointer();
  // Names that would act as steps are refused, but other names starting with a dot pass: ".."
  // fails, "..a" and ".a" do not. A '/' is accepted, as ':' is the separator of this form.
  if (s[0] == '.' && (length == 1 || (length == 2 && s[1] == '.'))) return false;
  for (int i = 0; i < length; ++i)
    if (s[i] == ':' || s[i] == 0) return false;
  return true;
}

bool VFilePath::_GetParent(VString& ioPath) {
  const int length = ioPath.GetLength();
  // Same search as HasParent: "V:a:" and "V:a" become "V:", while "V:" has no parent and is
  // cleared.
  const int colon = length >= 2 ? LastColon(ioPath, length - 1) : -1;
  if (colon < 0)
    ioPath.Clear();
  else
    ioPath.Truncate(colon + 1);
  return !ioPath.IsEmpty();
}

bool VFilePath::_GetFolder(VString& ioPath) {
  if (!EndsWithColon(ioPath)) {
    const int colon = LastColon(ioPath, ioPath.GetLength());
    if (colon < 0)
      ioPath.Clear();
    else
      ioPath.Truncate(colon + 1);
  }
  return !ioPath.IsEmpty();
}

VFilePath& VFilePath::ToParent() {
  // Stepping up from a volume empties the path and makes it invalid; further steps then do
  // nothing.
  if (fIsValid) fIsValid = _GetParent(fPath);
  return *this;
}

VFilePath& VFilePath::ToFolder() {
  if (fIsValid) fIsValid = _GetFolder(fPath);
  return *this;
}

VFilePath& VFilePath::ToSubFolder(const VString& inName) {
  // The folder test comes first, so a path that is not a folder stays unchanged without an error,
  // while a bad name raises VE_FILE_BAD_NAME and also leaves the path as it was.
  if (IsFolder() && !RefuseName(inName)) {
    fPath.AppendString(inName);
    fPath.AppendUniChar(':');
  }
  return *this;
}

VFilePath& VFilePath::ToSubFile(const VString& inName) {
  // Success turns the path into a file, so a further ToSubFile or ToSubFolder has no effect.
  if (IsFolder() && !RefuseName(inName)) fPath.AppendString(inName);
  return *this;
}

bool VFilePath::SetName(const VString& inName) {
  // The name is checked before the path, so a bad name raises its error even on an invalid path.
  if (RefuseName(inName) || !fIsValid) return false;
  const bool folder = EndsWithColon(fPath);
  const int end = folder ? fPath.GetLength() - 1 : fPath.GetLength();
  const int colon = LastColon(fPath, end);
  if (colon < 0) {
    // A volume cannot be renamed this way: the path is cleared, not left as it was.
    Clear();
    return false;
  }
  fPath.Truncate(colon + 1);
  fPath.AppendString(inName);
  if (folder) fPath.AppendUniChar(':');
  fIsValid = !fPath.IsEmpty();
  return fIsValid;
}

bool VFilePath::SetFileName(const VString& inName, bool inWithExtension) {
  if (RefuseName(inName) || !fIsValid) return false;
  if (EndsWithColon(fPath)) {
    // On a folder the name is added as a file inside it; only a file path has its last name
    // replaced.
    fPath.AppendString(inName);
  } else {
    const int length = fPath.GetLength();
    const int start = LastColon(fPath, length) + 1;
    VStr<63> extension;
    const int dot = ExtensionDot(fPath, start, length);
    // Without inWithExtension the old extension is carried over: "V:a.txt" set to "b" becomes
    // "V:b.txt". With it inName is taken as the full name, giving "V:b". The extension has to be
    // saved before the text is cut.
    if (!inWithExtension && dot >= 0) extension = Sub(fPath, dot + 1, length);
    fPath.Truncate(start);
    fPath.AppendString(inName);
    if (!extension.IsEmpty()) {
      fPath.AppendUniChar('.');
      fPath.AppendString(extension);
    }
  }
  fIsValid = !fPath.IsEmpty();
  return fIsValid;
}

bool VFilePath::SetFolderName(const VString& inName, bool inWithExtension) {
  if (!IsFolder() || RefuseName(inName)) return false;
  const int end = fPath.GetLength() - 1;
  const int colon = LastColon(fPath, end);
  if (colon < 0) {
    Clear();
    return false;
  }
  VStr<63> extension;
  const int dot = ExtensionDot(fPath, colon + 1, end);
  if (!inWithExtension && dot >= 0) extension = Sub(fPath, dot + 1, end);
  fPath.Truncate(colon + 1);
  fPath.AppendString(inName);
  if (!extension.IsEmpty()) {
    fPath.AppendUniChar('.');
    fPath.AppendString(extension);
  }
  fPath.AppendUniChar(':');
  fIsValid = true;
  return true;
}

void VFilePath::SetExtension(const VString& inExtension) {
  if (!fIsValid || fPath.IsEmpty()) return;
  if (EndsWithColon(fPath))
    SetFolderExtension(inExtension);
  else
    SetFileExtension(inExtension);
}

void VFilePath::SetFileExtension(const VString& inExtension) {
  const int length = fPath.GetLength();
  ReplaceExtension(fPath, LastColon(fPath, length) + 1, length, inExtension);
}

void VFilePath::SetFolderExtension(const VString& inExtension) {
  if (!EndsWithColon(fPath) || fPath.IsNull()) return;
  const int end = fPath.GetLength() - 1;
  // The closing colon lies outside the range, so the extension goes before it: "V:a:" with "app"
  // becomes "V:a.app:".
  ReplaceExtension(fPath, LastColon(fPath, end) + 1, end, inExtension);
}

VFilePath& VFilePath::RemoveBlanks() {
  const int length = fPath.GetLength();
  _RemoveBlanks(fPath);
  // A name of blanks alone leaves a step behind, "." or ".." another one.
  if (fIsValid && fPath.GetLength() != length) {
    // A step left behind is refused here, not resolved: "V: :a" becomes "V::a" and the path turns
    // invalid.
    fIsValid = !fPath.IsEmpty() && fPath.GetUniChar(1) != ':' && !HoldsParentStep(fPath) && !HoldsDotName(fPath);
  }
  return *this;
}

void VFilePath::_RemoveBlanks(VString& ioPath) {
  VIntlMgr* intl = VTask::GetCurrentIntlManager();
  auto isSpace = [intl](UniChar c) {
    // Without the task's international manager a fixed set of blanks is used.
    return intl != nullptr ? intl->IsSpace(c) : (c == ' ' || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x3000);
  };
  const UniChar* s = ioPath.GetCPointer();
  const int length = ioPath.GetLength();
  std::vector<UniChar> out;
  out.reserve(static_cast<size_t>(length));
  int i = 0;
  while (i < length && isSpace(s[i])) ++i;
  // Trims each name at both ends and keeps the blanks inside it: " V : my file :" becomes "V:my
  // file:". Blanks before a colon are already in out and are taken back; those after it are
  // skipped.
  for (; i < length; ++i) {
    if (s[i] == ':') {
      while (!out.empty() && isSpace(out.back())) out.pop_back();
      out.push_back(':');
      while (i + 1 < length && isSpace(s[i + 1])) ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  while (!out.empty() && isSpace(out.back())) out.pop_back();
  if (static_cast<int>(out.size()) != length) ioPath.FromUniString(out.data(), static_cast<int>(out.size()));
}

// ---------------------------------------------------------------- resolution

bool VFilePath::_ResolveRelative(VString& ioPath) {
  const int length = ioPath.GetLength();
  if (length == 0) return true;
  const UniChar* s = ioPath.GetCPointer();
  // A leading colon would be a step up with no volume before it. On each false return ioPath is
  // unchanged, as it is written only at the end.
  if (s[0] == ':') return false;
  if (!HoldsParentStep(ioPath)) return true;
  // Names kept so far as [start, end) runs; each empty name between two
  // colons takes the last one back.
  const bool folder = s[length - 1] == ':';
  // The closing colon is kept out of the walk and added again at the end. In "V:a::" the walk ends
  // at 4 and meets one empty name, which takes "a" back and gives "V:".
  const int end = folder ? length - 1 : length;
  std::vector<std::pair<int, int>> kept;
  int start = 0;
  for (int i = 0; i <= end; ++i) {
    // Reaching end closes the last name, which has no colon after it within the walk.
    if (i < end && s[i] != ':') continue;
    if (i == start) {
      // The volume's name is never taken back.
      if (kept.size() <= 1) return false;
      kept.pop_back();
    } else {
      kept.emplace_back(start, i);
    }
    start = i + 1;
  }
  std::vector<UniChar> out;
  out.reserve(static_cast<size_t>(length));
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back(':');
    out.insert(out.end(), s + kept[k].first, s + kept[k].second);
  }
  if (folder) out.push_back(':');
  ioPath.FromUniString(out.data(), static_cast<int>(out.size()));
  return true;
}

bool VFilePath::ResolveRelativePosix(VString& ioPath) {
  const int length = ioPath.GetLength();
  if (length == 0 || ioPath.IsNull()) return true;
  const UniChar* s = ioPath.GetCPointer();
  // Components as runs; a run followed by '/' when it is not the last.
  struct Run {
    int fStart;
    int fEnd;
  };
  std::vector<Run> runs;
  int start = 0;
  // The text "/a/b" splits into "", "a" and "b": an empty first run stands for the leading '/', an
  // empty last one for a closing '/'.
  for (int i = 0; i <= length; ++i) {
    if (i < length && s[i] != '/') continue;
    runs.push_back({start, i});
    start = i + 1;
  }
  auto is = [s](const Run& inRun, int inDots) {
    if (inRun.fEnd - inRun.fStart != inDots) return false;
    for (int k = inRun.fStart; k < inRun.fEnd; ++k)
      if (s[k] != '.') return false;
    return true;
  };
  std::vector<Run> kept;
  for (size_t r = 0; r < runs.size(); ++r) {
    // The last component is never resolved, so a final "." or ".." stays in the text: "a/.." is
    // returned unchanged.
    const bool last = r + 1 == runs.size();
    const Run& run = runs[r];
    if (!last && is(run, 1)) continue;
    if (run.fStart == run.fEnd && r > 0 && !last) return false;  // "//"
    // A ".." takes back the component before it, except the empty run of a leading '/' or another
    // "..". So "/a/../b" becomes "/b", while "../../a" and "/../a" stay as they are.
    if (!last && is(run, 2) && !kept.empty() && kept.back().fStart != kept.back().fEnd && !is(kept.back(), 2)) {
      kept.pop_back();
      continue;
    }
    kept.push_back(run);
  }
  std::vector<UniChar> out;
  // Joining with '/' restores the leading and closing ones from their empty runs: "" and "b" give
  // "/b".
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.insert(out.end(), s + kept[k].fStart, s + kept[k].fEnd);
  }
  ioPath.FromUniString(out.data(), static_cast<int>(out.size()));
  return true;
}

}  // namespace qorv
