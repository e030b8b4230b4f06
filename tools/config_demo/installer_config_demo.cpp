// Loads the product configuration exactly as the installer's window does when it is created
// (server first, embedded layout as the fallback), configures the diagnostic log in the work
// folder and shows where the log went and what it holds.
//
// Usage: installer-config-demo [--layout CONFIGURE_XML] [--work-folder DIR]
// The service addresses come from the build settings or the INSTALLER_* environment variables.
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

void PrintFile(const std::wstring& title, const std::wstring& path) {
  std::cout << "\n=== " << platform::ToUtf8(title) << ": " << platform::ToUtf8(path) << '\n';
  std::ifstream in(platform::ToAnsi(path), std::ios::binary);
  if (!in) {
    std::cout << "(not written)\n";
    return;
  }
  std::cout << in.rdbuf();
}

// Text after the last '/' of an address (all of it without one).
std::wstring LastPart(const std::wstring& address) {
  const auto slash = address.rfind(L'/');
  return slash == std::wstring::npos ? address : address.substr(slash + 1);
}

// The installer names its work folder after the download's file name up to its first '.' (the
// product name when there is none) and its log after that file with the version put in.
std::wstring WorkFolderName(const CConfigure& config) {
  const std::wstring file = LastPart(config.Download_url);
  const auto dot = file.find(L'.');
  if (config.Download_url.find(L'/') == std::wstring::npos || dot == std::wstring::npos)
    return config.Software_name;
  return file.substr(0, dot);
}

std::wstring InstallerFileName(const CConfigure& config) {
  std::wstring file = LastPart(config.Download_url);
  const auto dot = file.rfind(L'.');
  if (dot != std::wstring::npos) file.erase(dot);
  return file + config.Software_version + L".exe";
}

int Usage(const char* program) {
  std::cerr << "usage: " << program << " [--layout CONFIGURE_XML] [--work-folder DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitLocale();
  std::wstring layoutPath = platform::ToWide(INSTALLER_SOURCE_DIR "/skin/configure/configure.xml");
  std::wstring workFolder;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--layout") == 0)
      layoutPath = platform::ToWide(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--work-folder") == 0)
      workFolder = platform::ToWide(argv[++i]);
    else
      return Usage(argv[0]);
  }

  LayoutXmlLabels layout;
  if (!layout.loadFile(layoutPath)) {
    std::cerr << "cannot read the embedded configuration layout " << platform::ToUtf8(layoutPath)
              << '\n';
    return 1;
  }
  platform::CreateDirectories(platform::GetTempFolder());  // home of the request log

  std::cout << "Loading the product configuration (embedded layout " << platform::ToUtf8(layoutPath)
            << ")\n";
  const auto config = LoadProductConfiguration(layout);

  if (workFolder.empty()) workFolder = platform::GetTempFolder() + WorkFolderName(*config);
  if (workFolder.back() != L'/') workFolder += L'/';
  if (!platform::CreateDirectories(workFolder)) {
    std::cerr << "cannot create the work folder " << platform::ToUtf8(workFolder) << '\n';
    return 1;
  }
  const std::wstring logPath = workFolder + InstallerFileName(*config) + L".log";
  ConfigureDiagnosticLog(logPath);
  config->printContent();
  el::Loggers::flushAll();

  PrintFile(L"Request log", platform::GetTempFolder() + L"LR_GetDownloaderInfo.log");
  PrintFile(L"Diagnostic log", logPath);
  std::cout << "\nThe diagnostic log went to " << platform::ToUtf8(logPath) << '\n';
  return 0;
}
