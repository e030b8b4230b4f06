// lumarest-studio-setup: the sample product's self-extracting installer. It carries the product
// program and installs it the way the installer drives a product setup, honouring
//
//   /VERYSILENT /SILENT /SP- /NORESTART   accepted (this setup never shows a window or restarts)
//   /DIR="folder"                         installation folder (default <program
//   files>/Orvane/<name>) /LANG=code                            installer language code; unknown
//   codes become "en" /LOG="file"  or  /LOG                 setup log (default: "Setup Log <date>
//   #001.txt" in temp)
//
// Switch names are case-insensitive; other arguments are ignored. It copies the product program
// into the folder, records the uninstall entry (with "Inno Setup: Language") in the registry
// store, writes a desktop entry (the product's shortcut) into the applications folder and, when
// the product asks for one, NetFrameCheck.db. It takes SAMPLE_SETUP_SECONDS (a build setting;
// LUMAREST_SAMPLE_SETUP_MS overrides it) so that a progress display has something to show.
// LUMAREST_SAMPLE_NET_FRAMEWORK_VERSION overrides the build's NetFrameCheck.db version, and
// LUMAREST_SAMPLE_PROCESS_NAME the product program's name (tests that run side by side each give
// their product a name of its own, as the installer refuses to install while one runs).
//
// Exit codes: 0 installed, 1 bad command line, 4 the installation failed (see the log).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "product_identity.h"
#include "sample_settings.h"
#include "uikit/resources.h"

