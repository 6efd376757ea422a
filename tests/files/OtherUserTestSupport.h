#pragma once
// Another user at work beside the code under test: the user nobody, in a
// forked child, plants entries in folders it may write. A test that needs it
// asks first whether nobody can reach its temporary folder (a clone or a
// temporary folder in a private place cannot be reached), and skips with
// the reason when not.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/TempFolder.h"
#include "tests/files/FileTestSupport.h"

namespace qorv::testing {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Opens the temporary folder to others (0755) and answers whether nobody
// can reach inside it; else outReason tells why the test cannot run.
inline bool NobodyCanReach(const TempFolder& inTemp, std::string& outReason) {
  if (geteuid() != 0) {
    outReason = "needs root, to act as the user nobody";
    return false;
  }
  if (inTemp.Path().empty() || chmod(inTemp.Path().c_str(), 0755) != 0) {
    outReason = "no temporary folder";
    return false;
  }
  const std::string path = inTemp.Path();
  const int answer = RunAsNobody([&] { return access(path.c_str(), X_OK) == 0 ? 0 : 1; });
  if (answer == 125 || answer < 0) {
    outReason = "cannot become the user nobody";
    return false;
  }
  if (answer != 0) {
    outReason = "the user nobody cannot reach the temporary folder " + path;
    return false;
  }
  return true;
}

// A folder (made) that belongs to nobody.
inline bool MakeNobodysFolder(const std::string& inPath, mode_t inMode = 0755) {
  return mkdir(inPath.c_str(), inMode) == 0 && chown(inPath.c_str(), kNobody, kNoGroup) == 0 &&
         chmod(inPath.c_str(), inMode) == 0;
}

}  // namespace qorv::testing
