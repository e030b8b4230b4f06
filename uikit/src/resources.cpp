#include "uikit/resources.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace uikit {
namespace {

struct ResourceKey {
  int id;
  std::string type;
  auto operator<=>(const ResourceKey&) const = default;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<ResourceKey, ResourceBlob>& Registry() {
  static std::map<ResourceKey, ResourceBlob> registry;
  return registry;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

std::string TooLarge(std::string_view name, std::uint64_t size) {
  return std::string(name) + " is " + std::to_string(size) +
         " bytes, more than a skin file may be (" + std::to_string(kMaxSkinFileBytes) + ")";
}

class ZipSkin final : public SkinSource {
 public:
  ZipSkin(std::string bytes, std::string description)
      : bytes_(std::move(bytes)), description_(std::move(description)) {}
  ~ZipSkin() override {
    if (archive_) zip_discard(archive_);
  }

  bool Open(std::string* error) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &zipError);
    if (source) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &zipError);
      if (!archive_) zip_source_free(source);
    }
    if (!archive_ && error) {
      *error = description_ + ": not a zip archive (" + zip_error_strerror(&zipError) + ")";
    }
    zip_error_fini(&zipError);
    return archive_ != nullptr;
  }

  std::optional<std::string> Read(std::string_view path, std::string* error) const override {
    std::string name = NormalizeSkinPath(path);
    std::lock_guard lock(mutex_);
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    auto fail = [&](std::string message) -> std::optional<std::string> {
      if (error) *error = description_ + ": " + message;
      return std::nullopt;
    };
    zip_stat_t stat;
    if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      return fail(name + " has no size in the archive");
    }
    // The declared size is the archive's word only: check it before allocating, and read no
    // more than it says.
    if (stat.size > kMaxSkinFileBytes) return fail(TooLarge(name, stat.size));
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file) return fail(name + " cannot be opened in the archive");
    std::string content(stat.size, '\0');
    zip_int64_t got = zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
      return fail(name + " is damaged (its data does not match its declared size)");
    }
    return content;
  }

  std::string Describe() const override { return description_; }

 private:
  std::string bytes_;
  std::string description_;
  mutable std::mutex mutex_;  // a zip_t is not safe for concurrent use
  zip_t* archive_ = nullptr;
};

class FolderSkin final : public SkinSource {
 public:
  explicit FolderSkin(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<std::string> Read(std::string_view path, std::string* error) const override {
    std::string name = NormalizeSkinPath(path);
    if (name.empty()) return std::nullopt;
    std::filesystem::path relative(name);
    for (const auto& part : relative) {
      if (part == "..") return std::nullopt;  // stay inside the skin folder
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root_ / relative, ec)) return std::nullopt;
    std::uintmax_t size = std::filesystem::file_size(root_ / relative, ec);
    if (!ec && size > kMaxSkinFileBytes) {
      if (error) *error = root_.string() + ": " + TooLarge(name, size);
      return std::nullopt;
    }
    return ReadWholeFile(root_ / relative);
  }

  std::string Describe() const override { return root_.string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace

void RegisterResource(int id, std::string_view type, const unsigned char* begin,
                      const unsigned char* end) {
  std::lock_guard lock(RegistryMutex());
  Registry()[{id, UpperCase(type)}] = {begin, static_cast<std::size_t>(end - begin)};
}

std::optional<ResourceBlob> FindResource(int id, std::string_view type) {
  std::lock_guard lock(RegistryMutex());
  auto it = Registry().find({id, UpperCase(type)});
  if (it == Registry().end()) return std::nullopt;
  return it->second;
}

std::string NormalizeSkinPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out += c;
  }
  while (out.starts_with("./")) out.erase(0, 2);
  return out;
}

std::shared_ptr<SkinSource> OpenZipSkin(std::string bytes, std::string description,
                                        std::string* error) {
  auto skin = std::make_shared<ZipSkin>(std::move(bytes), std::move(description));
  if (!skin->Open(error)) return nullptr;
  return skin;
}

std::shared_ptr<SkinSource> OpenSkinPath(const std::string& path, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::make_shared<FolderSkin>(path);
  auto bytes = ReadWholeFile(path);
  if (!bytes) {
    if (error) *error = path + ": cannot be read";
    return nullptr;
  }
  return OpenZipSkin(std::move(*bytes), path, error);
}

std::shared_ptr<SkinSource> OpenResourceSkin(int id, std::string_view type, std::string* error) {
  static std::mutex mutex;
  static std::map<ResourceKey, std::shared_ptr<SkinSource>> opened;
  std::lock_guard lock(mutex);
  ResourceKey key{id, UpperCase(type)};
  if (auto it = opened.find(key); it != opened.end()) return it->second;
  auto blob = FindResource(id, type);
  std::string description = "resource " + std::to_string(id) + " of type " + key.type;
  if (!blob) {
    if (error) *error = description + " is not linked into this program";
    return nullptr;
  }
  auto skin = OpenZipSkin(std::string(reinterpret_cast<const char*>(blob->data), blob->size),
                          description, error);
  if (skin) opened[key] = skin;
  return skin;
}

}  // namespace uikit