namespace {

constexpr int kExitInstalled = 0;
constexpr int kExitBadCommandLine = 1;
constexpr int kExitFailed = 4;
constexpr int kProductResourceId = 1;
constexpr const char* kProductResourceType = "PRODUCT";
constexpr const char* kDesktopEntryName = "lumarest-studio.desktop";

const char* const kLanguageCodes[] = {"en", "ja", "jp",   "zhcn", "es", "de", "fr", "ru", "pt",
                                      "ar", "it", "zhtw", "ko",   "nl", "id", "tr", "hi", "th"};

struct Switches {
  std::wstring folder;
  std::string language = "en";
  bool log = false;
  std::wstring logPath;
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

bool IsAbsolutePath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return false;
  for (const wchar_t c : path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

bool ParseSwitches(const std::vector<std::wstring>& arguments, Switches* switches,
                   std::string* error) {
  const auto refuse = [error](const char* why) {
    *error = why;
    return false;
  };
  for (const std::wstring& argument : arguments) {
    const std::size_t equals = argument.find(L'=');
    const std::wstring name = Lower(argument.substr(0, equals));
    const std::wstring value = equals == std::wstring::npos ? L"" : argument.substr(equals + 1);
    if (name == L"/dir" && equals != std::wstring::npos) {
      if (!IsAbsolutePath(value)) return refuse("/DIR needs an absolute folder");
      switches->folder = WithoutTrailingSeparators(value);
    } else if (name == L"/lang" && equals != std::wstring::npos) {
      const std::string code = platform::ToUtf8(Lower(value));
      for (const char* known : kLanguageCodes)
        if (code == known) switches->language = code;
    } else if (name == L"/log") {
      if (equals != std::wstring::npos && !IsAbsolutePath(value))
        return refuse("/LOG needs an absolute file name");
      switches->log = true;
      switches->logPath = value;
    }
  }
  return true;
}

std::string TimeStamp(const char* format) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Opens a new file in a folder (by descriptor) for writing. Whatever had the name is removed
// first and the name is never followed if it is a link: folders such as the temporary one are
// shared with other users, and this runs as root.
int CreateFreshFile(int folder, const std::string& name, mode_t mode) {
  unlinkat(folder, name.c_str(), 0);
  return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Replaces folder/name with content in one step: written beside it, then renamed over it.
bool ReplaceFile(int folder, const std::string& name, std::string_view content, mode_t mode) {
  const std::string temporary = "." + name + ".setup-" + std::to_string(getpid());
  const int fd = CreateFreshFile(folder, temporary, mode);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (close(fd) != 0 || !written ||
      renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

int OpenFolder(const std::wstring& path) {
  if (!platform::CreateDirectories(path)) return -1;
  return open(platform::ToNativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

class SetupLog {
 public:
  bool open(const std::wstring& path) {
    const std::wstring folder = path.substr(0, path.rfind(L'/') + 1);
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0) return false;
    fd_ = CreateFreshFile(folderFd, platform::ToNativePath(path.substr(folder.size())), 0644);
    close(folderFd);
    return fd_ >= 0;
  }
  ~SetupLog() {
    if (fd_ >= 0) close(fd_);
  }
  void line(const std::string& text) {
    if (fd_ < 0) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long milliseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
    char stamp[8];
    std::snprintf(stamp, sizeof stamp, ".%03ld", milliseconds);
    WriteAll(fd_, TimeStamp("%Y-%m-%d %H:%M:%S") + stamp + "   " + text + "\n");
  }

 private:
  int fd_ = -1;
};

// Desktop entry strings: \s \n \t \r \\ escapes; in Exec the program is also quoted, with ", `,
// $ and \ escaped inside, and % doubled.
std::string EntryString(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '\\' ? "\\\\" : std::string(1, c);
  return escaped;
}

std::string ExecQuoted(const std::string& program) {
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c == '%' ? "%%" : std::string(1, c);
  }
  return EntryString(quoted + "\"");
}

std::string DesktopEntry(const std::string& folder, const std::string& program) {
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Version=1.5\n" +
         "Name=" + sample_product::kProductName + "\n" + "Exec=" + ExecQuoted(program) + "\n" +
         "Path=" + EntryString(folder) + "\n" + "Terminal=false\n" + "Categories=Graphics;\n" +
         "StartupWMClass=LumarestStudioWindow\n";
}

// A setting from the environment when it is well-formed, else the build's value.
std::string Override(const char* variable, const char* allowed, const std::string& fallback) {
  const char* value = getenv(variable);
  if (!value || !*value || std::string(value).find_first_not_of(allowed) != std::string::npos ||
      std::string(value).size() > 32)
    return fallback;
  return value;
}

bool RecordUninstallEntry(const std::wstring& folder, const std::string& language) {
  platform::HKEY key = nullptr;
  if (platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, sample_product::kUninstallKey,
                                platform::KEY_ALL_ACCESS, &key) != platform::kRegSuccess)
    return false;
  const std::wstring name = platform::FromUtf8(sample_product::kProductName);
  const std::pair<const wchar_t*, std::wstring> values[] = {
      {L"DisplayName", name},
      {L"DisplayVersion", platform::FromUtf8(sample_product::kProductVersion)},
      {L"Publisher", platform::FromUtf8(sample_product::kPublisher)},
      {L"InstallLocation", folder + L"/"},
      {L"Inno Setup: App Path", folder},
      {sample_product::kLanguageValue, platform::FromUtf8(language)},
  };
  bool written = true;
  for (const auto& [valueName, text] : values)
    written = platform::RegSetString(key, valueName, text) == platform::kRegSuccess && written;
  platform::RegCloseKey(key);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  // A stand-in for the maker's setup, in tests and demonstrations. The installer takes every
  // setting out of the environment of a setup it runs for a user, so a redirection of the system
  // locations that reaches this program comes from a test, which runs it as root for a user too.
  platform::KeepSettingsWhenElevatedForTests(true);
  umask(022);
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::FromNativePath(argv[i]));
  Switches switches;
  std::string error;
  if (!ParseSwitches(arguments, &switches, &error)) {
    std::fprintf(stderr, "lumarest-studio-setup: %s\n", error.c_str());
    return kExitBadCommandLine;
  }
  const std::wstring productName = platform::FromUtf8(sample_product::kProductName);
  if (switches.folder.empty())
    switches.folder = platform::GetProgramFilesFolder() + L"/Orvane/" + productName;
  if (switches.log && switches.logPath.empty())
    switches.logPath =
        platform::GetTempFolder() + platform::FromUtf8(TimeStamp("Setup Log %Y-%m-%d #001.txt"));

  SetupLog log;
  if (switches.log && !log.open(switches.logPath))
    std::fprintf(stderr, "lumarest-studio-setup: cannot write the log %s\n",
                 platform::ToNativePath(switches.logPath).c_str());
  log.line("Log opened. (Time zone: " + TimeStamp("UTC%z") + ")");
  log.line(std::string("Setup version: lumarest-studio-setup ") + sample_product::kProductVersion);
  log.line("Original Setup EXE: " + platform::ToNativePath(platform::GetExecutablePath()));
  std::wstring commandLine;
  arguments.insert(arguments.begin(), L"lumarest-studio-setup");
  platform::BuildCommandLine(arguments, &commandLine);
  log.line("Setup command line: " + platform::ToNativePath(commandLine));
  log.line("Language: " + switches.language);

  const std::string duration = Override("LUMAREST_SAMPLE_SETUP_MS", "0123456789",
                                        std::to_string(sample_settings::kSetupSeconds * 1000));
  const auto step = std::chrono::milliseconds(std::strtol(duration.c_str(), nullptr, 10) / 4);
  const auto fail = [&log](const std::string& what) {
    log.line("Fatal error: " + what);
    log.line("Installation process failed.");
    log.line("Log closed.");
    std::fprintf(stderr, "lumarest-studio-setup: %s\n", what.c_str());
    return kExitFailed;
  };

  const std::string folder = platform::ToNativePath(switches.folder);
  log.line("Dest folder: " + folder);
  const int folderFd = OpenFolder(switches.folder);
  if (folderFd < 0) return fail("cannot create the folder " + folder);
  std::this_thread::sleep_for(step);

  const auto product = uikit::FindResource(kProductResourceId, kProductResourceType);
  const std::string processName =
      Override("LUMAREST_SAMPLE_PROCESS_NAME",
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-",
               sample_product::kProcessName);
  const std::string program = folder + "/" + processName;
  log.line("Dest filename: " + program);
  const bool copied =
      product &&
      ReplaceFile(folderFd, processName,
                  std::string_view(reinterpret_cast<const char*>(product->data), product->size),
                  0755);
  std::this_thread::sleep_for(step);

  const std::string netFramework = Override("LUMAREST_SAMPLE_NET_FRAMEWORK_VERSION", "0123456789.",
                                            sample_settings::kNetFramework);
  const bool requirement =
      netFramework.empty() ||
      ReplaceFile(folderFd, "NetFrameCheck.db",
                  "[Settings]\nNetFrameworkVersion=" + netFramework + "\n[Text]\n", 0644);
  close(folderFd);
  if (!copied) return fail("cannot write " + program);
  if (!requirement) return fail("cannot write NetFrameCheck.db");
  if (!netFramework.empty()) log.line("Dest filename: " + folder + "/NetFrameCheck.db");

  log.line("Registering the uninstall entry");
  if (!RecordUninstallEntry(switches.folder, switches.language))
    return fail("cannot write the uninstall entry to the registry");
  std::this_thread::sleep_for(step);

  const std::wstring applications =
      platform::FromNativePath(platform::SystemRoot() + "/usr/local/share/applications");
  log.line("Creating shortcut: " + platform::ToNativePath(applications) + "/" + kDesktopEntryName);
  const int applicationsFd = OpenFolder(applications);
  const bool shortcut = applicationsFd >= 0 && ReplaceFile(applicationsFd, kDesktopEntryName,
                                                           DesktopEntry(folder, program), 0644);
  if (applicationsFd >= 0) close(applicationsFd);
  if (!shortcut) return fail("cannot write the desktop entry");
  std::this_thread::sleep_for(step);

  log.line("Installation process succeeded.");
  log.line("Log closed.");
  return kExitInstalled;
}
