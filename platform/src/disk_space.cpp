/*
 * Reports the space of the filesystem that holds a path, which need not exist yet: the search
 * climbs to the nearest existing folder and asks statvfs there.
 */
#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

#include "platform/paths.h"

namespace platform {
namespace {

std::uint64_t Bytes(std::uint64_t blocks, std::uint64_t blockSize) {
  std::uint64_t bytes = 0;
  // A product beyond 64 bits becomes the largest value instead of wrapping to a small one.
  return __builtin_mul_overflow(blocks, blockSize, &bytes)
             ? std::numeric_limits<std::uint64_t>::max()
             : bytes;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool GetDiskFreeSpace(const std::wstring& path, DiskSpace* space) {
  std::string folder = ToNativePath(path);
  if (folder.empty() || folder[0] != '/') return false;
  while (!IsFolder(folder)) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (folder == "/") return false;
    // With only /opt present, /opt/app/new becomes /opt/app, then /opt; a slash at index 0 is
    // kept, giving the root.
    folder.resize(slash == 0 ? 1 : slash);
  }
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return false;
  space->availableToUser = Bytes(info.f_bavail, info.f_frsize);
  space->totalFree = Bytes(info.f_bfree, info.f_frsize);
  space->totalBytes = Bytes(info.f_blocks, info.f_frsize);
  return true;
}

}  // namespace platform
