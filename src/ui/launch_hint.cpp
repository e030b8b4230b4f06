/*
 * Looks up one translated message and hands it to a plain box.
 */
#include "ui/launch_hint.h"

#include "uikit/message_box.h"

void ShowLaunchHint(LanguageIndex language) {
  uikit::ShowPlainMessageBox(
      GetLanguageText(L"message_page", L"ClickShortcutToLaunchText", language));
}
