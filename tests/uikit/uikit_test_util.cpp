/*
 * Drives a PaintManager with made-up input, stops hung thread tests, builds archive and picture
 * bytes in memory, and checks rendered pictures against stored ones. Clicks by name depend on
 * layout: LoadMain renders once, then Click finds the control, takes its centre and sends the
 * events through DispatchInput. The zip and PNG builders share the checksum but write numbers in
 * opposite byte orders. MatchesReference settles the sizes before DifferingPixels compares pixel
 * by pixel.
 */
#include "uikit_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace uikit_test {

std::string DataPath(const std::string& relative) {
  return std::string(UIKIT_TEST_DATA) + "/" + relative;
}

std::shared_ptr<uikit::SkinSource> TestSkin() {
  std::string error;
  auto skin = uikit::OpenSkinPath(DataPath("skin"), &error);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After a failure the caller still gets the null skin.
  EXPECT_TRUE(skin) << error;
  return skin;
}

void LoadMain(uikit::PaintManager& manager) {
  std::string error;
  ASSERT_TRUE(manager.LoadLayout(TestSkin(), "main.xml", &error)) << error;
  // The picture is dropped; rendering is done for the layout, which gives the controls the
  // positions CenterOf reads.
  manager.RenderToImage();
}

uikit::Point CenterOf(const uikit::Control* control) {
  uikit::Rect rect = control->GetPos();
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void ClickAt(uikit::PaintManager& manager, uikit::Point point) {
  uikit::InputEvent event;
  event.point = point;
  event.kind = uikit::InputKind::MouseMove;
  manager.DispatchInput(event);
  event.kind = uikit::InputKind::ButtonDown;
  manager.DispatchInput(event);
  event.kind = uikit::InputKind::ButtonUp;
  manager.DispatchInput(event);
}

void Click(uikit::PaintManager& manager, const std::string& name) {
  uikit::Control* control = manager.FindControl(name);
  // Leaves only this helper on failure; the calling test carries on with the failure recorded.
  ASSERT_TRUE(control) << name;
  ClickAt(manager, CenterOf(control));
}

void PressKey(uikit::PaintManager& manager, unsigned keysym, unsigned modifiers) {
  uikit::InputEvent event;
  event.kind = uikit::InputKind::KeyDown;
  event.key = keysym;
  event.modifiers = modifiers;
  manager.DispatchInput(event);
}

void Type(uikit::PaintManager& manager, const std::string& text) {
  uikit::InputEvent event;
  event.kind = uikit::InputKind::Text;
  event.text = text;
  manager.DispatchInput(event);
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string what)
    : thread_([this, limit, what = std::move(what)] {
        std::unique_lock lock(mutex_);
        // The predicate covers both spurious wake-ups and a destructor that set done_ before this
        // wait began. The wait gives up the mutex while it sleeps, so the destructor can take it.
        if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
          std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          // A deadlocked thread can't be joined or unwound, so the whole process has to end.
          std::abort();
        }
      }) {}

