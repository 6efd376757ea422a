#pragma once
// The mounted file systems of Linux as the disk report describes them: the
// mounts of /proc/self/mountinfo (see PlatformVolumes.h) with their sizes
// from statvfs, and the
// block devices under them from /sys (the partition's disk, its model and
// bus) and from udev's /dev/disk links (labels and partition UUIDs, when
// udev runs). And the disk image files under a file system, for those who
// must know who may change what it holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformDescriptor.h"

namespace qorv::platform {

// One device under a mounted file system.
struct DiskDevice {
  std::string fInterface;    // the bus in lower case ("nvme", "usb", "sata", "virtio"...), or empty
  std::string fDescription;  // the model, trimmed, or empty
  std::string fIdentifier;   // the partition's UUID, or empty
  uint64_t fSizeKiB = 0;
};

struct DiskPartition {
  enum EDisk {
    eNoDisk,         // no block device stands under it (tmpfs, overlay...)
    eNetwork,        // a network file system
    eOneDevice,
    eSeveralDevices  // a mapped or RAID device over several others
  };

  std::string fMountPoint;
  std::string fFileSystem;
  std::string fLabel;  // the file system's label, or empty
  uint64_t fCapacityKiB = 0;
  uint64_t fAvailableKiB = 0;  // every free block, those kept for root too
  EDisk fDisk = eNoDisk;
  std::vector<DiskDevice> fDevices;
};

// A file that holds the blocks of a mounted file system: the backing file
// of a loop device.
struct DiskImage {
  // The file as the kernel names it (" (deleted)" at the end of one whose
  // name is gone).
  std::string fPath;
  // The file, opened O_PATH without following a link, when its name still
  // leads to the very file the loop device reads; not open otherwise.
  Descriptor fFile;
};

// The disk images under the file system of the open entry inFD: the backing
// file of every loop device that its device is, or lies on (the disk of a
// partition, the devices a mapped device is made of), as /sys and the
// mount table tell. Empty for a file system that no file backs.
std::vector<DiskImage> DiskImagesUnder(int inFD);

// Every mounted file system that has blocks, in the kernel's order. A
// mount whose size cannot be read is left out.
std::vector<DiskPartition> ListDiskPartitions();

bool IsNetworkFileSystem(std::string_view inType);
// The bus of a block device from its path under /sys/devices.
std::string InterfaceOfDevicePath(std::string_view inDevicePath);
// A name of udev's /dev/disk links with its \xNN escapes decoded.
std::string DecodeUdevName(std::string_view inName);

}  // namespace qorv::platform
