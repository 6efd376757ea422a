#pragma once
// A throw-away application bundle standing in for the main bundle while a
// test runs.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/PlatformBundle.h"

namespace qorv::testing {

class TempBundle {
 public:
  // Makes "<temp>/<name>" with "Contents/Info.plist" holding inPlist (no
  // file when it is nullopt) and makes it the main bundle.
  explicit TempBundle(const std::optional<std::string>& inPlist, const std::string& inName = "Test.app") {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-bundle-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) fFolder = pattern;
    fBundle = fFolder / inName;
    std::filesystem::create_directories(fBundle / "Contents" / "MacOS");
    if (inPlist) std::ofstream(fBundle / "Contents" / "Info.plist", std::ios::binary) << *inPlist;
    platform::SetMainBundlePathForTests(fBundle.string());
  }
  ~TempBundle() {
    platform::SetMainBundlePathForTests(std::nullopt);
    std::error_code error;
    if (!fFolder.empty()) std::filesystem::remove_all(fFolder, error);
  }
  TempBundle(const TempBundle&) = delete;
  TempBundle& operator=(const TempBundle&) = delete;

  const std::filesystem::path& GetFolder() const { return fFolder; }
  const std::filesystem::path& GetBundle() const { return fBundle; }

  // An Info.plist holding one string key.
  static std::string PlistWith(const std::string& inKey, const std::string& inStringValue) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>" +
           inKey + "</key>\n\t<string>" + inStringValue + "</string>\n</dict>\n</plist>\n";
  }

 private:
  std::filesystem::path fFolder;
  std::filesystem::path fBundle;
};

}  // namespace qorv::testing
