// Product setups as a hostile or careless server could deliver them: signed by a test CA of
// choice, and with another version stamp.
#pragma once

#include <string>

#include "platform/elf_version.h"

namespace test_support {

// bytes signed with the code-signing certificate of a test CA folder (installer_make_test_ca).
std::string SignedBy(const std::string& caDir, const std::string& bytes);

// The program (an ELF file's bytes) with its first version stamp set to version; a test fails
// when the stamp cannot be read back.
std::string WithVersionStamp(std::string elf, const platform::FileVersion& version);

}  // namespace test_support
