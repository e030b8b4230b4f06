// Windows without a display: a place on a virtual 1024 x 768 screen; what they show stays in
// their back buffer.
#include "backend.h"
#include "clipboard.h"

namespace uikit::detail {
namespace {

class OffscreenBackend final : public WindowBackend {
 public:
  explicit OffscreenBackend(const Rect& rect) : rect_(rect) {}
  bool IsOnScreen() const override { return false; }
  unsigned long NativeId() const override { return 0; }
  void SetGeometry(const Rect& rect) override { rect_ = rect; }
  void Show(bool) override {}
  void Minimize() override {}
  void Present(const Image&, const Rect&) override {}
  Point ClientToScreen(Point point) const override {
    return {rect_.left + point.x, rect_.top + point.y};
  }
  Size ScreenSize() const override { return {1024, 768}; }
  void SetIcon(const Image&) override {}
  void SetShape(const std::vector<Rect>&) override {}
  // The clipboard is one of this process.
  void RequestPaste(Edit* edit) override { edit->InsertText(LocalClipboard()); }
  void SetClipboardText(const std::string& text) override { SetLocalClipboard(text); }

 private:
  Rect rect_;
};

}  // namespace

std::unique_ptr<WindowBackend> CreateOffscreenBackend(const BackendOptions& options) {
  return std::make_unique<OffscreenBackend>(options.rect);
}

}  // namespace uikit::detail
