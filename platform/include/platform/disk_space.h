// Free space of the file system a folder will live on (GetDiskFreeSpaceEx).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct DiskSpace {
  std::uint64_t availableToUser = 0;  // free blocks for unprivileged users x fragment size
  std::uint64_t totalFree = 0;        // all free blocks, the reserved ones included
  std::uint64_t totalBytes = 0;
};

// Measures the file system of the path's nearest existing folder: the path itself when it is a
// folder, else its first parent folder that exists, so a folder not yet created can be checked.
// False for an empty or relative path and when statvfs fails. Sizes saturate at 2^64 - 1.
bool GetDiskFreeSpace(const std::wstring& path, DiskSpace* space);

}  // namespace platform
