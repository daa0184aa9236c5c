// Whether the toolkit has a display to open. Qt's platform plug-in ends the program with an
// abort when it finds none, so the program asks first and says what is missing instead.
#pragma once

#include <QString>

// True when the environment names a display: an X display (DISPLAY), a Wayland one
// (WAYLAND_DISPLAY), or a platform chosen outright (QT_QPA_PLATFORM).
bool DisplayNamed();
// Makes the toolkit draw without a screen where no display is named: for work that only
// makes pictures. Call before the application object is made.
void UseOffscreenPlatformWithoutDisplay();
// What the program says when it needs a display and there is none.
QString NoDisplayText();
