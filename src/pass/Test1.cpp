/*
 * Runs one benchmark pass on a frameless, centred window. It creates a full-screen Direct3D 8
 * device for the configured mode, fills the vertex buffer and textures, and times the fly-through
 * through RunFrameLoop with hooks bound to this screen. It then samples the front buffer, counts
 * empty presents and records the result. MainProc calls these steps in that order because each
 * uses what the last one made, and every failing step calls Fail, which sets TestFailed and the
 * status text. Memory readings 1 to 4 come before the build, after the vertex buffer, before
 * timing and after each frame.
 */
#include "pass/Test1.h"

#include "platform/Clock.h"
#include "platform/MemoryStatus.h"
#include "render/DXGUtils.h"
#include "render/TextureSet.h"
#include "state/Variables.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>

#include <string>

TTestScreen* TestScreen = nullptr;

namespace {

// Window size before the device takes over the screen.
constexpr int DesignWidth = 304;
constexpr int DesignHeight = 211;
constexpr DWORD ClearFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
constexpr D3DCOLOR Black = D3DCOLOR_XRGB(0, 0, 0);
constexpr DWORD RenderStateTrue = 1;

// The pool codes of the configuration; an unknown code gets a pool the runtime refuses, so
// the creation fails with its own message.
D3DPOOL PoolOfCode(std::uint8_t code) {
    switch (code) {
    case 0:
        return D3DPOOL_SYSTEMMEM;
    case 1:
        return D3DPOOL_DEFAULT;
    case 2:
        return D3DPOOL_MANAGED;
    default:
        return static_cast<D3DPOOL>(0x7FFFFFFFu);
    }
}

bool Fail(const char* text) {
    // Returns false so a step can end with return Fail(...) and the && chain in PrepareFrames
    // stops.
    TestFailed = true;
    SetStatusText(text);
    return false;
}

void PumpMessages() {
    QCoreApplication::processEvents();
}

// e of the camera and lights: read afresh for every quantity.
std::int64_t ElapsedSince(std::uint32_t t0) {
    // Unsigned subtraction keeps the count right across a clock wrap, and widening to int64 keeps
    // it non-negative.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(GetTickCount() - t0));
}

} // namespace

TTestScreen::TTestScreen(QWindow* parent) : QWindow(parent) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    resize(DesignWidth, DesignHeight);
    // Without a primary screen, the window keeps its default position.
    if (const QScreen* desktop = QGuiApplication::primaryScreen()) {
        const QRect area = desktop->geometry();
        setPosition(area.x() + (area.width() - DesignWidth) / 2,
                    area.y() + (area.height() - DesignHeight) / 2);
    }
}

TTestScreen::~TTestScreen() {
    // ReleaseAll nulls what it frees, so a second run after MainProc releases nothing twice.
    ReleaseAll();
}

void TTestScreen::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(event->key(), event->modifiers());
}

void TTestScreen::exposeEvent(QExposeEvent*) {
    // Only a window without a device is painted here, because the device owns the picture once it
    // exists.
    if (isExposed() && Device == nullptr)
        PaintBlack();
}

void TTestScreen::PaintBlack() {
    // A context of its own for the one clear: the device makes its own when it takes over.
    QOpenGLContext context;
    context.setFormat(requestedFormat());
    if (!context.create() || !context.makeCurrent(this))
        return;
    QOpenGLFunctions* gl = context.functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    context.swapBuffers(this);
    context.doneCurrent();
}

void TTestScreen::FormKeyDown(int key, Qt::KeyboardModifiers) {
    // The Stopped hook reads TestFailed, so Esc ends the timed loop at its next check and the
    // result is not recorded.
    if (key == Qt::Key_Escape) {
        TestFailed = true;
        SetStatusText(PassStoppedText);
    }
}

