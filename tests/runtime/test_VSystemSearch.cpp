/*
 * Checks how a program name or path is turned into the path of an executable file, and how
 * symbolic links are made. Each test gets a fresh temporary folder in which SetUp lays out the
 * candidates: a folder called tool, a file without execute permission and real executables. The
 * tests point PATH at those folders for one scope, ask through Search and compare the answer with
 * the expected path or "-". PATH and the current folder belong to the whole process, so a change
 * to either is undone.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "memory_strings/VString.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "runtime/mac/XBSDSystem.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv {
namespace {

using testing::TextOf;

// Sets PATH (or unsets it, with nullopt) for the life of the scope.
class ScopedPath : public testing::ScopedEnvironment {
 public:
  explicit ScopedPath(const std::optional<std::string>& inPath) : ScopedEnvironment("PATH", inPath) {}
};

class VSystemSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fFolder.empty());
    // create_directory makes one level at a time, so /dir has to come before /dir/tool.
    for (const char* folder : {"/dir", "/plain", "/bin", "/later", "/dir/tool"})
      std::filesystem::create_directory(fFolder + folder);
    MakeFile("/plain/tool", 0644);
    MakeFile("/bin/tool", 0755);
    MakeFile("/bin/other", 0755);
    MakeFile("/later/tool", 0755);
  }
  void MakeFile(const std::string& inName, mode_t inMode) {
    std::ofstream(fFolder + inName) << "#!/bin/sh\n";
    // The stream creates the file without execute permission; chmod then sets the exact mode,
    // which the umask does not cut.
    chmod((fFolder + inName).c_str(), inMode);
  }

  // The search's answer: the path found, or "-" for none.
  std::string Search(const VString& inName) {
    // Starts non-empty, so a failed search that leaves its output alone breaks the check below.
    VString found("left over");
    const bool ok = VSystem::SearchExecutablePath(inName, found);
    EXPECT_EQ(ok, !found.IsEmpty()) << TextOf(inName);
    return ok ? TextOf(found) : "-";
  }

  testing::TempFolder fTemp;
  // Refers into fTemp, which therefore has to be declared, and so constructed, first.
  const std::string& fFolder = fTemp.Path();
};

TEST_F(VSystemSearch, FindsTheFirstExecutableAlongPath) {
  const std::string& f = fFolder;
  const struct {
    std::optional<std::string> path;
    std::string found;
  } cases[] = {
      // A folder and a file nobody may execute are passed over.
      {f + "/dir:" + f + "/plain:" + f + "/bin:" + f + "/later", f + "/bin/tool"},
      {f + "/dir/:" + f + "/later/", f + "/later/tool"},
      {f + "/plain", "-"},
      {std::string(), "-"},
      {std::nullopt, "-"},
  };
  for (const auto& c : cases) {
    ScopedPath path(c.path);
    EXPECT_EQ(Search(VString("tool")), c.found) << c.path.value_or("(none)");
  }
}

TEST_F(VSystemSearch, SkipsEmptyAndOverlongEntries) {
  // An empty entry does not mean the current folder.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(fFolder + "/bin");
  {
    ScopedPath path("::" + fFolder + "/plain:");
    EXPECT_EQ(Search(VString("tool")), "-");
  }
  std::filesystem::current_path(here);

  // Entries whose first 1023 or 4095 bytes name another program: cut to a
  // buffer of that size, the path would run that program.
  std::string entries;
  for (size_t length : {size_t{1023}, size_t{PATH_MAX - 1}}) {
    std::string prefix = fFolder + "/bin/";
    // Repeated slashes count as one, so the padded path still names /bin/other. From a 30-byte
    // prefix to 1023 bytes it takes 988 slashes and the five letters of "other".
    prefix += std::string(length - prefix.size() - 5, '/') + "other";
    ASSERT_EQ(prefix.size(), length);
    ASSERT_EQ(access(prefix.c_str(), X_OK), 0);
    entries += prefix + "/sub:";
  }
  ScopedPath path(entries + fFolder + "/later");
  // The good entry stands last, so both overlong ones must be passed over without ending the
  // search.
  EXPECT_EQ(Search(VString("tool")), fFolder + "/later/tool");
}

TEST_F(VSystemSearch, TakesAPathAsItIs) {
  ASSERT_EQ(symlink((fFolder + "/bin/tool").c_str(), (fFolder + "/link").c_str()), 0);
  ScopedPath path(fFolder + "/later");
  EXPECT_EQ(Search(VString((fFolder + "/link").c_str())), fFolder + "/bin/tool");
  // /later on PATH has an executable tool, so "-" also shows that a refused path is not looked up
  // along PATH.
  EXPECT_EQ(Search(VString((fFolder + "/plain/tool").c_str())), "-");
  EXPECT_EQ(Search(VString((fFolder + "/dir/tool").c_str())), "-");
  EXPECT_EQ(Search(VString((fFolder + "/none").c_str())), "-");
  EXPECT_EQ(Search(VString()), "-");

  // A NUL inside the name would let the system see "tool" alone.
  const UniChar withNul[] = {'t', 'o', 'o', 'l', 0, 'x'};
  VString name;
  name.FromUniString(withNul, 6);
  ASSERT_EQ(name.GetLength(), 6);
  EXPECT_EQ(Search(name), "-");
}

TEST_F(VSystemSearch, SymbolicLinksAreMadeOrTheirFailureRaised) {
  const std::string link = fFolder + "/link";
  {
    StErrorContextInstaller scope;
    EXPECT_EQ(XBSDSystem::CreateSymbolicLink("bin/tool", link.c_str()), VE_OK);
    EXPECT_EQ(scope.GetLastError(), VE_OK);
  }
  EXPECT_EQ(std::filesystem::read_symlink(link), "bin/tool");
  StErrorContextInstaller scope(false, true);
  EXPECT_EQ(XBSDSystem::CreateSymbolicLink("elsewhere", link.c_str()), MakePosixVError(EEXIST));
  EXPECT_EQ(scope.GetLastError(), MakePosixVError(EEXIST));
  // The failed call must leave the existing link's target as it was.
  EXPECT_EQ(std::filesystem::read_symlink(link), "bin/tool");
}

}  // namespace
}  // namespace qorv
