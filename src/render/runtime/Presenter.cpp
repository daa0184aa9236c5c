/*
 * Draws the device's picture into two offscreen framebuffers and shows it on a Qt window through
 * an OpenGL context of its own. Create takes over the window full screen and makes the context
 * (TakeOverWindow), then builds the framebuffers and sets the fixed state; later GL calls need
 * that context current, which MakeCurrent restores with the back buffer bound. Present blits back_
 * to the window with the aspect kept, swaps or copies as the swap effect says, and paces with
 * fences, and ReadFront reads the other buffer. Destroy nulls each pointer it frees, so the
 * destructor's second call does no more.
 */
#include "render/runtime/Presenter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <xcb/xcb.h>

namespace d3d8rt {

namespace {

// This is how long TakeOverWindow pumps events while waiting for the window to be exposed, before
// it goes on without that.
constexpr int kExposeWaitMs = 2000;

// A driver that draws on the processor hands each finished picture to the X server as an
// image, and the server shows it in its own time: a round trip after the swap returns once
// the server has taken this frame, so frames cannot pile up in its queue either.
void WaitForXServer() {
    // The X11 interface is null on other platforms, and then no wait is made.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    // The reply to GetInputFocus comes only after the server has handled every request sent before
    // it. The reply that xcb allocates is freed at once, and freeing a null reply does nothing.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

// The depth flag and the size are copied out of params once; params_ keeps the format, interval
// and swap effect for later calls.
Presenter::Presenter(QWindow* window, const D3DPRESENT_PARAMETERS& params)
    : window_(window), params_(params), hasDepth_(params.EnableAutoDepthStencil != 0),
      width_(int(params.BackBufferWidth)), height_(int(params.BackBufferHeight)) {}

Presenter::~Presenter() {
    Destroy();
}

bool Presenter::Create() {
    if (!TakeOverWindow())
        return false;
    gl_ = context_->extraFunctions();
    if (gl_ == nullptr || context_->format().majorVersion() < 3 || !BuildFramebuffers())
        return false;
    ApplyFixedState();
    return true;
}

void Presenter::Destroy() {
    // GL objects can only be deleted while their context is current, so when it cannot be made
    // current the deletes are skipped and only the context is freed.
    if (context_ != nullptr && MakeCurrent()) {
        if (gl_ != nullptr) {
            DeleteFences();
            gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // Names never generated stay 0, which glDelete ignores, so this also covers a Create
            // that stopped early.
            gl_->glDeleteFramebuffers(2, framebuffers_);
            gl_->glDeleteRenderbuffers(2, colorBuffers_);
            if (depthBuffer_ != 0)
                gl_->glDeleteRenderbuffers(1, &depthBuffer_);
        }
        context_->doneCurrent();
    }
    gl_ = nullptr;
    delete context_;
    context_ = nullptr;
    delete fallbackSurface_;
    fallbackSurface_ = nullptr;
}

bool Presenter::TakeOverWindow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || window_.isNull())
        return false;
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setSwapInterval(
        params_.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    QWindow* window = window_.data();
    // The surface type and swap interval are fixed when the platform window is made.
    const bool suitable = window->surfaceType() == QSurface::OpenGLSurface &&
                          window->requestedFormat().swapInterval() == format.swapInterval() &&
                          window->requestedFormat().profile() == format.profile();
    if (!suitable) {
        if (window->handle() != nullptr)
            window->destroy();
        window->setSurfaceType(QSurface::OpenGLSurface);
        window->setFormat(format);
    }
    window->setFlags(window->flags() | Qt::FramelessWindowHint);
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    window->showFullScreen();
    window->requestActivate();
    // Let the window appear; the program's own keys stay queued for its message pump.
    QElapsedTimer timer;
    timer.start();
    // Events are pumped for at most kExposeWaitMs. A window that is never exposed is still used if
    // its platform window exists, and Present then only flushes until it is exposed.
    while (!window_.isNull() && !window_->isExposed() && timer.elapsed() < kExposeWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    if (window_.isNull() || window_->handle() == nullptr)
        return false;

    // The offscreen surface, on the same screen and with the same format, is what MakeCurrent
    // falls back on once the window's platform window is gone.
    context_ = new QOpenGLContext;
    context_->setFormat(format);
    context_->setScreen(screen);
    fallbackSurface_ = new QOffscreenSurface(screen);
    fallbackSurface_->setFormat(format);
    fallbackSurface_->create();
    return context_->create() && MakeCurrent();
}

bool Presenter::BuildFramebuffers() {
    // Only R5G6B5 gets a 16-bit colour buffer; every other back-buffer format is stored as 8-bit
    // RGB.
    const GLenum colorFormat = params_.BackBufferFormat == D3DFMT_R5G6B5 ? GL_RGB565 : GL_RGB8;
    gl_->glGenRenderbuffers(2, colorBuffers_);
    gl_->glGenFramebuffers(2, framebuffers_);
    if (hasDepth_) {
        gl_->glGenRenderbuffers(1, &depthBuffer_);
        gl_->glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        gl_->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width_, height_);
    }
    for (int i = 0; i < 2; ++i) {
        gl_->glBindRenderbuffer(GL_RENDERBUFFER, colorBuffers_[i]);
        gl_->glRenderbufferStorage(GL_RENDERBUFFER, colorFormat, width_, height_);
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
        gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                       colorBuffers_[i]);
        if (hasDepth_)
            gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                           depthBuffer_);
        // An incomplete framebuffer makes Create return false, and Destroy later deletes whatever
        // was generated.
        if (gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
        // Each buffer starts as opaque black with depth 1.0, so the first Present or ReadFront
        // shows defined contents.
        gl_->glClearColor(0, 0, 0, 1);
        gl_->glClearDepthf(1.0f);
        gl_->glClear(GL_COLOR_BUFFER_BIT | (hasDepth_ ? GL_DEPTH_BUFFER_BIT : 0));
    }
    back_ = 0;
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[back_]);
    return true;
}

