/*
 * Copies a setup lying in a local folder to the download path when its MD5 matches one of two
 * given digests. The source is opened and tested as a regular file, then streamed into a sibling
 * file ending in ".local" while the digest is taken over the same bytes. Only a matching copy is
 * renamed onto the download path; a rejected one is deleted.
 */
#include "install/local_package.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "diaglog/diagnostic_log.h"
#include "platform/paths.h"

namespace {

// Skips a negative number, so a failed open, or a descriptor already closed by hand and set to -1,
// is not closed here.
struct FdCloser {
  void operator()(const int* fd) const {
    if (*fd >= 0) close(*fd);
    delete fd;
  }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

// write() may take fewer bytes than asked, so the loop moves through the buffer until nothing is
// left; a call broken off by a signal is repeated.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies from one descriptor to the other; the MD5 of what was copied, empty on a failure.
std::wstring CopyWithDigest(int from, int to) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(got));
    if (!WriteAll(to, chunk, static_cast<std::size_t>(got))) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  // High half of the byte first: 0x3a becomes "3a", so the 16 bytes of an MD5 give 32 characters.
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace

bool TakeLocalPackage(const std::wstring& folder, const std::wstring& fileName,
                      const std::wstring& md5, const std::wstring& md5Extra,
                      const std::wstring& downloadPath) {
  if (folder.empty() || fileName.empty() || fileName.find(L'/') != std::wstring::npos) return false;
  const std::string source = platform::ToNativePath(folder + L"/" + fileName);
  // Not a link, not a device or FIFO to hang on: a regular file only.
  UniqueFd in(new int(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
  struct stat info {};
  if (*in < 0 || fstat(*in, &info) != 0 || !S_ISREG(info.st_mode)) return false;

  const std::string target = platform::ToNativePath(downloadPath);
  const std::string copy = target + ".local";
  // A copy left by an earlier run would make the O_EXCL open below fail.
  unlink(copy.c_str());
  UniqueFd out(
      new int(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
  if (*out < 0) return false;
  const std::wstring digest = CopyWithDigest(*in, *out);
  // Closed before the rename because close() can still report a write error.
  const bool closed = close(*out) == 0;
  *out = -1;
  // An empty digest marks a failed copy and is tested by itself, since md5 or md5Extra may be
  // empty too and would then match it.
  if (!closed || digest.empty() || (digest != md5 && digest != md5Extra)) {
    unlink(copy.c_str());
    return false;
  }
  if (std::rename(copy.c_str(), target.c_str()) != 0) {
    unlink(copy.c_str());
    return false;
  }
  LOG(INFO) << " Local Package Used: " << OutsideText(source);
  return true;
}
