// The clipboard of windows without a display: one text for the whole process (internal).
#pragma once

#include <string>

namespace uikit::detail {

void SetLocalClipboard(std::string text);
std::string LocalClipboard();

}  // namespace uikit::detail
