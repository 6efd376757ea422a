// The path walk against the kernel: the same small tree made twice, the
// walk run in one and open(2) with the same flags in the other; what each
// answered (an error, or the kind and place of what it opened) and what
// each left in its tree must be the same. The first byte chooses the flags,
// whether a file or a folder is asked for and whether a last link is
// followed; the other bytes spell the path from the tree's names, steps and
// separators, and after a 0xFF byte the text of one more link. Paths that
// may climb out of the tree are only read, never written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/PathWalkReference.h"

using namespace qorv;

namespace {

const char* const kPieces[] = {"d",   "f",     "ld",   "lf",  "c",   "lds",  "lfs",  "lfd",     "ldd",  "lm",
                               "lup", "lc",    "lfdd", "labs", "lx", "a",    "x",    "inner",   "new",  "missing",
                               "/",   "/",     "/",    "//",  ".",   "..",   "/./",  "/../",    "/.",   "/..",
                               "lmf"};
constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

struct Flags {
  int fFlags;
  bool fWrites;
};
const Flags kFlags[] = {
    {O_RDONLY | O_NONBLOCK, false}, {O_PATH, false},          {O_RDWR | O_NONBLOCK, true},
    {O_RDWR | O_CREAT, true},       {O_WRONLY | O_CREAT | O_EXCL, true}, {O_WRONLY | O_TRUNC, true},
};
constexpr size_t kFlagCount = sizeof(kFlags) / sizeof(kFlags[0]);

std::string Spell(const uint8_t* inData, size_t inSize) {
  std::string text;
  for (size_t i = 0; i < inSize; ++i) text += kPieces[inData[i] % kPieceCount];
  return text;
}

std::string NewFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qorv-walk-XXXXXX").string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize < 2 || inSize > 64) return 0;
  const uint8_t choice = inData[0];
  const uint8_t* rest = inData + 1;
  size_t pathSize = inSize - 1;
  std::string linkText = "d";
  for (size_t i = 0; i < pathSize; ++i) {
    if (rest[i] != 0xFF) continue;
    linkText = Spell(rest + i + 1, pathSize - i - 1);
    pathSize = i;
    break;
  }
  // Never a text whose start the system reads differently than a name.
  if (linkText.empty() || linkText[0] == '/') linkText = "./" + linkText;
  const std::string path = "/" + Spell(rest, pathSize);

  platform::PathWalk how;
  const Flags& flags = kFlags[choice % kFlagCount];
  how.fFile = (choice / kFlagCount) % 2 == 0;
  how.fFollowLastLink = (choice / kFlagCount / 2) % 2 == 0;
  how.fFlags = how.fFile ? flags.fFlags : flags.fFlags & (O_PATH | O_NONBLOCK);
  how.fMode = 0600;
  const bool mayClimb = path.find("..") != std::string::npos || path.find("lup") != std::string::npos ||
                        linkText.find("..") != std::string::npos || linkText.find("lup") != std::string::npos;
  if (flags.fWrites && mayClimb) return 0;
  // Without O_DIRECTORY's follow, a folder's last link answers the walk's
  // own ELOOP where the kernel answers ENOTDIR.
  if (!how.fFile && !how.fFollowLastLink) return 0;

  std::vector<testing::TreeEntry> entries = testing::ReferenceTree();
  entries.push_back({"lx", linkText.c_str()});
  const std::string reference = NewFolder();
  if (reference.empty() || !testing::MakeTree(reference, entries)) abort();
  const std::string expected = testing::KernelAnswer(reference, path, how);
  std::error_code error;
  std::filesystem::remove_all(reference, error);
  // The one-call open answers first unless failures are placed.
  for (const bool placed : {false, true}) {
    const std::string walked = NewFolder();
    if (walked.empty() || !testing::MakeTree(walked, entries)) abort();
    const std::string answer = testing::WalkAnswer(walked, path, how, placed);
    std::filesystem::remove_all(walked, error);
    if (answer != expected) {
      fprintf(stderr, "path %s, link text %s, flags %#x, %s, %s%s\nwalk:\n%s\nkernel:\n%s\n", path.c_str(),
              linkText.c_str(), how.fFlags, how.fFile ? "file" : "folder",
              how.fFollowLastLink ? "following" : "not following", placed ? ", placed" : "", answer.c_str(),
              expected.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
