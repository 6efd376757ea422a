#pragma once
// The faces of files and folders that the rest of the system uses without
// naming VFile and VFolder: IFileSystemObject (what both have), IFile and
// IFolder, and IFileAttributeAccessor, what a folder visitor receives for
// each entry. Every object is reference counted: Retain... operations hand
// the caller a reference to release.
//
// Also here: the text and JSON content of a file, the percent-encoding of
// the characters a file name may not hold, and the process-wide hooks that
// turn JSON values into files and folders and back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class IFile;
class IFolder;
class VFile;
class VFileSystem;
class VFolder;
class VJSONValue;
class VTime;
template <size_t kGranule, size_t kDivisor, size_t kMaxStep>
class VMemoryBuffer;

class IFileSystemObject : public IRefCountable {
 public:
  virtual VFilePath GetPath() const = 0;
  // Not retained; null outside named file systems.
  virtual VFileSystem* GetFileSystem() const = 0;
  virtual void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const = 0;
  virtual VString GetPathWithFileSystem() const = 0;
  virtual IFolder* RetainParentFolder(bool inCheckAccess) const = 0;
  virtual bool Exists() const = 0;
  virtual void GetNameWithoutExtension(VString& outName) const = 0;

  // The last name with its extension (a folder's without its ':').
  void GetName(VString& outName) const { GetPath().GetName(outName); }
  void GetExtension(VString& outExtension) const { GetPath().GetExtension(outExtension); }
  bool MatchExtension(const VString& inExtension) const { return GetPath().MatchExtension(inExtension, false); }

 protected:
  // "/" + the file system's name + "/" + the POSIX path inside its root;
  // the POSIX path without a file system or outside its root.
  VString _GetPathWithFileSystem() const;
};

class IFile : public IFileSystemObject {
 public:
  virtual VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const = 0;
  virtual VError GetContent(VMemoryBuffer<1024, 2, 1048576>& outContent) const = 0;
  virtual VError GetData(void* outBuffer, size_t inSize, size_t* outRead) const = 0;
  // The file becomes exactly these bytes.
  virtual VError SetContent(const void* inData, size_t inSize) const = 0;
  virtual VError AppendContent(const void* inData, size_t inSize) const = 0;
  virtual VError Delete() const = 0;
  virtual bool IsWritable() const = 0;
  virtual VError GetSize(int64_t* outSize) const = 0;
  virtual VError CopyTo(const VFile& inDestination, uint32_t inOptions) const = 0;
  virtual VError CopyTo(const VFolder& inFolder, VFile** outFile, uint32_t inOptions) const = 0;

  void GetNameWithoutExtension(VString& outName) const override { GetPath().GetFileName(outName, false); }

  // The whole file as text: a leading byte-order mark chooses its own
  // charset, else inCharSet; line ends converted to inMode (2 CR LF, 3 CR,
  // 4 LF, others kept). On failure outText is emptied. The result is the
  // last error raised meanwhile (0 when none); the errors stay on the
  // caller's stack.
  VError GetContentAsString(VString& outText, CharSet inCharSet, ECarriageReturnMode inMode) const;
  // The file becomes the text, line ends converted to inMode, encoded in
  // inCharSet, after that charset's byte-order mark when inWithBOM and the
  // text is not empty. ('qorv', 208) without a converter for the charset.
  VError SetContentAsString(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode, bool inWithBOM) const;
  VError GetContentAsJSON(VJSONValue& outValue, CharSet inCharSet) const;
  VError SetContentAsJSON(const VJSONValue& inValue, CharSet inCharSet, ECarriageReturnMode inMode,
                          bool inWithBOM) const;
};

class IFileAttributeAccessor;

class IFolder : public IFileSystemObject {
 public:
  virtual VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const = 0;
  virtual IFolder* RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
                                        VFileSystem* inFileSystem) const = 0;
  virtual void GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const = 0;
  virtual void Iterate(std::function<bool(IFileAttributeAccessor*)>&& inVisitor, uint32_t inOptions) const = 0;
  virtual IFile* _RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const = 0;

  void GetNameWithoutExtension(VString& outName) const override { GetPath().GetFolderName(outName, false); }
  // Both native texts equal, exactly; false for null.
  bool IsSameFolder(const IFolder* inOther) const;
};

class IFileAttributeAccessor {
 public:
  virtual VError GetTime(VTime* outModified, VTime* outCreated, VTime* outAccessed) const = 0;
  virtual IFile* GetFile() const = 0;
  virtual IFolder* GetFolder() const = 0;
  virtual ~IFileAttributeAccessor() = default;
  virtual void SetDocument(IFile* inFile) = 0;
  virtual void SetDocument(IFolder* inFolder) = 0;
};

// The accessor over a platform iterator: the entry it was given (not
// retained) and the iterator's times of its current entry.
template <class It>
class FileAttributeAccessor : public IFileAttributeAccessor {
 public:
  explicit FileAttributeAccessor(It* inIterator) : fIterator(inIterator) {}
  VError GetTime(VTime* outModified, VTime* outCreated, VTime* outAccessed) const override {
    return fIterator->GetTime(outModified, outCreated, outAccessed);
  }
  IFile* GetFile() const override { return fFile; }
  IFolder* GetFolder() const override { return fFolder; }
  void SetDocument(IFile* inFile) override {
    fFile = inFile;
    fFolder = nullptr;
  }
  void SetDocument(IFolder* inFolder) override {
    fFolder = inFolder;
    fFile = nullptr;
  }

 private:
  It* fIterator;
  IFile* fFile = nullptr;
  IFolder* fFolder = nullptr;
};

// ---------------------------------------------------------------- reserved characters

// U+0000 to U+001F and " % * / : < > ? \ | are written '%' and two
// upper-case hexadecimal digits; nothing else changes.
VString EncodeReservedFileCharacters(const VString& inText);
// '%' and two hexadecimal digits (either case) give back their character;
// a '%' not followed by two digits stays as it is.
VString DecodeReservedFileCharacters(const VString& inText);

// ---------------------------------------------------------------- JSON hooks

using FileExtractor = IFile* (*)(const VJSONValue&);
using FolderExtractor = IFolder* (*)(const VJSONValue&);
using FileWrapper = VJSONValue (*)(IFile*);
using FolderWrapper = VJSONValue (*)(IFolder*);

// Set once at start-up, before other tasks use them.
void SetFileFolderExtractorAndWrapper(FileExtractor inFileExtractor, FolderExtractor inFolderExtractor,
                                      FileWrapper inFileWrapper, FolderWrapper inFolderWrapper);
// Null without an extractor; undefined without a wrapper.
IFile* ExtractFile(const VJSONValue& inValue);
IFolder* ExtractFolder(const VJSONValue& inValue);
VJSONValue WrapFile(IFile* inFile);
VJSONValue WrapFolder(IFolder* inFolder);

}  // namespace qorv
QORV_API_END
