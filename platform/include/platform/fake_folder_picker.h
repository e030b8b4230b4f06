// A folder picker for tests of code that asks for folders: a scripted answer, recorded calls.
#pragma once

#include <string>
#include <vector>

#include "platform/folder_picker.h"

namespace platform {

class FakeFolderPicker final : public FolderPicker {
 public:
  FolderPickResult result = FolderPickResult::Unavailable;
  std::wstring chosen;                     // the folder answered with Chosen
  std::vector<FolderPickerOptions> asked;  // the options of each call

  FolderPickResult Pick(const FolderPickerOptions& options, std::wstring* folder) override {
    asked.push_back(options);
    if (result == FolderPickResult::Chosen) *folder = chosen;
    return result;
  }
};

}  // namespace platform
