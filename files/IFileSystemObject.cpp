/*
 * Builds text and JSON access to files on top of their raw bytes, escapes characters that file
 * names may not hold, and forwards JSON conversions of files and folders to installed functions.
 * Reading goes from GetContent to decoded text to parsed JSON; writing takes the reverse path and
 * ends in SetContent. Each stage runs only if the one before it succeeded, so a failed conversion
 * never reaches the file. The installed functions are shared by the whole process, and until they
 * are set the forwarding calls return null or undefined.
 */
#include "files/IFileSystemObject.h"

#include <atomic>

#include "files/VFileSystem.h"
#include "files/VStream.h"
#include "json/VJSONImporter.h"
#include "json/VJSONValue.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VTextConverters.h"

namespace qorv {

namespace {

// Units U+0000 to U+0080 that a file name may not hold.
constexpr bool IsReserved(UniChar inUnit) {
  // '%' is reserved because it starts an escape: a literal "%41" is stored as "%2541" and so does
  // not come back as "A".
  return inUnit < 0x20 || inUnit == '"' || inUnit == '%' || inUnit == '*' || inUnit == '/' || inUnit == ':' ||
         inUnit == '<' || inUnit == '>' || inUnit == '?' || inUnit == '\\' || inUnit == '|';
}

// Returns 0 to 15, or -1 for a unit that is no hexadecimal digit; 'B' gives 1 + 10 = 11.
int HexDigit(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  return -1;
}

// Each pointer is atomic by itself; the four are not replaced as one group.
std::atomic<FileExtractor> sFileExtractor{nullptr};
std::atomic<FolderExtractor> sFolderExtractor{nullptr};
std::atomic<FileWrapper> sFileWrapper{nullptr};
std::atomic<FolderWrapper> sFolderWrapper{nullptr};

}  // namespace

VString IFileSystemObject::_GetPathWithFileSystem() const {
  VString result;
  if (VFileSystem* fileSystem = GetFileSystem()) {
    VStr<255> relative;
    // With the root /data/ and a system named DOCS, /data/a/b.txt becomes /DOCS/a/b.txt. A path
    // outside the root falls through to the plain POSIX form.
    if (GetPath().GetRelativePosixPath(fileSystem->GetRoot(), relative)) {
      result = "/";
      result.AppendString(fileSystem->GetName());
      result.AppendUniChar('/');
      result.AppendString(relative);
      return result;
    }
  }
  GetPlatformPath(result, PosixPathStyle);
  return result;
}

// ---------------------------------------------------------------- content

VError IFile::GetContentAsString(VString& outText, CharSet inCharSet, ECarriageReturnMode inMode) const {
  VMemoryBuffer<1024, 2, 1048576> buffer;
  const VError error = GetContent(buffer);
  if (error != VE_OK) {
    outText.Clear();
  } else {
    outText.FromBlockWithOptionalBOM(buffer.GetDataPtr(), buffer.GetDataSize(), inCharSet);
    // Line ends are converted after decoding because they are characters, not bytes: in UTF-16
    // each one takes two bytes.
    outText.ConvertCarriageReturns(inMode);
  }
  return error;
}

VError IFile::SetContentAsString(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode,
                                 bool inWithBOM) const {
  VString text(inText);
  text.ConvertCarriageReturns(inMode);
  // The converter arrives retained, so every path below must reach the Release at the end,
  // including the one where it is not valid.
  VFromUnicodeConverter* converter = VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet);
  VError error = VE_OK;
  if (converter == nullptr || !converter->IsValid()) {
    error = vThrowError(VE_STREAM_CANNOT_FIND_CONVERTER);
  } else {
    // The complete output is assembled in memory first, so a conversion error leaves the existing
    // file as it was.
    VMemoryBuffer<1024, 2, 1048576> bytes;
    if (inWithBOM && !text.IsEmpty()) {
      size_t markLength = 0;
      const uint8_t* mark = VTextConverters::Get()->GetBOMForCharSet(inCharSet, &markLength);
      // A charset without a mark reports length 0 and is written without one; that is not an
      // error.
      if (markLength != 0 && !bytes.AddData(mark, markLength)) error = vThrowError(VE_NOT_ENOUGH_MEMORY);
    }
    if (error == VE_OK && !text.IsEmpty() &&
        !converter->ConvertToBuffer(text.GetCPointer(), text.GetLength(), bytes, 0))
      error = vThrowError(VE_CANNOT_CONVERT_TEXT);
    // Empty text skips both steps above and arrives here with no bytes, which empties the file.
    if (error == VE_OK) error = SetContent(bytes.GetDataPtr(), bytes.GetDataSize());
  }
  if (converter != nullptr) converter->Release();
  return error;
}