Watchdog::~Watchdog() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the thread's
    // check and its sleep. The scope ends before join(), since the thread needs the mutex to leave
    // its wait.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_all();
  thread_.join();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace {

// Low byte first, as zip wants it: 0x1234 becomes 34 12. Bits above the lowest 16 are dropped.
void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// High byte first, as PNG wants it: 400 becomes 00 00 01 90.
void PutBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string ZipWithDeclaredSize(const std::string& name, const std::string& content,
                                std::uint32_t declaredSize) {
  std::uint32_t crc = Crc(content);
  // Builds both the local header and the central directory entry, so their shared fields can't
  // disagree. Without the name they take 30 and 46 bytes.
  auto header = [&](std::uint32_t signature, bool central) {
    std::string out;
    Put32(out, signature);
    if (central) Put16(out, 20);  // made by
    Put16(out, 20);               // needed to extract
    Put16(out, 0);                // flags
    Put16(out, 0);                // stored
    Put32(out, 0);                // time and date
    Put32(out, crc);
    // The compressed size stays true, so a reader can still find the end of the data; only the
    // uncompressed size carries declaredSize.
    Put32(out, static_cast<std::uint32_t>(content.size()));
    Put32(out, declaredSize);
    Put16(out, static_cast<unsigned>(name.size()));
    Put16(out, 0);  // extra field
    if (central) {
      Put16(out, 0);  // comment
      Put16(out, 0);  // disk
      Put16(out, 0);  // internal attributes
      Put32(out, 0);  // external attributes
      Put32(out, 0);  // offset of the local header
    }
    return out + name;
  };
  std::string zip = header(0x04034b50, false) + content;
  std::string directory = header(0x02014b50, true);
  // Taken before the directory is appended, so it is where the directory starts. A 5-byte name and
  // 10 bytes of content give 30 + 5 + 10 = 45.
  std::uint32_t directoryOffset = static_cast<std::uint32_t>(zip.size());
  zip += directory;
  // The end record: two disk numbers, the entry count for this disk and in total, the directory's
  // size and offset, and an empty comment.
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, static_cast<std::uint32_t>(directory.size()));
  Put32(zip, directoryOffset);
  Put16(zip, 0);
  return zip;
}

std::string BlackPng(std::uint32_t width, std::uint32_t height) {
  // The length counts the data alone, while the checksum covers type and data together. IEND
  // therefore has length 0 but still a checksum over its four letters.
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    PutBigEndian32(out, Crc(body));
    return out;
  };
  std::string header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  // The explicit length is needed because the literal holds zero bytes, at which a plain
  // conversion would stop.
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit grey, deflate, no interlace
  // Each row: filter byte 0, then (width + 7) / 8 zero bytes (black).
  std::string rows(static_cast<std::size_t>(height) * ((width + 7) / 8 + 1), '\0');
  // Room for the worst case; compress2 then replaces packedSize with the bytes really written, and
  // the resize cuts off the rest.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9);
  packed.resize(packedSize);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

long DifferingPixels(const uikit::Image& picture, const uikit::Image& reference,
                     int channelTolerance) {
  long bad = 0;
  // The bounds come from picture alone, so the caller must have checked that reference has the
  // same size.
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uikit::Color a = picture.PixelAt(x, y), b = reference.PixelAt(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        int da = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(da) > channelTolerance) {
          ++bad;
          // Counts a pixel once, however many of its channels are off. With a tolerance of 24, a
          // difference of 24 passes and 25 counts.
          break;
        }
      }
    }
  }
  return bad;
}

bool MatchesReference(const uikit::Image& picture, const std::string& name, std::string* message,
                      int channelTolerance, double maxBadFraction) {
  std::string path = DataPath("reference/" + name + ".png");
  const char* update = std::getenv("UIKIT_UPDATE_REFERENCES");
  // Only the exact value "1" rewrites references; the picture is then accepted without a
  // comparison.
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(DataPath("reference"));
    picture.SavePng(path);
    return true;
  }
  std::string actualPath = std::filesystem::current_path() / (name + ".actual.png");
  auto reference = uikit::Image::LoadPngFile(path);
  if (!reference) {
    picture.SavePng(actualPath);
    *message = "no reference " + path + " (picture saved as " + actualPath + ")";
    return false;
  }
  if (reference->width() != picture.width() || reference->height() != picture.height()) {
    picture.SavePng(actualPath);
    *message = "size differs from " + path + " (picture saved as " + actualPath + ")";
    return false;
  }
  const long bad = DifferingPixels(picture, *reference, channelTolerance);
  // With the default limit of 0.001, a 400 x 200 picture has 80000 pixels, so 80 bad ones pass and
  // 81 fail.
  double fraction = double(bad) / (picture.width() * picture.height());
  if (fraction > maxBadFraction) {
    picture.SavePng(actualPath);
    *message = std::to_string(bad) + " pixels differ from " + path + " (picture saved as " +
               actualPath + ")";
    return false;
  }
  return true;
}

}  // namespace uikit_test
