// The device's window and picture: takes over the focus window full screen, owns the OpenGL
// context and the back-buffer framebuffers, shows the back buffer on Present and reads the
// front picture back.
#pragma once

#include "d3d8/D3D8.h"

#include <QOpenGLExtraFunctions>
#include <QPointer>
#include <QWindow>

class QOpenGLContext;
class QOffscreenSurface;

namespace d3d8rt {

class Presenter {
public:
    // `params` are already validated.
    Presenter(QWindow* window, const D3DPRESENT_PARAMETERS& params);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Shows the window, makes the context (OpenGL 3 at least) and the framebuffers.
    bool Create();
    // Deletes the GL objects and the context; safe to call twice.
    void Destroy();
    // The context current on the window, or on a hidden surface once the window is gone, with
    // the back buffer bound.
    bool MakeCurrent();

    QOpenGLExtraFunctions* gl() const { return gl_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool hasDepth() const { return hasDepth_; }

    // Clears the back buffer: all of it without rectangles, else each (y-down) rectangle
    // clipped to it. `color` is used with `target`, `z` with `depth`.
    void Clear(const D3DRECT* rects, DWORD count, bool target, D3DCOLOR color, bool depth, float z);
    // Shows the back buffer scaled onto the window, then swaps as the swap effect says. Returns
    // only once the device has drawn all but the last MaxQueuedFrames presented frames.
    void Present();
    // The last presented picture as top-down rows of opaque 0xAARRGGBB, width x height.
    void ReadFront(BYTE* pixels);

    // How many presented frames the device may still be drawing when Present returns. With
    // one, the next frame is recorded while the device draws this one, so nothing is lost
    // where the driver works apart from the program; more only lets a frame's time stand for
    // the handing over of commands instead of their drawing.
    static constexpr int MaxQueuedFrames = 1;

private:
    bool TakeOverWindow();
    // Marks the end of the frame just presented and waits for the frame MaxQueuedFrames
    // before it to be drawn.
    void PaceFrames();
    void DeleteFences();
    bool BuildFramebuffers();
    void ApplyFixedState();

    QPointer<QWindow> window_;
    D3DPRESENT_PARAMETERS params_;
    QOpenGLContext* context_ = nullptr;
    QOffscreenSurface* fallbackSurface_ = nullptr;
    QOpenGLExtraFunctions* gl_ = nullptr;
    // Two colour buffers take turns as back buffer and last presented picture; one depth
    // buffer serves both.
    GLuint framebuffers_[2] = {};
    GLuint colorBuffers_[2] = {};
    GLuint depthBuffer_ = 0;
    int back_ = 0;
    // The fences after the last MaxQueuedFrames presented frames, in a ring: the next one to
    // replace is the oldest.
    GLsync fences_[MaxQueuedFrames] = {};
    int nextFence_ = 0;
    bool hasDepth_ = false;
    int width_ = 0, height_ = 0;
};

} // namespace d3d8rt