VError IFile::GetContentAsJSON(VJSONValue& outValue, CharSet inCharSet) const {
  VString text;
  VError error = GetContentAsString(text, inCharSet, eCRM_NATIVE);
  // After a failed read the parser does not run and outValue keeps its earlier value.
  if (error == VE_OK) error = VJSONImporter(text, 0x200).Parse(outValue);
  return error;
}

VError IFile::SetContentAsJSON(const VJSONValue& inValue, CharSet inCharSet, ECarriageReturnMode inMode,
                               bool inWithBOM) const {
  VString text;
  VError error = inValue.Stringify(text, 1);
  if (error == VE_OK) error = SetContentAsString(text, inCharSet, inMode, inWithBOM);
  return error;
}

bool IFolder::IsSameFolder(const IFolder* inOther) const {
  // Compares path texts without consulting the disk, so a folder reached through a link under
  // another path counts as different.
  return inOther != nullptr && GetPath().GetPath().EqualToStringRaw(inOther->GetPath().GetPath());
}

// ---------------------------------------------------------------- reserved characters

VString EncodeReservedFileCharacters(const VString& inText) {
  const UniChar* s = inText.GetCPointer();
  const int length = inText.GetLength();
  // Counting first lets text without reserved units return unchanged and gives the exact size for
  // the rest.
  int reserved = 0;
  for (int i = 0; i < length; ++i)
    if (IsReserved(s[i])) ++reserved;
  if (reserved == 0) return inText;
  static const char kDigits[] = "0123456789ABCDEF";
  std::u16string out;
  // Each reserved unit grows from one to three: "a:b*" needs 4 + 2 * 2 = 8 units for "a%3Ab%2A".
  out.reserve(static_cast<size_t>(length) + 2 * static_cast<size_t>(reserved));
  for (int i = 0; i < length; ++i) {
    if (IsReserved(s[i])) {
      out.push_back('%');
      // Reserved units all lie below 0x80, so two digits are enough and the index stays within the
      // table: '|' is 0x7C and gives "7C".
      out.push_back(static_cast<char16_t>(kDigits[s[i] >> 4]));
      out.push_back(static_cast<char16_t>(kDigits[s[i] & 15]));
    } else {
      out.push_back(s[i]);
    }
  }
  VString result;
  result.FromUniString(reinterpret_cast<const UniChar*>(out.data()), static_cast<int>(out.size()));
  return result;
}

VString DecodeReservedFileCharacters(const VString& inText) {
  // Zero means not found, as positions count from 1.
  if (inText.FindUniChar('%') == 0) return inText;
  const UniChar* s = inText.GetCPointer();
  const int length = inText.GetLength();
  std::u16string out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" fails with 2 < 2.
    // The check also covers the read of the second digit below.
    const int high = s[i] == '%' && i + 2 < length ? HexDigit(s[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(s[i + 2]) : -1;
    // Only a whole escape is read: "%zz" and a '%' at the end stay as text.
    if (low >= 0) {
      // Accepts any value up to 0xFF, not just reserved characters, and yields one UTF-16 unit:
      // "%3a" gives 3 * 16 + 10 = 58, a colon. Decoded output is not scanned again, so "%2541"
      // ends as "%41".
      out.push_back(static_cast<char16_t>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  VString result;
  // The length is passed explicitly because "%00" can put a zero unit inside the text.
  result.FromUniString(reinterpret_cast<const UniChar*>(out.data()), static_cast<int>(out.size()));
  return result;
}

// ---------------------------------------------------------------- JSON hooks

void SetFileFolderExtractorAndWrapper(FileExtractor inFileExtractor, FolderExtractor inFolderExtractor,
                                      FileWrapper inFileWrapper, FolderWrapper inFolderWrapper) {
  sFileExtractor.store(inFileExtractor);
  sFolderExtractor.store(inFolderExtractor);
  sFileWrapper.store(inFileWrapper);
  sFolderWrapper.store(inFolderWrapper);
}

IFile* ExtractFile(const VJSONValue& inValue) {
  // Loaded once, so the null test and the call use the same pointer even if another task stores a
  // new one in between.
  FileExtractor extractor = sFileExtractor.load();
  return extractor != nullptr ? extractor(inValue) : nullptr;
}

IFolder* ExtractFolder(const VJSONValue& inValue) {
  FolderExtractor extractor = sFolderExtractor.load();
  return extractor != nullptr ? extractor(inValue) : nullptr;
}

VJSONValue WrapFile(IFile* inFile) {
  FileWrapper wrapper = sFileWrapper.load();
  return wrapper != nullptr ? wrapper(inFile) : VJSONValue(JSON_undefined);
}

VJSONValue WrapFolder(IFolder* inFolder) {
  FolderWrapper wrapper = sFolderWrapper.load();
  return wrapper != nullptr ? wrapper(inFolder) : VJSONValue(JSON_undefined);
}

}  // namespace qorv
