// The version stamp of our executables: an ELF note (owner "Lumarest", type 1) holding four
// 16-bit numbers, placed by the build (cmake/VersionStamp.cmake) in ".note.lumarest.version".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

using FileVersion = std::array<std::uint16_t, 4>;

inline constexpr char kVersionNoteOwner[] = "Lumarest";
inline constexpr std::uint32_t kVersionNoteType = 1;

// The stamp of an ELF file (32- or 64-bit, either byte order); nothing when the file cannot be
// read, is not ELF, is malformed or carries no stamp.
std::optional<FileVersion> ReadElfFileVersion(const std::string& path);
// Same for the file open on fd (read with pread, neither moved nor closed).
std::optional<FileVersion> ReadElfFileVersion(int fd);
// Same for an ELF image in memory.
std::optional<FileVersion> ParseElfFileVersion(const std::uint8_t* data, std::size_t size);

}  // namespace platform
