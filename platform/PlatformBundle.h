#pragma once
// Application bundles on Linux: a program installed as
// "<name>.app/Contents/MacOS/<program>" lives in the bundle "<name>.app",
// whose information keys are read from "Contents/Info.plist".

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::platform {

// The bundle folder holding an executable at this path: the folder above
// "Contents/MacOS/"; empty when the executable is not inside a bundle.
std::string BundlePathOfExecutable(std::string_view inExecutablePath);

// The main bundle's folder (of /proc/self/exe, or the test override); empty
// when the program runs outside a bundle.
std::string GetMainBundlePath();

// The main bundle's executable: the running program when it lies in the
// main bundle, else the file that the bundle's "CFBundleExecutable" key
// names in "Contents/MacOS"; empty when there is neither.
std::string GetMainBundleExecutablePath();

// Tests stand the main bundle in a folder of their own: a path (possibly
// empty for "no bundle") replaces the real one until nullopt is given.
void SetMainBundlePathForTests(std::optional<std::string> inBundlePath);

// The string pairs of the top dictionary of an XML property list, keys
// mapped to their string values (values of other kinds are left out), as
// the XML library reads the document (the encoding it declares, a byte
// order mark, its internal entities; nothing outside it is fetched), within
// the bounds of PlatformXML.h; nullopt when the text is not a well-formed
// property list.
std::optional<std::map<std::string, std::string>> ParseInfoPlistStrings(std::string_view inXML);

// The string value of an information key of the bundle in this folder;
// nullopt when the key, the file or a readable property list is missing.
std::optional<std::string> GetBundleInfoString(const std::string& inBundlePath, std::string_view inKey);

// The same for the main bundle.
std::optional<std::string> GetMainBundleInfoString(std::string_view inKey);

}  // namespace qorv::platform
