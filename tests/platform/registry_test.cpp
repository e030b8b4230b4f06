/*
 * Checks the registry emulation through its public calls, and the hive format beneath them through
 * SerializeHive, ParseHive and FrameHivePayload. The fixture tests create keys under a redirected
 * system root, write values through the returned handles, then read them back through other
 * handles, other spellings of the path, or the hive file itself. Handles collected by the fixture
 * are closed in TearDown, before the redirected root goes away. The two hive tests need no
 * fixture, because they work on byte strings in memory and never touch a file.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "allocation_meter.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

using namespace platform;

// Each test gets its own redirected system, so the hives start out without the keys of other
// tests. Handles obtained through Create and Open are gathered in opened_. A test that calls
// RegCreateKeyExW itself has to push the handle there, or nothing closes it.
class RegistryTest : public testing::Test {
 protected:
  // Opens (creating) a key and closes it when the test ends.
  HKEY Create(HKEY root, const std::wstring& path, std::uint32_t access = KEY_ALL_ACCESS) {
    // The key starts as null, so a failed creation puts a null in opened_, which TearDown skips.
    // The expectation does not stop the test; the caller simply receives null.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, access, &key), kRegSuccess) << path.size();
    opened_.push_back(key);
    return key;
  }
  // Unlike Create, this treats failure as an ordinary answer: the status is dropped and null
  // returned, so tests can use it to show that a key is absent.
  HKEY Open(HKEY root, const std::wstring& path, std::uint32_t access) {
    HKEY key = nullptr;
    const long status = RegOpenKeyExW(root, path, access, &key);
    if (status == kRegSuccess) opened_.push_back(key);
    return key;
  }
  // Runs before the members are destroyed, so the keys are closed while the redirected system
  // still exists.
  void TearDown() override {
    for (HKEY key : opened_)
      if (key) RegCloseKey(key);
  }

  // Constructed before the test body runs, so the first registry call of a test already goes to
  // the redirected hives.
  test_support::RedirectedSystem system_;
  std::vector<HKEY> opened_;
};

TEST_F(RegistryTest, KeyNamesAreCaseInsensitiveAndKeepTheFirstWritersCase) {
  std::uint32_t disposition = 0;
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SoftWare\\GuidGuid13", KEY_ALL_ACCESS, &created,
                            &disposition),
            kRegSuccess);
  opened_.push_back(created);
  // A disposition of 1 means the key was created; the 2 expected further down means an existing
  // key was opened, as in the Win32 call.
  EXPECT_EQ(disposition, 1u);
  ASSERT_EQ(RegSetString(created, L"guid", L"ABC"), kRegSuccess);

  HKEY again = nullptr;
  // Differs from the first path in case and in its trailing backslash, and still has to reach the
  // same key rather than make a second one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\guidguid13\\", KEY_ALL_ACCESS, &again,
                            &disposition),
            kRegSuccess);
  opened_.push_back(again);
  EXPECT_EQ(disposition, 2u);

  // KEY_WOW64_32KEY is accepted and leads to the same key: there is no separate 32-bit view here.
  HKEY reader = Open(HKEY_LOCAL_MACHINE, L"software\\GUIDGUID13", KEY_READ | KEY_WOW64_32KEY);
  ASSERT_NE(reader, nullptr);
  std::wstring text;
  EXPECT_EQ(RegGetString(reader, L"GUID", &text), kRegSuccess);
  EXPECT_EQ(text, L"ABC");

  std::vector<std::wstring> names;
  EXPECT_EQ(RegEnumKeyNames(HKEY_LOCAL_MACHINE, &names), kRegSuccess);
  EXPECT_EQ(names, std::vector<std::wstring>{L"SoftWare"});
  HKEY software = Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ);
  EXPECT_EQ(RegEnumKeyNames(software, &names), kRegSuccess);
  // names still held SoftWare from the call before, so this equality also shows that enumeration
  // replaces the vector's content instead of adding to it.
  EXPECT_EQ(names, std::vector<std::wstring>{L"GuidGuid13"});

  // The two hives are separate.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"SOFTWARE\\GuidGuid13", KEY_READ), nullptr);
}

TEST_F(RegistryTest, StringsAreUtf16WithTheirTerminatorSoByteLimitsHold) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Limits");
  // With the terminator, 129 characters take 130 two-byte units, exactly the 260 bytes of the
  // buffer below. One more character takes 262 bytes and no longer fits.
  ASSERT_EQ(RegSetString(key, L"fits", std::wstring(129, L'a')), kRegSuccess);
  ASSERT_EQ(RegSetString(key, L"long", std::wstring(130, L'a')), kRegSuccess);
  ASSERT_EQ(RegSetString(key, L"wide", L"\u4E2D"), kRegSuccess);

  std::uint8_t buffer[260];
  std::uint32_t type = 0, size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key, L"fits", &type, buffer, &size), kRegSuccess);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 260u);
  // The 129 characters fill bytes 0 to 257, so the terminator is the last pair, 258 and 259.
  EXPECT_EQ(buffer[258], 0);
  EXPECT_EQ(buffer[259], 0);

  // size goes in as the capacity and comes back as the length, so it has to be reset before a call
  // that relies on the full buffer.
  size = sizeof buffer;
  // A value that does not fit reports the size it needs, which lets a caller allocate and ask
  // again.
  EXPECT_EQ(RegQueryValueExW(key, L"long", &type, buffer, &size), kRegMoreData);
  EXPECT_EQ(size, 262u);
  size = 0;
  // Without a buffer the call is a question about the size and succeeds, although the size passed
  // in is 0.
  EXPECT_EQ(RegQueryValueExW(key, L"long", nullptr, nullptr, &size), kRegSuccess);
  EXPECT_EQ(size, 262u);

  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(key, L"wide", &type, buffer, &size), kRegSuccess);
  // The character U+4E2D as little-endian UTF-16 is 2D 4E, followed by the two-byte terminator.
  // Writing out the bytes keeps the check independent of the width of wchar_t, which is four bytes
  // on Linux.
  const std::uint8_t expected[] = {0x2D, 0x4E, 0, 0};
  ASSERT_EQ(size, sizeof expected);
  EXPECT_EQ(std::memcmp(buffer, expected, size), 0);

  EXPECT_EQ(RegQueryValueExW(key, L"missing", &type, buffer, &size), kRegFileNotFound);
  // A buffer whose capacity is not given is refused, even though the value exists.
  EXPECT_EQ(RegQueryValueExW(key, L"fits", &type, buffer, nullptr), kRegInvalidParameter);
}

TEST_F(RegistryTest, DwordsMultiStringsAndDeletion) {
  HKEY key = Create(HKEY_CURRENT_USER, L"SOFTWARE\\Lumarest\\Downloader2.5.0");
  // The top bit is set, so the round trip also shows that the value is not cut or changed by a
  // signed conversion.
  ASSERT_EQ(RegSetDword(key, L"GA_PC", 0xDEADBEEF), kRegSuccess);
  std::uint32_t value = 0;
  EXPECT_EQ(RegGetDword(key, L"ga_pc", &value), kRegSuccess);
  EXPECT_EQ(value, 0xDEADBEEFu);

  // The literal's own terminator supplies the final empty string of the list: a, 0, b, c, 0 and
  // the implicit 0 make six units, so sizeof gives 12 bytes.
  const char16_t multi[] = u"a\0bc\0";
  ASSERT_EQ(RegSetValueExW(key, L"list", REG_MULTI_SZ, multi, sizeof multi), kRegSuccess);
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"list", &type, nullptr, &size), kRegSuccess);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(size, sizeof multi);
  std::wstring text;
  // The value exists, but RegGetString does not hand out a REG_MULTI_SZ as a single string.
  EXPECT_EQ(RegGetString(key, L"list", &text), kRegInvalidParameter);
  EXPECT_EQ(RegSetValueExW(key, L"bad", 3, multi, 2), kRegInvalidParameter);
  // The type is valid here; the refusal comes from the length, since a REG_DWORD has four bytes
  // and two are given.
  EXPECT_EQ(RegSetValueExW(key, L"bad", REG_DWORD, multi, 2), kRegInvalidParameter);

  EXPECT_EQ(RegDeleteValueW(key, L"LIST"), kRegSuccess);
  EXPECT_EQ(RegDeleteValueW(key, L"LIST"), kRegFileNotFound);

  // Gives the key two levels of descendants, so the deletion below has a real tree to remove. The
  // handle in key stays open throughout.
  Create(HKEY_CURRENT_USER, L"SOFTWARE\\Lumarest\\Downloader2.5.0\\Child\\Grandchild");
  HKEY lumarest = Create(HKEY_CURRENT_USER, L"SOFTWARE\\Lumarest");
  EXPECT_EQ(RegDeleteTreeW(lumarest, L"DOWNLOADER2.5.0"), kRegSuccess);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"SOFTWARE\\Lumarest\\Downloader2.5.0", KEY_READ), nullptr);
  EXPECT_EQ(RegDeleteTreeW(lumarest, L"Downloader2.5.0"), kRegFileNotFound);
  // A handle to a deleted key fails cleanly.
  EXPECT_EQ(RegGetDword(key, L"GA_PC", &value), kRegFileNotFound);
  // Writing through the stale handle must not bring the deleted key back.
  EXPECT_EQ(RegSetDword(key, L"GA_PC", 1), kRegFileNotFound);
}

TEST_F(RegistryTest, AccessModesAreEnforced) {
  Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GuidGuid13");
  HKEY queryOnly = Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GuidGuid13", KEY_QUERY_VALUE);
  ASSERT_NE(queryOnly, nullptr);
  EXPECT_EQ(RegSetString(queryOnly, L"guid", L"x"), kRegAccessDenied);
  // The value guid has not been written yet, so access denied instead of file not found shows that
  // the rights are checked before the value is looked up.
  EXPECT_EQ(RegDeleteValueW(queryOnly, L"guid"), kRegAccessDenied);
  std::vector<std::wstring> names;
  // The right to query values does not cover listing sub-keys.
  EXPECT_EQ(RegEnumKeyNames(queryOnly, &names), kRegAccessDenied);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(queryOnly, L"Child", KEY_ALL_ACCESS, &child), kRegAccessDenied);
  EXPECT_EQ(child, nullptr);

  // The reverse case: a handle that may write but not read back what it has just written.
  HKEY setOnly = Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GuidGuid13", KEY_SET_VALUE);
  ASSERT_NE(setOnly, nullptr);
  EXPECT_EQ(RegSetString(setOnly, L"guid", L"x"), kRegSuccess);
  std::wstring text;
  EXPECT_EQ(RegGetString(setOnly, L"guid", &text), kRegAccessDenied);

  EXPECT_EQ(RegSetString(nullptr, L"guid", L"x"), kRegInvalidHandle);
  EXPECT_EQ(RegCloseKey(nullptr), kRegInvalidHandle);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", KEY_READ, &child),
            kRegFileNotFound);
}

TEST_F(RegistryTest, HivesPersistWithTheirFileModes) {
  HKEY machine = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GuidGuid13");
  ASSERT_EQ(RegSetString(machine, L"user_id", L"1001"), kRegSuccess);
  HKEY user = Create(HKEY_CURRENT_USER, L"SOFTWARE\\Product");
  ASSERT_EQ(RegSetString(user, L"Language", L"1033"), kRegSuccess);

  struct stat info {};
  ASSERT_EQ(stat(MachineHivePath().c_str(), &info), 0);
  // The mask 07777 keeps the set-id and sticky bits along with the permissions, so an unexpected
  // one of those fails the test as well. The machine hive is readable by all users, the user hive
  // only by its owner.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  const std::string machineFolder = MachineHivePath().substr(0, MachineHivePath().rfind('/'));
  ASSERT_EQ(stat(machineFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(UserHivePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Parses the file directly while the handles are still open, which shows that a write reaches
  // the disk without waiting for RegCloseKey.
  RegKeyNode tree;
  ASSERT_TRUE(ParseHive(test_support::ReadFile(MachineHivePath()), &tree));
  ASSERT_EQ(tree.subKeys.size(), 1u);
  EXPECT_EQ(tree.subKeys[0].subKeys[0].values[0].name, L"user_id");
}

TEST_F(RegistryTest, DamagedHiveReadsAsEmptyAndIsNeverOverwritten) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GuidGuid13");
  ASSERT_EQ(RegSetString(key, L"guid", L"ABC"), kRegSuccess);
  const std::string good = test_support::ReadFile(MachineHivePath());

  // A hive short of its last byte, one cut after five bytes, plain text and an empty file. The
  // empty file counts as damaged too, not as a new hive.
  const std::string damaged[] = {good.substr(0, good.size() - 1), good.substr(0, 5),
                                 "not a hive at all", std::string()};
  for (const std::string& content : damaged) {
    test_support::WriteFile(MachineHivePath(), content);
    std::wstring text;
    // The handle was opened while the hive was good. That it finds nothing now shows that reads
    // follow the file's present content, not a copy kept since opening.
    EXPECT_EQ(RegGetString(key, L"guid", &text), kRegFileNotFound);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ), nullptr);

    // Capturing starts just before the two refused writes, so the message searched for below comes
    // from them and not from the reads above.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSetString(key, L"guid", L"new"), kRegErrorBadHive);
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Other", KEY_ALL_ACCESS, &created),
              kRegErrorBadHive);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(MachineHivePath() + " is damaged or not a hive"), std::string::npos)
        << errors;
    // Keeping the damaged bytes leaves whatever can still be recovered from them in place.
    EXPECT_EQ(test_support::ReadFile(MachineHivePath()), content);
  }
  // The other hive is unaffected.
  HKEY user = Create(HKEY_CURRENT_USER, L"SOFTWARE\\Product");
  EXPECT_EQ(RegSetDword(user, L"n", 1), kRegSuccess);
}

TEST(RegistryHive, SerializedHiveParsesBackAndRejectsEveryDamage) {
  RegKeyNode root;
  // The initialiser gives the name, then the values, then the sub-keys, so the nested key is a
  // child of SoftWare.
  root.subKeys.push_back({L"SoftWare", {}, {{L"\u4E2D", {}, {}}}});
  root.subKeys[0].values.push_back({L"guid", REG_SZ, {'A', 0, 0, 0}});
  root.subKeys[0].values.push_back({L"", REG_DWORD, {1, 2, 3, 4}});
  const std::string bytes = SerializeHive(root);

  RegKeyNode parsed;
  ASSERT_TRUE(ParseHive(bytes, &parsed));
  // Comparing the bytes of a second serialisation covers names, types, data and order in one
  // check.
  EXPECT_EQ(SerializeHive(parsed), bytes);
  EXPECT_EQ(parsed.subKeys[0].subKeys[0].name, L"\u4E2D");

  // Tries each proper prefix, from the empty string to the hive without its last byte.
  for (std::size_t length = 0; length < bytes.size(); ++length)
    EXPECT_FALSE(ParseHive(bytes.substr(0, length), &parsed)) << length;
  EXPECT_FALSE(ParseHive(bytes + "x", &parsed));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    // Flips the lowest bit of one byte at a time. A change anywhere has to be noticed, including
    // inside a name or a value, where the structure would still parse.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_FALSE(ParseHive(flipped, &parsed)) << i;
  }
}

// Every level of a deep key claims as many sub-keys as the bytes left could hold: memory must
// follow what parses, not what the counts promise (which would be some 200 MB for 64 KiB).
TEST(RegistryHive, CraftedCountsCostNoMoreMemoryThanTheirBytes) {
  constexpr std::size_t kSize = 65536;
  constexpr int kDepth = 500;
  std::string payload;
  // Appends a 32-bit number with its lowest byte first.
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  for (int level = 0; level < kDepth; ++level) {
    put(0);  // name
    put(0);  // values
    // An empty key takes 12 bytes, three counts of four, and the 4 leaves room for this count
    // itself. At the first level 8 bytes are written, so it claims (65536 - 8 - 4) / 12 = 5460
    // sub-keys.
    put(static_cast<std::uint32_t>((kSize - payload.size() - 4) / 12));
  }
  payload.resize(kSize, '\0');  // empty keys, fewer than claimed
  const std::string hive = FrameHivePayload(payload);

  RegKeyNode parsed;
  // Created after the payload and the hive have been built, so that their buffers are not what is
  // measured. The bound of 16 times 65536 is 1 MiB.
  const AllocationMeter meter;
  EXPECT_FALSE(ParseHive(hive, &parsed));
  EXPECT_LT(meter.peakBytes(), 16u * kSize);
}

}  // namespace
