#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_dir;
  return "/";
}

// A redirected location exists as soon as someone asks for it, so callers can use it at once.
std::string UnderRoot(const std::string& root, const std::string& relative) {
  const std::string path = root + relative;
  std::error_code ignored;
  fs::create_directories(path, ignored);
  return path;
}

}  // namespace

std::string ToNativePath(const std::wstring& path) { return ToAnsi(path); }
std::wstring FromNativePath(const std::string& path) { return ToWide(path, CodePage::Ansi); }

std::string SystemRoot() { return Environment(kSystemRootVariable); }

std::wstring GetTempFolder() {
  std::string folder = Environment("TMPDIR");
  if (folder.empty()) {
    const std::string root = SystemRoot();
    folder = root.empty() ? "/tmp" : UnderRoot(root, "/tmp");
  }
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) canonical = fs::path(folder).lexically_normal();
  std::string text = canonical.string();
  if (text.empty() || text.back() != '/') text.push_back('/');
  return FromNativePath(text);
}

std::wstring GetProgramFilesFolder() {
  const std::string root = SystemRoot();
  return FromNativePath(root.empty() ? "/opt" : UnderRoot(root, "/opt"));
}

std::wstring GetExecutablePath() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::wstring() : FromNativePath(path.string());
}

std::wstring GetExecutableFolder() {
  return FromNativePath(fs::path(ToNativePath(GetExecutablePath())).parent_path().string());
}

std::string MachineHivePath() { return SystemRoot() + "/var/lib/lumarest/registry/machine.hive"; }

std::string UserHivePath() {
  const std::string root = SystemRoot();
  if (!root.empty()) return root + "/home/config/lumarest/registry/user.hive";
  std::string config = Environment("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (config.empty() || config.front() != '/') config = HomeFolder() + "/.config";
  return config + "/lumarest/registry/user.hive";
}

std::wstring NormalizeSeparators(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\' || c == L'/') c = kPathSeparator;
  return path;
}

bool FileExists(const std::wstring& path) {
  struct stat info {};
  return stat(ToNativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::wstring& path) {
  struct stat info {};
  return stat(ToNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectories(const std::wstring& path) {
  std::error_code ignored;
  fs::create_directories(ToNativePath(path), ignored);
  return DirectoryExists(path);
}

}  // namespace platform
