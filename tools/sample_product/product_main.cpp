// The sample product that lumarest-studio-setup installs: one window with the product's name and
// the language it was installed in (the "Inno Setup: Language" value of its uninstall entry,
// which the installer rewrites after the installation).
//
//   LumarestStudio                      shows the window until it is closed
//   LumarestStudio --capture FILE.png   renders the window offscreen into FILE.png and ends
#include <cstdio>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "product_identity.h"
#include "uikit/window.h"

namespace {

std::string LanguageName(const std::string& code) {
  static const struct {
    const char* code;
    const char* name;
  } kNames[] = {{"en", "English"},   {"ja", "Japanese"}, {"jp", "Japanese"},
                {"zhcn", "Chinese"}, {"es", "Spanish"},  {"de", "German"},
                {"fr", "French"},    {"ru", "Russian"},  {"pt", "Portuguese"},
                {"ar", "Arabic"},    {"it", "Italian"},  {"zhtw", "Chinese (Traditional)"},
                {"ko", "Korean"},    {"nl", "Dutch"},    {"id", "Indonesian"},
                {"tr", "Turkish"},   {"hi", "Hindi"},    {"th", "Thai"}};
  for (const auto& entry : kNames)
    if (code == entry.code) return std::string(entry.name) + " (" + code + ")";
  return code.empty() ? "not recorded" : code;
}

std::string InstalledLanguage() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, sample_product::kUninstallKey,
                              platform::KEY_QUERY_VALUE, &key) != platform::kRegSuccess)
    return {};
  std::wstring language;
  platform::RegGetString(key, sample_product::kLanguageValue, &language);
  platform::RegCloseKey(key);
  return platform::ToUtf8(language);
}

class ProductWindow : public uikit::WindowImplBase {
 protected:
  std::string GetWindowClassName() const override { return "LumarestStudioWindow"; }
  std::string GetSkinFile() override { return "product.xml"; }
  void InitWindow() override {
    if (auto* name = FindControl("product_name")) name->SetText(sample_product::kProductName);
    if (auto* language = FindControl("product_language"))
      language->SetText("Language: " + LanguageName(InstalledLanguage()));
  }
  void OnFinalMessage(uikit::WindowHandle) override { uikit::PostQuitMessage(0); }
};

}  // namespace

int main(int argc, char** argv) {
  const bool capture = argc == 3 && std::string(argv[1]) == "--capture";
  if (argc != 1 && !capture) {
    std::fprintf(stderr, "usage: %s [--capture FILE.png]\n", sample_product::kProcessName);
    return 64;
  }
  if (capture) uikit::SetDisplayMode(uikit::DisplayMode::Offscreen);
  ProductWindow window;
  if (!window.Create(0, sample_product::kProductName)) return 1;
  window.CenterWindow();
  window.ShowWindow();
  if (capture) {
    const auto picture = window.Capture();
    return picture && picture->SavePng(argv[2]) ? 0 : 1;
  }
  return uikit::RunMessageLoop();
}
