// Feeds arbitrary bytes to the layout reader as a layout that may include itself, then lays
// out and paints whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "uikit/paint_manager.h"

namespace {

// Answers two names with the same input text, so a layout loaded as main.xml can include itself
// directly or through inc.xml; any other path reads as absent.
class OneFileSkin : public uikit::SkinSource {
 public:
  explicit OneFileSkin(std::string content) : content_(std::move(content)) {}
  std::optional<std::string> Read(std::string_view path, std::string* = nullptr) const override {
    std::string name = uikit::NormalizeSkinPath(path);
    if (name == "main.xml" || name == "inc.xml") return content_;
    return std::nullopt;
  }
  std::string Describe() const override { return "fuzz input"; }

 private:
  std::string content_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The explicit size keeps zero bytes in the input instead of ending the text at the first one.
  auto skin = std::make_shared<OneFileSkin>(std::string(reinterpret_cast<const char*>(data), size));
  uikit::PaintManager manager;
  std::string error;
  if (manager.LoadLayout(skin, "main.xml", &error)) {
    uikit::Size size2 = manager.GetClientSize();
    // Sizes from 1 to 800 per side stay as they are; 0x300 or 801x10 becomes 200x150 before
    // painting.
    if (size2.cx <= 0 || size2.cy <= 0 || size2.cx > 800 || size2.cy > 800) {
      manager.SetClientSize({200, 150});
    }
    manager.RenderToImage();
    uikit::InputEvent click;
    click.kind = uikit::InputKind::ButtonDown;
    click.point = {20, 20};
    manager.DispatchInput(click);
    // Only the kind changes, so the release lands on the same point as the press.
    click.kind = uikit::InputKind::ButtonUp;
    manager.DispatchInput(click);
    manager.MoveFocus(true);
  }
  return 0;
}
