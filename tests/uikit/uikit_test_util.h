// Helpers of the toolkit's tests: the test skin, synthetic input and picture comparison.
#pragma once

#include <memory>
#include <string>

#include "uikit/paint_manager.h"

namespace uikit_test {

std::string DataPath(const std::string& relative);
std::shared_ptr<uikit::SkinSource> TestSkin();
// Loads "main.xml" of the test skin and lays it out.
void LoadMain(uikit::PaintManager& manager);

uikit::Point CenterOf(const uikit::Control* control);
// A left click at the point, as a user's press and release.
void ClickAt(uikit::PaintManager& manager, uikit::Point point);
void Click(uikit::PaintManager& manager, const std::string& name);
void PressKey(uikit::PaintManager& manager, unsigned keysym, unsigned modifiers = 0);
void Type(uikit::PaintManager& manager, const std::string& text);

// Compares a picture with a reference PNG under data/reference; passes when at most
// maxBadFraction of the pixels differ by more than channelTolerance in some channel. With
// UIKIT_UPDATE_REFERENCES=1 in the environment the reference is rewritten instead. On failure
// the picture is saved next to the test binary and *message says where.
bool MatchesReference(const uikit::Image& picture, const std::string& name, std::string* message,
                      int channelTolerance = 24, double maxBadFraction = 0.001);

}  // namespace uikit_test
