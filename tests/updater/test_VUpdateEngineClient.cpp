// Client customization on a real bundle: the link file's exact bytes from
// each form of the customization file, the refusals, and the program's
// execute bits.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngineClient.h"
#include "updater/VUpdateEngineTools.h"

namespace qorv {
namespace {

using qorv::testing::CodesOf;
using qorv::testing::FolderPathOf;
using qorv::testing::MakeBundle;
using qorv::testing::ModeOf;
using qorv::testing::TempFolder;

constexpr const char* kLink = "New.app/Contents/Database/ZarerevEdoziv.Rirere";
constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\"";

TEST(UpdaterClientCustomization, LinkFileFromEachForm) {
  struct Case {
    const char* fName;
    const char* fJSON;  // null: no customization file at all
    const char* fLink;  // the link file's whole content; null: none
    VError fLastError;
  };
  const std::string full = std::string(kHead) +
                           " server_database_name=\"Sales\" server_path=\"10.0.0.7:8080\" cache_folder_name=\"Cache\""
                           " remote_shared_resources=\"false\"/>";
  const Case cases[] = {
      {"every key",
       R"({"ServerPlatform":"linux","BuildIPAdress":"10.0.0.7","BuildIPPort":"8080","PublishName":"Sales",)"
       R"("BuildCacheFolderNameClient":"Cache"})",
       full.c_str(), VE_OK},
      {"port as a number is left out",
       R"({"ServerPlatform":"x","BuildIPAdress":"host","BuildIPPort":8080})",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" server_database_name=\"\""
       " server_path=\"host\" cache_folder_name=\"\" remote_shared_resources=\"false\"/>",
       VE_OK},
      {"texts escaped",
       R"({"ServerPlatform":"x","BuildIPAdress":"a<b>","PublishName":"R&D \"1\""})",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\""
       " server_database_name=\"R&amp;D &quot;1&quot;\" server_path=\"a&lt;b&gt;\" cache_folder_name=\"\""
       " remote_shared_resources=\"false\"/>",
       VE_OK},
      {"no address, no link", R"({"ServerPlatform":"x","BuildIPPort":"1"})", nullptr, VE_OK},
      {"platform as a number", R"({"ServerPlatform":3,"BuildIPAdress":"h"})", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"no platform", R"({"BuildIPAdress":"h"})", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"not an object", R"(["ServerPlatform"])", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"not JSON", R"({"ServerPlatform":)", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"no file", nullptr, nullptr, VE_UPD_BAD_CLIENT_INFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    if (c.fJSON != nullptr) temp.Write("client.json", c.fJSON);
    StErrorContextInstaller scope(true, true);
    EXPECT_EQ(FinishClientCustomization(temp.FilePath("client.json"), FolderPathOf(temp / "New.app")),
              c.fLastError == VE_OK);
    const std::vector<VError> codes = CodesOf(scope);
    EXPECT_EQ(codes.empty() ? VE_OK : codes.back(), c.fLastError);
    if (c.fLink != nullptr) {
      EXPECT_EQ(TempFolder::Read(temp / kLink), c.fLink);
    } else {
      EXPECT_FALSE(qorv::testing::Exists(temp / kLink));
    }
  }
}

TEST(UpdaterClientCustomization, AnExistingLinkFileIsReplacedWhole) {
  TempFolder temp;
  MakeBundle(temp / "New.app", "2");
  std::filesystem::create_directories(temp / "New.app/Contents/Database");
  temp.Write(kLink, std::string(5000, 'x'));
  temp.Write("client.json", R"({"ServerPlatform":"x","BuildIPAdress":"h"})");
  StErrorContextInstaller scope(true, true);
  EXPECT_TRUE(FinishClientCustomization(temp.FilePath("client.json"), FolderPathOf(temp / "New.app")));
  EXPECT_EQ(TempFolder::Read(temp / kLink).rfind(kHead, 0), 0u);
  EXPECT_LT(TempFolder::Read(temp / kLink).size(), 300u);
}

TEST(UpdaterClientCustomization, TheProgramBecomesExecutableForEveryone) {
  struct Case {
    mode_t fBefore;
    mode_t fAfter;
  };
  const Case cases[] = {{0644, 0755}, {0700, 0711}, {0755, 0755}, {0600, 0711}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fBefore);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    chmod((temp / "New.app/Contents/MacOS/app").c_str(), c.fBefore);
    // Without an address only the modes change.
    temp.Write("client.json", R"({"ServerPlatform":"x"})");
    StErrorContextInstaller scope(true, true);
    EXPECT_TRUE(FinishClientCustomization(temp.FilePath("client.json"), FolderPathOf(temp / "New.app")));
    EXPECT_EQ(ModeOf(temp / "New.app/Contents/MacOS/app"), c.fAfter);
  }
  // A bundle without its program is left alone.
  TempFolder temp;
  MakeBundle(temp / "New.app", "2");
  std::filesystem::remove(temp / "New.app/Contents/MacOS/app");
  StErrorContextInstaller scope(true, true);
  EXPECT_TRUE(FinishMacClientCustomization(FolderPathOf(temp / "New.app")));
  EXPECT_TRUE(CodesOf(scope).empty());
}

}  // namespace
}  // namespace qorv
