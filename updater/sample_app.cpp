// A small application to be updated, for the demo and the tests. Installed
// as "<name>.app/Contents/MacOS/<program>", it appends to its record file
// its bundle's version (CFBundleShortVersionString), its process id, when
// it started (milliseconds since 1970) and its arguments, one a line, then
// runs for a moment and quits, as an application that started its updater
// would. The record file is $SAMPLE_APP_RECORD, else
// "sample-app-record.txt" beside the bundle; the moment is
// $SAMPLE_APP_LIFETIME_MS milliseconds (1000 by default).

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/PlatformBundle.h"

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string program = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
  const std::string bundle = qorv::platform::BundlePathOfExecutable(program);
  const std::string version =
      bundle.empty() ? std::string("?")
                     : qorv::platform::GetBundleInfoString(bundle, "CFBundleShortVersionString").value_or("?");

  std::string record;
  if (const char* path = std::getenv("SAMPLE_APP_RECORD"); path != nullptr && path[0] != 0) {
    record = path;
  } else {
    const std::string base = bundle.empty() ? program : bundle;
    record = base.substr(0, base.rfind('/') + 1) + "sample-app-record.txt";
  }
  {
    std::ofstream out(record, std::ios::app);
    const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    out << "version " << version << " pid " << getpid() << " started " << started.count() << " arguments "
        << (argc - 1) << "\n";
    for (int i = 1; i < argc; ++i) out << "  " << argv[i] << "\n";
  }

  long lifetime = 1000;
  if (const char* text = std::getenv("SAMPLE_APP_LIFETIME_MS"); text != nullptr && text[0] != 0)
    lifetime = std::strtol(text, nullptr, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(lifetime));
  return 0;
}
