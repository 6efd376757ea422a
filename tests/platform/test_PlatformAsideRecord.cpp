// The record of bundles that update runs set aside: what it holds is read
// whole or not at all.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformAsideRecord.h"
#include "platform/PlatformBundleSwap.h"
#include "platform/PlatformDescriptor.h"
#include "tests/TempFolder.h"

namespace qorv {
namespace platform {
void PrintTo(const AsideMark& inMark, std::ostream* outStream) {
  *outStream << "{" << inMark.fDevice << " " << inMark.fInode << " " << inMark.fOwner << "}";
}
}  // namespace platform
namespace {

using platform::AsideMark;
using qorv::testing::TempFolder;

// A record that holds anything its writer never writes (a sign, a number
// beyond its field, an empty field, a stray separator, a line cut short)
// was not written by a run: it holds no mark at all.
TEST(PlatformAsideRecord, ARecordWithAnythingItsWriterNeverWritesHoldsNoMark) {
  struct Case {
    const char* fName;
    std::string fText;
    std::vector<AsideMark> fMarks;
  };
  const Case cases[] = {
      {"one mark", "1 2 3\n", {{1, 2, 3}}},
      {"two marks", "1 2 3\n4 5 6\n", {{1, 2, 3}, {4, 5, 6}}},
      {"the largest numbers", "18446744073709551615 18446744073709551615 4294967294\n",
       {{static_cast<dev_t>(-1), static_cast<ino_t>(-1), 4294967294u}}},
      {"empty", "", {}},
      {"a minus sign", "-1 2 3\n", {}},
      {"a plus sign", "1 +2 3\n", {}},
      {"an owner beyond its field", "1 2 4294967296\n", {}},
      {"the owner no user has", "1 2 4294967295\n", {}},
      {"a device beyond its field", "18446744073709551616 2 3\n", {}},
      {"a line it cannot read among good ones", "1 2 3\nx\n4 5 6\n", {}},
      {"a field missing", "1 2\n", {}},
      {"an empty field", "1  2 3\n", {}},
      {"a field too many", "1 2 3 4\n", {}},
      {"a separator at the end", "1 2 3 \n", {}},
      {"a tab", "1\t2 3\n", {}},
      {"an empty line", "1 2 3\n\n", {}},
      {"a line cut short", "1 2 3\n4 5", {}},
      {"a carriage return", "1 2 3\r\n", {}},
  };
  TempFolder temp;
  const platform::Descriptor install(open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(install.IsOpen());
  std::string lockFolder;
  const platform::Descriptor folder(platform::BundleInstallLock::OpenLockFolder(lockFolder));
  ASSERT_TRUE(folder.IsOpen()) << std::strerror(errno);
  std::string name = platform::BundleInstallLock::FileName(install.Get(), "App.app");
  name = name.substr(0, name.rfind('.')) + ".aside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    {
      std::ofstream(lockFolder + "/" + name, std::ios::binary | std::ios::trunc) << c.fText;
    }
    std::vector<AsideMark> marks;
    EXPECT_EQ(platform::ReadAsideMarks(install.Get(), "App.app", marks), 0);
    EXPECT_EQ(marks, c.fMarks);
  }
  unlink((lockFolder + "/" + name).c_str());
}

}  // namespace
}  // namespace qorv
