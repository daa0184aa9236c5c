// What OpenGL the desktop's graphics stack gives the Direct3D runtime, asked once at start:
// a stack the runtime cannot draw on is explained before any pass starts, instead of every
// pass failing with the runtime's one-line refusal.
#pragma once

#include <QString>
#include <string>

struct TGraphicsStack {
    bool Asked = false;       // false without a GUI application to ask through
    bool ContextMade = false; // a driver loaded and made an OpenGL context
    int Major = 0, Minor = 0; // the version of that context
    std::string Renderer;     // GL_RENDERER
};

// The oldest OpenGL the runtime draws with (framebuffer objects and blits of version 3.0).
inline constexpr int RuntimeGlMajor = 3, RuntimeGlMinor = 0;

// Makes a context as the runtime does, reads what it got and drops it.
TGraphicsStack AskGraphicsStack();
// True where the runtime can draw (or where nothing could be asked).
bool RuntimeCanDraw(const TGraphicsStack& stack);
// Why the runtime cannot draw on this stack, in English for the command line and in Russian
// for the window; empty where it can.
QString GraphicsStackProblemText(const TGraphicsStack& stack);
QString GraphicsStackProblemTextRu(const TGraphicsStack& stack);

// The stack the adapter query found at start (ReadAdapterInfo).
extern TGraphicsStack GraphicsStackFound;
