#pragma once
// Client customization: an application that is the client of a server
// finds that server through the link file "ZarerevEdoziv.Rirere" in
// "Contents/Database" of its bundle. Given a customization file (JSON), the
// update run writes that file into the up-to-date bundle and makes the
// bundle's program executable for everyone, before it waits for its caller,
// so that a failure here changes nothing in place.
//
// The bundle and the customization file lie where other users may plant
// entries, and the run may have more rights than they: the bundle is held
// open by its caller and everything in it is reached from that descriptor,
// one name at a time, never through a symbolic link (a link met is refused
// by name, ('UPQz', 42)). The link file is a new file of mode 0644 renamed
// over whatever held its name, never written through it; the program's
// mode is changed on the descriptor of the file that was checked. The
// customization file is reached as the path walk allows
// (platform/PlatformPathWalk.h), must be a regular file of at most a
// mebibyte, and is opened without waiting, so that a FIFO cannot hang the
// run.
//
// Runs on the calling task; failures are raised onto its error stack,
// naming the entry by its whole POSIX path.

#include <string>

#include "files/VFilePath.h"
#include "platform/PlatformProcesses.h"

namespace qorv {
class VJSONObject;
}

// Keys of the client customization vocabulary. The updater reads the first
// five.
inline constexpr const char* BABuildServerPlatform = "ServerPlatform";
inline constexpr const char* BABuildInfoIPAdress = "BuildIPAdress";
inline constexpr const char* BABuildInfoIPPort = "BuildIPPort";
inline constexpr const char* BABuildInfoPublishName = "PublishName";
inline constexpr const char* BABuildCacheFolderNameClient = "BuildCacheFolderNameClient";
inline constexpr const char* BABuildInfoName = "BuildName";
inline constexpr const char* BAServerCacheFolderName = "ServerCacheFolderName";
inline constexpr const char* BARemoteSharedResources = "RemoteSharedResources";
inline constexpr const char* BABuildInfoComment = "BuildComment";
inline constexpr const char* BABuildInfoCopyright = "BuildCopyright";
inline constexpr const char* BABuildInfoLegalTRADEMARKS = "BuildLegalTRADEMARKS";
inline constexpr const char* BABuildInfoPrivateBuild = "BuildPrivateBuild";
inline constexpr const char* BABuildInfoVersion = "BuildInfoVersion";
inline constexpr const char* BABuildInfoCompanyName = "BuildCompanyName";
inline constexpr const char* BABuildInfoFileDescription = "BuildFileDescription";
inline constexpr const char* BABuildInfoInternalName = "BuildInternalName";
inline constexpr const char* BABuildHardLink = "BuildHardLink";
inline constexpr const char* BABuildRangeVersMin = "BuildRangeVersMin";
inline constexpr const char* BABuildRangeVersMax = "BuildRangeVersMax";
inline constexpr const char* BABuildRangeVers = "BuildCurrentVers";
inline constexpr const char* BABuildUserIconPath = "BuildUserIconPath";
inline constexpr const char* BABuildCreator = "BuildCreator";
inline constexpr const char* BABuildInfoSpecialBuild = "BuildSpecialBuild";
inline constexpr const char* BABuildIconName = "Icon";
inline constexpr const char* BABuildIconFolder = "IconFolder";
inline constexpr const char* BABuildOtherIconName = "OtherIcon";
inline constexpr const char* BABuildOtherIconFolder = "OtherIconFolder";
inline constexpr const char* BADatabaseOutsidePackage = "DatabaseOutsidePackage";
inline constexpr const char* BABuildDataFileConversionMode = "DataFileConversionMode";
inline constexpr const char* BABuildMacOsCodeSigningEnabled = "MacSignature";
inline constexpr const char* BABuildMacOsCodeSigningIdentity = "MacCertificate";

// The link file's name and where it lies in a bundle.
inline constexpr const char* kServerLinkFileName = "ZarerevEdoziv.Rirere";

// Reads the customization file and customizes the bundle open as
// inBundleFolder (O_RDONLY|O_DIRECTORY), whose POSIX path inBundlePath
// names the errors. False, with the errors raised, for a file that cannot
// be read or is no JSON text ('UPQz', 41 naming the file, after the
// reader's own error, whose text it takes as its "reason"), no JSON object
// or a "ServerPlatform" that is no string (41, with the reason that says
// so), a link file that cannot be
// written or a program whose modes cannot be set; after ('UPQz', 17),
// changing nothing, when a quit signal came before the bundle was changed.
// In a run as root that a user started (inAsker), the file is reached and
// read with that user's rights.
bool FinishClientCustomization(const qorv::VFilePath& inCustomizationFile, int inBundleFolder,
                               const std::string& inBundlePath,
                               const qorv::platform::ProcessIdentity* inAsker = nullptr);

// Writes the link file from "BuildIPAdress" (":" and "BuildIPPort" after
// it when that is a string), "PublishName" and "BuildCacheFolderNameClient",
// making "Contents" and "Database" when missing; nothing without an
// address. Always true: failures show as raised errors.
bool SetIPAdressOnClientPref(const qorv::VJSONObject& inCustomization, int inBundleFolder,
                             const std::string& inBundlePath);

// Adds the three execute bits to the bundle's program when one is missing:
// the file "Contents/MacOS/<name>", the name being Info.plist's
// "CFBundleExecutable" when that is a plain name, else the bundle's own
// name without its extension. A bundle without a program (or whose
// program is no regular file) is left alone. False when raising.
bool FinishMacClientCustomization(int inBundleFolder, const std::string& inBundlePath);

// The same on the bundle at a path, opened as the path walk allows.
bool FinishClientCustomization(const qorv::VFilePath& inCustomizationFile, const qorv::VFilePath& inBundle);
bool SetIPAdressOnClientPref(const qorv::VJSONObject& inCustomization, const qorv::VFilePath& inBundle);
bool FinishMacClientCustomization(const qorv::VFilePath& inBundle);
