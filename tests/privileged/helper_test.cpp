// The privileged helper against a client that means harm: requests that are refused before
// anything is made or run, setups it must not run, a setup file changed after it was handed over,
// packets that are no message; and the executable as the installer starts it: what it loads into
// root, and that it has no other mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "privileged/helper.h"
#include "privileged/protocol.h"
#include "setup_trust.h"
#include "signed_setups.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using privileged::Message;
using privileged::MessageType;
using privileged::Result;
using test_support::ReadFile;
using test_support::WriteFile;

const std::string kSampleDir = SAMPLE_PRODUCT_DIR;
const std::string kSignedSetup = kSampleDir + "/lumarest-studio-setup";

// What the helper answered to one request: its log lines, the progress it reported, its end.
struct Answer {
  std::vector<std::string> lines;
  int waits = 0;
  // Stays Malformed when the connection closes without a Done message, so a test that must tell
  // the two apart looks at ended first.
  Result result = Result::Malformed;
  std::string why;
  bool ended = false;  // a Done message came
  // Matches from the first character of a line, so the leading space of the expected log lines is
  // part of the match.
  bool has(const std::string& start) const {
    for (const std::string& line : lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }
};

// A helper session on one end of a socket pair, on a thread of this process; the test is the
// installer process on the other end, and a hostile one.
class HelperSession : public ::testing::Test {
 protected:
  // The settings, the environment variable and the folder are finished before the thread starts,
  // because it reads settings_ through this as soon as it runs.
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets_), 0);
    settings_.signing = {build_settings::kSetupSigningCa, build_settings::kSetupPublisher};
    settings_.wait = {600, 100};  // a minute: a guard against a hang only
    // Set before the helper's thread exists, since setenv must not run beside a getenv in another
    // thread. TearDown unsets it after that thread has ended.
    setenv("LUMAREST_SAMPLE_SETUP_MS", "0", 1);
    settings_.logFolder = platform::FromNativePath(logs_.path() + "/");
    fs::create_directories(Folder());
    // With std::launch::async the helper really runs on its own thread. A deferred call would
    // start at get() or wait(), and a test waiting in Receive before that would hang.
    served_ = std::async(std::launch::async,
                         [this] { return privileged::ServeInstaller(sockets_[1], settings_); });
  }
  // Closing the test's end comes first, as that is what lets the helper return; waiting before it
  // would hang. This also runs after End() or a failed SetUp, when sockets_[0] may be -1 and
  // served_ holds nothing to wait for.
  void TearDown() override {
    if (sockets_[0] >= 0) close(sockets_[0]);
    if (served_.valid()) served_.wait();
    close(sockets_[1]);
    unsetenv("LUMAREST_SAMPLE_SETUP_MS");
  }

  // Ends the session from this side; the helper's exit code.
  int End() {
    close(sockets_[0]);
    // Keeps TearDown from closing the same number again, which could by then belong to another
    // descriptor.
    sockets_[0] = -1;
    return served_.get();
  }

  // The descriptor stays the caller's to close. With -1 the request goes out without a file.
  Answer Ask(const Message& request, int fd = -1) {
    EXPECT_TRUE(privileged::Send(sockets_[0], request, fd));
    return Read();
  }
  // Gathers messages up to the Done message, or until Receive yields something that is no message,
  // and then ended stays false. Separate from Ask, it lets a test take the first messages itself
  // and read on from there.
  Answer Read() {
    Answer answer;
    for (;;) {
      Message message;
      int fd = -1;
      const privileged::Received received = privileged::Receive(sockets_[0], &message, &fd);
      // The helper is expected to hand no descriptor back with its answers.
      EXPECT_EQ(fd, -1);
      if (received != privileged::Received::Message) return answer;
      if (message.type == MessageType::LogLine) answer.lines.push_back(message.texts[0]);
      if (message.type == MessageType::Waiting) ++answer.waits;
      if (message.type == MessageType::Done) {
        answer.result = static_cast<Result>(message.numbers[0]);
        answer.why = message.texts[0];
        answer.ended = true;
        return answer;
      }
    }
  }

  // The installation folder of the tests: under the scratch root, root's and 0755 all the way.
  std::string Folder() const { return root_.path() + "/opt/Lumarest Studio"; }
  // Language 5 is the one that appears as /LANG=fr in the setup's command line; 17 and -1 are
  // refused as out of range.
  static Message RunSetup(const std::string& folder, std::int64_t language = 5) {
    return {MessageType::RunSetup, {language, 188}, {folder, "Lumarest Studio", "1.0.0.0", "/x"}};
  }
  Answer RunFile(const std::string& path, const std::string& folder) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return an Answer.
    EXPECT_GE(fd, 0) << path;
    const Answer answer = Ask(RunSetup(folder), fd);
    close(fd);
    return answer;
  }
  bool ProductIn(const std::string& folder) const { return fs::exists(folder + "/LumarestStudio"); }

  // Declared first, so it is built before the folders and the session and destroyed after them.
  test_support::RedirectedSystem system_;
  test_support::TempDir root_, logs_, files_;
  privileged::HelperSettings settings_;
  // Index 0 is the test's end, index 1 the helper's; -1 means there is no open descriptor.
  int sockets_[2] = {-1, -1};
  std::future<int> served_;
};

