#pragma once
// VFilePath: the value by which the toolbox names a file or a folder. It
// holds one native path text, the volume's name followed by names joined by
// ':' ("Root:home:me:report.txt"), and whether that text was accepted. A
// folder path ends with ':' and a file path does not, so the kind is read
// from the text alone. A name holds any character but ':' and NUL, and is
// not "." or "..", which the system reads as steps (a path holding one once
// resolved is invalid: it would name a folder as a file, or another entry);
// a '/' in a name is what POSIX shows as ':'. Two colons in a row are a
// parent step, resolved when the path is set; a step that would climb above
// the volume makes the path invalid. Resolution is iterative: no text,
// however long, can exhaust the stack.
//
// An invalid path keeps the text it was given and names nothing: the
// operations answer false, empty texts, or leave it alone. Comparisons of
// paths are exact (unit by unit), as Linux file names are; the POSIX forms
// come from XMacFile (files/mac/XMacFile.h), which documents the mapping.
//
// A path is a plain value: copied and edited freely, owned by one task.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VFolder;

// The form of a path text given or wanted.
enum FilePathStyle : int32_t {
  NativePathStyle = 0,  // the ':' form beginning with the volume's name
  PosixPathStyle = 1    // '/' separators
};

// The forms the path-style conversions of VURL know.
enum EURLPathStyle : int32_t { URLPosixStyle = 0, URLHfsStyle = 1, URLWindowsStyle = 2 };

class VFilePath : public VObject {
 public:
  VFilePath() = default;
  VFilePath(const VFilePath& inOther) = default;
  // A full path in the style; the flag is not used.
  explicit VFilePath(const VString& inFullPath, FilePathStyle inStyle = NativePathStyle, bool inUnused = false);
  // The relative path joined to the base (see FromRelativePath).
  VFilePath(const VFilePath& inBase, const VString& inRelative, FilePathStyle inStyle = NativePathStyle,
            bool inRelativeOnly = false);
  VFilePath& operator=(const VFilePath& inOther) = default;
  ~VFilePath() override = default;

  using VObject::DebugDump;
  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;

  // ------------------------------------------------------------ setting
  VFilePath& FromFilePath(const VFilePath& inOther);
  // A POSIX text that does not begin with '/' is taken in the current
  // folder (an invalid path when the process has none).
  VFilePath& FromFullPath(const VString& inFullPath, FilePathStyle inStyle = NativePathStyle, bool inUnused = false);
  // Native style: the base's text followed by the relative text. POSIX
  // style: an absolute relative path ('/' first) stands alone, unless
  // inRelativeOnly, which wants a valid folder as the base; otherwise the
  // converted relative path follows the base's text. Then the text is
  // checked and resolved as a full path is.
  VFilePath& FromRelativePath(const VFilePath& inBase, const VString& inRelative,
                              FilePathStyle inStyle = NativePathStyle, bool inRelativeOnly = false);
  VFilePath& FromRelativePath(const VFolder& inBase, const VString& inRelative, FilePathStyle inStyle = NativePathStyle,
                              bool inRelativeOnly = false);
  void Clear();

  // ------------------------------------------------------------ questions
  bool IsValid() const { return fIsValid; }
  bool IsEmpty() const { return fPath.IsEmpty(); }
  bool IsFolder() const;
  bool IsFile() const;
  bool HasParent() const;
  // Components, the volume included; 0 for an invalid path.
  int32_t GetDepth() const;
  // This path lies inside the folder path (and is not it); both valid.
  bool IsChildOf(const VFilePath& inFolder) const;
  bool IsSameOrChildOf(const VFilePath& inFolder) const;
  bool IsChildOfRawPath(const VFilePath& inFolder) const { return IsChildOf(inFolder); }
  // The text ends with '.' and the extension (and ':' for a folder), under
  // the collation (extensions are kinds, not names).
  bool MatchExtension(const VString& inExtension, bool inDiacritical = false) const;

  // ------------------------------------------------------------ reading
  const VString& GetPath() const { return fPath; }
  void GetPath(VString& outPath) const { outPath = fPath; }
  // The native text, or with any other style the POSIX form of a valid path
  // (empty for an invalid one).
  VString GetPath(FilePathStyle inStyle) const;
  // The absolute POSIX form of a valid path; empty for an invalid one.
  void GetPosixPath(VString& outPath) const;
  // The last name: of a folder without its ':', of a volume root the
  // volume's name; a text without ':' whole.
  void GetName(VString& outName) const;
  // Of a valid file path; empty otherwise. Without inWithExtension the name
  // stops before its extension's '.'.
  void GetFileName(VString& outName, bool inWithExtension = true) const;
  // Of a valid folder path (a volume root gives its whole text); empty
  // otherwise.
  void GetFolderName(VString& outName, bool inWithExtension = true) const;
  // The text after the last name's last '.', unless that '.' ends it.
  void GetExtension(VString& outExtension) const;
  // The folder holding the last name; false, with an empty invalid result,
  // for a volume root or an invalid path.
  bool GetParent(VFilePath& outParent) const;
  // The folder itself, or a file's folder.
  bool GetFolder(VFilePath& outFolder) const;
  // What follows the base folder's text in this path, and true; the whole
  // text and false when the path does not lie in the base.
  bool GetRelativePath(const VFilePath& inBase, VString& outRelative) const;
  bool GetRelativePosixPath(const VFilePath& inBase, VString& outRelative) const;

  // ------------------------------------------------------------ editing
  // Names given to the editors below must be names: not empty, not "." or
  // "..", without ':' or NUL. Any other name raises ('qorv', 614) and leaves
  // the path as it was.
  VFilePath& ToParent();
  VFilePath& ToFolder();
  // On a valid folder path only.
  VFilePath& ToSubFolder(const VString& inName);
  VFilePath& ToSubFile(const VString& inName);
  // Replaces the last name, keeping the kind; false when the path has no
  // folder part (it is then emptied and invalid).
  bool SetName(const VString& inName);
  // A folder path gets the file inside it; a file path its name replaced,
  // keeping the old extension without inWithExtension.
  bool SetFileName(const VString& inName, bool inWithExtension = true);
  bool SetFolderName(const VString& inName, bool inWithExtension = true);
  // An extension that would leave "." or ".." as the name, or no name (the
  // extension of ".profile" taken away), changes nothing.
  void SetExtension(const VString& inExtension);
  void SetFileExtension(const VString& inExtension);
  void SetFolderExtension(const VString& inExtension);
  // White space (VIntlMgr::IsSpace) at both ends and around each ':'; a
  // valid path left with an empty, "." or ".." name is invalid.
  VFilePath& RemoveBlanks();

  // ------------------------------------------------------------ on bare texts
  static bool _GetParent(VString& ioPath);
  static bool _GetFolder(VString& ioPath);
  // Resolves the parent steps of a native text: false when it begins with
  // ':' or climbs above its volume. An empty text is accepted.
  static bool _ResolveRelative(VString& ioPath);
  // Resolves "./" and "x/../" steps of a POSIX text; false when two '/'
  // follow each other once the "./" steps are gone.
  static bool ResolveRelativePosix(VString& ioPath);
  static bool _CheckInvalidChars(const VString&) { return true; }
  static void _RemoveBlanks(VString& ioPath);
  // Whether the text may be a name (see the editors).
  static bool IsValidName(const VString& inName);

 private:
  // Checks and resolves the text as a full path.
  void _Validate();

  VString fPath;
  bool fIsValid = false;
};

}  // namespace qorv
QORV_API_END
