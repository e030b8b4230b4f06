// Resources linked into the executable, and the skin archive read from one of them, a zip file
// or a folder. Paths inside a skin accept "\" and "/" as separators.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace uikit {

// The largest file a skin may hold. A zip entry's declared size is checked before anything is
// allocated for it, so a tiny archive cannot claim gigabytes.
inline constexpr std::size_t kMaxSkinFileBytes = 32u << 20;

// The skin's resource: the zip of the skin folder, and the window icon (a PNG).
inline constexpr int kSkinResourceId = 138;
inline constexpr char kSkinResourceType[] = "ZIPRES";
inline constexpr int kIconResourceId = 143;
inline constexpr char kIconResourceType[] = "ICON";

struct ResourceBlob {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Called by the registration code uikit_embed_resources() generates; blobs live for the whole
// process, so only pointers are kept.
void RegisterResource(int id, std::string_view type, const unsigned char* begin,
                      const unsigned char* end);
// The Linux form of FindResource + LoadResource: nullopt when no such resource is linked in.
std::optional<ResourceBlob> FindResource(int id, std::string_view type);

// "a\\b//c" -> "a/b/c"; a leading "./" or "/" is dropped.
std::string NormalizeSkinPath(std::string_view path);

// Read access to the files of a skin. Safe to use from any thread.
class SkinSource {
 public:
  virtual ~SkinSource() = default;
  // The whole file, or nullopt when it does not exist or cannot be read; in the second case
  // *error (when given) says why, such as a file larger than kMaxSkinFileBytes.
  virtual std::optional<std::string> Read(std::string_view path,
                                          std::string* error = nullptr) const = 0;
  // Where the skin came from, for messages.
  virtual std::string Describe() const = 0;
};

// A zip archive held in memory (names are matched without regard to case, as on Windows).
// Returns nullptr with a message in *error when the bytes are not a zip archive.
std::shared_ptr<SkinSource> OpenZipSkin(std::string bytes, std::string description,
                                        std::string* error = nullptr);
// A zip file or a folder on disk.
std::shared_ptr<SkinSource> OpenSkinPath(const std::string& path, std::string* error = nullptr);
// The zip archive linked in as resource (id, type); opened once per process and shared.
std::shared_ptr<SkinSource> OpenResourceSkin(int id = kSkinResourceId,
                                             std::string_view type = kSkinResourceType,
                                             std::string* error = nullptr);

}  // namespace uikit
