// Each page in a Latin, a CJK and an Arabic language against reference pictures.
#include "ui_test_support.h"

namespace {

using ui_test::Pump;

class ReferencePictureTest : public ui_test::WindowTest,
                             public ::testing::WithParamInterface<LanguageIndex> {
 protected:
  void Check(InstallUIMainWnd& window, const std::string& page) {
    Pump();
    auto picture = window.Capture();
    ASSERT_TRUE(picture);
    std::string message;
    EXPECT_TRUE(
        ui_test::MatchesReference(*picture, page + "_" + LanguageEventName(GetParam()), &message))
        << message;
  }
};

TEST_P(ReferencePictureTest, Pages) {
  auto window = OpenWindow();
  window->languageCombox->SelectItem(GetParam());
  window->installFilePathEdit->SetText("/opt/Orvane");  // not the scratch folder's name
  Pump();
  Check(*window, "setup");
  ui_test::Click(*window, window->installSetting);
  Check(*window, "settings");
  window->setLayout->SelectItem(0);
  Check(*window, "licence");

  window->SetWindowHeight(false);
  window->mainTabLayout->SelectItem(1);
  window->pageLayout->SelectItem(1);
  window->backgroudLayout->SetBkImage("skin/backgroud_complete.png");
  window->Capture();
  window->StartAnimation();
  window->KillTimer(kAnimationTimer);
  window->showInstallProgress(45);
  Check(*window, "installing");

  window->mainTabLayout->SelectItem(0);
  for (auto* failure : {window->textFailRetry, window->textFailAdvice, window->imgWarning})
    failure->SetVisible(true);
  window->startApp->SetText(GetLanguageText(L"install_page", L"retry_btn", GetParam()));
  Check(*window, "failed");
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReferencePictureTest, ::testing::Values(0, 1, 8),
                         [](const auto& info) { return LanguageEventName(info.param); });

}  // namespace
