// Draws one still of the fly-through with the pass's own set-up and frame code, on whatever
// graphics stack the environment chooses, and saves the front buffer as a PNG file: the same
// frame drawn on two stacks may be compared pixel for pixel.
//
//     still_frame FILE [--size WIDTHxHEIGHT] [--at MS] [--kind ref|hal-hw|hal-sw]
//
// The camera and the lights stand where they are MS milliseconds into the measured
// fly-through (2345 by default); a few frames are drawn before it, as a pass draws its
// warm-up frames. ref is full software emulation, as `stendograph --run --accel emulation`
// draws on a computer without a hardware 3D device.
#include "FrontBufferPicture.h"
#include "ToolArguments.h"
#include "pass/Test1.h"
#include "platform/LeakSuppressions.h"
#include "state/Variables.h"

#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

#include <cstdio>
#include <dlfcn.h>

namespace {

bool ReadCaps(D3DCAPS8& hal, D3DCAPS8& ref) {
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (d3d == nullptr)
        return false;
    if (FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &hal)))
        hal = D3DCAPS8{};
    if (FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &ref)))
        ref = D3DCAPS8{};
    d3d->Release();
    return true;
}

// This computer's record with the runtime's caps; for a HAL kind on a software renderer the
// runtime's test switch lets it count as hardware.
bool UseRuntime(bool hal) {
    LoadDirect3DLibrary();
    D3DCAPS8 halCaps{}, refCaps{};
    if (!ReadCaps(halCaps, refCaps)) {
        std::fprintf(stderr, "still_frame: the Direct3D runtime library did not load\n");
        return false;
    }
    if (hal && halCaps.DeviceType == 0) {
        void* proc = dlsym(Direct3DLibraryHandle(), Direct3DTestSoftwareAsHardwareSymbol);
        if (proc == nullptr) {
            std::fprintf(stderr,
                         "still_frame: no HAL device, and the runtime has no test switch\n");
            return false;
        }
        reinterpret_cast<Direct3DTestSoftwareAsHardwareProc>(proc)(1);
        ReadCaps(halCaps, refCaps);
    }
    CurrentComputer = TComputerRecord{};
    CurrentComputer.HalCaps = halCaps;
    CurrentComputer.RefCaps = refCaps;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    parser.addPositionalArgument("FILE", "The PNG file to write.");
    const QCommandLineOption sizeOption("size",
                                        "The size of the display mode drawn in (default 640x480).",
                                        "WIDTHxHEIGHT", "640x480");
    const QCommandLineOption atOption(
        "at", "Milliseconds into the measured fly-through (0 to 7000, default 2345).", "MS",
        "2345");
    const QCommandLineOption kindOption(
        "kind", "The device and vertex processing: ref, hal-hw or hal-sw (default ref).", "KIND",
        "ref");
    parser.addOptions({sizeOption, atOption, kindOption});
    if (const auto status = ReadToolArguments(
            parser, "still_frame",
            "Draws one still of the fly-through and saves the front buffer as a PNG file.", argc,
            argv, 1, 1))
        return *status;

    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("^(\\d{2,4})x(\\d{2,4})$"))
            .match(parser.value(sizeOption));
    bool atRead = false;
    const int at = parser.value(atOption).toInt(&atRead);
    const QString kind = parser.value(kindOption);
    if (!size.hasMatch() || !atRead || at < 0 || at > int(MeasuredDurationMs) ||
        (kind != "ref" && kind != "hal-hw" && kind != "hal-sw")) {
        std::fprintf(stderr, "still_frame: --size, --at or --kind is out of range; see --help\n");
        return 2;
    }
    const int width = size.captured(1).toInt(), height = size.captured(2).toInt();

    QGuiApplication app(argc, argv);
    if (!UseRuntime(kind != "ref"))
        return 1;
    CurrentTest = TTestConfig{};
    CurrentTest.Width = static_cast<std::uint16_t>(width);
    CurrentTest.Height = static_cast<std::uint16_t>(height);
    CurrentTest.Depth = 32;
    CurrentTest.HardwareDevice = kind == "ref" ? 0 : 1;
    CurrentTest.HardwareVertexProcessing = kind == "hal-hw" ? 1 : 0;
    CurrentTest.VertexBufferMode = 2;
    CurrentTest.TextureMode = 2;
    CurrentTest.DetailLevel = 4;
    TestFailed = false;

    TTestScreen screen;
    screen.show();
    if (!screen.PrepareFrames()) {
        std::fprintf(stderr, "still_frame: %s\n", StatusText.c_str());
        return 1;
    }
    for (const std::int64_t e : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{at}})
        screen.DrawFrameAt(e);
    const bool saved =
        SaveFrontBuffer(screen.Device, width, height, parser.positionalArguments().first());
    KeepGraphicsDriversForLeakCheck();
    if (!saved) {
        std::fprintf(stderr, "still_frame: the picture could not be saved\n");
        return 1;
    }
    return 0;
}

// Read by the sanitizers in the sanitizer build only: the program's own settings.
extern "C" const char* __asan_default_options() {
    return SanitizerRuntimeOptions;
}

extern "C" const char* __lsan_default_suppressions() {
    return SystemLibraryLeaks;
}
