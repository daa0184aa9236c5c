/*
 * Probes, through Qt, what OpenGL a context of the runtime's format gets on this display, and
 * judges it against RuntimeGlMajor.RuntimeGlMinor. AskGraphicsStack fills a TGraphicsStack step by
 * step, so the first flag left false shows how far the probe got. RuntimeCanDraw reads those
 * flags, and the two text functions turn its refusal into words for the command line and for the
 * window.
 */
#include "render/GraphicsStack.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstdio>

TGraphicsStack GraphicsStackFound;

TGraphicsStack AskGraphicsStack() {
    TGraphicsStack stack;
    // Without a QGuiApplication, such as under a plain QCoreApplication, no surface can be made,
    // so Asked stays false and RuntimeCanDraw then lets the runtime try.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return stack;
    stack.Asked = true;
    // The format the runtime's presenter asks for.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return stack;
    stack.ContextMade = true;
    // The version the driver states: not every platform reports it in the context's format.
    QOpenGLFunctions* gl = context.functions();
    const auto* version = reinterpret_cast<const char*>(gl->glGetString(GL_VERSION));
    // A string such as "4.6 Compatibility" gives Major 4 and Minor 6. A null string, or one sscanf
    // cannot split into two numbers, falls back to the version in the context's format.
    if (version == nullptr || std::sscanf(version, "%d.%d", &stack.Major, &stack.Minor) != 2) {
        stack.Major = context.format().majorVersion();
        stack.Minor = context.format().minorVersion();
    }
    if (const auto* renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)))
        stack.Renderer = renderer;
    context.doneCurrent();
    return stack;
}

bool RuntimeCanDraw(const TGraphicsStack& stack) {
    // When nothing was asked, nothing is known, so the runtime is allowed to try instead of being
    // refused.
    if (!stack.Asked)
        return true;
    // Worked: 2.1 fails because 2 < 3, while 3.0 and 4.6 pass. A context that was never made fails
    // whatever Major and Minor hold.
    return stack.ContextMade && (stack.Major > RuntimeGlMajor ||
                                 (stack.Major == RuntimeGlMajor && stack.Minor >= RuntimeGlMinor));
}

QString GraphicsStackProblemText(const TGraphicsStack& stack) {
    if (RuntimeCanDraw(stack))
        return {};
    const QString needed = QStringLiteral("the passes need OpenGL %1.%2 or later")
                               .arg(RuntimeGlMajor)
                               .arg(RuntimeGlMinor);
    if (!stack.ContextMade)
        return QStringLiteral("no OpenGL driver could be loaded for this display; ") + needed;
    return QStringLiteral("this display's OpenGL is version %1.%2 (%3); ")
               .arg(stack.Major)
               .arg(stack.Minor)
               .arg(QString::fromStdString(stack.Renderer)) +
           needed;
}

QString GraphicsStackProblemTextRu(const TGraphicsStack& stack) {
    if (RuntimeCanDraw(stack))
        return {};
    const QString needed = QStringLiteral("Для тестирования нужен OpenGL версии %1.%2 или новее.")
                               .arg(RuntimeGlMajor)
                               .arg(RuntimeGlMinor);
    if (!stack.ContextMade)
        return QStringLiteral("Не удалось загрузить драйвер OpenGL для этого дисплея. ") + needed;
    return QStringLiteral("OpenGL этого дисплея — версии %1.%2 (%3). ")
               .arg(stack.Major)
               .arg(stack.Minor)
               .arg(QString::fromStdString(stack.Renderer)) +
           needed;
}
