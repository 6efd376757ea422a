/*
 * Finds the parts of a loadable bundle from its folder layout and loads its executable with the
 * dynamic loader. Open settles the paths once as plain strings and loads nothing; LoadExecutable
 * then checks that the file is there and takes a loader handle, which symbol lookup needs. That
 * handle is the resource the object owns: moves pass it on, and unloading or destruction gives it
 * back, after which function pointers obtained through it must no longer be used.
 */
#include "platform/PlatformCodeBundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "platform/PlatformBundle.h"

namespace qorv::platform {

namespace {

// No information list is bigger.
constexpr std::streamsize kMaxInfoPlistSize = 1 << 20;

bool IsFolder(const std::string& inPath) {
  struct stat status;
  return stat(inPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsFile(const std::string& inPath) {
  struct stat status;
  return stat(inPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "CFBundleExecutable" of the list; empty when it says nothing.
std::string ExecutableName(const std::string& inInfoPlist) {
  std::ifstream file(inInfoPlist, std::ios::binary);
  if (!file) return std::string();
  // The buffer is made at full size and then cut to the count read, so a list of 3000 bytes leaves
  // 3000; bytes past 1 MiB are not read.
  std::string xml(static_cast<size_t>(kMaxInfoPlistSize), '\0');
  file.read(xml.data(), kMaxInfoPlistSize);
  xml.resize(static_cast<size_t>(file.gcount()));
  const auto pairs = ParseInfoPlistStrings(xml);
  if (!pairs) return std::string();
  const auto found = pairs->find("CFBundleExecutable");
  // A name, never a path that would lead elsewhere.
  if (found == pairs->end() || found->second.find('/') != std::string::npos || found->second == ".." ||
      found->second == ".")
    return std::string();
  return found->second;
}

}  // namespace

std::optional<CodeBundle> CodeBundle::Open(const std::string& inFolder) {
  if (inFolder.empty() || !IsFolder(inFolder)) return std::nullopt;
  CodeBundle bundle;
  // The part names below are appended directly, so the path must end with exactly the '/' added or
  // found here.
  bundle.fPath = inFolder.back() == '/' ? inFolder : inFolder + "/";
  const std::string& path = bundle.fPath;
  std::string folderName = path.substr(0, path.size() - 1);
  folderName = folderName.substr(folderName.rfind('/') + 1);
  // "/opt/Foo.framework/" gives "Foo.framework" and then "Foo"; a dot at the very start, as in
  // ".foo", begins no extension and the whole name is kept.
  const size_t dot = folderName.rfind('.');
  const std::string baseName = dot == std::string::npos || dot == 0 ? folderName : folderName.substr(0, dot);
  std::string infoPlist;
  std::string executableFolder;
  // "Contents" is looked for first, so it decides the layout even when "Resources/Info.plist"
  // exists too.
  if (IsFolder(path + "Contents")) {
    infoPlist = path + "Contents/Info.plist";
    executableFolder = path + "Contents/MacOS/";
    bundle.fResources = path + "Contents/Resources/";
    bundle.fPlugIns = path + "Contents/PlugIns/";
    bundle.fPrivateFrameworks = path + "Contents/Frameworks/";
    bundle.fSupportFiles = path + "Contents/";
  } else {
    const bool framework = IsFile(path + "Resources/Info.plist");
    infoPlist = framework ? path + "Resources/Info.plist" : path + "Info.plist";
    executableFolder = path;
    bundle.fResources = framework ? path + "Resources/" : path;
    bundle.fPlugIns = path + "PlugIns/";
    bundle.fPrivateFrameworks = path + "Frameworks/";
    bundle.fSupportFiles = path;
  }
  std::string name = ExecutableName(infoPlist);
  if (name.empty()) name = baseName;
  bundle.fExecutable = executableFolder + name;
  return std::optional<CodeBundle>(std::move(bundle));
}

CodeBundle::CodeBundle(CodeBundle&& inOther) noexcept
    : fPath(std::move(inOther.fPath)),
      fExecutable(std::move(inOther.fExecutable)),
      fResources(std::move(inOther.fResources)),
      fPlugIns(std::move(inOther.fPlugIns)),
      fPrivateFrameworks(std::move(inOther.fPrivateFrameworks)),
      fSupportFiles(std::move(inOther.fSupportFiles)),
      fHandle(std::exchange(inOther.fHandle, nullptr)) {}

CodeBundle& CodeBundle::operator=(CodeBundle&& inOther) noexcept {
  if (this != &inOther) {
    // The own handle is closed before it is overwritten, or its library would stay loaded with
    // nothing left to close it.
    UnloadExecutable();
    fPath = std::move(inOther.fPath);
    fExecutable = std::move(inOther.fExecutable);
    fResources = std::move(inOther.fResources);
    fPlugIns = std::move(inOther.fPlugIns);
    fPrivateFrameworks = std::move(inOther.fPrivateFrameworks);
    fSupportFiles = std::move(inOther.fSupportFiles);
    fHandle = std::exchange(inOther.fHandle, nullptr);
  }
  return *this;
}

CodeBundle::~CodeBundle() { UnloadExecutable(); }

// The file is looked for at each call, so one that appears or goes after Open is noticed.
std::string CodeBundle::GetExecutablePath() const { return IsFile(fExecutable) ? fExecutable : std::string(); }

bool CodeBundle::LoadExecutable(std::string& outReason) {
  // An object takes one loader reference however often this is called, which the single dlclose
  // balances.
  if (fHandle != nullptr) return true;
  const std::string executable = GetExecutablePath();
  if (executable.empty()) {
    outReason = "no executable at " + fExecutable;
    return false;
  }
  fHandle = dlopen(executable.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (fHandle == nullptr) {
    // dlerror may answer null, from which a std::string must not be assigned.
    const char* reason = dlerror();
    outReason = reason != nullptr ? reason : "";
    return false;
  }
  return true;
}

void CodeBundle::UnloadExecutable() {
  if (fHandle != nullptr) dlclose(fHandle);
  fHandle = nullptr;
}

void* CodeBundle::GetFunctionPointerForName(const char* inName) const {
  // A null handle must not reach dlsym, which would take it as RTLD_DEFAULT and search the whole
  // process.
  return fHandle != nullptr && inName != nullptr ? dlsym(fHandle, inName) : nullptr;
}

}  // namespace qorv::platform
