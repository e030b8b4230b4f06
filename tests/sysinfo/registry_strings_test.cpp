/*
 * Writes strings to the redirected registry and reads them back, covering the read limit,
 * non-ASCII text and missing names and keys.
 */
#include <gtest/gtest.h>

#include "sysinfo/probes.h"
#include "test_support.h"

namespace {

TEST(Registry, StringsUpToTheReadLimit) {
  test_support::RedirectedSystem system;
  const std::wstring key = L"SOFTWARE\\Lumarest\\Test";
  const std::wstring longest(129, L'x');  // 258 bytes with its zero: fits 260
  // At two bytes each, with the closing zero, this takes 262 bytes. Writing it succeeds; reading
  // it back gives empty text, not a shortened string.
  const std::wstring tooLong(130, L'y');
  ASSERT_TRUE(sysinfo::WriteRegString(platform::HKEY_CURRENT_USER, key, L"fits", longest));
  ASSERT_TRUE(sysinfo::WriteRegString(platform::HKEY_CURRENT_USER, key, L"long", tooLong));
  ASSERT_TRUE(sysinfo::WriteRegString(platform::HKEY_LOCAL_MACHINE, key, L"name", L"Grüße 中文"));
  EXPECT_EQ(sysinfo::ReadRegString(platform::HKEY_CURRENT_USER, key, L"fits"), longest);
  EXPECT_EQ(sysinfo::ReadRegString(platform::HKEY_CURRENT_USER, key, L"long"), L"");
  EXPECT_EQ(sysinfo::ReadRegString(platform::HKEY_LOCAL_MACHINE, key, L"name"), L"Grüße 中文");
  EXPECT_EQ(sysinfo::ReadRegString(platform::HKEY_LOCAL_MACHINE, key, L"missing"), L"");
  EXPECT_EQ(sysinfo::ReadRegString(platform::HKEY_LOCAL_MACHINE, L"SOFTWARE\\None", L"name"), L"");
}

}  // namespace
