/*
 * Reports mounted file systems with their sizes and devices, and finds the image files behind loop
 * devices. Both jobs go from a mount to a device number, then through /sys/dev/block to the
 * device's real folder, whose position and entries tell its disk, bus and the devices below it.
 * The listing describes devices one level down, while the image search follows partitions and
 * mapped devices further and then checks each backing file against its loop device. Most lookups
 * that fail leave a field empty or an entry out instead of reporting an error.
 */
#include "platform/PlatformDisks.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/PlatformSystem.h"
#include "platform/PlatformText.h"
#include "platform/PlatformVolumes.h"

namespace qorv::platform {

namespace {

// Empty stands for a path that does not resolve; callers test for it or pass it on to code that
// accepts it.
std::string RealPath(const std::string& inPath) {
  char resolved[PATH_MAX];
  return realpath(inPath.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool Exists(const std::string& inPath) {
  struct stat info{};
  return stat(inPath.c_str(), &info) == 0;
}

// Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole text is the answer; an
// empty path gives an empty name, which matches no device.
std::string LastComponent(const std::string& inPath) { return inPath.substr(inPath.rfind('/') + 1); }

// The names of a folder's entries, "." and ".." aside.
std::vector<std::string> FolderEntries(const std::string& inPath) {
  std::vector<std::string> names;
  // A folder that is missing or cannot be opened reads as an empty one, which callers rely on for
  // devices without "slaves".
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
  // The links are compared by where they lead: "by-label/DATA" resolving to "/dev/sda1" names the
  // device "sda1".
  for (const std::string& name : FolderEntries(folder))
    if (LastComponent(RealPath(folder + "/" + name)) == inDeviceName) return DecodeUdevName(name);
  return {};
}

// A block device's folder under /sys/devices, described.
DiskDevice DescribeDevice(const std::string& inFolder) {
  DiskDevice device;
  // A partition's disk is the folder above it.
  const std::string disk = Exists(inFolder + "/partition") ? inFolder.substr(0, inFolder.rfind('/')) : inFolder;
  // A partition's folder lies below its disk's, so its own path already contains the bus.
  device.fInterface = InterfaceOfDevicePath(inFolder);
  std::string text;
  if (ReadSmallFile((disk + "/device/model").c_str(), text) || ReadSmallFile((disk + "/device/name").c_str(), text))
    device.fDescription = std::string(TrimSpaces(text));
  // The size comes from the device's own folder, not the disk's, so a partition reports its own:
  // 2048 sectors are 1024 KiB.
  uint64_t sectors = 0;
  if (ReadSmallFile((inFolder + "/size").c_str(), text) && ParseNumber(text, sectors))
    device.fSizeKiB = sectors / 2;  // 512-byte sectors
  device.fIdentifier = UdevLinkNaming("by-partuuid", LastComponent(inFolder));
  return device;
}

void DescribeDisk(const std::string& inMountPoint, DiskPartition& ioPartition) {
  struct stat info{};
  // On this return and the next the partition keeps eNoDisk, which is how a mount without a block
  // device is told.
  if (stat(inMountPoint.c_str(), &info) != 0) return;
  const std::string folder = RealPath("/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                                      std::to_string(minor(info.st_dev)));
  if (folder.empty()) return;
  ioPartition.fLabel = UdevLinkNaming("by-label", LastComponent(folder));
  const std::vector<std::string> slaves = FolderEntries(folder + "/slaves");
  // One slave is enough to count as eSeveralDevices, such as an encrypted volume over a single
  // partition. Slaves are not followed further down here.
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

// The folder under /sys of the block device.
std::string DeviceFolder(dev_t inDevice) {
  return RealPath("/sys/dev/block/" + std::to_string(major(inDevice)) + ":" + std::to_string(minor(inDevice)));
}

// The loop devices' folders among the device of inFolder, the disk of a
// partition and the devices a mapped device is made of, at any depth.
void CollectLoopFolders(const std::string& inFolder, int inDepth, std::vector<std::string>& ioLoops) {
  // The depth limit ends the recursion whatever the links say. The empty path is what DeviceFolder
  // and RealPath give for a device that cannot be found.
  if (inFolder.empty() || inDepth > 8) return;
  // The list is shared by the whole walk, so a loop device reached along two ways is kept once.
  if (Exists(inFolder + "/loop/backing_file") &&
      std::find(ioLoops.begin(), ioLoops.end(), inFolder) == ioLoops.end())
    ioLoops.push_back(inFolder);
  if (Exists(inFolder + "/partition"))
    CollectLoopFolders(inFolder.substr(0, inFolder.rfind('/')), inDepth + 1, ioLoops);
  for (const std::string& slave : FolderEntries(inFolder + "/slaves"))
    CollectLoopFolders(RealPath(inFolder + "/slaves/" + slave), inDepth + 1, ioLoops);
}

// The loop device of the /sys folder: the file it reads, opened by the name
// the kernel gives, kept only when the device says it is that file.
DiskImage ImageOfLoop(const std::string& inFolder) {
  DiskImage image;
  // Named by its device when the file cannot be told.
  image.fPath = inFolder;
  std::string text;
  // The image is returned even when its file cannot be read, so the caller still learns that a
  // loop device lies there.
  if (!ReadSmallFile((inFolder + "/loop/backing_file").c_str(), text)) return image;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  image.fPath = text;
  // O_PATH needs no right to read the file. With O_NOFOLLOW a link at that name is opened as the
  // link itself, whose inode then fails the comparison below.
  Descriptor file(open(image.fPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  std::string device;
  if (!file.IsOpen() || !ReadSmallFile((inFolder + "/uevent").c_str(), text)) return image;
  // Reads the lines of "uevent": "DEVNAME=loop0" gives "/dev/loop0". The min lets a last line
  // without a newline end at the text's end.
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, 8, "DEVNAME=") == 0) device = "/dev/" + text.substr(at + 8, end - at - 8);
    at = end + 1;
  }
  // The name may lead elsewhere since the device was set up.
  const Descriptor loop(device.empty() ? -1 : open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct loop_info64 information = {};
  struct stat status;
  // An inode number is unique only within its file system, so device and inode must both match.
  // Otherwise, also when the loop device cannot be opened, the descriptor closes on return and the
  // image carries only its path.
  if (loop.IsOpen() && ioctl(loop.Get(), LOOP_GET_STATUS64, &information) == 0 && fstat(file.Get(), &status) == 0 &&
      static_cast<uint64_t>(status.st_dev) == information.lo_device &&
      static_cast<uint64_t>(status.st_ino) == information.lo_inode)
    image.fFile = std::move(file);
  return image;
}

}  // namespace

std::vector<DiskImage> DiskImagesUnder(int inFD) {
  std::vector<dev_t> devices;
  struct stat status;
  // Major number 0 marks a device number the kernel made up for a file system without a block
  // device, so it has no folder to search.
  if (fstat(inFD, &status) == 0 && major(status.st_dev) != 0) devices.push_back(status.st_dev);
  // A file system whose entries show no device of their own (btrfs) names
  // it in the mount table.
  struct statx mount = {};
  std::string table;
  // The mask tells whether the kernel filled in the mount ID; without it the field means nothing
  // and no entry may be matched.
  if (statx(inFD, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 && (mount.stx_mask & STATX_MNT_ID) != 0 &&
      ReadSmallFile("/proc/self/mountinfo", table)) {
    for (const MountEntry& entry : ParseMountInfo(table)) {
      struct stat source;
      // st_rdev is the device the node stands for; st_dev would be that of the file system holding
      // the node. A device already found through fstat may be added again, which the shared loop
      // list absorbs.
      if (static_cast<uint64_t>(entry.fMountID) == mount.stx_mnt_id && entry.fSource.starts_with("/dev/") &&
          stat(entry.fSource.c_str(), &source) == 0 && S_ISBLK(source.st_mode))
        devices.push_back(source.st_rdev);
    }
  }
  std::vector<std::string> loops;
  for (const dev_t device : devices) CollectLoopFolders(DeviceFolder(device), 0, loops);
  std::vector<DiskImage> images;
  for (const std::string& loop : loops) images.push_back(ImageOfLoop(loop));
  return images;
}

bool IsNetworkFileSystem(std::string_view inType) {
  // Types are compared whole, so a FUSE file system counts only with its subtype, and plain "fuse"
  // does not.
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
  // The order of the table decides: a path through "/ata1/host0/" is "sata" because "/host" stands
  // last, and becomes "scsi" only when nothing before it matches.
  for (const Bus& bus : kBuses)
    if (inDevicePath.find(bus.part) != std::string_view::npos) return bus.name;
  return {};
}

std::string DecodeUdevName(std::string_view inName) {
  std::string name;
  for (size_t i = 0; i < inName.size(); ++i) {
    unsigned value = 0;
    // "My\x20Disk" becomes "My Disk". Four characters must be left and both digits must be
    // hexadecimal; an escape such as "\x2g" stops the parse early and is kept as it stands.
    if (inName[i] == '\\' && i + 3 < inName.size() && inName[i + 1] == 'x') {
      const auto [end, error] = std::from_chars(inName.data() + i + 2, inName.data() + i + 4, value, 16);
      if (error == std::errc() && end == inName.data() + i + 4) {
        name += static_cast<char>(value);
        // The loop's own step adds the fourth character of the escape.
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
    // File systems without blocks, such as /proc and /sys, are dropped here together with mounts
    // that cannot be asked.
    if (statvfs(mount.fMountPoint.c_str(), &sizes) != 0 || sizes.f_blocks == 0) continue;
    DiskPartition partition;
    partition.fMountPoint = mount.fMountPoint;
    partition.fFileSystem = mount.fType;
    // Block counts are in units of f_frsize, and the product is made in 64 bits: 262144 blocks of
    // 4096 bytes are 1048576 KiB.
    partition.fCapacityKiB = (static_cast<uint64_t>(sizes.f_blocks) * sizes.f_frsize) >> 10;
    partition.fAvailableKiB = (static_cast<uint64_t>(sizes.f_bfree) * sizes.f_frsize) >> 10;
    // A network mount has no local block device, so /sys is not searched for it and its device
    // list stays empty.
    if (IsNetworkFileSystem(mount.fType))
      partition.fDisk = DiskPartition::eNetwork;
    else
      DescribeDisk(mount.fMountPoint, partition);
    partitions.push_back(std::move(partition));
  }
  return partitions;
}

}  // namespace qorv::platform