TPassOutcome TTestScreen::MainProc() {
    // Per-pass state is reset so a later pass on the same screen starts from zero.
    FrameStats = TFrameStats{};
    FramesDrawn = 0;
    TPassOutcome outcome;

    PumpMessages();
    // An Esc seen at that pump has already said why the pass stops; keep its message.
    if (!TestFailed)
        SetStatusText(std::to_string(CurrentTest.Width) + " x " +
                      std::to_string(CurrentTest.Height) + " pixels, " +
                      std::to_string(CurrentTest.Depth) + " bits.");

    if (PrepareFrames()) {
        PumpMessages();
        Sleep(500);
        PumpMessages();
        // Reading 3 follows the half-second pause, just before timing.
        MemorySnapshot(3);
        PumpMessages();

        TFrameLoopHooks hooks;
        hooks.Clock = [] { return GetTickCount(); };
        hooks.DrawFrame = [this](std::uint32_t t0) { DrawFrame(t0); };
        hooks.AfterFrame = [this] { MemorySnapshot(4); };
        hooks.PumpMessages = [] { PumpMessages(); };
        hooks.Stopped = [] { return TestFailed; };
        outcome.FrameTimes.Reserve();
        hooks.FrameTimes = &outcome.FrameTimes;
        FrameStats = RunFrameLoop(hooks);

        // The front buffer is read while it still shows the last timed frame, before
        // CountEmptyFrames clears it.
        outcome.BlackPercent = SampleScreen();
        Sleep(1000);
        outcome.EmptyFps = CountEmptyFrames();
        // A read-back failure in SampleScreen does not set TestFailed, so only a stop or a failed
        // step keeps the pass unrecorded.
        if (!TestFailed)
            RecordResult(outcome);
    }
    ReleaseAll();
    // Without a stored result, the current status text (a failure or the Esc message) is returned
    // as the reason.
    if (!outcome.Recorded)
        outcome.Failure = StatusText;
    return outcome;
}

bool TTestScreen::PrepareFrames() {
    // Short-circuit evaluation means no later step is tried after the first failure.
    return CreateDeviceAndCheck() && BuildScene() && FillTextures();
}

