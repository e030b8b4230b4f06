/*
 * Looks for a four-part version stored as a note in an ELF file and returns nullopt when it is
 * absent or the input cannot be parsed. Path, descriptor and memory input are wrapped in a
 * ByteSource, so one parser, ParseElf, serves them. It picks the Layout and Decoder from the
 * identification bytes, walks the section header table and gives the contents of note sections to
 * FindVersionNote, stopping at the first match. The source checks the bounds of its reads; the
 * note walk checks the sizes found inside a note.
 */
#include "platform/elf_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr std::uint32_t kSectionTypeNote = 7;
// Notes larger than this are not ours; skipping them bounds memory on hostile files.
constexpr std::uint64_t kMaxNoteSectionSize = 1 << 20;
// Tested before count * entrySize is formed: 65536 times a 16-bit entry size is far below the
// 64-bit limit, so that product cannot wrap.
constexpr std::uint64_t kMaxSectionCount = 1 << 16;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // False unless all length bytes at offset lie inside the source and were read.
  virtual bool read(std::uint64_t offset, void* out, std::size_t length) const = 0;

 protected:
  // Subtracts instead of adding, because offset + length could wrap. With size 100, offset 90 and
  // length 20, the test 20 <= 10 fails.
  bool inside(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t length) const override {
    if (!inside(offset, length)) return false;
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (length) std::memcpy(out, data_ + offset, length);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Reads a file open on a descriptor that someone else owns.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {
    struct stat status {};
    // Anything but a regular file keeps size 0, so inside() then refuses a read of one byte or
    // more.
    if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISREG(status.st_mode))
      size_ = static_cast<std::uint64_t>(status.st_size);
  }

  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t length) const override {
    if (fd_ < 0 || !inside(offset, length)) return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (length > 0) {
      // pread may deliver fewer bytes than asked, and it leaves the owner's file position alone.
      // Zero means the file ended before the size taken at construction.
      const ssize_t n = pread(fd_, bytes, length, static_cast<off_t>(offset));
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// Decodes integers in the byte order of the file.
class Decoder {
 public:
  explicit Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
  std::uint64_t operator()(const std::uint8_t* p, int width) const {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      // Takes the most significant byte first: little-endian 34 12 with width 2 visits index 1,
      // then 0, and gives 0x1234.
      const int index = bigEndian_ ? i : width - 1 - i;
      value = (value << 8) | p[index];
    }
    return value;
  }

 private:
  bool bigEndian_;
};

// Field offsets and widths that differ between ELF32 and ELF64.
struct Layout {
  std::size_t headerSize, shoffAt, shoffWidth, shentsizeAt, shnumAt;
  std::size_t sectionHeaderSize, typeAt, offsetAt, sizeAt, addressWidth;
};
constexpr Layout kElf32{52, 0x20, 4, 0x2E, 0x30, 40, 4, 0x10, 0x14, 4};
constexpr Layout kElf64{64, 0x28, 8, 0x3A, 0x3C, 64, 4, 0x18, 0x20, 8};

// Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8. In 64 bits a size of 0xFFFFFFFF
// becomes 0x100000000 rather than wrapping to 0.
std::uint64_t AlignNote(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

std::optional<FileVersion> FindVersionNote(const std::vector<std::uint8_t>& notes,
                                           const Decoder& decode) {
  constexpr std::uint64_t kOwnerSize = sizeof kVersionNoteOwner;  // with its zero
  std::uint64_t at = 0;
  // at never passes the end, so the subtraction cannot wrap, and each round moves on by at least
  // the 12 header bytes.
  while (notes.size() - at >= 12) {
    const std::uint64_t nameSize = decode(&notes[at], 4);
    const std::uint64_t descSize = decode(&notes[at + 4], 4);
    const std::uint64_t type = decode(&notes[at + 8], 4);
    at += 12;
    const std::uint64_t left = notes.size() - at;
    // The name is tested first, so the second subtraction cannot go below zero.
    if (AlignNote(nameSize) > left || AlignNote(descSize) > left - AlignNote(nameSize)) break;
    const std::uint8_t* name = &notes[at];
    const std::uint8_t* desc = name + AlignNote(nameSize);
    if (type == kVersionNoteType && nameSize == kOwnerSize && descSize == 8 &&
        std::memcmp(name, kVersionNoteOwner, kOwnerSize) == 0) {
      FileVersion version{};
      for (int i = 0; i < 4; ++i) version[i] = static_cast<std::uint16_t>(decode(desc + 2 * i, 2));
      return version;
    }
    at += AlignNote(nameSize) + AlignNote(descSize);
  }
  return std::nullopt;
}

std::optional<FileVersion> ParseElf(const ByteSource& source) {
  std::uint8_t header[64];
  // The literal is split because E is a hex digit and would be read into the \x7f escape.
  if (!source.read(0, header, 16) || std::memcmp(header,
                                                 "\x7f"
                                                 "ELF",
                                                 4) != 0)
    return std::nullopt;
  const std::uint8_t elfClass = header[4], byteOrder = header[5];
  if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2)) return std::nullopt;
  const Layout& layout = elfClass == 1 ? kElf32 : kElf64;
  const Decoder decode(byteOrder == 2);
  if (!source.read(0, header, layout.headerSize)) return std::nullopt;

  const std::uint64_t tableOffset = decode(header + layout.shoffAt, layout.shoffWidth);
  const std::uint64_t entrySize = decode(header + layout.shentsizeAt, 2);
  std::uint64_t count = decode(header + layout.shnumAt, 2);
  // Larger entries are accepted: the loop steps by entrySize but reads only the part it knows.
  if (tableOffset == 0 || entrySize < layout.sectionHeaderSize) return std::nullopt;

  std::uint8_t entry[64];
  if (count == 0) {  // more sections than the header field holds: the count is in entry 0
    if (!source.read(tableOffset, entry, layout.sectionHeaderSize)) return std::nullopt;
    count = decode(entry + layout.sizeAt, layout.addressWidth);
  }
  // A table that does not fit the file means a truncated or corrupt file: trust none of it.
  if (count > kMaxSectionCount || tableOffset > source.size() ||
      count * entrySize > source.size() - tableOffset)
    return std::nullopt;

  for (std::uint64_t i = 0; i < count; ++i) {
    if (!source.read(tableOffset + i * entrySize, entry, layout.sectionHeaderSize))
      return std::nullopt;
    if (decode(entry + layout.typeAt, 4) != kSectionTypeNote) continue;
    const std::uint64_t offset = decode(entry + layout.offsetAt, layout.addressWidth);
    const std::uint64_t size = decode(entry + layout.sizeAt, layout.addressWidth);
    if (size > kMaxNoteSectionSize) continue;
    std::vector<std::uint8_t> notes(size);
    // An unreadable note section is passed over, while an unreadable section header ends the
    // search.
    if (!source.read(offset, notes.data(), notes.size())) continue;
    if (auto version = FindVersionNote(notes, decode)) return version;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileVersion> ReadElfFileVersion(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto version = ReadElfFileVersion(fd);
  close(fd);
  return version;
}

// The descriptor stays open; the path overload relies on that and closes it itself.
std::optional<FileVersion> ReadElfFileVersion(int fd) { return ParseElf(FileSource(fd)); }

std::optional<FileVersion> ParseElfFileVersion(const std::uint8_t* data, std::size_t size) {
  return ParseElf(MemorySource(data, size));
}

}  // namespace platform
