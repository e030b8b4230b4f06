// An executable of its own: the locale is set once per process, by the first text conversion,
// and the comma-decimal environment must be in place before it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/format.h"
#include "platform/text.h"

namespace {

TEST(Locale, NumbersKeepTheirPointUnderACommaDecimalLocale) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(platform::ToWide("Gr\xC3\xBC\xC3\x9F"
                             "e"),
            L"Gr\u00FC\u00DFe");
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8")
      << "the locale is missing: scripts/install-deps.sh generates it";
  EXPECT_EQ(platform::AnsiCodeset(), "UTF-8");
  // As in the download speed label and the speed log lines, and as Xft.dpi is read.
  EXPECT_EQ(platform::Sprintf("%.1fMB/s", 2.4), "2.4MB/s");
  EXPECT_EQ(std::strtod("96.5", nullptr), 96.5);
}

}  // namespace
