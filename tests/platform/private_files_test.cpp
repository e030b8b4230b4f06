// Private work folders and the files opened in them, against what another local user can leave
// in the way: links, wrong owners, open modes, FIFOs and second names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/paths.h"
#include "platform/user_session.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

using test_support::kOtherUser;

// lstat describes a link itself, not its target. A missing path leaves the zeroed struct as it is
// and gives mode 0, which ExpectVerdicts uses to tell that a folder did not exist yet.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

uid_t OwnerOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_uid;
}

// Another user's object is made by creating it and handing it over, which needs root.
bool GiveToOtherUser(const fs::path& path) {
  // lchown changes the link itself; chown would hand over its target instead.
  return lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

// One scene and the verdict expected for it. The text in refusal must appear in the reason, so a
// folder refused on other grounds still fails the test.
struct FolderCase {
  const char* name;
  // Prepares the scene under base and returns the folder to make private; false when that failed.
  std::function<bool(const fs::path& base, fs::path* dir)> prepare;
  const char* refusal;  // part of the reason, or null when the folder must be accepted
};

// Builds each scene in a scratch folder of its own, asks for the verdict, then checks both the
// answer and what happened on disk. A scene that cannot be prepared counts as a failure, but the
// remaining cases still run.
void ExpectVerdicts(const std::vector<FolderCase>& cases) {
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir scratch;
    fs::path dir;
    if (!c.prepare(scratch.path(), &dir)) {
      ADD_FAILURE() << "cannot prepare the scene";
      continue;
    }
    // Taken before the call, so that the checks below can tell a folder made by it from one that
    // was already there.
    const mode_t modeBefore = ModeOf(dir);
    std::string why;
    const bool accepted = platform::EnsurePrivateDirectory(dir, why);
    if (!c.refusal) {
      EXPECT_TRUE(accepted) << why;
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_EQ(OwnerOf(dir), geteuid());
      // Only a folder that was missing must end up 0700; an accepted one may keep another mode,
      // such as 0755.
      if (modeBefore == 0) {
        EXPECT_EQ(ModeOf(dir), 0700u);  // made here
      }
      EXPECT_TRUE(why.empty());
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      // A refusal must not repair the mode. For a path that was missing, 0 on both sides means
      // that no folder was made.
      EXPECT_EQ(ModeOf(dir), modeBefore);  // left as it was
    }
  }
}

TEST(EnsurePrivateDirectory, AcceptsOnlyAFolderNoOtherUserCanChange) {
  ExpectVerdicts({
      {"missing, with missing parents",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "a" / "b" / "work";
         // Nothing is created here, so the call has to make all three levels.
         return true;
       },
       nullptr},
      {"own folder, 0700",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "work";
         return mkdir(dir->c_str(), 0700) == 0;
       },
       nullptr},
      {"own folder, 0755, trailing separator",
       [](const fs::path& base, fs::path* dir) {
         mkdir((base / "work").c_str(), 0700);
         // mkdir's mode is reduced by the umask and chmod's is not, so the exact mode is set in a
         // second step.
         chmod((base / "work").c_str(), 0755);
         *dir = base / "work/";
         return true;
       },
       nullptr},
      {"own folder, world-writable",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "work";
         return mkdir(dir->c_str(), 0700) == 0 && chmod(dir->c_str(), 0777) == 0;
       },
       "writable by group or others"},
      {"own folder, group-writable",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "work";
         return mkdir(dir->c_str(), 0700) == 0 && chmod(dir->c_str(), 0770) == 0;
       },
       "writable by group or others"},
      {"symbolic link to an own private folder",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "work";
         // The target would pass by itself; the link as last component is the reason for the
         // refusal. A link further up the path, owned by the caller, is accepted in the last case.
         return mkdir((base / "elsewhere").c_str(), 0700) == 0 &&
                symlink((base / "elsewhere").c_str(), dir->c_str()) == 0;
       },
       "symbolic link"},
      {"a file",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "work";
         WriteFile(*dir, "x");
         return true;
       },
       "not a folder"},
      {"inside a world-writable folder without the sticky bit",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "open" / "work";
         // Without the sticky bit, anyone may rename or delete entries of this folder, so the mode
         // of "work" alone could not protect it.
         return mkdir((base / "open").c_str(), 0700) == 0 &&
                chmod((base / "open").c_str(), 0777) == 0;
       },
       "writable by other users"},
      {"inside a sticky world-writable folder, as /tmp",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "sticky" / "work";
         // The sticky bit lets only the owner of an entry, the owner of the folder or root remove
         // or rename it, so sharing the parent does no harm.
         return mkdir((base / "sticky").c_str(), 0700) == 0 &&
                chmod((base / "sticky").c_str(), 01777) == 0;
       },
       nullptr},
      {"through an own symbolic link",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "link" / "work";
         return mkdir((base / "real").c_str(), 0755) == 0 &&
                symlink((base / "real").c_str(), (base / "link").c_str()) == 0;
       },
       nullptr},
  });
}

