#include "ui/launch_hint.h"

#include "ui/message_box.h"

void ShowLaunchHint(LanguageIndex language) {
  MessageBoxWnd box(kMessageLaunchHint, language);
  box.ShowModalFor(nullptr);
}