void Presenter::ApplyFixedState() {
    gl_->glViewport(0, 0, width_, height_);
    gl_->glDisable(GL_DITHER); // D3DRS_DITHERENABLE is off by default
    // Less-or-equal matches Direct3D's default depth comparison.
    gl_->glDepthFunc(GL_LEQUAL);
    gl_->glFrontFace(GL_CW); // Direct3D's front faces are clockwise as seen on screen
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_->glActiveTexture(GL_TEXTURE0);
}

bool Presenter::MakeCurrent() {
    if (context_ == nullptr)
        return false;
    QSurface* surface = nullptr;
    if (!window_.isNull() && window_->handle() != nullptr)
        surface = window_.data();
    else if (fallbackSurface_ != nullptr && fallbackSurface_->isValid())
        surface = fallbackSurface_;
    if (surface == nullptr)
        return false;
    // When the context is already current on this surface, it returns without rebinding, so
    // whatever framebuffer the caller bound stays bound.
    if (QOpenGLContext::currentContext() == context_ && context_->surface() == surface)
        return true;
    const bool ok = context_->makeCurrent(surface);
    // After a switch, the back buffer is bound again. Before BuildFramebuffers has run, the names
    // are 0 and this step is skipped.
    if (ok && gl_ != nullptr && framebuffers_[back_] != 0)
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[back_]);
    return ok;
}

void Presenter::Clear(const D3DRECT* rects, DWORD count, bool target, D3DCOLOR color, bool depth,
                      float z) {
    GLbitfield mask = 0;
    if (target) {
        // D3DCOLOR is 0xAARRGGBB, so 0x00FF8000 clears to red 1.0, green 0.502 and blue 0.0; the
        // alpha is ignored and written as 1.
        gl_->glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                          float(color & 0xFF) / 255.0f, 1.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
        gl_->glClearDepthf(z);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (count == 0) {
        gl_->glClear(mask);
        return;
    }
    gl_->glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
        // Each rectangle is clipped to the buffer. For example, {-10, 5, 50, 20} on a 640x480
        // buffer becomes x 0..50 and y 5..20, and a rectangle that clips to nothing is skipped.
        const LONG x1 = std::max<LONG>(0, rects[i].x1), y1 = std::max<LONG>(0, rects[i].y1);
        const LONG x2 = std::min<LONG>(width_, rects[i].x2);
        const LONG y2 = std::min<LONG>(height_, rects[i].y2);
        if (x1 >= x2 || y1 >= y2)
            continue;
        // Worked: with y2 = 20 and a height of 480, the scissor's bottom edge is at 460.
        gl_->glScissor(x1, height_ - y2, x2 - x1, y2 - y1); // rectangles are y-down
        gl_->glClear(mask);
    }
    gl_->glDisable(GL_SCISSOR_TEST);
}

