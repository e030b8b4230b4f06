/*
 * Serves an installer over a socket, doing the steps that need the helper's rights: making the
 * installation folder and running the setup. Requests are handled one after another, and each is
 * answered by one Done message, preceded by any log lines and waiting percentages. For a setup the
 * order is fixed: the folder, a sealed copy of the file, its signature, its version, the command
 * line, then start and wait. A failure at one step ends the request there, but not the
 * conversation; a request that is not understood ends both.
 */
#include "privileged/helper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/elf_version.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "privileged/install_folder.h"
#include "privileged/protocol.h"

namespace privileged {
namespace {

// Carries out the requests of one connection. It closes neither the socket nor the descriptor of a
// request; both stay with the caller.
class Session {
 public:
  Session(int socket, const HelperSettings& settings) : socket_(socket), settings_(settings) {}

  void log(const std::string& line) { Send(socket_, {MessageType::LogLine, {}, {line}}); }
  void done(Result result, const std::string& why = "") {
    Send(socket_, {MessageType::Done, {static_cast<std::int64_t>(result)}, {why}});
  }
  // Sends the reason twice, as a log line and inside the Done message, which must come last
  // because it ends the answer.
  void refuse(const std::string& why) {
    log(why);
    done(Result::Refused, why);
  }

  // The folder as a setup may be given it, made when missing.
  bool checkFolder(const std::wstring& folder) {
    if (const std::string problem = FolderCharacterProblem(folder); !problem.empty()) {
      refuse(problem);
      return false;
    }
    std::string why;
    if (!MakeRootOnlyFolder(folder, &why, settings_.invokingUser)) {
      refuse(" Installation folder refused: " + why);
      return false;
    }
    return true;
  }

  void prepareFolder(const Message& request) {
    if (checkFolder(platform::FromUtf8(request.texts[0]))) done(Result::Ok);
  }

  // Numbers and texts are read by position, so the sender has to keep this order: language index
  // and downloader id; folder, software name, version and setup path.
  void runSetup(const Message& request, int setupFd) {
    const std::int64_t languageIndex = request.numbers[0];
    const std::int64_t downloaderId = request.numbers[1];
    const std::wstring folder = platform::FromUtf8(request.texts[0]);
    const std::wstring softwareName = platform::FromUtf8(request.texts[1]);
    const std::wstring softwareVersion = platform::FromUtf8(request.texts[2]);
    const std::wstring setupPath = platform::FromUtf8(request.texts[3]);
    // The values arrive as 64-bit numbers. They are checked before the casts below, which would
    // otherwise turn 2147483648 into a different, negative id.
    if (languageIndex < 0 || languageIndex >= kLanguageCount || downloaderId < INT32_MIN ||
        downloaderId > INT32_MAX)
      return refuse(" Setup request refused: language or downloader id out of range");
    // checkFolder has already sent the refusal, so a second Done here would be taken for the
    // answer to the next request. The folder is made before the setup is examined and can remain
    // after a refused one.
    if (!checkFolder(folder)) return;
    const int copy = SealedCopy(setupFd);
    if (copy < 0) return refuse(" Setup refused: not a regular file of at most 2 GiB");
    run(copy, folder, softwareName, softwareVersion, setupPath,
        installerLanguageCode(static_cast<std::int32_t>(languageIndex),
                              static_cast<std::int32_t>(downloaderId)));
    // The setup has been started or given up by now; one still running does not need this
    // descriptor.
    close(copy);
  }

