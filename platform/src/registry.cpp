/*
 * Keeps a Windows-style registry on disk, with a whole tree of keys and values in one hive file
 * for the machine and one for the user. Reads load and parse the full file without a lock, then
 * walk the tree by path. Changes go through ChangeHive, which holds an exclusive lock while it
 * reads the hive, lets a callback edit the tree in memory and has ReplaceHive swap in the new
 * file. A handle holds a root, a path and access rights but no node, so a key deleted after it was
 * opened shows up as kRegFileNotFound in later calls. The string and DWORD helpers convert between
 * C++ values and the little-endian bytes stored in the tree.
 */
#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/user_session.h"

namespace platform {
namespace {

// The two predefined handles are static objects with an empty path, which FindKey resolves to the
// root node of the tree. RegCloseKey must not delete them.
RegKeyHandle machineRoot{RegRoot::LocalMachine, L"", KEY_ALL_ACCESS, true};
RegKeyHandle userRoot{RegRoot::CurrentUser, L"", KEY_ALL_ACCESS, true};

// Compares addresses, not contents: a handle opened on a root with an empty path has the same
// fields but comes from the heap and still has to be freed.
bool IsPredefined(HKEY key) { return key == &machineRoot || key == &userRoot; }

// ---- Hive file format ---------------------------------------------------------------------
//   "LMRHIVE\0"  magic, 8 bytes
//   u32          format version (1)
//   u32          payload length
//   payload      the root key node
//   u32          CRC-32 of the payload
// A key node: name, u32 value count, values, u32 sub-key count, sub-key nodes. A value: name,
// u32 type, u32 data length, data. A name: u32 length and UTF-8 bytes. Integers little endian.

constexpr char kMagic[8] = {'L', 'M', 'R', 'H', 'I', 'V', 'E', '\0'};
// ParseHive refuses any other number, so raising this makes existing hives read as empty and
// blocks changes to them until ParseHive also accepts the old format.
constexpr std::uint32_t kFormatVersion = 1;
// 8 + 4 + 4 = 16 bytes before the payload; with the 4 checksum bytes after it, no valid file is
// shorter than 20.
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4;
// Windows allows 512 levels of keys; deeper input is refused rather than recursed into.
constexpr int kMaxDepth = 512;

// Handles a byte at a time through a table built on the first call. Empty input gives 0, and the
// ASCII digits 123456789 give the usual CRC-32 check value 0xCBF43926.
std::uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char b : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Shifts instead of copying memory, so the file is the same on any host: 0x01020304 is written as
// 04 03 02 01.
void PutU32(std::uint32_t v, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts bytes, so for names it is the UTF-8 size, not the number of characters.
void PutBytes(std::string_view bytes, std::string* out) {
  PutU32(static_cast<std::uint32_t>(bytes.size()), out);
  out->append(bytes);
}

// Writes depth first, in exactly the order ReadNode expects; change the two together. An empty,
// unnamed root takes 12 bytes: three zero integers for name length, value count and sub-key count.
void PutNode(const RegKeyNode& node, std::string* out) {
  PutBytes(ToUtf8(node.name), out);
  PutU32(static_cast<std::uint32_t>(node.values.size()), out);
  for (const RegValue& value : node.values) {
    PutBytes(ToUtf8(value.name), out);
    PutU32(value.type, out);
    // The size is passed explicitly because registry data may hold zero bytes, as UTF-16 text
    // nearly always does.
    PutBytes(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()),
             out);
  }
  PutU32(static_cast<std::uint32_t>(node.subKeys.size()), out);
  for (const RegKeyNode& sub : node.subKeys) PutNode(sub, out);
}

// A cursor over bytes it does not own: the views handed out by Bytes point into the input and are
// valid as long as that is. A failed read does not rewind, so callers give up at the first false.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t* v) {
    // pos_ never passes the end, so this subtraction cannot wrap. Comparing the bytes left also
    // avoids adding an untrusted length to pos_, which matters in Bytes.
    if (bytes_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i)
      *v |= std::uint32_t{static_cast<std::uint8_t>(bytes_[pos_ + i])} << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Bytes(std::string_view* v) {
    std::uint32_t length;
    if (!U32(&length) || bytes_.size() - pos_ < length) return false;
    *v = bytes_.substr(pos_, length);
    pos_ += length;
    return true;
  }
  // A count can never exceed the bytes left, which bounds every allocation by the input size.
  bool Count(std::size_t minimumItemSize, std::uint32_t* n) {
    // With 24 bytes left and items of at least 12 bytes, a count of 2 passes and 3 is refused
    // before any item is read.
    return U32(n) && *n <= (bytes_.size() - pos_) / minimumItemSize;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Vectors grow as items parse, never to a count read from the input: a crafted count at every
// level of a deep key would otherwise allocate far more than the file holds.
bool ReadNode(Reader* in, int depth, RegKeyNode* node) {
  // The root is depth 0, so a key with 512 path parts is still accepted; RegCreateKeyExW applies
  // the same limit when it makes keys.
  if (depth > kMaxDepth) return false;
  std::string_view name;
  std::uint32_t count;
  // 12 is the least a value can take (name length, type, data length) and also the least a sub-key
  // can take (name length and two counts), so both counts use it.
  if (!in->Bytes(&name) || !in->Count(12, &count)) return false;
  node->name = FromUtf8(std::string(name));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view valueName, data;
    // The entry is added before it is parsed, so a failure leaves a half-filled node behind.
    // ParseHive therefore reads into a tree of its own.
    RegValue& value = node->values.emplace_back();
    if (!in->Bytes(&valueName) || !in->U32(&value.type) || !in->Bytes(&data)) return false;
    value.name = FromUtf8(std::string(valueName));
    value.data.assign(data.begin(), data.end());
  }
  if (!in->Count(12, &count)) return false;
  // The pointer to the new sub-key stays good during the recursion, since that call grows the
  // child's vectors and not this one.
  for (std::uint32_t i = 0; i < count; ++i)
    if (!ReadNode(in, depth + 1, &node->subKeys.emplace_back())) return false;
  return true;
}

// ---- Names and paths ----------------------------------------------------------------------

bool SameName(const std::wstring& a, const std::wstring& b) {
  // Names match without regard to case, one character at a time, so lengths must be equal.
  // towlower follows the process's C locale, which decides how letters outside ASCII compare.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return x == y ||
                  std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference:
// "\A\\B\" gives A and B, and an empty path gives no parts at all.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Returns the normalized form that handles store: "A\B" joined with "\C\" gives "A\B\C". Two empty
// inputs give an empty path, the root of the hive.
std::wstring JoinPath(const std::wstring& parent, const std::wstring& subKey) {
  std::wstring joined;
  for (const std::wstring& part : SplitPath(parent + L"\\" + subKey)) {
    if (!joined.empty()) joined.push_back(L'\\');
    joined += part;
  }
  return joined;
}

// The result points into node->subKeys, so adding or erasing a sub-key there invalidates it.
RegKeyNode* FindChild(RegKeyNode* node, const std::wstring& name) {
  for (RegKeyNode& sub : node->subKeys)
    if (SameName(sub.name, name)) return &sub;
  return nullptr;
}

// An empty path returns the root itself, which is what makes the predefined handles work. One
// missing part anywhere gives null.
RegKeyNode* FindKey(RegKeyNode* root, const std::wstring& path) {
  RegKeyNode* node = root;
  for (const std::wstring& part : SplitPath(path)) {
    node = FindChild(node, part);
    if (!node) return nullptr;
  }
  return node;
}

// An empty name is compared like any other. The pointer is valid until node->values grows or
// shrinks.
RegValue* FindValue(RegKeyNode* node, const std::wstring& name) {
  for (RegValue& value : node->values)
    if (SameName(value.name, name)) return &value;
  return nullptr;
}

// ---- Hive files ---------------------------------------------------------------------------

class FileDescriptor {
 public:
  // Takes ownership of the descriptor and closes it on destruction; -1 means none. Copying is
  // disabled because two owners would close the same number twice, perhaps after it had been
  // reused.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// HKEY_CURRENT_USER's hive on a thread that acts for another user (RunInInvokingUserHive).
thread_local std::string actingUserHive;

// Worked out again at each use, as a handle stores just the root. A current-user handle opened
// inside RunInInvokingUserHive therefore refers to a different file when it is used on a thread
// without the override.
std::string HivePath(RegRoot root) {
  if (root == RegRoot::LocalMachine) return MachineHivePath();
  return actingUserHive.empty() ? UserHivePath() : actingUserHive;
}

// The machine hive is shared by every user and trusted by root: readable by all, writable by its
// owner only. The user hive is private.
mode_t HiveFileMode(RegRoot root) { return root == RegRoot::LocalMachine ? 0644 : 0600; }
// The folder modes add the execute bits, without which a directory cannot be entered: other users
// can reach the machine hive but not the user hive.
mode_t HiveFolderMode(RegRoot root) { return root == RegRoot::LocalMachine ? 0755 : 0700; }
constexpr mode_t kLockFileMode = 0600;

// Lack of permission and a read-only file system count as access denied; everything else, such as
// a full disk, becomes a write fault.
long ErrorFromErrno(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? kRegAccessDenied : kRegWriteFault;
}

// Reads until end of file instead of asking for the size first. On failure content may hold a
// partial file, which the callers discard.
bool ReadWholeFile(int fd, std::string* content) {
  content->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content->append(buffer, static_cast<std::size_t>(n));
  }
}

// write may accept just part of the buffer, so this goes on from where it stopped until all of it
// is out.
bool WriteAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for as long as another holder keeps the lock and starts again when a signal interrupts the
// wait. The lock belongs to one opening of the file, so threads of the same process that each open
// it exclude one another too.
bool LockFile(int fd, int operation) {
  while (flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Creates the missing folders of the hive path with the hive's folder mode.
bool MakeHiveFolders(const std::string& hivePath, RegRoot root) {
  // The search starts at 1 to skip the leading slash. For "/a/b/hive" it tries "/a" and then
  // "/a/b"; the last part is the hive file and is not created here.
  for (std::size_t slash = hivePath.find('/', 1); slash != std::string::npos;
       slash = hivePath.find('/', slash + 1)) {
    const std::string folder = hivePath.substr(0, slash);
    // The mode is set just on folders made here; one that already exists keeps the mode it has.
    if (mkdir(folder.c_str(), HiveFolderMode(root)) == 0) {
      chmod(folder.c_str(), HiveFolderMode(root));  // despite the umask
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// Reads the hive without the lock: writers replace the file by an atomic rename, so any open
// sees one complete version. A missing or damaged file reads as an empty hive (writes tell the
// two apart).
void LoadHive(RegRoot root, RegKeyNode* tree) {
  *tree = RegKeyNode{};
  const std::string path = HivePath(root);
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A hive that may not be read ends up here as well, so a look-up by name reports
  // kRegFileNotFound rather than an access error.
  if (file.get() < 0) return;
  std::string content;
  if (!ReadWholeFile(file.get(), &content) || !ParseHive(content, tree)) *tree = RegKeyNode{};
}

// Writes the new content beside the hive and renames it over, so the hive is always either the
// old or the new content. Called with the exclusive lock held (so the temporary name is ours).
long ReplaceHive(RegRoot root, const std::string& path, const RegKeyNode& tree) {
  const std::string temporary = path + ".new";
  // A file left by an interrupted write would make the O_EXCL open below fail.
  unlink(temporary.c_str());
  FileDescriptor file(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return ErrorFromErrno(errno);
  const std::string content = SerializeHive(tree);
  // The order matters: mode and content are complete and flushed before the rename, so after a
  // crash the hive's name does not lead to half-written data. fchmod sets the final mode
  // regardless of the umask.
  if (fchmod(file.get(), HiveFileMode(root)) != 0 || !WriteAll(file.get(), content) ||
      fsync(file.get()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    // Taken before unlink, which could overwrite errno.
    const long error = ErrorFromErrno(errno);
    unlink(temporary.c_str());
    return error;
  }
  const std::string folder = path.substr(0, path.rfind('/'));
  // Flushing the folder makes the rename itself last through a power loss. A failure here is not
  // reported, because the new hive is already in place.
  FileDescriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) fsync(directory.get());
  return kRegSuccess;
}

// One transaction on a hive: exclusive lock, read, change, write back when changed. change
// returns a result code and sets *changed when the tree must be written.
long ChangeHive(RegRoot root, const std::function<long(RegKeyNode*, bool*)>& change) {
  const std::string path = HivePath(root);
  if (!MakeHiveFolders(path, root)) return ErrorFromErrno(errno);
  // flock works on any descriptor, even a read-only one: a lock file others can open would let
  // them hold every writer up forever. Kept private to the hive's owner (also one left by an
  // older version).
  FileDescriptor lock(
      open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (lock.get() < 0) return ErrorFromErrno(errno);
  if (fchmod(lock.get(), kLockFileMode) != 0) return ErrorFromErrno(errno);
  // The lock is on a file of its own because ReplaceHive puts a new file in the hive's place, and
  // a lock on the old one would not hold back a writer opening the new one. It is released when
  // the descriptor goes out of scope, after the hive has been replaced.
  if (!LockFile(lock.get(), LOCK_EX)) return kRegWriteFault;

  // Read after the lock is taken, so the change builds on the last writer's result instead of
  // overwriting it.
  RegKeyNode tree;
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() >= 0) {
    std::string content;
    if (!ReadWholeFile(file.get(), &content) || !ParseHive(content, &tree)) {
      std::fprintf(stderr, "registry: %s is damaged or not a hive; refusing to change it\n",
                   path.c_str());
      return kRegErrorBadHive;
    }
  } else if (errno != ENOENT) {
    // Just a missing file may stand for an empty hive. Going on after another error would replace
    // a hive that exists but could not be read with a nearly empty one.
    return ErrorFromErrno(errno);
  }
  bool changed = false;
  const long result = change(&tree, &changed);
  // A failing callback may have edited the tree already; returning here throws those edits away
  // and leaves the file as it was.
  if (result != kRegSuccess || !changed) return result;
  return ReplaceHive(root, path, tree);
}

bool UsableKey(HKEY key) { return key && key->open; }

// Produces REG_SZ data: UTF-16, low byte first, with a terminating zero unit. "A" becomes 41 00 00
// 00 and an empty string 00 00.
std::vector<std::uint8_t> Utf16Bytes(const std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : ToUtf16(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// REG_SZ data up to its terminating zero.
std::wstring StringFromUtf16Bytes(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  // Takes whole pairs, so an odd last byte is ignored, and data without a terminator ends with the
  // last pair: 41 00 42 reads as "A".
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return FromUtf16(units);
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &machineRoot;
const HKEY HKEY_CURRENT_USER = &userRoot;

// Runs work on the invoking user's hive and with that user's file rights, or directly when there
// is no such user. The path is set inside the lambda because it is thread-local and must land on
// the thread that runs work.
long RunInInvokingUserHive(const std::function<long()>& work) {
  std::optional<UserAccount> user;
  if (FindInvokingUser(&user) != 0) return kRegAccessDenied;
  if (!user) return work();
  // Stays the answer if work is never run.
  long result = kRegAccessDenied;
  RunWithFileRightsOf(*user, [&] {
    actingUserHive = UserHivePathIn(user->home);
    result = work();
  });
  return result;
}

// Checks the size, magic, version, length and checksum before it parses anything, and leaves *root
// untouched on failure. The length must account for the file exactly: a 32-byte file has to state
// 32 - 16 - 4 = 12, the size of an empty root.
bool ParseHive(const std::string& bytes, RegKeyNode* root) {
  if (bytes.size() < kHeaderSize + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  Reader header(std::string_view(bytes).substr(sizeof kMagic, 8));
  std::uint32_t version = 0, length = 0;
  // The view is exactly 8 bytes long, so these two reads cannot fail.
  header.U32(&version);
  header.U32(&length);
  if (version != kFormatVersion || length != bytes.size() - kHeaderSize - 4) return false;
  const std::string_view payload = std::string_view(bytes).substr(kHeaderSize, length);
  Reader trailer(std::string_view(bytes).substr(kHeaderSize + length));
  std::uint32_t checksum;
  if (!trailer.U32(&checksum) || checksum != Crc32(payload)) return false;
  Reader in(payload);
  RegKeyNode tree;
  // Bytes left after the root node mean the payload is not what PutNode writes, so the hive is
  // refused.
  if (!ReadNode(&in, 0, &tree) || !in.AtEnd()) return false;
  *root = std::move(tree);
  return true;
}

std::string SerializeHive(const RegKeyNode& root) {
  std::string payload;
  PutNode(root, &payload);
  return FrameHivePayload(payload);
}

std::string FrameHivePayload(const std::string& payload) {
  // The length is given because the magic ends in a zero byte that must be written too.
  std::string out(kMagic, sizeof kMagic);
  PutU32(kFormatVersion, &out);
  PutU32(static_cast<std::uint32_t>(payload.size()), &out);
  out += payload;
  PutU32(Crc32(payload), &out);
  return out;
}

// Creates all missing keys along the path in one transaction. The caller owns the handle and
// releases it with RegCloseKey; on failure *result is null. Even when the key already exists, the
// parent needs KEY_CREATE_SUB_KEY and the process must be able to open the lock file.
long RegCreateKeyExW(HKEY parent, const std::wstring& subKey, std::uint32_t access, HKEY* result,
                     std::uint32_t* disposition) {
  if (!result) return kRegInvalidParameter;
  *result = nullptr;
  if (!UsableKey(parent)) return kRegInvalidHandle;
  if (!(parent->access & KEY_CREATE_SUB_KEY)) return kRegAccessDenied;
  const std::wstring path = JoinPath(parent->path, subKey);
  // A deeper key could be written, but ReadNode would then refuse the whole hive from that point
  // on.
  if (SplitPath(path).size() > static_cast<std::size_t>(kMaxDepth)) return kRegInvalidParameter;
  bool created = false;
  const long status = ChangeHive(parent->root, [&](RegKeyNode* tree, bool* changed) {
    RegKeyNode* node = tree;
    for (const std::wstring& part : SplitPath(path)) {
      RegKeyNode* child = FindChild(node, part);
      if (!child) {
        // Growing this vector can move the siblings, so child is taken again from its end. node
        // itself lives in its parent's vector and does not move.
        node->subKeys.push_back(RegKeyNode{part, {}, {}});
        child = &node->subKeys.back();
        created = true;
      }
      node = child;
    }
    *changed = created;
    return kRegSuccess;
  });
  if (status != kRegSuccess) return status;
  // 1 means at least one key on the path was made, 2 that all of them existed, as on Windows.
  if (disposition) *disposition = created ? 1 : 2;
  *result = new RegKeyHandle{parent->root, path, access, true};
  return kRegSuccess;
}

// Takes no lock and creates nothing. The requested rights are kept in the new handle for later
// calls to check. A hive file that does not exist yet is no reason to refuse write access, since
// the first change creates it.
long RegOpenKeyExW(HKEY parent, const std::wstring& subKey, std::uint32_t access, HKEY* result) {
  if (!result) return kRegInvalidParameter;
  *result = nullptr;
  if (!UsableKey(parent)) return kRegInvalidHandle;
  const std::wstring path = JoinPath(parent->path, subKey);
  RegKeyNode tree;
  LoadHive(parent->root, &tree);
  if (!FindKey(&tree, path)) return kRegFileNotFound;
  // Asking to change a hive this process may not write is refused at once, as Windows does.
  if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) &&
      ::access(HivePath(parent->root).c_str(), W_OK) != 0 && errno != ENOENT)
    return kRegAccessDenied;
  *result = new RegKeyHandle{parent->root, path, access, true};
  return kRegSuccess;
}

// With data null it reports just the type and size. A buffer that is too small gets kRegMoreData
// and the size needed, with nothing copied: a DWORD read with *size 2 sets it to 4.
long RegQueryValueExW(HKEY key, const std::wstring& valueName, std::uint32_t* type, void* data,
                      std::uint32_t* size) {
  if (!UsableKey(key)) return kRegInvalidHandle;
  if (!(key->access & KEY_QUERY_VALUE)) return kRegAccessDenied;
  if (data && !size) return kRegInvalidParameter;
  RegKeyNode tree;
  // Loaded afresh on each call, so two calls in a row may see different versions of the hive.
  LoadHive(key->root, &tree);
  RegKeyNode* node = FindKey(&tree, key->path);
  RegValue* value = node ? FindValue(node, valueName) : nullptr;
  if (!value) return kRegFileNotFound;
  if (type) *type = value->type;
  const auto needed = static_cast<std::uint32_t>(value->data.size());
  if (data) {
    if (*size < needed) {
      *size = needed;
      return kRegMoreData;
    }
    std::memcpy(data, value->data.data(), needed);
  }
  if (size) *size = needed;
  return kRegSuccess;
}

long RegSetValueExW(HKEY key, const std::wstring& valueName, std::uint32_t type, const void* data,
                    std::uint32_t size) {
  if (!UsableKey(key)) return kRegInvalidHandle;
  if (!(key->access & KEY_SET_VALUE)) return kRegAccessDenied;
  // REG_DWORD must be exactly 4 bytes, and null data is accepted only with size 0. Strings are
  // stored as given, so the terminating zero is up to the caller; RegSetString adds it.
  if ((type != REG_SZ && type != REG_MULTI_SZ && type != REG_DWORD) || (!data && size > 0) ||
      (type == REG_DWORD && size != 4))
    return kRegInvalidParameter;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return ChangeHive(key->root, [&](RegKeyNode* tree, bool* changed) {
    RegKeyNode* node = FindKey(tree, key->path);
    if (!node) return kRegFileNotFound;
    RegValue* value = FindValue(node, valueName);
    if (!value) {
      node->values.push_back(RegValue{valueName, type, {}});
      value = &node->values.back();
    }
    // An existing value keeps the spelling of its stored name while its type and data are
    // replaced. The hive is rewritten even if nothing differs, unlike in RegUpdateString.
    value->type = type;
    value->data.assign(bytes, bytes + size);
    *changed = true;
    return kRegSuccess;
  });
}

long RegDeleteValueW(HKEY key, const std::wstring& valueName) {
  if (!UsableKey(key)) return kRegInvalidHandle;
  if (!(key->access & KEY_SET_VALUE)) return kRegAccessDenied;
  return ChangeHive(key->root, [&](RegKeyNode* tree, bool* changed) {
    RegKeyNode* node = FindKey(tree, key->path);
    RegValue* value = node ? FindValue(node, valueName) : nullptr;
    if (!value) return kRegFileNotFound;
    // The values lie next to each other in the vector, so the pointer difference is the index to
    // erase.
    node->values.erase(node->values.begin() + (value - node->values.data()));
    *changed = true;
    return kRegSuccess;
  });
}

// Removes a key with everything below it. Open handles to removed keys still have to be closed;
// they get kRegFileNotFound, or work again if a key is created at the same path.
long RegDeleteTreeW(HKEY parent, const std::wstring& subKey) {
  if (!UsableKey(parent)) return kRegInvalidHandle;
  if (!(parent->access & KEY_SET_VALUE)) return kRegAccessDenied;
  const std::vector<std::wstring> parts = SplitPath(subKey);
  return ChangeHive(parent->root, [&](RegKeyNode* tree, bool* changed) {
    RegKeyNode* holder = FindKey(tree, parent->path);
    // Stops one part early, at the key that holds the one to delete: for "A\B\C" holder ends at B
    // and C is erased from it.
    for (std::size_t i = 0; holder && i + 1 < parts.size(); ++i)
      holder = FindChild(holder, parts[i]);
    if (!holder) return kRegFileNotFound;
    if (parts.empty()) {  // as on Windows: the key itself stays, its content goes
      holder->values.clear();
      holder->subKeys.clear();
    } else {
      RegKeyNode* victim = FindChild(holder, parts.back());
      if (!victim) return kRegFileNotFound;
      holder->subKeys.erase(holder->subKeys.begin() + (victim - holder->subKeys.data()));
    }
    *changed = true;
    return kRegSuccess;
  });
}

// Lists direct sub-keys, not deeper ones, in stored order, which is the order they were created
// in. The list is emptied first, so it is also empty after an error.
long RegEnumKeyNames(HKEY key, std::vector<std::wstring>* names) {
  if (!names) return kRegInvalidParameter;
  names->clear();
  if (!UsableKey(key)) return kRegInvalidHandle;
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return kRegAccessDenied;
  RegKeyNode tree;
  LoadHive(key->root, &tree);
  RegKeyNode* node = FindKey(&tree, key->path);
  if (!node) return kRegFileNotFound;
  for (const RegKeyNode& sub : node->subKeys) names->push_back(sub.name);
  return kRegSuccess;
}

// Frees a handle made by RegCreateKeyExW or RegOpenKeyExW, which must not be used afterwards.
// Closing a predefined root succeeds and does nothing.
long RegCloseKey(HKEY key) {
  if (!UsableKey(key)) return kRegInvalidHandle;
  if (!IsPredefined(key)) delete key;
  return kRegSuccess;
}

// The size includes the terminator, so "ab" is stored as 6 bytes.
long RegSetString(HKEY key, const std::wstring& valueName, const std::wstring& text) {
  const std::vector<std::uint8_t> bytes = Utf16Bytes(text);
  return RegSetValueExW(key, valueName, REG_SZ, bytes.data(),
                        static_cast<std::uint32_t>(bytes.size()));
}

long RegGetString(HKEY key, const std::wstring& valueName, std::wstring* text) {
  if (!text) return kRegInvalidParameter;
  std::uint32_t type = 0, size = 0;
  long status = RegQueryValueExW(key, valueName, &type, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  // The value may grow between the two queries; ask again with the new size.
  while (status == kRegSuccess || status == kRegMoreData) {
    bytes.resize(size);
    status = RegQueryValueExW(key, valueName, &type, bytes.data(), &size);
    if (status == kRegSuccess) break;
  }
  if (status != kRegSuccess) return status;
  if (type != REG_SZ) return kRegInvalidParameter;
  // The value may have shrunk since its size was asked, so the bytes beyond the last answer are
  // cut off.
  bytes.resize(size);
  *text = StringFromUtf16Bytes(bytes);
  return kRegSuccess;
}

// Reads and writes under one lock, so no other writer's change is lost as it could be between
// RegGetString and RegSetString. update must not change the same hive: it would wait for the lock
// its own caller holds.
long RegUpdateString(HKEY key, const std::wstring& valueName,
                     const std::function<std::wstring(const std::wstring* current)>& update) {
  if (!UsableKey(key)) return kRegInvalidHandle;
  if ((key->access & (KEY_QUERY_VALUE | KEY_SET_VALUE)) != (KEY_QUERY_VALUE | KEY_SET_VALUE))
    return kRegAccessDenied;
  return ChangeHive(key->root, [&](RegKeyNode* tree, bool* changed) {
    RegKeyNode* node = FindKey(tree, key->path);
    if (!node) return kRegFileNotFound;
    RegValue* value = FindValue(node, valueName);
    std::optional<std::wstring> current;
    if (value && value->type == REG_SZ) current = StringFromUtf16Bytes(value->data);
    // update receives null when the value is missing or is not a REG_SZ; in the latter case the
    // value is overwritten as a string. The pointer is valid during the call.
    const std::vector<std::uint8_t> bytes = Utf16Bytes(update(current ? &*current : nullptr));
    // A new value starts with no data, which never equals the two or more bytes from Utf16Bytes.
    // So the comparison below does not skip it, even when the new text is empty.
    if (!value) value = &node->values.emplace_back(RegValue{valueName, REG_SZ, {}});
    if (value->type == REG_SZ && value->data == bytes) return kRegSuccess;
    value->type = REG_SZ;
    value->data = bytes;
    *changed = true;
    return kRegSuccess;
  });
}

// Splits the number low byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12.
long RegSetDword(HKEY key, const std::wstring& valueName, std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return RegSetValueExW(key, valueName, REG_DWORD, bytes, sizeof bytes);
}

long RegGetDword(HKEY key, const std::wstring& valueName, std::uint32_t* value) {
  if (!value) return kRegInvalidParameter;
  std::uint8_t bytes[4];
  std::uint32_t type = 0, size = sizeof bytes;
  const long status = RegQueryValueExW(key, valueName, &type, bytes, &size);
  if (status != kRegSuccess) return status;
  // A value longer than 4 bytes has already failed with kRegMoreData. The size check catches a
  // shorter one, which would leave part of bytes unset.
  if (type != REG_DWORD || size != 4) return kRegInvalidParameter;
  *value = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
  return kRegSuccess;
}

}  // namespace platform
