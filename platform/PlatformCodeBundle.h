#pragma once
// Bundles of loadable code: a ".framework", a plug-in or an application
// folder, whose executable is a shared library loaded with the dynamic
// loader. Where each part lies is read from the folder's layout and its
// "Info.plist" (read as XML):
// - with a "Contents" folder (an application or a plug-in): the list is
//   "Contents/Info.plist", the executable lies in "Contents/MacOS/", the
//   resources in "Contents/Resources/", plug-ins in "Contents/PlugIns/",
//   private frameworks in "Contents/Frameworks/" and support files in
//   "Contents/";
// - with "Resources/Info.plist" (a framework): the executable lies in the
//   bundle folder itself (usually a link into "Versions/Current/"), the
//   other parts in "Resources/", "PlugIns/", "Frameworks/" and the folder;
// - otherwise (a flat bundle): "Info.plist", the executable and the
//   resources in the folder, "PlugIns/" and "Frameworks/" below it.
// The executable is named by the list's "CFBundleExecutable", else by the
// bundle's name without its extension.
//
// A bundle object is used by one thread at a time. Paths are bytes.

#include <optional>
#include <string>

namespace qorv::platform {

class CodeBundle {
 public:
  // The bundle of the folder; nullopt when it is no folder.
  static std::optional<CodeBundle> Open(const std::string& inFolder);

  CodeBundle(const CodeBundle&) = delete;
  CodeBundle& operator=(const CodeBundle&) = delete;
  CodeBundle(CodeBundle&& inOther) noexcept;
  CodeBundle& operator=(CodeBundle&& inOther) noexcept;
  // Unloads the executable.
  ~CodeBundle();

  // The folder, ending with '/'.
  const std::string& GetPath() const { return fPath; }
  // The executable's path; empty when no file is there.
  std::string GetExecutablePath() const;
  // Folder paths, ending with '/', whether they exist or not.
  const std::string& GetResourcesPath() const { return fResources; }
  const std::string& GetPlugInsPath() const { return fPlugIns; }
  const std::string& GetPrivateFrameworksPath() const { return fPrivateFrameworks; }
  const std::string& GetSupportFilesPath() const { return fSupportFiles; }

  // Loads the executable (once); false with the loader's text in
  // outReason when it cannot be loaded.
  bool LoadExecutable(std::string& outReason);
  void UnloadExecutable();
  bool IsLoaded() const { return fHandle != nullptr; }
  // The exported function of the loaded executable; null when not loaded
  // or not found.
  void* GetFunctionPointerForName(const char* inName) const;

 private:
  CodeBundle() = default;

  std::string fPath;
  std::string fExecutable;
  std::string fResources;
  std::string fPlugIns;
  std::string fPrivateFrameworks;
  std::string fSupportFiles;
  void* fHandle = nullptr;
};

}  // namespace qorv::platform
