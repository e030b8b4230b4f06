/*
 * Checks the text conversions between UTF-8, UTF-16, the locale's charset and std::wstring, in
 * which one wide character holds a whole code point. Well-formed text from the first table is run
 * in both directions, the broken byte strings from UTF-8 alone. Malformed input is expected to
 * give U+FFFD in place of what cannot be read, not an error.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

using platform::CodePage;

struct Utf8Case {
  const char* name;
  // A std::string and not a pointer, since the embedded zero case carries three bytes and a
  // pointer would end it at the zero.
  std::string utf8;
  std::wstring wide;
};

TEST(Text, Utf8RoundTripsEveryPlane) {
  const Utf8Case cases[] = {
      {"ascii", "Setup 1.0", L"Setup 1.0"},
      {"two bytes", "caf\xC3\xA9", L"caf\u00E9"},
      {"three bytes", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
      {"four bytes", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"empty", "", L""},
      {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ToUtf8(c.wide), c.utf8) << c.name;
    EXPECT_EQ(platform::FromUtf8(c.utf8), c.wide) << c.name;
  }
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  // The count of replacements follows how far a sequence was valid. E4 B8 is a good beginning and
  // gives one, while in ED A0 80 the A0 may not follow ED, so the three bytes fail one by one.
  const Utf8Case cases[] = {
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "ab\xE4\xB8", L"ab\uFFFD"},
      {"truncated before ascii", "\xE4\xB8z", L"\uFFFDz"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FromUtf8(c.utf8), c.wide) << c.name;
}

TEST(Text, SurrogatesInWideTextAreJoinedOrReplaced) {
  const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(platform::ToUtf8(pair), "\xF0\x9F\x98\x80");
  const std::wstring lone = {L'a', static_cast<wchar_t>(0xDC00), L'b'};
  // Split in two because a hex escape takes in the hex digits that follow: \xBD directly before b
  // would read as \xBDb.
  EXPECT_EQ(platform::ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  const std::wstring outOfRange = {static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(platform::ToUtf8(outOfRange), "\xEF\xBF\xBD");
}

TEST(Text, Utf16LengthsAndConversions) {
  const std::wstring text = std::wstring(L"a\u4E2D") + static_cast<wchar_t>(0x1F600);
  // One unit each for a and U+4E2D and two for U+1F600, so 4 units from 3 wide characters.
  EXPECT_EQ(platform::Utf16Length(text), 4u);
  const std::u16string utf16 = platform::ToUtf16(text);
  EXPECT_EQ(utf16, (std::u16string{u'a', u'\u4E2D', 0xD83D, 0xDE00}));
  EXPECT_EQ(platform::FromUtf16(utf16), text);
  EXPECT_EQ(platform::FromUtf16(std::u16string{u'x', 0xD800}), L"x\uFFFD");
}

TEST(Text, AnsiFollowsTheLocaleCharset) {
  const std::string codeset = platform::AnsiCodeset();
  EXPECT_FALSE(codeset.empty());
  // The test environment runs with a UTF-8 or plain C locale; both convert as UTF-8.
  EXPECT_EQ(platform::ToAnsi(L"caf\u00E9"), "caf\xC3\xA9");
  EXPECT_EQ(platform::ToWide("caf\xC3\xA9"), L"caf\u00E9");
  EXPECT_EQ(platform::ToWide("caf\xC3\xA9", CodePage::Utf8), L"caf\u00E9");
}

}  // namespace