TEST_F(HelperSession, RunsTheSignedSetupWithTheCheckedFolderAndLanguage) {
  const Answer answer = RunFile(kSignedSetup, Folder());
  ASSERT_TRUE(answer.ended);
  EXPECT_EQ(answer.result, Result::Finished) << answer.why;
  EXPECT_TRUE(ProductIn(Folder()));
  EXPECT_TRUE(answer.has(" VerifyEmbeddedSignature result is 0, "));
  EXPECT_TRUE(answer.has(" Setup version ")) << answer.lines.size();
  // The folder is sent without a slash at its end and appears with one in the command line. The
  // comparison stops after _Setup_, so the rest of the log file's name is left open.
  EXPECT_TRUE(answer.has(" [Start Install CmdLine]:  /VERYSILENT /SP- /NORESTART /DIR=\"" +
                         Folder() + "/\" /LANG=fr /LOG=\"" + logs_.path() +
                         "/Lumarest Studio_Setup_"));
  EXPECT_TRUE(answer.has(" Cmd Finished, nWaitSeconds: "));
  // A client that closes the connection between requests is a normal end, code 0; a malformed
  // packet gives 2.
  EXPECT_EQ(End(), 0);
}

// Each refused before anything is made or run; the session goes on after each.
TEST_F(HelperSession, RefusesWhatIsNotFitAndRunsNothing) {
  const std::string unsigned_ = files_.file("unsigned");
  WriteFile(unsigned_, ReadFile(UNSIGNED_SETUP));
  const std::string older = files_.file("older");
  // The version stamp goes in before signing, so the signature covers it. This setup therefore
  // passes the signature check and is refused for its version 0.9.0.0.
  WriteFile(older, test_support::SignedBy(
                       kSampleDir + "/test-ca",
                       test_support::WithVersionStamp(ReadFile(UNSIGNED_SETUP), {0, 9, 0, 0})));
  const std::string shared = root_.path() + "/shared";
  fs::create_directory(shared);
  // Set by a separate chmod because the umask takes bits away from the mode a new folder is
  // created with.
  chmod(shared.c_str(), 0777);
  const std::string others = root_.path() + "/others";
  fs::create_directory(others);
  // Giving a folder to another user needs root's privilege, so without it the test stops here.
  ASSERT_EQ(chown(others.c_str(), test_support::kOtherUser, test_support::kOtherUser), 0);
  const std::string fifo = files_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = files_.file("link");
  fs::create_symlink(kSignedSetup, link);

  struct Case {
    const char* what;
    Message request;
    int fd;
    // Compared with the beginning of the Done message's text, so the rest of the reason may vary.
    std::string startOfWhy;
  };
  const int setup = open(kSignedSetup.c_str(), O_RDONLY | O_CLOEXEC);
  const int unsignedFd = open(unsigned_.c_str(), O_RDONLY | O_CLOEXEC);
  const int olderFd = open(older.c_str(), O_RDONLY | O_CLOEXEC);
  // Opening a FIFO just for reading would wait for a writer. Read-write with O_NONBLOCK returns at
  // once on Linux.
  const int fifoFd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // Reading /dev/zero never reaches an end, so a helper that copied it to the end of the file
  // would not answer.
  const int device = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  const int folderFd = open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // O_PATH with O_NOFOLLOW yields a descriptor of the link itself. A plain open would follow it to
  // the signed setup, and the case would hand over a good file.
  const int linkFd = open(link.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  // One thing is wrong per case: a bad folder or language comes with the good setup, a bad setup
  // with the good folder, so the reason can be tied to it. The quotation mark matters because the
  // folder is placed inside /DIR="...": a" /LOG="x would close the quotation and add an option of
  // its own.
  const Case cases[] = {
      {"an unsigned setup", RunSetup(Folder()), unsignedFd, "signature"},
      {"an older setup, signed by the maker", RunSetup(Folder()), olderFd, "version"},
      {"a quotation mark in the folder", RunSetup(root_.path() + "/a\" /LOG=\"x"), setup,
       " Install folder refused: it holds the character U+0022"},
      {"a line feed in the folder", RunSetup(root_.path() + "/a\nb"), setup,
       " Install folder refused: it holds the character U+000A"},
      {"a folder under one any user can write", RunSetup(shared + "/Lumarest Studio"), setup,
       " Installation folder refused: " + shared + ": writable by other users"},
      {"a folder under another user's", RunSetup(others + "/Lumarest Studio"), setup,
       " Installation folder refused: " + others + ": belongs to user 65534"},
      {"a relative folder", RunSetup("opt/Lumarest Studio"), setup,
       " Installation folder refused: opt/Lumarest Studio: not an absolute path"},
      {"no setup", RunSetup(Folder()), -1, " Setup refused"},
      {"a FIFO", RunSetup(Folder()), fifoFd, " Setup refused"},
      {"a device", RunSetup(Folder()), device, " Setup refused"},
      {"a folder for a setup", RunSetup(Folder()), folderFd, " Setup refused"},
      {"a link", RunSetup(Folder()), linkFd, " Setup refused"},
      {"a language out of range", RunSetup(Folder(), 17), setup, " Setup request refused"},
      {"a negative language", RunSetup(Folder(), -1), setup, " Setup request refused"},
      {"a folder with a quotation mark to prepare",
       {MessageType::PrepareFolder, {}, {root_.path() + "/b\"c"}},
       -1,
       " Install folder refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = Ask(c.request, c.fd);
    // Needed before the result is compared, and it shows that the connection is still there for
    // the next case.
    ASSERT_TRUE(answer.ended);
    EXPECT_EQ(answer.result, Result::Refused);
    EXPECT_EQ(answer.why.rfind(c.startOfWhy, 0), 0u) << answer.why;
    EXPECT_FALSE(answer.has(" [Start Install CmdLine]"));
  }
  for (const int fd : {setup, unsignedFd, olderFd, fifoFd, device, folderFd, linkFd}) close(fd);
  // SetUp has already made Folder(), so the check is for the product inside it. The folders below
  // must not exist at all.
  EXPECT_FALSE(ProductIn(Folder()));
  EXPECT_FALSE(fs::exists(shared + "/Lumarest Studio"));
  EXPECT_FALSE(fs::exists(others + "/Lumarest Studio"));
  EXPECT_FALSE(fs::exists(root_.path() + "/b\"c"));
  // The setup's /LOG option points into this folder, so a setup that had been run could have left
  // its log here.
  EXPECT_TRUE(fs::is_empty(logs_.path()));
  EXPECT_EQ(End(), 0);
}

TEST_F(HelperSession, PreparesAFolderOfRootsOrOfTheInvokingUser) {
  // Nothing in the test has made srv or Apps, so the helper has to make the parents too.
  const std::string folder = root_.path() + "/srv/Apps/Lumarest Studio";
  Answer answer = Ask({MessageType::PrepareFolder, {}, {folder}});
  EXPECT_EQ(answer.result, Result::Ok) << answer.why;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so equality with
  // 0755 also shows that none of the three is set.
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // A folder of the user who started the installer, under root's: theirs to choose.
  const std::string home = root_.path() + "/home";
  fs::create_directory(home);
  ASSERT_EQ(chown(home.c_str(), test_support::kOtherUser, test_support::kOtherUser), 0);
  answer = Ask({MessageType::PrepareFolder, {}, {home + "/Lumarest Studio"}});
  EXPECT_EQ(answer.result, Result::Refused);  // not this session's invoking user
  End();
}

// The file handed over is copied before it is checked: writing into it afterwards changes
// nothing of what runs.
TEST_F(HelperSession, TheSetupThatRunsIsTheOneChecked) {
  const std::string handed = files_.file("setup");
  WriteFile(handed, ReadFile(kSignedSetup));
  const int fd = open(handed.c_str(), O_RDONLY | O_CLOEXEC);
  // Send and not Ask, since Ask would read through to the Done message and leave no moment in
  // which to change the file.
  ASSERT_TRUE(privileged::Send(sockets_[0], RunSetup(Folder()), fd));
  close(fd);
  // Once the signature passed, the installer's file is overwritten with bytes that run nothing.
  Message first;
  int received = -1;
  ASSERT_EQ(privileged::Receive(sockets_[0], &first, &received), privileged::Received::Message);
  ASSERT_EQ(first.type, MessageType::LogLine);
  // This line marks the moment: the signature has been checked and the file handed over can now be
  // changed.
  ASSERT_EQ(first.texts[0].rfind(" VerifyEmbeddedSignature result is 0", 0), 0u) << first.texts[0];
  {
    const std::string other(fs::file_size(handed), 'x');
    // Opening for both reading and writing neither truncates nor replaces the file. The bytes
    // change in the very file the helper's descriptor refers to, at the same length. The end of
    // the block closes the stream, which flushes them before the test reads on.
    std::fstream overwrite(handed, std::ios::in | std::ios::out | std::ios::binary);
    overwrite.write(other.data(), static_cast<std::streamsize>(other.size()));
  }
  // Carries on from the second message, so the signature line is not among these lines.
  const Answer answer = Read();
  EXPECT_EQ(answer.result, Result::Finished) << answer.why;
  EXPECT_TRUE(ProductIn(Folder()));
  End();
}

// Descriptors of this process open on /dev/null.
int DevNullDescriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error_code form returns an empty path when a link has vanished since it was listed,
    // which counts as 0 instead of throwing.
    count += fs::read_symlink(entry.path(), error) == "/dev/null";
  }
  return count;
}

