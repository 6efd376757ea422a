#pragma once
// What the updater's step tests share: small bundles on disk, the logger
// and process they log to, and the errors a scope gathered.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ILogger.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "tests/TempFolder.h"
#include "tests/runtime/TestProcess.h"

namespace qorv::testing {

// "<path>/Contents/Info.plist" naming the version and the program, the
// program itself (executable), and a few resources.
inline void MakeBundle(const std::string& inPath, const std::string& inVersion) {
  std::filesystem::create_directories(inPath + "/Contents/MacOS");
  std::filesystem::create_directories(inPath + "/Contents/Resources/en.lproj");
  std::ofstream(inPath + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>app</string>"
         "<key>CFBundleShortVersionString</key><string>"
      << inVersion << "</string></dict></plist>\n";
  std::ofstream(inPath + "/Contents/MacOS/app") << "#!/bin/sh\necho version " << inVersion << "\n";
  chmod((inPath + "/Contents/MacOS/app").c_str(), 0755);
  std::ofstream(inPath + "/Contents/Resources/en.lproj/texts.strings") << "\"v\" = \"" << inVersion << "\";\n";
  std::ofstream(inPath + "/Contents/Resources/data.bin") << std::string(10000, static_cast<char>(inVersion[0]));
}

inline VFilePath FolderPathOf(const std::string& inPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), true, path);
  return path;
}

inline VRefPtr<VFolder> FolderOf(const std::string& inPosix) { return AdoptRef(new VFolder(FolderPathOf(inPosix))); }

// The codes a scope gathered, oldest first.
inline std::vector<VError> CodesOf(const StErrorContextInstaller& inScope) {
  std::vector<VError> codes;
  if (VErrorContext* context = inScope.GetContext()) {
    for (const VErrorBase* error : context->GetErrors()) codes.push_back(error->GetError());
  }
  return codes;
}

// The messages logged, each as "LEVEL text" (INFO, ERROR...).
class LogCapture {
 public:
  LogCapture() : fLogger(AdoptRef(new TestLogger)), fProcess(fLogger.Get()) {}

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const VValueBag* record : fLogger->fRecords) {
      VString message;
      ILoggerBagKeys::message.Get(*record, message);
      const EMessageLevel level = ILoggerBagKeys::level.Get(*record);
      lines.push_back(std::string(level == EML_Error ? "ERROR " : level == EML_Debug ? "DEBUG " : "INFO ") +
                      to_string(message));
    }
    return lines;
  }
  bool Has(const std::string& inLine) const {
    for (const std::string& line : Lines()) {
      if (line == inLine) return true;
    }
    return false;
  }
  // Every line, for a failure's message.
  std::string Text() const {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }

 private:
  VRefPtr<TestLogger> fLogger;
  TestProcess fProcess;
};

}  // namespace qorv::testing