void Presenter::Present() {
    // Only an exposed window is drawn to. Otherwise the frame's commands are just flushed, but the
    // buffers still turn and the fences still pace.
    if (!window_.isNull() && window_->isExposed()) {
        const qreal ratio = window_->devicePixelRatio();
        const int ww = int(std::lround(window_->width() * ratio));
        const int wh = int(std::lround(window_->height() * ratio));
        // Scaled with the aspect kept; black bars fill the rest.
        int dw = ww, dh = int(std::lround(double(ww) * height_ / width_));
        if (dh > wh) {
            dh = wh;
            dw = int(std::lround(double(wh) * width_ / height_));
        }
        const int dx = (ww - dw) / 2, dy = (wh - dh) / 2;
        // Qt's defaultFramebufferObject is the window's framebuffer, which is not necessarily name
        // 0.
        gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_->defaultFramebufferObject());
        gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[back_]);
        if (dw < ww || dh < wh) {
            // Bars only where the picture leaves room: a full-window clear costs a frame of
            // fill on a software renderer.
            gl_->glClearColor(0, 0, 0, 1);
            gl_->glClear(GL_COLOR_BUFFER_BIT);
        }
        gl_->glBlitFramebuffer(0, 0, width_, height_, dx, dy, dx + dw, dy + dh, GL_COLOR_BUFFER_BIT,
                               GL_LINEAR);
        context_->swapBuffers(window_.data());
        WaitForXServer();
    } else {
        gl_->glFlush();
    }
    // After this swap of roles, 1 - back_ is the picture just presented, and the new back buffer
    // holds the picture presented before it.
    if (params_.SwapEffect == D3DSWAPEFFECT_DISCARD) {
        // The presented buffer becomes the front picture; the other one is drawn next.
        back_ = 1 - back_;
    } else {
        // Flip and copy keep the back buffer as it was.
        gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[back_]);
        // The presented picture is copied into the other buffer, which ReadFront reads, while
        // back_ stays put with its contents kept.
        gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers_[1 - back_]);
        gl_->glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
    }
    // The blits above bound the read and draw targets separately; this binds the back buffer to
    // both for the next frame.
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[back_]);
    PaceFrames();
}

void Presenter::PaceFrames() {
    // With MaxQueuedFrames at 1 the ring has one slot, so each Present waits for the fence of the
    // Present before it.
    GLsync& slot = fences_[nextFence_];
    const GLsync oldest = slot;
    slot = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    nextFence_ = (nextFence_ + 1) % MaxQueuedFrames;
    // The first MaxQueuedFrames presents find an empty slot and do not wait.
    if (oldest == nullptr)
        return;
    // Waited for in slices, so that a frame of any length is waited out; only a lost context
    // (GL_WAIT_FAILED) ends the wait early, and its frame times then show it.
    constexpr GLuint64 sliceNs = 1'000'000'000;
    // Only the first wait flushes, which sends the fence's commands to the device; the later
    // slices need no flush.
    GLenum waited = gl_->glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, sliceNs);
    while (waited == GL_TIMEOUT_EXPIRED)
        waited = gl_->glClientWaitSync(oldest, 0, sliceNs);
    gl_->glDeleteSync(oldest);
}

void Presenter::DeleteFences() {
    for (GLsync& fence : fences_) {
        if (fence != nullptr)
            gl_->glDeleteSync(fence);
        fence = nullptr;
    }
    // Resetting nextFence_ makes a ring rebuilt after Destroy start again from slot 0.
    nextFence_ = 0;
}

void Presenter::ReadFront(BYTE* pixels) {
    // After Present, 1 - back_ holds the last presented picture under either swap effect.
    const int front = 1 - back_;
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[front]);
    // pixels must hold width x height x 4 bytes. BGRA bytes, read as a little-endian 32-bit word,
    // give 0xAARRGGBB.
    gl_->glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[back_]);
    // GL's rows run bottom-up; the surface's run top-down like the screen.
    const std::size_t pitch = std::size_t(width_) * 4;
    // Rows swap in pairs from the outside in, and the middle row of an odd height stays put; with
    // 5 rows, row 0 swaps with 4 and row 1 with 3.
    for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels + top * pitch, pixels + (top + 1) * pitch, pixels + bottom * pitch);
    // Byte 3 of each pixel is its alpha, which is forced to 0xFF because the colour buffers are
    // RGB565 or RGB8 and have no alpha of their own.
    for (std::size_t i = 3; i < pitch * std::size_t(height_); i += 4)
        pixels[i] = 0xFF;
}

} // namespace d3d8rt
