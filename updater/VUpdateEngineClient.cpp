#include "updater/VUpdateEngineClient.h"

#include <string>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "platform/PlatformOpenApplication.h"
#include "runtime/VErrorContext.h"
#include "updater/VUpdateEngineTools.h"
#include "values/VBoolean.h"
#include "values/VValueBag.h"
#include "xml_localization/VXMLBagHandler.h"

using namespace qorv;

namespace {

namespace LinkKeys {
constexpr StPackedDictionaryKey is_remote = StaticKey("is_remote");
constexpr StPackedDictionaryKey server_database_name = StaticKey("server_database_name");
constexpr StPackedDictionaryKey server_path = StaticKey("server_path");
constexpr StPackedDictionaryKey cache_folder_name = StaticKey("cache_folder_name");
constexpr StPackedDictionaryKey remote_shared_resources = StaticKey("remote_shared_resources");
}  // namespace LinkKeys

constexpr const char* kLinkElement = "database_shortcut";

// The property's text when it is a string; false otherwise.
bool GetStringProperty(const VJSONObject& inObject, const char* inName, VString& outText) {
  const VJSONValue value = inObject.GetProperty(VString(inName));
  if (!value.IsString()) return false;
  value.GetString(outText);
  return true;
}

}  // namespace

bool FinishClientCustomization(const VFilePath& inCustomizationFile, const VFilePath& inBundle) {
  StErrorContextInstaller scope(true, true);
  VRefPtr<VFile> file = AdoptRef(new VFile(inCustomizationFile));
  VJSONValue customization;
  customization.LoadFromFile(file.Get(), false);
  const VJSONObject* object = customization.GetObject();
  VString platform;
  if (object == nullptr || !GetStringProperty(*object, BABuildServerPlatform, platform)) {
    _ThrowError(VE_UPD_BAD_CLIENT_INFO);
  } else {
    SetIPAdressOnClientPref(*object, inBundle);
    FinishMacClientCustomization(inBundle);
  }
  return scope.GetLastError() == VE_OK;
}

bool SetIPAdressOnClientPref(const VJSONObject& inCustomization, const VFilePath& inBundle) {
  VString serverPath;
  if (!GetStringProperty(inCustomization, BABuildInfoIPAdress, serverPath)) return true;
  VString port, publishName, cacheFolderName;
  if (GetStringProperty(inCustomization, BABuildInfoIPPort, port)) serverPath.AppendPrintf(":%S", &port);
  GetStringProperty(inCustomization, BABuildInfoPublishName, publishName);
  GetStringProperty(inCustomization, BABuildCacheFolderNameClient, cacheFolderName);

  VFilePath folderPath(inBundle);
  folderPath.ToSubFolder("Contents").ToSubFolder("Database");
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(folderPath));
  // A folder that cannot be made shows in the write that follows.
  if (!folder->Exists()) folder->CreateRecursive(false);
  VRefPtr<VFile> file = AdoptRef(new VFile(*folder, VString(kServerLinkFileName)));
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  bag->SetAttribute(LinkKeys::is_remote, VBoolean(true));
  bag->SetAttribute(LinkKeys::server_database_name, publishName);
  bag->SetAttribute(LinkKeys::server_path, serverPath);
  bag->SetAttribute(LinkKeys::cache_folder_name, cacheFolderName);
  bag->SetAttribute(LinkKeys::remote_shared_resources, VBoolean(false));
  if (WriteBagToFileInXML(*bag, VString(kLinkElement), file.Get(), false) != VE_OK) {
    // The errors before name the writer's hidden sibling; the notice names
    // the file of the bundle the user gave.
    RaiseFileError(file->GetPath(), VE_FILE_CANNOT_WRITE);
  }
  return true;
}

bool FinishMacClientCustomization(const VFilePath& inBundle) {
  StErrorContextInstaller scope(true, true);
  std::string bundle;
  XMacFile::GetPosixBytesFromFilePath(inBundle, bundle);
  const std::string program = platform::BundleExecutablePath(bundle);
  VFilePath programPath;
  XMacFile::GetFilePathFromPosixPath(program.c_str(), false, programPath);
  VRefPtr<VFile> file = AdoptRef(new VFile(programPath));
  if (!program.empty() && file->Exists()) {
    uint16_t mode = 0;
    if (file->MAC_GetPermissions(&mode) == VE_OK && (mode & 0111) != 0111) file->MAC_SetPermissions(mode | 0111);
  }
  return scope.GetLastError() == VE_OK;
}
