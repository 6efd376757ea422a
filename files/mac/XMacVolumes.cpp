/*
 * Translates between volume names and mount points, and finds which volume holds a path. Public
 * calls take fLock, then usually let _ReloadIfChanged bring the set of current mounts up to date
 * before they search it. Two maps remember each mount point and its name in both directions and
 * only grow, while fMounted is rebuilt on each reload. Anything in fMounted is therefore also in
 * fNameOfMountPoint, which the unchecked look-ups rely on.
 */
#include "files/mac/XMacVolumes.h"

#include <algorithm>
#include <cstring>

#include "files/mac/XMacFile.h"
#include "platform/PlatformVolumes.h"

namespace qorv {

XMacVolumes& XMacVolumes::Get() {
  static XMacVolumes* sInstance = new XMacVolumes();  // never destroyed: paths convert until the very end
  return *sInstance;
}

XMacVolumes::XMacVolumes() : fWatcher(std::make_unique<platform::MountTableWatcher>()) {
  VString root(kRootVolumeName);
  // The root is registered before any reload, which takes its name first: a disk mounted at
  // "/media/Root" becomes "Root 2".
  fNameOfMountPoint.emplace("/", root);
  fMountPointOfName.emplace(root, "/");
}

XMacVolumes::~XMacVolumes() = default;

VString XMacVolumes::_NewName(const std::string& inMountPoint) const {
  const size_t slash = inMountPoint.rfind('/');
  const std::string leaf = inMountPoint.substr(slash + 1);
  VString base;
  XMacFile::GetTextFromPosixBytes(leaf.data(), leaf.size(), base);
  base.Exchange(':', '/');
  VString name(base);
  // The number is put on a fresh copy of base each time, so a third "usb" becomes "usb 3", not
  // "usb 2 3".
  for (int n = 2; name.IsEmpty() || fMountPointOfName.count(name) != 0; ++n) {
    name = base;
    name.AppendUniChar(' ');
    name.AppendLong(n);
  }
  return name;
}

// The caller must hold fLock, since this clears and refills shared state.
void XMacVolumes::_ReloadIfChanged() {
  if (!fWatcher->HasChanged()) return;
  std::vector<platform::MountEntry> entries = fWatcher->Read();
  fMounted.clear();
  fLongestMounted = 0;
  for (const platform::MountEntry& entry : entries) {
    const std::string& point = entry.fMountPoint;
    if (point == "/" || point.back() == '/') continue;
    if (fNameOfMountPoint.count(point) == 0) {
      VString name = _NewName(point);
      fNameOfMountPoint.emplace(point, name);
      fMountPointOfName.emplace(name, point);
    }
    fMounted.insert(point);
    fLongestMounted = std::max(fLongestMounted, point.size());
  }
}

bool XMacVolumes::GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize) {
  if (inMountPath == nullptr || outName == nullptr || inSize == 0) return false;
  VString name;
  {
    std::lock_guard lock(fLock);
    _ReloadIfChanged();
    const std::string_view point(inMountPath);
    // fMounted leaves the root out, so it is tested apart. Asking fNameOfMountPoint alone would
    // also accept volumes unmounted since.
    if (point != "/" && fMounted.find(point) == fMounted.end()) return false;
    name = fNameOfMountPoint.find(point)->second;
  }
  std::string bytes;
  if (!XMacFile::GetPosixBytesFromText(name, bytes)) return false;
  // The cut counts bytes, so it can split a UTF-8 character; with inSize 4, "Root" gives "Roo".
  const size_t length = std::min(bytes.size(), inSize - 1);
  std::memcpy(outName, bytes.data(), length);
  outName[length] = 0;
  return true;
}

bool XMacVolumes::GetMountPoint(const VString& inName, std::string& outMountPoint) {
  std::lock_guard lock(fLock);
  // A name, once given, stays with its mount point: only a name not known
  // yet needs a look at the table.
  auto found = fMountPointOfName.find(inName);
  if (found == fMountPointOfName.end()) {
    _ReloadIfChanged();
    found = fMountPointOfName.find(inName);
  }
  if (found == fMountPointOfName.end()) return false;
  outMountPoint = found->second;
  return true;
}

bool XMacVolumes::GetMountPathFromVolumeName(const VString& inName, VString& outPath) {
  std::string point;
  // GetMountPoint locks fLock itself; holding it here would deadlock, as std::mutex is not
  // recursive.
  if (!GetMountPoint(inName, point)) return false;
  XMacFile::GetTextFromPosixBytes(point.data(), point.size(), outPath);
  return true;
}

std::vector<std::string> XMacVolumes::GetMountedNamesIn(std::string_view inFolder) {
  std::vector<std::string> names;
  std::lock_guard lock(fLock);
  _ReloadIfChanged();
  for (const std::string& point : fMounted) {
    if (point.size() <= inFolder.size() || point.compare(0, inFolder.size(), inFolder) != 0) continue;
    const std::string_view rest = std::string_view(point).substr(inFolder.size());
    // For "/mnt/", "/mnt/usb" gives "usb", while "/mnt/usb/disk" leaves "usb/disk" and is passed
    // over.
    if (rest.find('/') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

bool XMacVolumes::_GetTranslocationMountPathForVolume(const VString&, VString&) { return false; }

void XMacVolumes::FindVolume(std::string_view inPath, VString& outName, size_t& outRest) {
  std::lock_guard lock(fLock);
  _ReloadIfChanged();
  if (!fMounted.empty() && inPath.size() > 1) {
    // Only beginnings as long as a mount point are worth a look-up, so a
    // long path costs no more than a short one.
    for (size_t at = std::min(inPath.size() - 1, fLongestMounted); at > 0; --at) {
      // Going from the longest beginning down lets a nested mount win over its parent. With
      // "/mnt/usb" the longest mount, "/mnt/usb/a.txt" starts at 8, matches there and sets outRest
      // to 9, where "a.txt" begins. "/mnt/usb" itself, without a final '/', belongs to the volume
      // above.
      if (inPath[at] != '/') continue;
      const std::string_view candidate = inPath.substr(0, at);
      if (fMounted.find(candidate) != fMounted.end()) {
        outName = fNameOfMountPoint.find(candidate)->second;
        outRest = at + 1;
        return;
      }
    }
  }
  outName = fNameOfMountPoint.find(std::string_view("/"))->second;
  outRest = 1;
}

}  // namespace qorv
