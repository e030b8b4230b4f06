// A product setup placed beside the installer spares the download: same file name as the
// download would get, one of the configured digests.
#pragma once

#include <string>

// When folder holds a regular file named fileName whose MD5 (lowercase hexadecimal) equals md5 or
// md5Extra, copies it to downloadPath (replacing what is there) and answers true. Otherwise
// answers false and leaves downloadPath alone. The copy is checked, not the original, so a file
// changed meanwhile cannot slip through; its signature is checked later like a download's.
bool TakeLocalPackage(const std::wstring& folder, const std::wstring& fileName,
                      const std::wstring& md5, const std::wstring& md5Extra,
                      const std::wstring& downloadPath);
