#pragma once
// An application that tells how it was started: its program, a shell
// script, writes what the kernel says of its own process (/proc/<pid>:
// status, environment, working folder, open descriptors) into a folder
// anybody may write, then "done". For the tests of the restart: who the
// restarted application runs as, in which environment, folder and umask,
// and what it was handed.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/WaitSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

namespace qorv::testing {

// Makes inProgram (in a bundle) the probe writing into inOut (made, mode
// 0777 so that any user writes there).
inline void MakeProbeProgram(const std::string& inProgram, const std::string& inOut) {
  std::filesystem::create_directories(inOut);
  chmod(inOut.c_str(), 0777);
  std::ofstream script(inProgram, std::ios::trunc);
  script << "#!/bin/sh\n"
         << "out='" << inOut << "'\n"
         << "cat /proc/$$/status > \"$out/status\"\n"
         << "cat /proc/$$/environ > \"$out/environ\"\n"
         << "readlink /proc/$$/cwd > \"$out/cwd\"\n"
         << "cat /proc/$$/limits > \"$out/limits\"\n"
         << "cat /proc/$$/oom_score_adj > \"$out/oom_score_adj\"\n"
         << "cat /proc/$$/stat > \"$out/stat\"\n"
         << "cat /proc/$$/personality > \"$out/personality\"\n"
         << "cat /proc/$$/timerslack_ns > \"$out/timerslack_ns\"\n"
         // A file of 1 MiB, by a process of its own: a file-size limit kills it.
         << "(head -c 1048576 /dev/zero > \"$out/written\") 2>/dev/null\n"
         // Listed by another process: the shell's own table as it is.
         << "/bin/sh -c 'exec > \"$1\" && find /proc/$PPID/fd -mindepth 1 -maxdepth 1 -printf \"%f %l\\n\"' "
            "sh \"$out/fds\"\n"
         << "echo done > \"$out/done\"\n";
  script.close();
  chmod(inProgram.c_str(), 0755);
}

// What the probe wrote, once it wrote it all (within the patience).
struct ProbeReport {
  bool fDone = false;
  std::map<std::string, std::string> fStatus;  // "Uid" -> "0\t0\t0\t0"
  std::vector<std::string> fEnvironment;       // "NAME=value", as given
  std::string fWorkingFolder;
  std::vector<std::string> fDescriptors;  // "N target", the shell's own left out
  std::string fLimits;                    // as /proc/<pid>/limits tells them
  std::string fOomScoreAdjustment;
  std::string fNice;
  std::string fPersonality;               // as /proc/<pid>/personality tells it
  std::string fTimerSlack;                // in nanoseconds, as /proc/<pid>/timerslack_ns tells it
  uintmax_t fWrittenBytes = 0;            // of the 1 MiB it writes

  std::string Status(const std::string& inField) const {
    const auto found = fStatus.find(inField);
    return found == fStatus.end() ? "<none>" : found->second;
  }
  std::string Variable(const std::string& inName) const {
    for (const std::string& text : fEnvironment) {
      if (text.compare(0, inName.size() + 1, inName + "=") == 0) return text.substr(inName.size() + 1);
    }
    return "<unset>";
  }
};

// The nice value of a /proc/<pid>/stat text: the 17th field after the name.
inline std::string NiceOfStat(const std::string& inStat) {
  std::istringstream fields(inStat.substr(std::min(inStat.rfind(')') + 1, inStat.size())));
  std::string field;
  for (int i = 0; i < 17 && fields >> field; ++i) {
  }
  return field;
}

inline ProbeReport ReadProbe(const std::string& inOut, const std::string& inProgram) {
  ProbeReport report;
  report.fDone = Eventually([&] { return ReadFile(inOut + "/done") == "done\n"; });
  if (!report.fDone) return report;
  std::istringstream status(ReadFile(inOut + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    std::string text = value == std::string::npos ? "" : line.substr(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    report.fStatus[line.substr(0, colon)] = text;
  }
  const std::string environ = ReadFile(inOut + "/environ");
  for (size_t at = 0; at < environ.size();) {
    const size_t end = environ.find('\0', at);
    report.fEnvironment.push_back(environ.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  report.fLimits = ReadFile(inOut + "/limits");
  report.fOomScoreAdjustment = ReadFile(inOut + "/oom_score_adj");
  report.fNice = NiceOfStat(ReadFile(inOut + "/stat"));
  report.fPersonality = ReadFile(inOut + "/personality");
  report.fTimerSlack = ReadFile(inOut + "/timerslack_ns");
  std::error_code error;
  report.fWrittenBytes = std::filesystem::file_size(inOut + "/written", error);
  report.fWorkingFolder = ReadFile(inOut + "/cwd");
  if (!report.fWorkingFolder.empty() && report.fWorkingFolder.back() == '\n') report.fWorkingFolder.pop_back();
  std::istringstream fds(ReadFile(inOut + "/fds"));
  while (std::getline(fds, line)) {
    // The shell holds its script open to read it.
    if (line.size() > inProgram.size() && line.compare(line.size() - inProgram.size(), inProgram.size(), inProgram) == 0)
      continue;
    report.fDescriptors.push_back(line);
  }
  std::sort(report.fDescriptors.begin(), report.fDescriptors.end());
  return report;
}

}  // namespace qorv::testing
