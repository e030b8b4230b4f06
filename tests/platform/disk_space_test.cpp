// Free space at the nearest existing folder, and on a small file system that is nearly full.
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/disk_space.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using namespace platform;

// The expected total comes from statvfs on the scratch folder, and since every path in the list
// lies in or under it, each must report that same file system.
TEST(GetDiskFreeSpace, MeasuresTheNearestExistingFolder) {
  test_support::TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  struct statvfs expected {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &expected), 0);

  // The missing paths are measured at the closest ancestor that exists. In "file/below" the parent
  // is a regular file, so the search has to climb past that too.
  for (const std::string& path : {dir.path(), dir.path() + "/", dir.file("a/b/c"),
                                  dir.file("a b/Orvane/"), dir.file("file/below")}) {
    DiskSpace space;
    ASSERT_TRUE(GetDiskFreeSpace(FromUtf8(path), &space)) << path;
    EXPECT_EQ(space.totalBytes, expected.f_blocks * expected.f_frsize) << path;
    // Blocks reserved for root count as free but not as available, so the two figures may differ.
    EXPECT_LE(space.availableToUser, space.totalFree) << path;
    EXPECT_GT(space.totalFree, 0u) << path;
  }
  DiskSpace space;
  EXPECT_TRUE(GetDiskFreeSpace(L"/nonexistent/lumarest", &space));  // measured at "/"
  EXPECT_FALSE(GetDiskFreeSpace(L"", &space));
  EXPECT_FALSE(GetDiskFreeSpace(L"relative/folder", &space));
}

// A 1 MiB file system in a mount namespace of a child process (needs root), filled up.
TEST(GetDiskFreeSpace, SeesAFullFileSystem) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("mounting a file system needs root");
  test_support::TempDir dir;
  const pid_t child = fork();
  // The child reports through its exit status: 77 for not permitted, 1 to 3 for the step that
  // failed. _exit skips the exit handlers inherited from the test process.
  if (child == 0) {
    // MS_PRIVATE stops the tmpfs mount from propagating back to the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0)
      _exit(77);
    DiskSpace empty, full;
    if (!GetDiskFreeSpace(FromUtf8(dir.file("Orvane/Lumarest Studio")), &empty)) _exit(1);
    {
      // The inner scope closes the file before the second measurement. The loop ends when a write
      // fails for lack of space.
      std::ofstream fill(dir.file("fill"), std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size())) {
      }
    }
    if (!GetDiskFreeSpace(FromUtf8(dir.file("Orvane")), &full)) _exit(2);
    // 1 << 20 is 1048576 bytes; a full system may keep less than two 4096-byte blocks.
    const bool right = empty.totalBytes == 1 << 20 && empty.availableToUser > 900 * 1024 &&
                       full.availableToUser < 8192;
    _exit(right ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WEXITSTATUS(status) == 77) TEST_NOT_PERMITTED_HERE("mount namespaces are not permitted here");
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
