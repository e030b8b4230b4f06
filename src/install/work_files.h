// Where one installation keeps its files: the work folder under the temporary folder, the
// downloaded installer and the two files beside it, and the folder the product goes into.
//
// Names from the product configuration (Software_name, Process_name, the file name at the end of
// Download_url) come from the server and become parts of paths; SafePathComponent() neutralises
// the ones that could lead outside the folder they are meant for.
#pragma once

#include <string>

#include "privileged/setup_run.h"

class CConfigure;

// From Download_url: the text between its last "/" and the first "." after it; Software_name when
// the address has no "/" or no "." after it. Neutralised.
std::wstring GetProductStem(const CConfigure& config);
// Only with a loaded configuration: the file name of Download_url cut before its last ".", then
// Software_version and ".exe" (tool_x.exe, 1.0.0.0 -> tool_x1.0.0.0.exe); empty otherwise.
// Neutralised.
std::wstring GetDownloadFileName(const CConfigure& config);

// Temporary folder + product stem + "/", not created; empty when the temporary folder cannot be
// read.
std::wstring WorkDirPath(const CConfigure& config);
// The work folder, created private to the running user. False when the temporary folder cannot
// be read or the folder cannot be made (or is not safe to use).
bool PrepareWorkDir(const CConfigure& config, std::wstring* workDir);
// With a loaded configuration: the product download folder (temporary folder + product stem, no
// trailing "/", made like the work folder), the product folder name (Software_name, neutralised)
// and Download_url. False when the configuration is not loaded or the temporary folder cannot be
// read.
bool GetProductPaths(const CConfigure& config, std::wstring* productDownloadFolder,
                     std::wstring* productFolderName, std::wstring* downloadUrl);

// Work folder + installer file name; the task file and the check record sit beside it.
std::wstring DownloadPath(const std::wstring& workDir, const CConfigure& config);
inline std::wstring TaskFilePath(const std::wstring& downloadPath) {
  return downloadPath + L".xml";
}
inline std::wstring CheckRecordPath(const std::wstring& downloadPath) {
  return downloadPath + L".db";
}

// The folder the product is installed into: the path edit's text with "\" turned into "/", and
// "/" + productFolderName appended unless the text already contains it.
std::wstring GetInstallDir(const std::wstring& pathEditText, const std::wstring& productFolderName);

// Prepares the work folder, then deletes the download and its task file (failures ignored).
void clearAppData(const CConfigure& config);
