/*
 * Checks the printf-style helpers, first with formats written in code and then with formats that
 * come from file text. For the latter, FormatWithOne takes one value, and the type of that value
 * decides which conversions it accepts. A text that does not hold exactly one suitable conversion
 * comes back unchanged, so no argument is read that was not passed. Each table pairs a format and
 * a value with the whole expected result.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, SprintfAndWSprintfFormatAnyLength) {
  // The width of 8 includes the sign: "-" plus seven digits.
  EXPECT_EQ(platform::Sprintf("%08d|%s", -42, "x"), "-0000042|x");
  EXPECT_EQ(platform::Sprintf("%s", std::string(5000, 'a').c_str()).size(), 5000u);
  EXPECT_EQ(platform::WSprintf(L"%ls-%d", L"\u4E2D", 7), L"\u4E2D-7");
  EXPECT_EQ(platform::WSprintf(L"%ls", std::wstring(5000, L'b').c_str()).size(), 5000u);
}

struct FloatCase {
  std::wstring format;
  double value;
  std::wstring expected;
};

TEST(Format, FloatingConversionFromFileText) {
  // 3.25 and 12345 are exact in binary, so both are ties and round to the even digit: 3.2 and
  // 1.234e+04. "%%" is literal text and does not count as a conversion.
  const FloatCase cases[] = {
      {L"%0.f%%", 42.0, L"42%"},
      {L"%.1fGB", 3.25, L"3.2GB"},
      {L"%%%.2f%%", 1.5, L"%1.50%"},
      {L"Free %8.3e", 12345.0, L"Free 1.234e+04"},
      {L"%-6.1f|", 2.0, L"2.0   |"},
      {L"%lf", 1.0, L"1.000000"},
      // Rejected: the text comes back unchanged.
      {L"%f and %f", 1.0, L"%f and %f"},
      {L"no conversion", 1.0, L"no conversion"},
      {L"%d items", 1.0, L"%d items"},
      {L"%s", 1.0, L"%s"},
      {L"%n", 1.0, L"%n"},
      {L"%*f", 1.0, L"%*f"},
      {L"%.*f", 1.0, L"%.*f"},
      {L"trailing %", 1.0, L"trailing %"},
      {L"%99999f", 1.0, L"%99999f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::FormatWithOne(c.format, c.value), c.expected) << c.format;
}

// The length modifier in the text does not narrow the value: "%hhu" with 300 gives 300, not 300 -
// 256 = 44.
TEST(Format, IntegerConversionFromFileText) {
  struct Case {
    std::wstring format;
    long long value;
    std::wstring expected;
  } const cases[] = {
      {L"%d%%", 42, L"42%"},
      {L"%08d", -42, L"-0000042"},
      {L"%ld files", 5000000000LL, L"5000000000 files"},
      {L"%hhu", 300, L"300"},
      {L"0x%X", 255, L"0xFF"},
      {L"%d %d", 1, L"%d %d"},
      {L"%f", 1, L"%f"},
      {L"%p", 1, L"%p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::FormatWithOne(c.format, c.value), c.expected) << c.format;
}

// "%s" and "%ls" both take the wide string here, and flags and width still apply: "%-5s" pads "ab"
// with three spaces.
TEST(Format, StringConversionFromFileText) {
  struct Case {
    std::wstring format;
    std::wstring value;
    std::wstring expected;
  } const cases[] = {
      {L"Space required : %s", L"1.2 GB", L"Space required : 1.2 GB"},
      {L"%ls (100%%)", L"\u4E2D\u6587", L"\u4E2D\u6587 (100%)"},
      {L"[%-5s]", L"ab", L"[ab   ]"},
      {L"%s%s", L"x", L"%s%s"},
      {L"%d", L"x", L"%d"},
      {L"%s %n", L"x", L"%s %n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::FormatWithOne(c.format, c.value), c.expected) << c.format;
}

}  // namespace
