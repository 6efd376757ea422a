// The machine described for reports: disks and network adapters as JSON,
// and sampled loads (network throughput, processor loads) that compare
// with the previous call.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "files/mac/XMacVolumes.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "platform/PlatformDisks.h"
#include "platform/PlatformNetwork.h"
#include "platform/PlatformProcessorLoad.h"
#include "platform/PlatformTime.h"
#include "runtime/VSystem.h"

namespace qorv {

namespace {

VJSONValue JSONText(const std::string& inBytes) {
  VString text;
  text.FromBlock(inBytes.data(), inBytes.size(), VTC_UTF_8);
  return VJSONValue(text);
}

VJSONValue JSONNumber(uint64_t inNumber) { return VJSONValue(static_cast<double>(inNumber)); }

// An object built property by property, handed to a value at the end.
class ObjectBuilder {
 public:
  ObjectBuilder() : fObject(AdoptRef(new VJSONObject)) {}
  ObjectBuilder& Set(const char* inName, const VJSONValue& inValue) {
    fObject->SetProperty(VString(inName), inValue);
    return *this;
  }
  VJSONValue Value() const { return VJSONValue(fObject.Get()); }

 private:
  VRefPtr<VJSONObject> fObject;
};

VJSONValue ArrayValue(VJSONArray* inArray) {
  VJSONValue value;
  value.SetArray(inArray);
  return value;
}

VJSONValue DiskOfDevice(const platform::DiskDevice& inDevice, bool inInArray) {
  ObjectBuilder disk;
  // A volume over several devices lists each with its size first.
  if (inInArray)
    disk.Set("size", JSONNumber(inDevice.fSizeKiB))
        .Set("description", JSONText(inDevice.fDescription))
        .Set("interface", JSONText(inDevice.fInterface));
  else
    disk.Set("interface", JSONText(inDevice.fInterface))
        .Set("description", JSONText(inDevice.fDescription))
        .Set("size", JSONNumber(inDevice.fSizeKiB));
  return disk.Set("identifier", JSONText(inDevice.fIdentifier)).Value();
}

// The file system's label, else the name the volume layer gives its mount
// point.
std::string VolumeName(const platform::DiskPartition& inPartition) {
  if (!inPartition.fLabel.empty()) return inPartition.fLabel;
  char name[256] = {};
  if (XMacVolumes::Get().GetVolumeNameFromMountPath(inPartition.fMountPoint.c_str(), name, sizeof(name))) return name;
  return {};
}

}  // namespace

void VSystem::GetDiskPartitionsInfos(VJSONArray& ioPartitions) {
  const std::vector<platform::DiskPartition> partitions = platform::ListDiskPartitions();
  for (auto partition = partitions.begin(); partition != partitions.end(); ++partition) {
    // Of mounts stacked on one point only the last, the one in sight, is
    // listed.
    if (std::any_of(partition + 1, partitions.end(), [&](const platform::DiskPartition& inLater) {
          return inLater.fMountPoint == partition->fMountPoint;
        }))
      continue;
    ObjectBuilder object;
    object.Set("mountPoint", JSONText(partition->fMountPoint))
        .Set("capacity", JSONNumber(partition->fCapacityKiB))
        .Set("available", JSONNumber(partition->fAvailableKiB))
        .Set("filesystem", JSONText(partition->fFileSystem))
        .Set("name", JSONText(VolumeName(*partition)));
    switch (partition->fDisk) {
      case platform::DiskPartition::eNoDisk:
        break;
      case platform::DiskPartition::eNetwork:
        object.Set("disk", ObjectBuilder()
                               .Set("interface", VJSONValue(VString("network")))
                               .Set("description", VJSONValue(VString()))
                               .Set("identifier", VJSONValue(VString()))
                               .Set("size", JSONNumber(partition->fCapacityKiB))
                               .Value());
        break;
      case platform::DiskPartition::eOneDevice:
        object.Set("disk", DiskOfDevice(partition->fDevices.front(), false));
        break;
      case platform::DiskPartition::eSeveralDevices: {
        VRefPtr<VJSONArray> devices = AdoptRef(new VJSONArray);
        for (const platform::DiskDevice& device : partition->fDevices) devices->Push(DiskOfDevice(device, true));
        object.Set("disk", ArrayValue(devices.Get()));
        break;
      }
    }
    ioPartitions.Push(object.Value());
  }
}

void VSystem::GetNetworkAdaptersInformations(VJSONArray& ioAdapters) {
  for (const platform::NetworkAdapter& adapter : platform::ListNetworkAdapters()) {
    VRefPtr<VJSONArray> addresses = AdoptRef(new VJSONArray);
    for (const platform::NetworkAddress& address : adapter.fAddresses)
      addresses->Push(ObjectBuilder()
                          .Set("ip", JSONText(address.fText))
                          .Set("type", VJSONValue(VString(address.fIPv6 ? "ipv6" : "ipv4")))
                          .Value());
    ioAdapters.Push(ObjectBuilder()
                        .Set("type", JSONText(adapter.fType))
                        .Set("name", JSONText(adapter.fDisplayName))
                        .Set("ipAddresses", ArrayValue(addresses.Get()))
                        .Value());
  }
}

// ---------------------------------------------------------------- sampled loads

namespace {

// The previous samples, one per figure, each under its own lock: callers on
// several tasks each compare with the last sample taken by anyone.
struct NetworkSample {
  std::mutex fLock;
  bool fPrimed = false;
  uint64_t fTime = 0;  // nanoseconds of the monotonic clock
  uint64_t fReceived = 0;
  uint64_t fSent = 0;
};

struct ProcessorSample {
  std::mutex fLock;
  bool fPrimed = false;
  platform::ProcessorTimes fTimes;
};

struct ApplicationSample {
  std::mutex fLock;
  bool fPrimed = false;
  uint64_t fTime = 0;                    // ticks since boot
  // Start and run ticks by thread id: an id taken again by a new thread
  // has another start.
  std::map<int32_t, std::pair<uint64_t, uint64_t>> fThreads;
  double fLast = 0.0;
};

NetworkSample sNetworkSample;
ProcessorSample sProcessorSample;
ApplicationSample sApplicationSample;

}  // namespace

bool VSystem::GetInOutNetworkStats(std::vector<double>& outRates) {
  outRates.clear();
  std::lock_guard<std::mutex> lock(sNetworkSample.fLock);
  const uint64_t now = platform::MonotonicNanoseconds();
  uint64_t received = 0;
  uint64_t sent = 0;
  if (!platform::ReadNetworkTotals(received, sent)) return false;
  NetworkSample& previous = sNetworkSample;
  const uint64_t elapsed = now - previous.fTime;
  const bool rated = previous.fPrimed && elapsed != 0 && received >= previous.fReceived && sent >= previous.fSent;
  if (rated) {
    const double seconds = static_cast<double>(elapsed) / 1e9;
    outRates.push_back(static_cast<double>(received - previous.fReceived) / seconds);
    outRates.push_back(static_cast<double>(sent - previous.fSent) / seconds);
  }
  previous.fPrimed = true;
  previous.fTime = now;
  previous.fReceived = received;
  previous.fSent = sent;
  return rated;
}

bool VSystem::GetProcessorsPercentageUse(double& outLoad) {
  outLoad = 0.0;
  std::lock_guard<std::mutex> lock(sProcessorSample.fLock);
  platform::ProcessorTimes times;
  if (!platform::ReadProcessorTimes(times)) return false;
  ProcessorSample& previous = sProcessorSample;
  const bool rated =
      previous.fPrimed && times.fBusy >= previous.fTimes.fBusy && times.fIdle >= previous.fTimes.fIdle;
  if (rated) {
    const uint64_t busy = times.fBusy - previous.fTimes.fBusy;
    const uint64_t total = busy + (times.fIdle - previous.fTimes.fIdle);
    outLoad = total == 0 ? 0.0 : static_cast<double>(busy) / static_cast<double>(total);
  }
  previous.fPrimed = true;
  previous.fTimes = times;
  return rated;
}

double VSystem::GetApplicationProcessorsPercentageUse() {
  std::lock_guard<std::mutex> lock(sApplicationSample.fLock);
  ApplicationSample& previous = sApplicationSample;
  const uint64_t now = platform::TicksSinceBoot();
  std::vector<platform::ThreadTimes> threads;
  if (!platform::ReadThreadTimes(threads)) return -1.0;
  if (!previous.fPrimed) {
    // The first interval runs from the process's start.
    if (!platform::ReadProcessStartTicks(previous.fTime)) return -1.0;
    previous.fThreads.clear();
  }
  if (now <= previous.fTime) return previous.fLast;
  // Threads ended since the previous call are gone with their time; a
  // thread new since then ran all its time in the interval.
  uint64_t ran = 0;
  std::map<int32_t, std::pair<uint64_t, uint64_t>> current;
  for (const platform::ThreadTimes& thread : threads) {
    const auto before = previous.fThreads.find(thread.fThreadID);
    const uint64_t base =
        before != previous.fThreads.end() && before->second.first == thread.fStartTicks ? before->second.second : 0;
    if (thread.fRunTicks > base) ran += thread.fRunTicks - base;
    current.emplace(thread.fThreadID, std::make_pair(thread.fStartTicks, thread.fRunTicks));
  }
  const double elapsed = static_cast<double>(now - previous.fTime);
  const double load = static_cast<double>(ran) / elapsed / platform::GetOnlineProcessors();
  previous.fPrimed = true;
  previous.fTime = now;
  previous.fThreads.swap(current);
  previous.fLast = std::clamp(load, 0.0, 1.0);
  return previous.fLast;
}

}  // namespace qorv