TEST(EnsurePrivateDirectory, RefusesWhatAnotherUserOwns) {
  // The reasons below spell out the number 65534, so they hold only while kOtherUser has that
  // value.
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("making files of another user needs root");
  ExpectVerdicts({
      {"another user's folder, 0700",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "work";
         return mkdir(dir->c_str(), 0700) == 0 && GiveToOtherUser(*dir);
       },
       "belongs to user 65534"},
      {"inside another user's folder",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "theirs" / "work";
         // The parent's mode gives write access to its owner alone, but that owner could still
         // swap the folder inside it.
         return mkdir((base / "theirs").c_str(), 0755) == 0 && GiveToOtherUser(base / "theirs");
       },
       "belongs to user 65534"},
      {"through another user's symbolic link",
       [](const fs::path& base, fs::path* dir) {
         *dir = base / "link" / "work";
         // The folder behind the link is the caller's own; the link is refused because its owner
         // could point it elsewhere.
         return mkdir((base / "real").c_str(), 0755) == 0 &&
                symlink((base / "real").c_str(), (base / "link").c_str()) == 0 &&
                GiveToOtherUser(base / "link");
       },
       "symbolic link of user 65534"},
  });
}

TEST(EnsurePrivateDirectory, RefusesTheRootAndAnEmptyPath) {
  std::string why;
  EXPECT_FALSE(platform::EnsurePrivateDirectory("/", why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(platform::EnsurePrivateDirectory("", why));
  EXPECT_FALSE(why.empty());
}

// Each test gets an empty scratch folder, and file() gives the path of a name in it without
// creating anything.
class OpenNoFollowTest : public ::testing::Test {
 protected:
  fs::path file(const char* name) const { return fs::path(dir_.path()) / name; }
  test_support::TempDir dir_;
};

TEST_F(OpenNoFollowTest, NeverWritesThroughALinkAFifoOrASecondName) {
  // Every obstacle is built around "victim" or a name that does not exist, so a write that slips
  // through shows up as changed content or a new file.
  WriteFile(file("victim"), "precious");
  ASSERT_EQ(symlink(file("victim").c_str(), file("link").c_str()), 0);
  ASSERT_EQ(symlink(file("missing").c_str(), file("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(link(file("victim").c_str(), file("hardlink").c_str()), 0);

  // ELOOP is the answer for a link that may not be followed, while exclusive creation reports
  // EEXIST for any existing name, dangling links included. A FIFO without a reader refuses a
  // non-blocking writer with ENXIO; opening it for reading would succeed, so EINVAL has to come
  // from a check of the file type.
  struct Case {
    const char* name;
    const char* mode;
    int error;
  } const cases[] = {
      {"link", "wb", ELOOP},      {"link", "ab", ELOOP},     {"link", "rb+", ELOOP},
      {"link", "rb", ELOOP},      {"dangling", "wb", ELOOP}, {"dangling", "wbx", EEXIST},
      {"fifo", "ab", ENXIO},      {"fifo", "rb", EINVAL},    {"hardlink", "wb", EINVAL},
      {"hardlink", "ab", EINVAL}, {"victim", "wbx", EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    // Cleared so that an error left by the previous case cannot pass for this one.
    errno = 0;
    std::FILE* stream = platform::OpenNoFollowStream(file(c.name), c.mode);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(errno, c.error);
    if (stream) std::fclose(stream);
  }
  // "wb" on the second name would empty this file if it were truncated before the link count is
  // checked.
  EXPECT_EQ(ReadFile(file("victim")), "precious");
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(file("missing")));
  // Reading a file with a second name is harmless.
  std::FILE* stream = platform::OpenNoFollowStream(file("hardlink"), "rb");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
}

TEST_F(OpenNoFollowTest, RegularFilesOpenAsFopenWould) {
  // The x makes creation exclusive: the call fails if the name already exists.
  std::FILE* created = platform::OpenNoFollowStream(file("new"), "wbx");
  ASSERT_NE(created, nullptr);
  // Close-on-exec is set although the mode has no "e", so programs started later do not inherit
  // the file.
  EXPECT_EQ(fcntl(fileno(created), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // A non-blocking open is of use only against FIFOs; the stream handed out must not keep the
  // flag.
  EXPECT_EQ(fcntl(fileno(created), F_GETFL) & O_NONBLOCK, 0);
  std::fputs("first", created);
  std::fclose(created);
  // fopen would ask for 0666 less the umask; here only the owner gets access.
  EXPECT_EQ(ModeOf(file("new")), 0600u);

  std::FILE* appended = platform::OpenNoFollowStream(file("new"), "ab");
  ASSERT_NE(appended, nullptr);
  std::fputs("+second", appended);
  std::fclose(appended);
  EXPECT_EQ(ReadFile(file("new")), "first+second");

  std::FILE* updated = platform::OpenNoFollowStream(file("new"), "rb+");
  ASSERT_NE(updated, nullptr);
  // Five characters and the terminating zero that EXPECT_STREQ needs.
  char head[6] = {};
  ASSERT_EQ(std::fread(head, 1, 5, updated), 5u);
  EXPECT_STREQ(head, "first");
  // C requires a repositioning call between reading and writing on an update stream; this one also
  // returns to the start, so that "FIRST" replaces "first".
  std::fseek(updated, 0, SEEK_SET);
  std::fputs("FIRST", updated);
  std::fclose(updated);
  EXPECT_EQ(ReadFile(file("new")), "FIRST+second");

  std::FILE* truncated = platform::OpenNoFollowStream(file("new"), "wb+e");
  ASSERT_NE(truncated, nullptr);
  std::fclose(truncated);
  EXPECT_EQ(ReadFile(file("new")), "");

  errno = 0;
  EXPECT_EQ(platform::OpenNoFollowStream(file("absent"), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::OpenNoFollowStream(file("new"), "q"), nullptr);
  // errno still held ENOENT from the call before, so EINVAL must come from the unknown mode.
  EXPECT_EQ(errno, EINVAL);
  // This variant gives a bare descriptor, which the caller has to close.
  const int fd = platform::OpenNoFollow(file("new"), O_RDONLY);
  ASSERT_GE(fd, 0);
  close(fd);
}

// Root writing for another user does it on a thread with that user's file rights: what it makes
// is theirs, and where they may not write it cannot either; the rest of the process stays root.
TEST(RunWithFileRightsOf, OnlyTheWorkingThreadActsForTheUser) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("acting for another user needs root");
  test_support::TempDir dir;
  // The other user needs search permission here to reach the two folders inside.
  chmod(dir.path().c_str(), 0755);
  const fs::path open = fs::path(dir.path()) / "open", rootOnly = fs::path(dir.path()) / "root";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // The umask may have removed write permission for others, which this folder needs and "root"
  // must lack.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(rootOnly.c_str(), 0755), 0);
  platform::UserAccount user;
  // The account is filled in by hand, with no groups but its own, so no membership can grant
  // access to root's folder.
  user.uid = user.gid = kOtherUser;
  user.groups = {kOtherUser};
  int madeInOpen = -1, madeInRootOnly = -1, refusal = 0;
  // The callback writes to locals of this function, so the test counts on it having finished when
  // the call returns.
  ASSERT_TRUE(platform::RunWithFileRightsOf(user, [&] {
    madeInOpen = ::open((open / "made").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    madeInRootOnly = ::open((rootOnly / "made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // errno belongs to each thread, so it has to be saved inside the callback, right after the
    // failed open.
    refusal = errno;
  }));
  EXPECT_GE(madeInOpen, 0);
  EXPECT_EQ(OwnerOf(open / "made"), kOtherUser);
  EXPECT_EQ(madeInRootOnly, -1);
  EXPECT_EQ(refusal, EACCES);
  // Descriptors belong to the whole process, so one opened on the working thread can be closed
  // here.
  for (const int fd : {madeInOpen, madeInRootOnly})
    if (fd >= 0) close(fd);
  // The caller's thread is root as before.
  WriteFile((rootOnly / "made").string(), "x");
  EXPECT_EQ(OwnerOf(rootOnly / "made"), 0u);
}

}  // namespace
