#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/settings.h"
#include "platform/sync.h"

extern char** environ;

namespace test_support {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/installer-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FolderForOtherUser::FolderForOtherUser() {
  namespace fs = std::filesystem;
  for (fs::path above = fs::path(dir_.path()).parent_path(); !above.empty();
       above = above.parent_path()) {
    struct stat info {};
    if (stat(above.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH))
      throw std::runtime_error(above.string() +
                               " is closed to other users; set TMPDIR to a folder they can enter");
    if (above == above.root_path()) break;
  }
  chmod(dir_.path().c_str(), 01777);  // sticky: what one user put here, the other cannot replace
}

std::string FolderForOtherUser::copy(const std::string& program) const {
  namespace fs = std::filesystem;
  const std::string copied = file(fs::path(program).filename());
  fs::copy_file(program, copied, fs::copy_options::overwrite_existing);
  chmod(copied.c_str(), 0755);
  return copied;
}

std::vector<std::string> SanitizerReports::environment() const {
  std::vector<std::string> settings;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* inherited = getenv(name);
    // Options are separated by blanks or colons; a quoted value may hold either.
    settings.push_back(std::string(name) + "=" + (inherited ? inherited : "") + " log_path='" +
                       dir_.file("report") + "'");
  }
  return settings;
}

std::string SanitizerReports::text() const {
  std::string reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    reports += "== " + entry.path().filename().string() + "\n" + ReadFile(entry.path());
  return reports;
}

SavedEnvironment::SavedEnvironment(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const char* value = getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
}

SavedEnvironment::~SavedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

ScopedUnsetEnvironment::ScopedUnsetEnvironment(const std::vector<std::string>& names)
    : saved_(names) {
  for (const auto& name : names) unsetenv(name.c_str());
}

RedirectedSystem::RedirectedSystem()
    : saved_({"LUMAREST_SYSTEM_ROOT", "TMPDIR", "XDG_CONFIG_HOME"}),
      settingsKeptBefore_(platform::SettingsKeptWhenElevatedForTests()) {
  platform::KeepSettingsWhenElevatedForTests(true);
  setenv("LUMAREST_SYSTEM_ROOT", dir_.path().c_str(), 1);
  unsetenv("TMPDIR");
  unsetenv("XDG_CONFIG_HOME");
}

RedirectedSystem::~RedirectedSystem() {
  platform::RemoveRedirectedNamedObjects();
  platform::KeepSettingsWhenElevatedForTests(settingsKeptBefore_);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnvironment) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The extra variables replace inherited ones of the same name (getenv takes the first).
  const auto nameOf = [](const std::string& assignment) {
    return assignment.substr(0, assignment.find('='));
  };
  std::set<std::string> replaced;
  for (const auto& assignment : extraEnvironment) replaced.insert(nameOf(assignment));
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    if (!replaced.count(nameOf(*e))) environment.emplace_back(*e);
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    setpgid(0, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  stdoutFd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (wait(5000) == -1) {
      ::kill(pid_, SIGKILL);
      wait(5000);
    }
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

std::string ChildProcess::readLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return {};
    pollfd p{stdoutFd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

int ChildProcess::wait(int timeoutMs) {
  if (reaped_) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill(int signal) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(s);
    throw std::runtime_error("no free port");
  }
  close(s);
  return ntohs(address.sin_port);
}

bool LoopbackPortAccepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

std::string Md5Sum(const std::string& path) {
  std::FILE* pipe = popen(("md5sum '" + path + "' 2>/dev/null").c_str(), "r");
  char digest[33] = {};
  if (pipe) {
    if (std::fread(digest, 1, 32, pipe) != 32) digest[0] = 0;
    pclose(pipe);
  }
  return digest;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool MatchesMask(const std::string& text, const std::string& mask) {
  if (text.size() != mask.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool fits = mask[i] == '9'   ? digit
                      : mask[i] == 'X' ? digit || (c >= 'A' && c <= 'F')
                                       : c == mask[i];
    if (!fits) return false;
  }
  return true;
}

bool NotPermittedSkipsAllowed() {
  const char* value = getenv(kAllowNotPermittedVariable);
  return value && std::string(value) == "1";
}

std::string SourceDir() { return INSTALLER_SOURCE_DIR; }

void WriteFakeNetworkInterfaces(const std::vector<FakeNetworkInterface>& interfaces) {
  namespace fs = std::filesystem;
  const char* root = getenv("LUMAREST_SYSTEM_ROOT");
  ASSERT_TRUE(root && *root) << "needs a RedirectedSystem";
  const fs::path sys = fs::path(root) / "sys";
  fs::remove_all(sys / "class" / "net");
  fs::create_directories(sys / "class" / "net");
  for (const FakeNetworkInterface& interface : interfaces) {
    const fs::path device = sys / "devices" /
                            (interface.onPciBus ? "pci0000:00/0000:00:03.0" : "virtual/net") /
                            interface.name;
    fs::create_directories(device);
    const fs::path entry = sys / "class" / "net" / interface.name;
    fs::create_directories(entry);
    WriteFile((entry / "address").string(), interface.address + "\n");
    WriteFile((entry / "ifindex").string(), std::to_string(interface.index) + "\n");
    if (interface.onPciBus) fs::create_directory_symlink(device, entry / "device");
    if (interface.wireless) fs::create_directories(entry / "wireless");
  }
}

std::vector<pid_t> ProcessesRunningFrom(const std::string& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string program = std::filesystem::read_symlink(entry.path() / "exe", error).string();
    if (!error && program.compare(0, folder.size() + 1, folder + "/") == 0)
      found.push_back(std::stoi(name));
  }
  return found;
}

bool ProcessNamedRunning(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string comm = ReadFile((entry.path() / "comm").string());
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  return false;
}

}  // namespace test_support
