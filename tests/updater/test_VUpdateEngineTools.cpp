// The updater's module functions: the records it logs, the errors it
// raises with their path parameters, the dump of an error stack, and the
// file utilities on real folders.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/VFolder.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngineTools.h"
#include "values/VLong.h"

namespace qorv {
namespace {

using qorv::testing::CodesOf;
using qorv::testing::FolderPathOf;
using qorv::testing::LogCapture;
using qorv::testing::TempFolder;

// Checks the bag each log call leaves in the logger: formatted text, level and the updater's
// signature. The logger has to be in place through TestProcess before the first Log call, since
// the three functions are given no logger of their own and the records are read back from
// fRecords.
TEST(UpdaterTools, RecordsCarryTheUpdatersComponentAndLevel) {
  auto logger = AdoptRef(new qorv::testing::TestLogger);
  qorv::testing::TestProcess process(logger.Get());
  const VString name("x");
  // %S takes a pointer to a VString, not a char pointer, so the name goes in by address and the
  // text comes out as "4 x".
  LogInfo("%d %S", 4, &name);
  LogError("e");
  LogDebug("d");
  // Stops the test on a wrong count, because the loop below indexes records 0 to 2.
  ASSERT_EQ(logger->fRecords.size(), 3u);
  struct Expected {
    const char* fMessage;
    bool fHasLevel;
    EMessageLevel fLevel;
  };
  const Expected expected[] = {{"4 x", false, EML_Information}, {"e", true, EML_Error}, {"d", true, EML_Debug}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].fMessage);
    const VValueBag& record = *logger->fRecords[i];
    VString message;
    ILoggerBagKeys::message.Get(record, message);
    EXPECT_EQ(to_string(message), expected[i].fMessage);
    // INFO is the default level, written by leaving the attribute out.
    EXPECT_EQ(record.AttributeExists(ILoggerBagKeys::level), expected[i].fHasLevel);
    // Get without an output value falls back to the key's default, so "4 x", which has no level
    // attribute, still reads as EML_Information.
    EXPECT_EQ(ILoggerBagKeys::level.Get(record), expected[i].fLevel);
    VLong component;
    ASSERT_TRUE(ILoggerBagKeys::component_signature.Get(record, component));
    EXPECT_EQ(static_cast<uint32_t>(component.Get()), kUPDATER_LOG_SIGNATURE);
  }
}

TEST(UpdaterTools, ErrorsCarryTheirPathsAndAreDumpedNewestFirst) {
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  const VFilePath a = FolderPathOf("/a/A.app");
  const VFilePath b = FolderPathOf("/b/B.app");
  // VE_OK passes through without being recorded, which is why five calls leave four errors.
  EXPECT_EQ(ThrowErrorWithPath(VE_OK, a), VE_OK);
  EXPECT_EQ(ThrowErrorWithPath(VE_UPD_OUTDATED_APP_MISSING, a), VE_UPD_OUTDATED_APP_MISSING);
  EXPECT_EQ(ThrowErrorWithPaths(VE_UPD_CANNOT_RENAME_OUTDATED, a, b), VE_UPD_CANNOT_RENAME_OUTDATED);
  EXPECT_EQ(ThrowErrorWithPathPair(VE_UPD_CANNOT_COPY_UPTODATE, "from", b, "to", a), VE_UPD_CANNOT_COPY_UPTODATE);
  EXPECT_EQ(ThrowServiceError(VE_UPD_RESTART_FAILED, VString("svc")), VE_UPD_RESTART_FAILED);
  const std::vector<VErrorBase*>& errors = scope.GetContext()->GetErrors();
  ASSERT_EQ(errors.size(), 4u);
  struct Parameters {
    const char* fNames[2];
    VString fValues[2];
  };
  // One row per recorded error, oldest first. ThrowErrorWithPaths names its two paths srcPath and
  // dstPath itself, while ThrowErrorWithPathPair uses the names it is given. A null name marks the
  // row's second slot as unused and ends the inner loop.
  const Parameters expected[] = {{{"path", nullptr}, {a.GetPath(), VString()}},
                                 {{"srcPath", "dstPath"}, {a.GetPath(), b.GetPath()}},
                                 {{"from", "to"}, {b.GetPath(), a.GetPath()}},
                                 {{"ServiceName", nullptr}, {VString("svc"), VString()}}};
  for (size_t i = 0; i < 4; ++i) {
    for (int p = 0; p < 2 && expected[i].fNames[p] != nullptr; ++p) {
      VString value;
      EXPECT_TRUE(errors[i]->GetBag()->GetAttribute(StPackedDictionaryKey(expected[i].fNames[p]), value));
      EXPECT_EQ(to_string(value), to_string(expected[i].fValues[p])) << expected[i].fNames[p];
    }
  }
  DumpErrorStack(scope.GetContext(), true);
  // A null context adds no line: the four lines below match the four errors of the first dump.
  DumpErrorStack(nullptr, true);
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  // Without the bundle's texts, each error's short text.
  EXPECT_EQ(lines[0], "ERROR Error code: 120 (UPQz)");
  // The first error raised comes out last, so this line belongs to VE_UPD_OUTDATED_APP_MISSING and
  // the line with 120 to VE_UPD_RESTART_FAILED.
  EXPECT_EQ(lines[3], "ERROR Error code: 3 (UPQz)");
}

