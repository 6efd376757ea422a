/*
 * Checks how the file layer reports failures and how it carries names, text and JSON to and from
 * disk. A failed operation leaves its cause in the task's error context first and its own code
 * after it, and the tests compare that whole stack, not just the returned code. TakeErrors drains
 * the context between cases, so one case's errors do not show up in the next. The JSON hooks are
 * shared state too, and the test that sets them has to clear them again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/VStream.h"
#include "files/mac/XMacVolumes.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "tests/files/FileTestSupport.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::StNoMemory;
using qorv::testing::StNoProcess;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;
using qorv::testing::TextOfUnits;

namespace {

std::string Attribute(const VErrorBase* inError, const char* inName) {
  VString value;
  std::vector<StPackedDictionaryKey> keys;
  VValueBag::GetKeysFromUTF8PathNoCopy(inName, keys);
  const VValueSingle* found = keys.size() == 1 ? inError->GetBag()->GetAttribute(keys[0]) : nullptr;
  if (found == nullptr) return "<none>";
  found->GetString(value);
  return to_string(value);
}

}  // namespace

TEST(ReservedFileCharacters, EncodeAndDecode) {
  struct Case {
    VString fText;
    VString fEncoded;
  };
  // The percent sign is escaped along with the reserved characters, or a name that already
  // contains "%3A" would decode to a colon. Control units up to 0x1F are escaped, while 0x7F and
  // 0x80 stay as they are. The explicit length 4 is needed because the literal starts with a zero
  // unit.
  const Case cases[] = {
      {"a:b", "a%3Ab"},
      {"100%", "100%25"},
      {"tab\there", "tab%09here"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      {"<a|b>?*\"\\/", "%3Ca%7Cb%3E%3F%2A%22%5C%2F"},
      {TextOfUnits(std::u16string(u"\0\x1F\x7F\x80", 4)), TextOfUnits(u"%00%1F\x7F\x80")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(EncodeReservedFileCharacters(c.fText)), to_string(c.fEncoded)) << Show(c.fText);
    EXPECT_TRUE(DecodeReservedFileCharacters(c.fEncoded).EqualToStringRaw(c.fText)) << Show(c.fText);
  }
  // Every unit up to U+0080 and a few beyond come back.
  std::u16string all;
  for (char16_t unit = 0; unit <= 0x80; ++unit) all.push_back(unit);
  // Adds units beyond the loop's range, among them a surrogate pair that must come back as two
  // intact units.
  all += u"\xE9\x4E2D\xD83D\xDE00";
  EXPECT_TRUE(
      DecodeReservedFileCharacters(EncodeReservedFileCharacters(TextOfUnits(all))).EqualToStringRaw(TextOfUnits(all)));
}

// A percent sign without two hex digits after it stays as text, and decoding resumes right behind
// it. So in "%%41" the first sign is kept and the second begins a whole escape, giving "%A". Hex
// digits count in either case.
TEST(ReservedFileCharacters, DecodesOnlyWholeEscapes) {
  struct Case {
    const char* fText;
    const char* fDecoded;
  };
  const Case cases[] = {
      {"a%3Ab", "a:b"}, {"%3a", ":"},       {"50%", "50%"}, {"50%4", "50%4"},
      {"%zz", "%zz"},   {"%4z%41", "%4zA"}, {"%%41", "%A"}, {"x%", "x%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_string(DecodeReservedFileCharacters(VString(c.fText))), c.fDecoded) << c.fText;
}

TEST(VFileError, WrapsNativeFailuresAfterTheirCause) {
  const VFilePath path{VString("Vol:A:report.txt")};
  // fResult is what the failed step returned and fCode the operation's own failure; fStack lists
  // the expected errors with the cause first.
  struct Case {
    const char* fWhat;
    VError fResult;
    VError fCode;
    std::vector<VError> fStack;
    VError fReturned;
  };
  const VError own = VE_FOLDER_CANNOT_DELETE;
  // Not found and access denied replace the operation's code: ENOENT returns VE_FILE_NOT_FOUND
  // although VE_FOLDER_CANNOT_DELETE was passed in. EPERM has no such translation and keeps the
  // passed code. A native zero and a nested VE_FOLDER_NOT_EMPTY come back unchanged with nothing
  // raised.
  const Case cases[] = {
      {"missing", MakePosixVError(ENOENT), own, {MakePosixVError(ENOENT), VE_FILE_NOT_FOUND}, VE_FILE_NOT_FOUND},
      {"refused", MakePosixVError(EACCES), own, {MakePosixVError(EACCES), VE_ACCESS_DENIED}, VE_ACCESS_DENIED},
      {"other errno", MakePosixVError(EPERM), own, {MakePosixVError(EPERM), own}, own},
      {"status", MakeCarbonVError(-43), own, {MakeCarbonVError(-43), VE_FILE_NOT_FOUND}, VE_FILE_NOT_FOUND},
      {"kernel", MakeVError(kCOMPONENT_MACH, 5), own, {MakeVError(kCOMPONENT_MACH, 5), own}, own},
      {"success", VE_OK, own, {}, VE_OK},
      {"native zero", MakePosixVError(0), own, {}, MakePosixVError(0)},
      {"nested", VE_FOLDER_NOT_EMPTY, own, {}, VE_FOLDER_NOT_EMPTY},
      // Refused by the platform half without asking the system.
      {"names nothing", VE_INVALID_PARAMETER, own, {VE_INVALID_PARAMETER, own}, own},
      {"not done here", VE_UNIMPLEMENTED, own, {VE_UNIMPLEMENTED, own}, own},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrowFileError(path, c.fResult, c.fCode), c.fReturned) << c.fWhat;
    EXPECT_EQ(TakeErrors(), c.fStack) << c.fWhat;
  }
  // The code that ThrowFileError lets through without raising is recorded twice here, as cause and
  // as failure.
  EXPECT_EQ(RaiseFileError(path, VE_FOLDER_NOT_EMPTY), VE_FOLDER_NOT_EMPTY);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_FOLDER_NOT_EMPTY, VE_FOLDER_NOT_EMPTY}));
}

// What the file layer refuses without asking the system is raised as the
// operation's failure, caused by that refusal: never as a system error that
// no call gave, never silently.
TEST(VFileError, NoOperationBlamesTheSystemForItsOwnRefusal) {
  TempFolder temp;
  temp.Write("plain", "12345");
  // Valid paths whose lone surrogate has no byte form.
  VString noBytes(XMacVolumes::kRootVolumeName);
  noBytes.AppendString(TextOfUnits(u":\xD800"));
  const VFilePath withoutBytes(noBytes);
  // The trailing colon turns the same path into a folder path.
  noBytes.AppendUniChar(':');
  const VFilePath folderWithoutBytes(noBytes);
  // Both paths must count as valid, or the cases below would be refused for a bad path and not for
  // the missing byte form.
  ASSERT_TRUE(withoutBytes.IsFile() && folderWithoutBytes.IsFolder());
  VRefPtr<VFile> plain = AdoptRef(new VFile(temp.FilePath("plain")));
  VRefPtr<VFile> nothing = AdoptRef(new VFile(VFilePath()));
  VFileDesc* opened = nullptr;
  ASSERT_EQ(plain->Open(FA_READ_WRITE, &opened), VE_OK);
  std::unique_ptr<VFileDesc> desc(opened);
  char byte = 0;
  struct Case {
    const char* fWhat;
    std::function<VError()> fCall;
    VError fCause;
    VError fCode;
  };
  // The lambdas capture by reference and run only in the loop below, so they see the state set up
  // after this table.
  const Case cases[] = {
      {"folder of an invalid path", [] { return VFolder(VFilePath()).Create(); }, VE_INVALID_PARAMETER,
       VE_FOLDER_CANNOT_CREATE},
      {"folder without bytes", [&] { return VFolder(folderWithoutBytes).CreateRecursive(false); },
       VE_INVALID_PARAMETER, VE_FOLDER_CANNOT_CREATE},
      {"file of an invalid path", [&] { return nothing->GetSize(nullptr); }, VE_INVALID_PARAMETER,
       VE_FILE_CANNOT_ACCESS_ATTRIBUTES},
      {"renaming an invalid path", [&] { return nothing->Rename("x", nullptr); }, VE_INVALID_PARAMETER,
       VE_FILE_CANNOT_RENAME},
      {"file without bytes",
       [&] {
         // Hides the outer desc. The open is expected to fail, so nothing is deleted here.
         VFileDesc* desc = nullptr;
         return VFile(withoutBytes).Open(FA_READ, &desc);
       },
       VE_INVALID_PARAMETER, VE_FILE_CANNOT_OPEN},
      {"copy to a path without bytes", [&] { return plain->CopyTo(withoutBytes, nullptr, FCP_Default); },
       VE_INVALID_PARAMETER, VE_FILE_CANNOT_COPY},
      {"copy onto itself", [&] { return plain->CopyTo(plain->GetPath(), nullptr, FCP_Overwrite); },
       VE_INVALID_PARAMETER, VE_FILE_CANNOT_COPY},
      {"move into a folder that names nothing",
       [&] { return VFolder(temp.FolderPath("plain-folder")).Move(VFolder(VFilePath()), nullptr); },
       VE_INVALID_PARAMETER, VE_FOLDER_CANNOT_RENAME},
      {"hiding a name without a dot", [&] { return plain->SetFileAttributes(FATT_HiddenFile); }, VE_UNIMPLEMENTED,
       VE_FILE_CANNOT_ACCESS_ATTRIBUTES},
      {"a resource fork",
       [&] {
         VFileDesc* desc = nullptr;
         return plain->Open(FA_READ, &desc, FO_OpenResourceFork);
       },
       VE_UNIMPLEMENTED, VE_FILE_CANNOT_OPEN},
      {"a negative size", [&] { return desc->SetSize(-1); }, VE_INVALID_PARAMETER, VE_FILE_CANNOT_SET_SIZE},
      {"a negative position", [&] { return desc->SetPos(-1); }, VE_INVALID_PARAMETER, VE_FILE_CANNOT_SET_POS},
      {"a read before the start", [&] { return desc->GetData(&byte, 1, -1); }, VE_INVALID_PARAMETER,
       VE_FILE_CANNOT_READ},
  };
  // Gives the move case a real source folder, so that its refusal comes from the target.
  mkdir((temp / "plain-folder").c_str(), 0755);
  for (const Case& c : cases) {
    EXPECT_EQ(c.fCall(), c.fCode) << c.fWhat;
    EXPECT_EQ(TakeErrors(), (std::vector<VError>{c.fCause, c.fCode})) << c.fWhat;
  }
  // The refused copy onto itself with overwrite and the refused resize must leave the five bytes
  // as they were.
  EXPECT_EQ(TempFolder::Read(temp / "plain"), "12345");
}

TEST(VFileError, NamesThePathAndTheOperationsParameters) {
  // EIO has no translation of its own, so the last error carries the copy failure. The callback
  // adds the operation's parameters to that error's bag, beside the name and path.
  ThrowFileError(VFilePath(VString("Vol:Apps:Tool.app:")), MakePosixVError(EIO), VE_FILE_CANNOT_COPY,
                 [](VValueBag& ioBag) { ioBag.SetAttribute(StaticKey("destination"), VString("Vol:B:")); });
  VErrorBase* last = VTask::GetErrorContext(false)->GetLast();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetError(), VE_FILE_CANNOT_COPY);
  // The name is the last component without the colon that ends a folder path.
  EXPECT_EQ(Attribute(last, "name"), "Tool.app");
  EXPECT_EQ(Attribute(last, "path"), "Vol:Apps:Tool.app:");
  EXPECT_EQ(Attribute(last, "destination"), "Vol:B:");
  TakeErrors();
}

TEST(FileJSONHooks, AnswerNothingUntilSet) {
  VJSONValue value(VString("x"));
  EXPECT_EQ(ExtractFile(value), nullptr);
  EXPECT_EQ(ExtractFolder(value), nullptr);
  EXPECT_TRUE(WrapFile(nullptr).IsUndefined());
  EXPECT_TRUE(WrapFolder(nullptr).IsUndefined());

  // Static, so the lambda below can return it without a capture.
  static VFile* sFile = nullptr;
  TempFolder temp;
  sFile = new VFile(temp.FilePath("hooked"));
  // The arguments are the file extractor, folder extractor, file wrapper and folder wrapper. The
  // two left null keep answering nothing.
  SetFileFolderExtractorAndWrapper([](const VJSONValue&) -> IFile* { return sFile; }, nullptr,
                                   [](IFile*) { return VJSONValue(VString("wrapped")); }, nullptr);
  EXPECT_EQ(ExtractFile(value), sFile);
  EXPECT_EQ(ExtractFolder(value), nullptr);
  // The wrapper hook is called even for a null file, which gave an undefined value before it was
  // set.
  EXPECT_EQ(to_string(WrapFile(nullptr).GetStringRef()), "wrapped");
  EXPECT_TRUE(WrapFolder(nullptr).IsUndefined());
  // The hooks outlive this test, so they are cleared before the file is released; otherwise the
  // extractor could still hand out a dead pointer.
  SetFileFolderExtractorAndWrapper(nullptr, nullptr, nullptr, nullptr);
  sFile->Release();
}

TEST(IFile, WritesAndReadsTextContent) {
  TempFolder temp;
  VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath("text.txt")));
  struct Case {
    const char* fWhat;
    VString fText;
    CharSet fCharSet;
    ECarriageReturnMode fMode;
    bool fBOM;
    std::string fBytes;
  };
  // An empty text gets no byte order mark even when one is asked for. With eCRM_CRLF a lone LF, a
  // lone CR and a CR LF pair each become one CR LF. The cases share one file, so the last one's 4
  // bytes must fully replace the 10 written before.
  const Case cases[] = {
      {"empty with mark", "", VTC_UTF_8, eCRM_NONE, true, ""},
      {"UTF-8 with mark", "x", VTC_UTF_8, eCRM_NONE, true, "\xEF\xBB\xBFx"},
      {"UTF-8 without", "caf\xC3\xA9", VTC_UTF_8, eCRM_NONE, false, "caf\xC3\xA9"},
      {"CR LF", "a\nb\rc\r\nd", VTC_UTF_8, eCRM_CRLF, false, "a\r\nb\r\nc\r\nd"},
      {"UTF-16 big-endian with mark", "A", VTC_UTF_16_BIGENDIAN, eCRM_NONE, true, std::string("\xFE\xFF\0A", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file->SetContentAsString(c.fText, c.fCharSet, c.fMode, c.fBOM), VE_OK) << c.fWhat;
    EXPECT_EQ(TempFolder::Read(temp / "text.txt"), c.fBytes) << c.fWhat;
    VString back;
    EXPECT_EQ(file->GetContentAsString(back, c.fCharSet, eCRM_LF), VE_OK) << c.fWhat;
    VString expected(c.fText);
    // The original line ends cannot be recovered from the file, so the expected text goes through
    // the same LF conversion as the text read back.
    expected.ConvertCarriageReturns(eCRM_LF);
    EXPECT_TRUE(back.EqualToStringRaw(expected)) << c.fWhat << ": " << Show(back);
  }
  // A mark chooses its own charset whatever is asked.
  temp.Write("marked.txt", std::string("\xFF\xFE"
                                       "h\0i\0",
                                       6));
  VString text;
  // The six bytes are the little-endian UTF-16 mark and two units, read as "hi" although UTF-8 is
  // asked for.
  EXPECT_EQ(AdoptRef(new VFile(temp.FilePath("marked.txt")))->GetContentAsString(text, VTC_UTF_8, eCRM_NONE), VE_OK);
  EXPECT_EQ(to_string(text), "hi");
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(IFile, ReportsTextContentFailures) {
  TempFolder temp;
  VRefPtr<VFile> missing = AdoptRef(new VFile(temp.FilePath("missing.txt")));
  // Starts non-empty to show that a failed read clears the caller's string.
  VString text("left over");
  EXPECT_EQ(missing->GetContentAsString(text, VTC_UTF_8, eCRM_NONE), VE_FILE_NOT_FOUND);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(ENOENT), VE_FILE_NOT_FOUND}));

  // No converter exists for this charset, and the failure must come before the file is created.
  EXPECT_EQ(missing->SetContentAsString("x", 123456, eCRM_NONE, false), VE_STREAM_CANNOT_FIND_CONVERTER);
  EXPECT_FALSE(missing->Exists());
  TakeErrors();
}

// Whether raised errors reach a scope (a process object) or not, a text
// that cannot be held is a failure, never an empty success.
TEST(IFile, TextContentWithoutBlocksIsAFailure) {
  TempFolder temp;
  // 267 characters do not fit the 15 inline ones of the string below, so reading them needs a
  // block.
  temp.Write("data.txt", std::string(267, 'q'));
  VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath("data.txt")));
  for (bool withProcess : {true, false}) {
    std::optional<StNoProcess> noProcess;
    // Built only in the second pass and destroyed at the end of that pass.
    if (!withProcess) noProcess.emplace();
    const char* what = withProcess ? "with a process" : "without a process";
    // Inline: no block of the real manager goes to the one without blocks.
    VStr<15> text("left over");
    {
      // Confined to its own scope, so that allocation works again for the checks and the second
      // read.
      StNoMemory noMemory;
      EXPECT_NE(file->GetContentAsString(text, VTC_UTF_8, eCRM_NONE), VE_OK) << what;
    }
    EXPECT_TRUE(text.IsEmpty()) << what;
    // The same string and file must work once memory is back, so the failure left neither of them
    // unusable.
    EXPECT_EQ(file->GetContentAsString(text, VTC_UTF_8, eCRM_NONE), VE_OK) << what;
    EXPECT_EQ(text.GetLength(), 267) << what;
    TakeErrors();
  }
}

TEST(IFile, WritesAndReadsJSONContent) {
  TempFolder temp;
  VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath("data.json")));
  temp.Write("data.json", "{\"name\": \"qorv\", \"list\": [1, 2]}");
  VJSONValue value;
  ASSERT_EQ(file->GetContentAsJSON(value, VTC_UTF_8), VE_OK);
  // Stops the test here if the value is no object, before GetObject is used below.
  ASSERT_TRUE(value.IsObject());
  EXPECT_EQ(to_string(value.GetObject()->GetProperty("name").GetStringRef()), "qorv");

  ASSERT_EQ(file->SetContentAsJSON(value, VTC_UTF_8, eCRM_LF, false), VE_OK);
  VJSONValue back;
  ASSERT_EQ(file->GetContentAsJSON(back, VTC_UTF_8), VE_OK);
  // Compares the two values by their JSON text, so the test does not depend on how the file itself
  // is laid out.
  VString first, second;
  value.Stringify(first, 1);
  back.Stringify(second, 1);
  EXPECT_EQ(to_string(first), to_string(second));

  // The text ends before the property's value, so parsing must fail; which code it gives is left
  // open.
  temp.Write("data.json", "{\"name\": ");
  EXPECT_NE(file->GetContentAsJSON(value, VTC_UTF_8), VE_OK);
  TakeErrors();
}
