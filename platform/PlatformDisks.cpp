#include "platform/PlatformDisks.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>

#include "platform/PlatformSystem.h"
#include "platform/PlatformText.h"
#include "platform/PlatformVolumes.h"

namespace qorv::platform {

namespace {

std::string RealPath(const std::string& inPath) {
  char resolved[PATH_MAX];
  return realpath(inPath.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool Exists(const std::string& inPath) {
  struct stat info{};
  return stat(inPath.c_str(), &info) == 0;
}

std::string LastComponent(const std::string& inPath) { return inPath.substr(inPath.rfind('/') + 1); }

// The names of a folder's entries, "." and ".." aside.
std::vector<std::string> FolderEntries(const std::string& inPath) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(inPath.c_str())) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(folder);
  }
  return names;
}

// The /dev/disk/<inKind> link that leads to the device, decoded; empty
// without udev or without such a link.
std::string UdevLinkNaming(const char* inKind, const std::string& inDeviceName) {
  const std::string folder = std::string("/dev/disk/") + inKind;
  for (const std::string& name : FolderEntries(folder))
    if (LastComponent(RealPath(folder + "/" + name)) == inDeviceName) return DecodeUdevName(name);
  return {};
}

// A block device's folder under /sys/devices, described.
DiskDevice DescribeDevice(const std::string& inFolder) {
  DiskDevice device;
  // A partition's disk is the folder above it.
  const std::string disk = Exists(inFolder + "/partition") ? inFolder.substr(0, inFolder.rfind('/')) : inFolder;
  device.fInterface = InterfaceOfDevicePath(inFolder);
  std::string text;
  if (ReadSmallFile((disk + "/device/model").c_str(), text) || ReadSmallFile((disk + "/device/name").c_str(), text))
    device.fDescription = std::string(TrimSpaces(text));
  uint64_t sectors = 0;
  if (ReadSmallFile((inFolder + "/size").c_str(), text) && ParseNumber(text, sectors))
    device.fSizeKiB = sectors / 2;  // 512-byte sectors
  device.fIdentifier = UdevLinkNaming("by-partuuid", LastComponent(inFolder));
  return device;
}

void DescribeDisk(const std::string& inMountPoint, DiskPartition& ioPartition) {
  struct stat info{};
  if (stat(inMountPoint.c_str(), &info) != 0) return;
  const std::string folder = RealPath("/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                                      std::to_string(minor(info.st_dev)));
  if (folder.empty()) return;
  ioPartition.fLabel = UdevLinkNaming("by-label", LastComponent(folder));
  const std::vector<std::string> slaves = FolderEntries(folder + "/slaves");
  if (slaves.empty()) {
    ioPartition.fDisk = DiskPartition::eOneDevice;
    ioPartition.fDevices.push_back(DescribeDevice(folder));
    return;
  }
  ioPartition.fDisk = DiskPartition::eSeveralDevices;
  for (const std::string& slave : slaves) {
    const std::string slaveFolder = RealPath(folder + "/slaves/" + slave);
    if (!slaveFolder.empty()) ioPartition.fDevices.push_back(DescribeDevice(slaveFolder));
  }
}

}  // namespace

bool IsNetworkFileSystem(std::string_view inType) {
  static constexpr std::string_view kNetworkTypes[] = {"nfs",  "nfs4",   "cifs", "smb3",      "smbfs",
                                                       "afs",  "9p",     "ceph", "glusterfs", "ncpfs",
                                                       "davfs", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs"};
  for (std::string_view type : kNetworkTypes)
    if (inType == type) return true;
  return false;
}

std::string InterfaceOfDevicePath(std::string_view inDevicePath) {
  struct Bus {
    std::string_view part;
    const char* name;
  };
  // USB storage also passes through SCSI hosts: the first match wins.
  static constexpr Bus kBuses[] = {{"/usb", "usb"},         {"/nvme", "nvme"},  {"/ata", "sata"},
                                   {"/virtio", "virtio"},   {"/mmc", "sd"},     {"/firewire", "firewire"},
                                   {"/devices/virtual/", "virtual"}, {"/host", "scsi"}};
  for (const Bus& bus : kBuses)
    if (inDevicePath.find(bus.part) != std::string_view::npos) return bus.name;
  return {};
}

std::string DecodeUdevName(std::string_view inName) {
  std::string name;
  for (size_t i = 0; i < inName.size(); ++i) {
    unsigned value = 0;
    if (inName[i] == '\\' && i + 3 < inName.size() && inName[i + 1] == 'x') {
      const auto [end, error] = std::from_chars(inName.data() + i + 2, inName.data() + i + 4, value, 16);
      if (error == std::errc() && end == inName.data() + i + 4) {
        name += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    name += inName[i];
  }
  return name;
}

std::vector<DiskPartition> ListDiskPartitions() {
  std::string text;
  if (!ReadSmallFile("/proc/self/mountinfo", text)) return {};
  std::vector<DiskPartition> partitions;
  for (const MountEntry& mount : ParseMountInfo(text)) {
    struct statvfs sizes{};
    if (statvfs(mount.fMountPoint.c_str(), &sizes) != 0 || sizes.f_blocks == 0) continue;
    DiskPartition partition;
    partition.fMountPoint = mount.fMountPoint;
    partition.fFileSystem = mount.fType;
    partition.fCapacityKiB = (static_cast<uint64_t>(sizes.f_blocks) * sizes.f_frsize) >> 10;
    partition.fAvailableKiB = (static_cast<uint64_t>(sizes.f_bfree) * sizes.f_frsize) >> 10;
    if (IsNetworkFileSystem(mount.fType))
      partition.fDisk = DiskPartition::eNetwork;
    else
      DescribeDisk(mount.fMountPoint, partition);
    partitions.push_back(std::move(partition));
  }
  return partitions;
}

}  // namespace qorv::platform
