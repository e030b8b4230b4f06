/*
 * Checks reading a four-part version from a note inside an ELF file, in two ways. Some tests ask
 * for the version of real files, including this test program, which must carry the project's
 * stamp. The others build tiny images in memory: Note makes the bytes of one note, MakeElf wraps
 * them in a header and section table, and Joined turns the parser's answer into text for
 * comparing. Both builders take the byte order and must be given the same one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/elf_version.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/probes.h"
#include "test_support.h"

namespace {

// A minimal ELF image: header, one note section holding the given notes, section table.
std::vector<std::uint8_t> MakeElf(bool is64, bool bigEndian,
                                  const std::vector<std::uint8_t>& notes) {
  // Sizes of the file header and of one section table entry, which differ between the 64-bit and
  // 32-bit formats.
  const std::size_t headerSize = is64 ? 64 : 52, entrySize = is64 ? 64 : 40;
  std::vector<std::uint8_t> image(headerSize);
  // Writes the value in the image's byte order: 0x0102 in two bytes becomes 01 02 for big-endian
  // and 02 01 otherwise.
  auto put = [&](std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      image[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
  };
  std::memcpy(image.data(),
              "\x7f"
              "ELF",
              4);
  // Identification bytes: class, byte order and format version. The parser needs the first two to
  // read anything that follows.
  image[4] = is64 ? 2 : 1;
  image[5] = bigEndian ? 2 : 1;
  image[6] = 1;
  const std::size_t notesAt = image.size();
  image.insert(image.end(), notes.begin(), notes.end());
  const std::size_t tableAt = image.size();
  image.resize(tableAt + 2 * entrySize);  // entry 0 is the null section
  // Offset of the section table, size of one entry and number of entries. Other header fields stay
  // zero.
  put(is64 ? 0x28 : 0x20, tableAt, is64 ? 8 : 4);
  put(is64 ? 0x3A : 0x2E, entrySize, 2);
  put(is64 ? 0x3C : 0x30, 2, 2);
  const std::size_t entry = tableAt + entrySize;
  put(entry + 4, 7, 4);  // SHT_NOTE
  // File offset and size of the note data. Type sits at the same place in both classes, but these
  // two move because the 64-bit fields before them are wider.
  put(entry + (is64 ? 0x18 : 0x10), notesAt, is64 ? 8 : 4);
  put(entry + (is64 ? 0x20 : 0x14), notes.size(), is64 ? 8 : 4);
  return image;
}

// Lays out three 4-byte words, the owner with its closing zero, and the values, padding the last
// two to multiples of four. For Lumarest with four values that is 12 + 9 bytes, padded to 24, plus
// 8, so 32.
std::vector<std::uint8_t> Note(bool bigEndian, const char* owner, std::uint32_t type,
                               std::vector<std::uint16_t> desc) {
  std::vector<std::uint8_t> note;
  auto put = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      note.push_back(static_cast<std::uint8_t>(value >> (8 * (bigEndian ? width - 1 - i : i))));
  };
  const std::size_t ownerSize = std::strlen(owner) + 1;
  put(ownerSize, 4);
  // The size word gives the length without padding; three values state 6 although they occupy 8
  // bytes.
  put(desc.size() * 2, 4);
  put(type, 4);
  note.insert(note.end(), owner, owner + ownerSize);
  while (note.size() % 4) note.push_back(0);
  for (auto v : desc) put(v, 2);
  while (note.size() % 4) note.push_back(0);
  return note;
}

// A missing version becomes none, so a failed comparison prints readable text.
std::string Joined(const std::optional<platform::FileVersion>& version) {
  if (!version) return "none";
  return std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) + "." +
         std::to_string((*version)[2]) + "." + std::to_string((*version)[3]);
}

TEST(VersionStamp, StampedExecutableReportsTheProjectVersion) {
  EXPECT_EQ(sysinfo::GetFileVersionString(platform::GetExecutablePath()), PROJECT_VERSION_TEXT);
}

TEST(VersionStamp, FilesWithoutStampGiveEmptyText) {
  test_support::TempDir dir;
  // Longer than the 64-byte header, so being too short cannot be the reason for the empty answer.
  test_support::WriteFile(dir.file("text"),
                          "just some text, long enough to pass for a header....."
                          "......................................................");
  EXPECT_EQ(sysinfo::GetFileVersionString(L"/bin/true"), "");
  EXPECT_EQ(sysinfo::GetFileVersionString(platform::FromUtf8(dir.file("text"))), "");
  EXPECT_EQ(sysinfo::GetFileVersionString(platform::FromUtf8(dir.file("missing"))), "");
  EXPECT_EQ(sysinfo::GetFileVersionString(platform::FromUtf8(dir.path())), "");
}

TEST(VersionStamp, TruncatedCopiesOfAStampedExecutableGiveEmptyText) {
  test_support::TempDir dir;
  const std::string self = test_support::ReadFile(platform::ToUtf8(platform::GetExecutablePath()));
  // Makes sure that the fixed cuts of 3 and 40 bytes fall far before the half-way cut.
  ASSERT_GT(self.size(), 4096u);
  // Cut inside the header, in the middle, and just before the section table at the end.
  for (std::size_t length : {std::size_t{3}, std::size_t{40}, self.size() / 2, self.size() - 1}) {
    const std::string path = dir.file("cut");
    test_support::WriteFile(path, self.substr(0, length));
    EXPECT_EQ(sysinfo::GetFileVersionString(platform::FromUtf8(path)), "") << length;
  }
}

TEST(VersionStamp, ParsesEveryClassAndByteOrder) {
  for (bool is64 : {false, true}) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << "64-bit " << is64 << " big-endian " << bigEndian);
      // The foreign note comes first with the same type and a plausible version, so the parser
      // must compare owners and step over it to reach ours.
      std::vector<std::uint8_t> notes = Note(bigEndian, "GNU", 1, {1, 2, 3, 4});
      // 65535 is the largest 16-bit value and would show up as -1 if read as signed.
      const auto ours = Note(bigEndian, "Lumarest", 1, {2, 5, 0, 65535});
      notes.insert(notes.end(), ours.begin(), ours.end());
      const auto image = MakeElf(is64, bigEndian, notes);
      EXPECT_EQ(Joined(platform::ParseElfFileVersion(image.data(), image.size())), "2.5.0.65535");
    }
  }
}

// The owner with one extra letter catches a comparison by prefix only. Three values give 6 bytes
// where a version needs 8.
TEST(VersionStamp, RejectsNotesThatAreNotOursOrMalformed) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> notes;
  } cases[] = {
      {"other owner", Note(false, "Lumarestx", 1, {1, 2, 3, 4})},
      {"other type", Note(false, "Lumarest", 2, {1, 2, 3, 4})},
      {"short description", Note(false, "Lumarest", 1, {1, 2, 3})},
      {"no notes", {}},
  };
  for (const auto& c : cases) {
    const auto image = MakeElf(true, false, c.notes);
    EXPECT_EQ(Joined(platform::ParseElfFileVersion(image.data(), image.size())), "none") << c.what;
  }
  // A note whose sizes claim more than the section holds.
  auto notes = Note(false, "Lumarest", 1, {1, 2, 3, 4});
  // Lowest byte of the little-endian description size: 8 becomes 255, far past the end of the
  // 32-byte section.
  notes[4] = 0xFF;
  const auto image = MakeElf(true, false, notes);
  EXPECT_EQ(Joined(platform::ParseElfFileVersion(image.data(), image.size())), "none");
}

}  // namespace
