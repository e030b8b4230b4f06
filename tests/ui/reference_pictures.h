// The installer's windows against the reference pictures in tests/ui/reference, whether drawn
// offscreen or grabbed from an X display.
#pragma once

#include <string>

#include "uikit/image.h"

namespace ui_test {

// Compares a picture with tests/ui/reference/<name>.png; passes when at most maxBadFraction of
// the pixels differ by more than channelTolerance. The picture is saved beside the tests for a
// look, under the running test's name; UI_UPDATE_REFERENCES=1 rewrites the reference instead.
bool MatchesReference(const uikit::Image& picture, const std::string& name, std::string* message,
                      int channelTolerance = 40, double maxBadFraction = 0.002);

// The same for a picture already saved as PNG (a window grabbed from the screen); references
// are only ever made offscreen, so this one never rewrites them.
bool SavedPictureMatchesReference(const std::string& path, const std::string& name,
                                  std::string* message, int channelTolerance = 40,
                                  double maxBadFraction = 0.002);

}  // namespace ui_test
