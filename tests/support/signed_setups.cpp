#include "signed_setups.h"

#include <gtest/gtest.h>

#include "platform/signature.h"
#include "test_support.h"

namespace test_support {

std::string SignedBy(const std::string& caDir, const std::string& bytes) {
  TempDir dir;
  WriteFile(dir.file("payload"), bytes);
  std::string error;
  EXPECT_TRUE(platform::SignFile(dir.file("payload"), dir.file("signed"), caDir + "/codesign.key",
                                 caDir + "/codesign.pem", {}, &error))
      << error;
  return ReadFile(dir.file("signed"));
}

std::string WithVersionStamp(std::string elf, const platform::FileVersion& version) {
  // The note: name size 9, description size 8, type 1, "Lumarest" padded, four 16-bit numbers.
  // The program's own comes first; a product a setup carries has one too.
  const std::string note("\x09\0\0\0\x08\0\0\0\x01\0\0\0Lumarest\0\0\0\0", 24);
  const auto at = elf.find(note);
  if (at == std::string::npos) return elf;
  for (std::size_t i = 0; i < version.size(); ++i) {
    elf[at + note.size() + 2 * i] = static_cast<char>(version[i] & 0xff);
    elf[at + note.size() + 2 * i + 1] = static_cast<char>(version[i] >> 8);
  }
  EXPECT_EQ(
      platform::ParseElfFileVersion(reinterpret_cast<const std::uint8_t*>(elf.data()), elf.size()),
      version);
  return elf;
}

}  // namespace test_support
