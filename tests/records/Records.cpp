/*
 * Builds records the way the program stores them: texts pass through RecordText (UTF-8 to code
 * page 1251, then scrambled), computers get capability blocks chosen by THalDevice, and results
 * start from ResultConfiguration's key fields before SteadyPassResult fills in the figures. Both
 * PlausibleResult overloads and PlausibleResultByTriangles end in SteadyPassResult. RepeatedResult
 * and DamagedResult copy a finished result and change only a few fields.
 */
#include "Records.h"

#include "platform/Cp1251.h"
#include "state/ResultPlausibility.h"

TStringSlot RecordText(const std::string& utf8) {
    return ScrambleText(MakeStringSlot(Utf8ToCp1251(utf8)));
}

TComputerRecord PlausibleComputer(const TComputerTexts& texts, THalDevice hal) {
    TComputerRecord computer{};
    computer.Processor = RecordText(texts.Processor);
    computer.VideoAdapter = RecordText(texts.VideoAdapter);
    computer.Chipset = RecordText(texts.Chipset);
    computer.MemoryMB = RecordText(texts.MemoryMB);
    computer.OSName = RecordText(texts.OSName);
    computer.Owner = RecordText(texts.Owner);
    computer.TimeZone = RecordText(texts.TimeZone);
    computer.RecordTag = RecordText("1");
    // With THalDevice::None the HAL block stays zeroed. SoftwareVertices gets the HAL device type
    // with DevCaps 0.
    if (hal != THalDevice::None) {
        computer.HalCaps.DeviceType = D3DDEVTYPE_HAL;
        computer.HalCaps.DevCaps =
            hal == THalDevice::HardwareVertices ? D3DDEVCAPS_HWTRANSFORMANDLIGHT : 0;
    }
    computer.RefCaps.DeviceType = D3DDEVTYPE_REF;
    return computer;
}

TResultRecord ResultConfiguration(int width, int height, int depth,
                                  TRecordAcceleration acceleration, std::uint8_t detailLevel) {
    TResultRecord config{};
    config.TestSet = TestSet;
    config.Width = static_cast<std::uint16_t>(width);
    config.Height = static_cast<std::uint16_t>(height);
    config.Depth = static_cast<std::uint16_t>(depth);
    // SoftwareVertices gives a hardware device without hardware vertex processing. Emulation
    // clears both flags.
    config.HardwareDevice = acceleration == TRecordAcceleration::Emulation ? 0 : 1;
    config.HardwareVertexProcessing = acceleration == TRecordAcceleration::Hardware ? 1 : 0;
    config.VertexBufferMode = 2;
    config.TextureMode = 2;
    config.DetailLevel = detailLevel;
    return config;
}

TResultRecord PlausibleResult(const TResultRecord& configuration, double fps, double timestamp) {
    return SteadyPassResult(configuration, fps, timestamp);
}

TResultRecord PlausibleResult(double timestamp, int width, int height, int depth,
                              TRecordAcceleration acceleration, double fps,
                              std::uint8_t detailLevel) {
    return SteadyPassResult(ResultConfiguration(width, height, depth, acceleration, detailLevel),
                            fps, timestamp);
}

TResultRecord PlausibleResultByTriangles(double timestamp, int width, int height, int depth,
                                         TRecordAcceleration acceleration, double trianglesPerMs,
                                         std::uint8_t detailLevel) {
    // Turns triangles per ms into a frame rate: if a frame held 50000 triangles, 100 per ms would
    // give 100 * 1000 / 50000 = 2 fps.
    return PlausibleResult(timestamp, width, height, depth, acceleration,
                           trianglesPerMs * 1000.0 / TrianglesPerFrame(detailLevel), detailLevel);
}

TResultRecord RepeatedResult(const TResultRecord& result, int runs) {
    TResultRecord repeated = result;
    repeated.RunCount = runs;
    // The sum is Fps times runs, so the mean over the runs stays Fps. For example, 50 fps over 3
    // runs gives a sum of 150.
    repeated.FpsSum = result.Fps * static_cast<float>(runs);
    repeated.FpsMin = repeated.FpsMax = result.Fps;
    return repeated;
}

TResultRecord DamagedResult(const TResultRecord& result, float figure) {
    TResultRecord damaged = result;
    // Only this field changes, so the damaged figure is the one thing that disagrees with the
    // frame rate.
    damaged.TrianglesPerMs = figure;
    return damaged;
}