bool TTestScreen::CreateDeviceAndCheck() {
    Direct3D = Direct3DCreate8(D3D_SDK_VERSION);
    if (Direct3D == nullptr)
        return Fail("DirectX 8.0 is not installed.");

    D3DDISPLAYMODE mode{};
    if (FAILED(Direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
        return Fail("Display mode error.");
    // The desktop mode is the base, and its format stays when Depth is neither 16 nor 32.
    mode.Width = CurrentTest.Width;
    mode.Height = CurrentTest.Height;
    mode.RefreshRate = CurrentTest.RefreshRate;
    if (CurrentTest.Depth == 16)
        mode.Format = D3DFMT_R5G6B5;
    else if (CurrentTest.Depth == 32)
        mode.Format = D3DFMT_X8R8G8B8;

    const bool hal = CurrentTest.HardwareDevice == 1;
    // The caps come from the stored computer description, not from the new device.
    WorkCaps = hal ? CurrentComputer.HalCaps : CurrentComputer.RefCaps;
    const D3DDEVTYPE type = hal ? D3DDEVTYPE_HAL : D3DDEVTYPE_REF;
    // Display and back buffer share one format, checked full-screen before any device exists.
    if (FAILED(
            Direct3D->CheckDeviceType(D3DADAPTER_DEFAULT, type, mode.Format, mode.Format, FALSE_)))
        return Fail("Wrong device type.");

    PresentParams = D3DPRESENT_PARAMETERS{};
    PresentParams.BackBufferWidth = CurrentTest.Width;
    PresentParams.BackBufferHeight = CurrentTest.Height;
    PresentParams.BackBufferFormat = mode.Format;
    PresentParams.BackBufferCount = 1;
    PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
    PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    PresentParams.hDeviceWindow = nullptr;
    PresentParams.Windowed = FALSE_;
    PresentParams.EnableAutoDepthStencil = D3D_TRUE_ALL_BITS;
    PresentParams.AutoDepthStencilFormat = D3DFMT_D16;
    PresentParams.Flags = 0;
    PresentParams.FullScreen_RefreshRateInHz = CurrentTest.RefreshRate;
    PresentParams.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    const DWORD behaviour = CurrentTest.HardwareVertexProcessing == 1
                                ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (FAILED(Direct3D->CreateDevice(D3DADAPTER_DEFAULT, type, static_cast<QWindow*>(this),
                                      behaviour, &PresentParams, &Device))) {
        // Kept null so ReleaseAll skips a device that was never made.
        Device = nullptr;
        return Fail("DirectX can not configure 3D accelerator.");
    }

    // These checks run after creation, so on failure the device is left for ReleaseAll.
    if (WorkCaps.MaxActiveLights < 8)
        return Fail(("3D accelerator does not support " + std::to_string(8) + " lights.").c_str());
    if (WorkCaps.MaxTextureWidth < 1024 || WorkCaps.MaxTextureHeight < 1024)
        return Fail(("3D accelerator does not support " + std::to_string(1024) + "x" +
                     std::to_string(1024) + " textures.")
                        .c_str());
    return true;
}

void TTestScreen::ProgressStep() {
    // Each step shows a full-screen grey 20 levels darker than the last, starting at 200 in
    // BuildScene.
    const auto grey = static_cast<unsigned>(ProgressGrey);
    Device->Clear(0, nullptr, ClearFlags, D3DCOLOR_XRGB(grey, grey, grey), 1.0f, 0);
    Device->Present(nullptr, nullptr, nullptr, nullptr);
    ProgressGrey -= 20;
}

void TTestScreen::MemorySnapshot(int k) {
    // k is 1-based and stored in slot k - 1, and the physical memory figure is saturated to 32
    // bits.
    AvailPhysReadings[k - 1] = SaturateToUInt32(GlobalMemoryStatus().AvailPhys);
    AvailTextureMemReadings[k - 1] = Device->GetAvailableTextureMem();
}

bool TTestScreen::BuildScene() {
    ProgressGrey = 200;
    ProgressStep();
    MemorySnapshot(1);

    const int d = CurrentTest.DetailLevel;
    // The buffer holds 240 d^2 vertices of 32 bytes each, so d = 2 gives 30,720 bytes.
    const std::uint32_t bytes = SceneVertexCount(d) * sizeof(TSceneVertex);
    if (FAILED(Device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, SceneFVF,
                                          PoolOfCode(CurrentTest.VertexBufferMode),
                                          &VertexBuffer))) {
        VertexBuffer = nullptr;
        return Fail("DirectX can not create vertex buffer.");
    }
    BYTE* data = nullptr;
    // The whole buffer is locked, and a null pointer counts as a failed lock.
    if (FAILED(VertexBuffer->Lock(0, bytes, &data, 0)) || data == nullptr)
        return Fail("DirectX can not get access to the vertex buffer.");
    // Walls are written from vertex 0 and the floor from 90 d^2, in one lock.
    WriteSceneGeometry(reinterpret_cast<TSceneVertex*>(data), d);
    VertexBuffer->Unlock();
    // The draw list uses the same detail level as the buffer just written.
    Draws = CorridorDraws(d);

    ProgressStep();
    MemorySnapshot(2);
    return true;
}

bool TTestScreen::FillTextures() {
    // Holds the texture with an open lock so the catch block can unlock it.
    IDirect3DTexture8* locked = nullptr;
    try {
        for (int i = 0; i < TextureCount; ++i) {
            // Zero levels asks for a full mip chain, and only level 0 is filled.
            if (FAILED(Device->CreateTexture(1024, 1024, 0, 0, D3DFMT_A8R8G8B8,
                                             PoolOfCode(CurrentTest.TextureMode), &Textures[i]))) {
                Textures[i] = nullptr;
                return Fail("DirectX can not create texture.");
            }
            D3DLOCKED_RECT rect{};
            // Rows are written 4,096 bytes apart, so a narrower pitch could not hold them.
            if (FAILED(Textures[i]->LockRect(0, &rect, nullptr, 0)))
                return Fail("DirectX can not get access to the texture.");
            locked = Textures[i];
            // Returning skips the catch, so the lock is released here first.
            if (rect.pBits == nullptr || rect.Pitch < 4096) {
                locked->UnlockRect(0);
                return Fail("DirectX can not get access to the texture.");
            }
            // The cache file is used when it opens, and otherwise level 0 is generated in place.
            if (!ReadTextureCache(TextureCacheFileName(TestSet, i), rect.pBits))
                PrepareTexture(1, static_cast<unsigned>(i),
                               static_cast<std::uint32_t*>(rect.pBits));
            locked->UnlockRect(0);
            locked = nullptr;
            ProgressStep();
        }
    } catch (...) {
        if (locked != nullptr)
            locked->UnlockRect(0);
        return Fail("Fatal error at creation of textures.");
    }
    return true;
}

void TTestScreen::DrawFrame(std::uint32_t t0) {
    // Because the clock is read per quantity, the camera and light coordinates of one frame can
    // come from slightly different times.
    DrawFrameWith([t0] { return ElapsedSince(t0); });
}

void TTestScreen::DrawFrameAt(std::int64_t elapsedMs) {
    // A fixed elapsed time, so every call with the same value draws the same frame.
    DrawFrameWith([elapsedMs] { return elapsedMs; });
}

template <typename Elapsed> void TTestScreen::DrawFrameWith(Elapsed elapsed) {
    const TCorridorCamera camera = CorridorCamera(elapsed);
    CameraX = camera.X;
    CameraY = camera.Y;
    CameraZ = camera.Z;
    CameraYaw = camera.Yaw;
    ++FramesDrawn;

    Device->Clear(0, nullptr, ClearFlags, Black, 1.0f, 0);
    Device->BeginScene();

    CorridorProjectionMatrix(ProjectionMatrix);
    CorridorViewMatrix(ViewMatrix, camera);
    Device->SetTransform(D3DTS_PROJECTION, &ProjectionMatrix);
    Device->SetTransform(D3DTS_VIEW, &ViewMatrix);

    Device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    Device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    Device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    Device->SetRenderState(D3DRS_LIGHTING, RenderStateTrue);
    Device->SetRenderState(D3DRS_AMBIENT, 0x00CCCCCC);

    InitMaterial(Material, 1, 1, 1, 1);
    Device->SetMaterial(&Material);
    Device->SetStreamSource(0, VertexBuffer, sizeof(TSceneVertex));
    Device->SetVertexShader(SceneFVF);
    Device->SetTransform(D3DTS_WORLD, &IdentityMatrix);

    for (int s = 0; s < LightCount; ++s) {
        // All eight lights are computed before any is set on the device.
        const D3DVECTOR at = CorridorLightPosition(s, elapsed);
        Lights[s] = SceneLight(at.x, at.y, at.z);
    }
    for (int s = 0; s < LightCount; ++s) {
        Device->SetLight(s, &Lights[s]);
        Device->LightEnable(s, D3D_TRUE_ALL_BITS);
    }

    WallFirstVertex = 0;
    // Records the wall block at vertex 0 and the floor block at 90 d^2 for this frame.
    FloorFirstVertex = static_cast<std::int32_t>(FloorBlockStart(CurrentTest.DetailLevel));
    TriangleCount = 0;
    // The tiles' culling is set once up front, and a tile changes it only when its Cull differs.
    D3DCULL cull = D3DCULL_CW;
    Device->SetRenderState(D3DRS_CULLMODE, cull);
    for (const TCorridorDraw& draw : Draws) {
        // Every wall sets its culling; the tiles share one setting.
        if (draw.Part == TCorridorPart::Wall || draw.Cull != cull) {
            cull = draw.Cull;
            Device->SetRenderState(D3DRS_CULLMODE, cull);
        }
        Device->SetTransform(D3DTS_WORLD, &draw.World);
        Device->SetTexture(0, Textures[draw.Texture]);
        Device->DrawPrimitive(D3DPT_TRIANGLELIST, draw.FirstVertex, draw.Triangles);
        // Only tile triangles are counted, matching FrameTriangleCount.
        if (draw.Part != TCorridorPart::Wall)
            TriangleCount += static_cast<std::int32_t>(draw.Triangles);
    }

    // Texture, stream and lights are unbound and lighting is turned off before EndScene.
    Device->SetTexture(0, nullptr);
    Device->SetStreamSource(0, nullptr, sizeof(TSceneVertex));
    for (int s = 0; s < LightCount; ++s)
        Device->LightEnable(s, FALSE_);
    Device->SetRenderState(D3DRS_LIGHTING, FALSE_);
    Device->EndScene();
    // Present is inside DrawFrame, so its cost falls within the measured frame time.
    Device->Present(nullptr, nullptr, nullptr, nullptr);
}

std::uint8_t TTestScreen::SampleScreen() {
    // What the screen shows now: the device's last presented picture at the mode's size.
    // A screen that cannot be read back counts as showing nothing.
    std::uint8_t percent = 100;
    IDirect3DSurface8* shot = nullptr;
    if (FAILED(Device->CreateImageSurface(CurrentTest.Width, CurrentTest.Height, D3DFMT_A8R8G8B8,
                                          &shot)) ||
        shot == nullptr)
        return percent;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT rect{};
    if (SUCCEEDED(Device->GetFrontBuffer(shot)) && SUCCEEDED(shot->GetDesc(&desc)) &&
        SUCCEEDED(shot->LockRect(&rect, nullptr, 0))) {
        // The pitch must fit a full row of 4-byte pixels before sampling.
        if (rect.pBits != nullptr && rect.Pitch >= static_cast<INT>(4 * desc.Width))
            percent = BlackPercentOf(SampleBlackPoints(static_cast<const std::uint8_t*>(rect.pBits),
                                                       rect.Pitch, static_cast<int>(desc.Width),
                                                       static_cast<int>(desc.Height)));
        shot->UnlockRect();
    }
    // Released on every path once the surface exists, locked or not.
    shot->Release();
    return percent;
}

std::uint16_t TTestScreen::CountEmptyFrames() {
    // This first clear and present comes before t1 and is not counted.
    Device->Clear(0, nullptr, ClearFlags, Black, 1.0f, 0);
    Device->Present(nullptr, nullptr, nullptr, nullptr);
    std::uint64_t k = 0;
    const std::uint32_t t1 = GetTickCount();
    // Each clear-and-present pair counts once during 2000 ms, and EmptyFpsFromCount halves the
    // total.
    while (GetTickCount() - t1 < 2000) {
        Device->Clear(0, nullptr, ClearFlags, Black, 1.0f, 0);
        Device->Present(nullptr, nullptr, nullptr, nullptr);
        ++k;
    }
    return EmptyFpsFromCount(k);
}

void TTestScreen::RecordResult(TPassOutcome& outcome) {
    if (CurrentComputerIndex < 0 ||
        static_cast<std::size_t>(CurrentComputerIndex) >= ComputerResults.size()) {
        // No entry to record into: say so rather than report a success that stored nothing.
        Fail("Test results can not be stored.");
        return;
    }
    TPassMeasurements pass;
    pass.Stats = FrameStats;
    pass.TriangleCount = TriangleCount;
    pass.BlackPercent = outcome.BlackPercent;
    pass.EmptyFps = outcome.EmptyFps;
    for (int k = 0; k < 4; ++k) {
        pass.AvailPhys[k] = AvailPhysReadings[k];
        pass.AvailTextureMem[k] = AvailTextureMemReadings[k];
    }
    auto& results = ComputerResults[CurrentComputerIndex];
    // The returned result is the merged entry, with its run count and Fps aggregates.
    outcome.Result =
        results[StoreResult(results, BuildResultRecord(CurrentTest, pass, CurrentDateTime()))];
    outcome.Recorded = true;
    ResultsChanged = true;
    SetStatusText("Test was completed successfully.");
}

void TTestScreen::ReleaseAll() {
    // Textures and the buffer go before the device, and the device before the Direct3D object that
    // made it.
    for (int i = TextureCount - 1; i >= 0; --i) {
        if (Textures[i] != nullptr) {
            Textures[i]->Release();
            Textures[i] = nullptr;
        }
    }
    if (VertexBuffer != nullptr) {
        VertexBuffer->Release();
        VertexBuffer = nullptr;
    }
    if (Device != nullptr) {
        Device->Release();
        Device = nullptr;
    }
    if (Direct3D != nullptr) {
        Direct3D->Release();
        Direct3D = nullptr;
    }
}