// A packet that is not exactly one request ends the session: the helper answers Malformed and
// stops, and nothing it was handed stays open in it.
TEST(HelperPackets, AnythingButOneWellFormedRequestEndsTheSession) {
  const std::string oversized(privileged::kMaxMessageBytes + 10, '\x01');
  std::string folderRequest = privileged::Encode({MessageType::PrepareFolder, {}, {"/opt/x"}});
  ASSERT_FALSE(folderRequest.empty());
  const std::string truncated = folderRequest.substr(0, folderRequest.size() - 2);
  const std::string trailing = folderRequest + "x";
  std::string lying = folderRequest;
  // A folder request has no numbers, so the length of its text comes directly after the type byte.
  lying[1] = '\xff';  // a text length past the packet
  // Well formed as a message, but of a type that goes from the helper to the installer.
  const std::string answerType = privileged::Encode({MessageType::Done, {0}, {""}});
  struct Case {
    const char* what;
    std::string packet;
    int descriptors;
  };
  // In the last two cases the packet itself is good and the number of descriptors is wrong: a
  // folder request takes none and a setup request takes one.
  const Case cases[] = {
      {"an oversized packet", oversized, 0},
      {"a truncated request", truncated, 0},
      {"bytes after the request", trailing, 0},
      {"a length past the end", lying, 0},
      {"an unknown type", std::string("\x7f", 1), 0},
      {"an answer sent as a request", answerType, 0},
      {"a descriptor with a folder request", folderRequest, 1},
      {"two descriptors",
       privileged::Encode({MessageType::RunSetup, {0, 0}, {"/opt/x", "n", "1", "p"}}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sockets[2];
    // A new pair for each case, as the packet ends the session. SOCK_SEQPACKET keeps packet
    // boundaries, so one sendmsg arrives as one packet.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    privileged::HelperSettings settings;
    auto served = std::async(std::launch::async,
                             [&] { return privileged::ServeInstaller(sockets[1], settings); });
    // The helper is a thread of this process and shares its descriptor table, so one it left open
    // would show up here. Counted before the test opens its own.
    const int devNullBefore = DevNullDescriptors();
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    iovec part{const_cast<char*>(c.packet.data()), c.packet.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for two descriptors, aligned because CMSG_FIRSTHDR returns a cmsghdr pointer into these
    // bytes.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    if (c.descriptors > 0) {
      header.msg_control = control;
      header.msg_controllen = CMSG_SPACE(c.descriptors * sizeof(int));
      cmsghdr* rights = CMSG_FIRSTHDR(&header);
      rights->cmsg_level = SOL_SOCKET;
      rights->cmsg_type = SCM_RIGHTS;
      // CMSG_LEN leaves out the padding that CMSG_SPACE includes. On 64-bit Linux one descriptor
      // gives 20 against 24, and the kernel works out the number of descriptors from this field,
      // so 24 would mean two.
      rights->cmsg_len = CMSG_LEN(c.descriptors * sizeof(int));
      // The same descriptor twice is enough, since the receiver gets a new number for each entry.
      const int fds[2] = {devNull, devNull};
      std::memcpy(CMSG_DATA(rights), fds, c.descriptors * sizeof(int));
    }
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the whole test
    // program.
    ASSERT_EQ(sendmsg(sockets[0], &header, MSG_NOSIGNAL), static_cast<ssize_t>(c.packet.size()));
    // A descriptor in transit keeps the file open by itself, so this leaves just the helper's
    // copies to be counted.
    close(devNull);
    Message answer;
    int fd = -1;
    ASSERT_EQ(privileged::Receive(sockets[0], &answer, &fd), privileged::Received::Message);
    EXPECT_EQ(answer.type, MessageType::Done);
    EXPECT_EQ(static_cast<Result>(answer.numbers[0]), Result::Malformed);
    // get() also waits for the helper to return, so the count below is taken after it has
    // finished.
    EXPECT_EQ(served.get(), 2);
    // Every descriptor sent was closed by the helper.
    EXPECT_EQ(DevNullDescriptors(), devNullBefore);
    close(sockets[0]);
    close(sockets[1]);
  }
}

TEST(HelperPackets, EncodeRefusesWhatDecodeWouldRefuse) {
  // A folder request has exactly one text and no numbers. Here the text is missing, and in the
  // next call there is a number too many.
  EXPECT_EQ(privileged::Encode({MessageType::PrepareFolder, {}, {}}), "");
  EXPECT_EQ(privileged::Encode({MessageType::PrepareFolder, {1}, {"/x"}}), "");
  EXPECT_EQ(
      privileged::Encode(
          {MessageType::PrepareFolder, {}, {std::string(privileged::kMaxTextBytes + 1, 'a')}}),
      "");
  // Covers a negative number, the largest one, a text beyond ASCII and an empty text. A language
  // of -1 passes here because encoding checks the form of a message; its range is refused by the
  // session.
  const Message request{MessageType::RunSetup, {-1, INT64_MAX}, {"/opt/ä", "", "1.2", "p"}};
  const auto decoded = privileged::Decode(privileged::Encode(request));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->numbers, request.numbers);
  EXPECT_EQ(decoded->texts, request.texts);
}

// The executable as the installer starts it: root, with its socket as standard input.
class HelperExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("the helper runs as root only");
  }
  // Starts the helper with `input` as its standard input and the arguments given.
  static pid_t Start(int input, const std::vector<std::string>& arguments = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
      // dup2 clears close-on-exec on the copy, so standard input survives execv. The callers' own
      // sockets are close-on-exec and vanish, so the helper does not hold the installer's end open
      // and can see it close.
      dup2(input, STDIN_FILENO);
      std::vector<char*> argv{const_cast<char*>(HELPER_EXECUTABLE)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(HELPER_EXECUTABLE, argv.data());
      // _exit skips the exit handlers and buffered output copied from the test program. 127
      // differs from the codes 0 and 2 that the tests expect.
      _exit(127);
    }
    return pid;
  }
  static int ExitCode(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A helper ended by a signal has no exit code and gives -1, which matches none of the expected
    // values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(HelperExecutable, LoadsNoDisplayNetworkOrDesktopLibraryAndEndsWithTheInstaller) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  const pid_t helper = Start(sockets[1]);
  // Leaves the helper with the remaining copy of its end, so if it dies, Receive reports the end
  // instead of waiting.
  close(sockets[1]);
  // A request answered proves the helper is up and serving, with everything it loads loaded.
  ASSERT_TRUE(privileged::Send(sockets[0], {MessageType::PrepareFolder, {}, {"a\"b"}}));
  Message answer;
  int fd = -1;
  ASSERT_EQ(privileged::Receive(sockets[0], &answer, &fd), privileged::Received::Message);
  while (answer.type == MessageType::LogLine)
    ASSERT_EQ(privileged::Receive(sockets[0], &answer, &fd), privileged::Received::Message);
  EXPECT_EQ(static_cast<Result>(answer.numbers[0]), Result::Refused);
  // Read while the helper waits for its next request; after it has ended there would be no
  // mappings to read.
  const std::string maps = ReadFile("/proc/" + std::to_string(helper) + "/maps");
  // Without this, an empty text would pass the searches below, as no library is found in it.
  ASSERT_FALSE(maps.empty());
  for (const char* library : {"libX11", "libxcb", "libcairo", "libpango", "libcurl", "libgio",
                              "libglib", "libproxy", "libssl", "libgnutls", "libdbus"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded into root";
  close(sockets[0]);
  EXPECT_EQ(ExitCode(helper), 0);
}

TEST_F(HelperExecutable, HasNoOtherMode) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  // The socket is a good one and its other end stays open, so the argument is what ends the helper
  // with 2.
  EXPECT_EQ(ExitCode(Start(sockets[1], {"--proxy-lookup"})), 2);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  // No arguments this time, so the pipe as standard input is the one thing that differs from a
  // normal start.
  EXPECT_EQ(ExitCode(Start(pipeEnds[0])), 2);  // standard input that is no socket pair's end
  for (const int fd : {sockets[0], sockets[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
