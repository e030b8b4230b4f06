/*
 * Computes the MD5 of a file and compares its hex text with two acceptable values, answering with
 * a match, a difference or a Windows-style error code. checkMD5 opens the file, feeds it through
 * one buffer into an OpenSSL digest context, writes a small record beside the file and then
 * compares. Failed system calls are translated from errno, so callers see a single set of error
 * numbers. The descriptor and the digest context belong to scope guards, which release them on
 * every early return.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "diaglog/diagnostic_log.h"
#include "download/download_impl.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/probes.h"

namespace {

// The file is hashed piece by piece, so memory stays flat whatever its size.
constexpr std::size_t kReadPieceBytes = 1 << 20;

// Windows error codes the callers know, for the failures of opening and reading a file.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorTooManyOpenFiles = 4;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorFilenameTooLong = 206;
constexpr int kErrorIoDevice = 1117;
// CryptoAPI's answers when MD5 is not available or a hash update fails.
constexpr int kNteBadAlgorithm = static_cast<int>(0x80090008u);
// With the top bit set, both values become negative as int, this one -2146893822, while the codes
// translated from errno are positive.
constexpr int kNteBadHash = static_cast<int>(0x80090002u);

// Unlisted errno values become kErrorGenFailure, so a failed call cannot come back as 0. Pass
// errno on before another call can overwrite it.
int WindowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:   // a symbolic link at the name
    case EINVAL:  // not a regular file
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EIO:
      return kErrorIoDevice;
    default:
      return kErrorGenFailure;
  }
}

// Opens an existing regular file for reading, never through a symbolic link; a folder is refused
// as Windows refuses it.
int OpenForReading(const std::string& path, int* error) {
  const int fd = platform::OpenNoFollow(path, O_RDONLY);
  if (fd < 0) *error = WindowsErrorFromErrno(errno);
  return fd;
}

// Build it only from a descriptor that opened, and keep one per descriptor: a copy would close the
// same number twice.
struct ScopedFile {
  int fd;
  ~ScopedFile() { close(fd); }
};
struct DigestFreer {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Two lower-case digits per byte with a leading zero kept, so 0x0a gives "0a" and the 16 bytes of
// an MD5 give 32 characters.
std::wstring HexDigest(const unsigned char* digest, unsigned length) {
  std::wstring text;
  for (unsigned i = 0; i < length; ++i) text += platform::WSprintf(L"%02x", digest[i]);
  return text;
}

// Best effort: it reports nothing back, so a record that cannot be written leaves checkMD5's
// answer unchanged.
void WriteCheckRecord(const std::string& path, const std::string& content) {
  std::FILE* record = platform::OpenNoFollowStream(path, "wb");
  if (!record) return;
  std::fwrite(content.data(), 1, content.size(), record);
  std::fclose(record);
}

}  // namespace

int CDownLoadImpl::checkMD5(std::wstring path, std::wstring expected, std::wstring alternative,
                            std::wstring versionText) {
  const std::string narrowPath = platform::ToNativePath(path);
  int error = 0;
  const int fd = OpenForReading(narrowPath, &error);
  if (fd < 0) {
    LOG(INFO) << " [Error] : Error opening file " << OutsideText(narrowPath) << " ErrorCode "
              << error;
    return error;
  }
  const ScopedFile file{fd};

  // Asked of the open descriptor, not the path, so the size belongs to the file being hashed. It
  // is only logged; the read loop relies on end of file instead.
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = WindowsErrorFromErrno(errno);
    LOG(INFO) << " [Error] : Error opening file " << OutsideText(narrowPath) << " ErrorCode "
              << error;
    return error;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The low 32 bits come first, then the high ones: 5368709120 bytes (5 GiB) are logged as
  // 1073741824 , 1.
  LOG(INFO) << " checkMD5 ok1: " << static_cast<std::uint32_t>(size) << " , "
            << static_cast<std::uint32_t>(size >> 32);

  std::vector<unsigned char> buffer;
  try {
    buffer.resize(kReadPieceBytes);  // zero-filled
  } catch (const std::bad_alloc& e) {
    LOG(INFO) << " checkMD5 ex2: " << e.what();
    return kErrorNotEnoughMemory;
  }
  LOG(INFO) << " checkMD5 ok2: ";
  LOG(INFO) << " checkMD5 ok3: ";

  std::unique_ptr<EVP_MD_CTX, DigestFreer> context(EVP_MD_CTX_new());
  if (!context) {
    LOG(INFO) << " CryptAcquireContext failed: " << kErrorNotEnoughMemory;
    return kErrorNotEnoughMemory;
  }
  if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    std::printf("CryptAcquireContext failed: %d\n", kNteBadAlgorithm);
    return kNteBadAlgorithm;
  }
  for (;;) {
    // A read may return less than a full buffer, so just the bytes received are hashed; 0 means
    // end of file.
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so repeating it loses nothing.
      if (errno == EINTR) continue;
      error = WindowsErrorFromErrno(errno);
      std::printf("ReadFile failed: %d\n", error);
      return error;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
      std::printf("CryptHashData failed: %d\n", kNteBadHash);
      return kNteBadHash;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  const bool digestRead = EVP_DigestFinal_ex(context.get(), digest, &digestLength) == 1;
  if (!digestRead) LOG(INFO) << " CryptGetHashParam failed: " << kNteBadHash;
  // Without a digest the text stays empty and the comparison below is skipped, so even an empty
  // expected digest cannot match.
  const std::wstring digestText = digestRead ? HexDigest(digest, digestLength) : std::wstring();

  const std::string digestNarrow = platform::ToAnsi(digestText);
  LOG(INFO) << " MD5 hash of file " << OutsideText(narrowPath) << " is " << digestNarrow;
  LOG(INFO) << " Version of file " << OutsideText(narrowPath) << " is "
            << sysinfo::GetFileVersionString(path);
  // Written whether or not the digest matches, as version###digest; without a digest nothing
  // follows the ###.
  WriteCheckRecord(narrowPath + ".db", platform::ToAnsi(versionText) + "###" + digestNarrow);

  if (!digestRead) return kDigestDiffers;
  // The comparison is exact, so an expected value in upper-case hex does not match. An empty
  // alternative cannot match either, as the digest text has 32 characters here.
  return digestText == expected || digestText == alternative ? kDigestMatches : kDigestDiffers;
}
