/*
 * Compares a rendered window with a stored PNG and tells the caller in words what went wrong. Both
 * public functions end in Compare: one first saves the picture it was given under the running
 * test's name, the other loads a picture that is already on disk. The message is written on
 * failure only, so after a pass it keeps its earlier text.
 */
#include "reference_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "uikit_test_util.h"

namespace ui_test {
namespace {

bool Compare(const uikit::Image& picture, const std::string& saved, const std::string& name,
             std::string* message, int channelTolerance, double maxBadFraction) {
  const std::string reference = std::string(UI_TEST_REFERENCES) + "/" + name + ".png";
  auto expected = uikit::Image::LoadPngFile(reference);
  // The size has to match before pixels are counted, as the fraction below is taken of this
  // picture's area.
  if (!expected || expected->width() != picture.width() || expected->height() != picture.height()) {
    *message = "no reference of that size: " + reference + " (picture in " + saved + ")";
    return false;
  }
  const long bad = uikit_test::DifferingPixels(picture, *expected, channelTolerance);
  const double fraction = double(bad) / (picture.width() * picture.height());
  // The limit itself still passes: with 0.002, a picture of 650 x 360 has 234000 pixels, so 468
  // may differ and 469 fail.
  if (fraction <= maxBadFraction) return true;
  *message = name + ": " + std::to_string(fraction * 100) + "% of the pixels differ (picture in " +
             saved + ")";
  return false;
}

// The running test's name, so that tests run side by side never write the same picture.
std::string OutputPrefix() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return "";
  std::string prefix = std::string(test->test_suite_name()) + "." + test->name() + "-";
  // Parameterised tests carry slashes in their names, which a path would take for folders:
  // Scripts/ReferencePictureTest becomes Scripts_ReferencePictureTest.
  std::replace(prefix.begin(), prefix.end(), '/', '_');
  return prefix;
}

}  // namespace

bool MatchesReference(const uikit::Image& picture, const std::string& name, std::string* message,
                      int channelTolerance, double maxBadFraction) {
  const char* update = std::getenv("UI_UPDATE_REFERENCES");
  // Nothing is compared in this mode, so the test passes whatever was drawn.
  if (update && std::string(update) == "1") {
    picture.SavePng(std::string(UI_TEST_REFERENCES) + "/" + name + ".png");
    return true;
  }
  const std::string actual = std::string(UI_TEST_OUTPUT) + "/" + OutputPrefix() + name + ".png";
  picture.SavePng(actual);
  return Compare(picture, actual, name, message, channelTolerance, maxBadFraction);
}

bool SavedPictureMatchesReference(const std::string& path, const std::string& name,
                                  std::string* message, int channelTolerance,
                                  double maxBadFraction) {
  auto picture = uikit::Image::LoadPngFile(path);
  if (!picture) {
    *message = "no picture in " + path;
    return false;
  }
  return Compare(*picture, path, name, message, channelTolerance, maxBadFraction);
}

}  // namespace ui_test