 private:
  // The setup's bytes in a sealed memory file of the helper's: what is checked is what runs,
  // whatever the installer does with its file afterwards. -1 when the descriptor is no regular
  // file, too large, or cannot be read whole.
  static int SealedCopy(int setupFd) {
    struct stat info {};
    if (setupFd < 0 || fstat(setupFd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxSetupBytes)
      return -1;
    const int copy = memfd_create("lumarest-setup", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) return -1;
    // sendfile() reads at this offset and advances it, so the position of the received descriptor
    // neither matters nor changes.
    off_t from = 0;
    while (from < info.st_size) {
      const ssize_t moved =
          sendfile(copy, setupFd, &from, static_cast<std::size_t>(info.st_size - from));
      // Zero means the file ended before the size read above, and a negative value an error;
      // either way the comparison of from with that size below refuses the copy.
      if (moved <= 0) break;
    }
    struct stat copied {};
    // The seals are set once the copy is complete, since they forbid writing and any change of
    // size; F_SEAL_SEAL then fixes the set of seals. Mode 0500 lets the owner read and execute the
    // file.
    if (from != info.st_size || fstat(copy, &copied) != 0 || copied.st_size != info.st_size ||
        fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        fchmod(copy, 0500) != 0) {
      close(copy);
      return -1;
    }
    return copy;
  }

  void run(int setup, const std::wstring& folder, const std::wstring& softwareName,
           const std::wstring& softwareVersion, const std::wstring& setupPath,
           const std::string& languageCode) {
    // These two lines only explain the outcome in the log; the decision is taken from the
    // signature check's status.
    if (settings_.signing.anchorsPem.empty())
      log(" No maker code-signing CA is built in: every setup is refused");
    if (settings_.signing.publisher.empty())
      log(" No setup publisher is built in: every setup is refused");
    const platform::TrustResult trust = platform::VerifyFileSignature(setup, settings_.signing);
    log(" VerifyEmbeddedSignature result is " + std::to_string(trust.status) + ", " +
        platform::ToUtf8(SignatureMessage(trust.status, trust.lastError, setupPath)));
    if (trust.status != 0) return done(Result::Refused, "signature");
    std::string versionLine;
    // The stamp of an unsigned file proves nothing, so it is read only after the signature.
    const bool versionAccepted = IsSetupVersionAtLeast(platform::ReadElfFileVersion(setup),
                                                       ParseVersion(softwareVersion), &versionLine);
    log(versionLine);
    if (!versionAccepted) return done(Result::Refused, "version");

    // The helper's own settings choose the log folder; the request has no say in it.
    const std::wstring logFolder =
        settings_.logFolder.empty() ? platform::GetTempFolder() : settings_.logFolder;
    const std::wstring commandLine = SilentCommandLine(
        folder, languageCode, logFolder, InstallerLogName(softwareName, platform::GetLocalTime()));
    log(" [Start Install CmdLine]: " + platform::ToUtf8(commandLine));
    // A line of exactly the capacity is refused as well. It is not shortened, because a cut could
    // drop switches or change the folder.
    if (commandLine.size() >= kSetupCommandLineCapacity) {
      log(platform::Sprintf(
          " Setup command line of %zu characters passes the limit of %zu: not started",
          commandLine.size(), kSetupCommandLineCapacity - 1));
      log(" Cmd nWaitSeconds timed out: 0");
      return done(Result::NotStarted);
    }
    platform::ProcessStartInfo info;
    // The program comes from the sealed copy's descriptor; setupPath serves only for the message
    // about the signature.
    info.programFd = setup;
    info.commandLine = commandLine;
    platform::Process running;  // reaped here when it ends, in the background when left running
    if (const long error = platform::CreateProcess(info, &running); error != 0) {
      log(platform::Sprintf(" Setup could not be started (%ld)", error));
      log(" Cmd nWaitSeconds timed out: 0");
      return done(Result::NotStarted);
    }
    // The callback passes each percentage on to the installer while this call blocks, so no
    // further request is read until the wait ends.
    const SetupWaitEnd end = WaitForSetup(running, settings_.wait, [&](int percent) {
      Send(socket_, {MessageType::Waiting, {percent}, {}});
    });
    log(end.line);
    done(end.finished ? Result::Finished : Result::TimedOut);
  }

  int socket_;
  // A reference, so the settings must outlive the session.
  const HelperSettings& settings_;
};

}  // namespace

// Returns 0 when the other side closes the connection and 2 after a request that was not
// understood.
int ServeInstaller(int socket, const HelperSettings& settings) {
  Session session(socket, settings);
  for (;;) {
    Message request;
    int fd = -1;
    const Received received = Receive(socket, &request, &fd);
    if (received == Received::Closed) return 0;
    // A descriptor may come only with RunSetup. A RunSetup without one passes here with fd at -1
    // and is refused when the copy is made.
    const bool understood =
        received == Received::Message &&
        (request.type == MessageType::PrepareFolder || request.type == MessageType::RunSetup) &&
        (fd < 0 || request.type == MessageType::RunSetup);
    if (!understood) {
      // A descriptor that came with a rejected request is already open in this process and has to
      // be closed here as well.
      if (fd >= 0) close(fd);
      session.done(Result::Malformed, "request not understood");
      return 2;
    }
    if (request.type == MessageType::PrepareFolder)
      session.prepareFolder(request);
    else
      session.runSetup(request, fd);
    if (fd >= 0) close(fd);
  }
}

}  // namespace privileged
