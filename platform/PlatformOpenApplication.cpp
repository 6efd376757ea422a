#include "platform/PlatformOpenApplication.h"

#include <cerrno>

#include "platform/PlatformBundle.h"
#include "platform/PlatformSpawn.h"

namespace qorv::platform {

namespace {

std::string WithoutTrailingSlashes(const std::string& inPath) {
  std::string path(inPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string BundleExecutablePath(const std::string& inBundlePath) {
  const std::string bundle = WithoutTrailingSlashes(inBundlePath);
  if (bundle.empty()) return std::string();
  std::optional<std::string> program = GetBundleInfoString(bundle, "CFBundleExecutable");
  if (!program || program->empty() || program->find('/') != std::string::npos) {
    const size_t slash = bundle.rfind('/');
    std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    program = name;
  }
  return bundle + "/Contents/MacOS/" + *program;
}

int OpenApplicationBundle(const std::string& inBundlePath, const std::vector<std::string>& inArguments,
                          std::string* outWhat) {
  auto fail = [outWhat](int inError, const std::string& inWhat) {
    if (outWhat != nullptr) *outWhat = inWhat;
    return inError;
  };
  const std::string program = BundleExecutablePath(inBundlePath);
  if (program.empty()) return fail(ENOENT, "no program");

  SpawnRequest request;
  request.fProgram = program;
  request.fArguments.reserve(inArguments.size() + 1);
  request.fArguments.push_back(program);
  request.fArguments.insert(request.fArguments.end(), inArguments.begin(), inArguments.end());
  request.fPipeInput = false;
  request.fPipeOutput = false;
  request.fNullUnpiped = true;
  request.fNewSession = true;
  // The spawn answers once the exec succeeded, or with the exec's failure.
  SpawnedChild child;
  if (const int error = Spawn(request, child)) return fail(error, "exec " + program);
  return 0;
}

}  // namespace qorv::platform
