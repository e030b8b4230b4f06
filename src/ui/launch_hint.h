// The hint shown when the installed product cannot be started: use the desktop shortcut.
#pragma once

#include "ui/language.h"

// Shows "ClickShortcutToLaunchText" of the language in a plain box with an OK button and an
// empty title, on the calling thread, and returns when the user has confirmed it.
void ShowLaunchHint(LanguageIndex language);
