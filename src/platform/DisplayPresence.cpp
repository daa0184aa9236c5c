/*
 * Answers from environment variables alone whether a display is named, and switches Qt to
 * offscreen drawing when none is.
 */
#include "platform/DisplayPresence.h"

#include <QtGlobal>

namespace {

bool Named(const char* variable) {
    return !qEnvironmentVariableIsEmpty(variable);
}

} // namespace

bool DisplayNamed() {
    // A set QT_QPA_PLATFORM counts too, so a platform already chosen, offscreen included, is never
    // overridden.
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("QT_QPA_PLATFORM");
}

void UseOffscreenPlatformWithoutDisplay() {
    if (!DisplayNamed())
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString NoDisplayText() {
    return QStringLiteral("there is no display to run on: neither DISPLAY (X) nor WAYLAND_DISPLAY "
                          "(Wayland) is set; the passes draw full screen on a display of a "
                          "desktop session");
}