TEST(UpdaterTools, FileUtilities) {
  TempFolder temp;
  temp.Write("src.txt", "bytes");
  std::filesystem::create_directories(temp / "tree/sub");
  temp.Write("tree/a.JSON", "{}");
  temp.Write("tree/b.txt", "b");
  temp.Write("tree/sub/c.txt", "c");
  StErrorContextInstaller scope(true, true);

  // A copy into folders that do not exist yet.
  EXPECT_EQ(RobustCopyFile(temp.FilePath("src.txt"), temp.FilePath("made/here/dst.txt"), 0), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "made/here/dst.txt"), "bytes");
  EXPECT_EQ(RobustCopyFile(temp.FilePath("missing.txt"), temp.FilePath("made/x.txt"), 0), VE_UPD_CANNOT_COPY_FILE);

  EXPECT_TRUE(RobustCopyFolderContent(FolderPathOf(temp / "tree"), FolderPathOf(temp / "copy/of/tree"), 0));
  EXPECT_EQ(TempFolder::Read(temp / "copy/of/tree/sub/c.txt"), "c");
  // The function just answers true or false; the reason for a failure is read from the error
  // context installed above, where the newest code is last.
  EXPECT_FALSE(RobustCopyFolderContent(FolderPathOf(temp / "none"), FolderPathOf(temp / "copy2"), 0));
  EXPECT_EQ(CodesOf(scope).back(), VE_FOLDER_NOT_FOUND);

  struct Case {
    const char* fExtension;
    VError fResult;
    const char* fFound;
  };
  // Extensions compare without regard to case; subfolders are not looked
  // into.
  const Case cases[] = {{"json", VE_OK, "a.JSON"}, {"txt", VE_OK, "b.txt"}, {"xml", VE_FILE_NOT_FOUND, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fExtension);
    // A fresh path for each case, so that the failed search for xml is seen to leave it without a
    // name.
    VFilePath found;
    EXPECT_EQ(FindFileByExt(FolderPathOf(temp / "tree"), VString(c.fExtension), found), c.fResult);
    VString name;
    found.GetName(name);
    EXPECT_EQ(to_string(name), c.fFound);
  }
  VFilePath found;
  // src.txt exists but is a file, so passing it as the folder is refused as a bad parameter rather
  // than reported as nothing found.
  EXPECT_EQ(FindFileByExt(temp.FilePath("src.txt"), VString("txt"), found), VE_INVALID_PARAMETER);
}

}  // namespace
}  // namespace qorv
