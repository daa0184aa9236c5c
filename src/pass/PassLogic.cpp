/*
 * Implements the pass logic that needs no screen: the corridor's vertex layout and sizes, a
 * circular camera and light path driven by elapsed milliseconds, and a warm-up-then-measure frame
 * loop that reaches the outside only through hooks. RunFrameLoop feeds each frame time to
 * TFrameStats::AddFrame and, when one is given, to a TFrameTimeLog. BuildResultRecord derives the
 * record's figures from those sums, and StoreResult merges the record into a list by key. The
 * camera and all lights share PathAngle, so they ride one circle, one lap per measured duration.
 */
#include "pass/PassLogic.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double SceneCentre = 100.0;

// Grid point (i, j) of a block whose cells are 1/d wide, in the order the blocks are drawn:
// for each column l, for each row m, two triangles.
template <typename MakeVertex>
TSceneVertex* WriteBlock(TSceneVertex* out, int columns, int rows, MakeVertex make) {
    // Each cell yields six vertices, so the 5d by 3d wall block takes 90 d^2 and the 5d by 5d
    // floor block takes 150 d^2, 240 d^2 in all.
    for (int l = 0; l < columns; ++l) {
        for (int m = 0; m < rows; ++m) {
            *out++ = make(l, m);
            *out++ = make(l + 1, m);
            *out++ = make(l, m + 1);
            *out++ = make(l, m + 1);
            *out++ = make(l + 1, m);
            *out++ = make(l + 1, m + 1);
        }
    }
    return out;
}

// The angle is 2π at e = 0 and falls one full turn per MeasuredDurationMs, with aheadMs acting as
// extra elapsed time: e = 1750 gives 1.5π.
double PathAngle(std::int64_t elapsedMs, double aheadMs) {
    return 2.0 * Pi * (static_cast<double>(MeasuredDurationMs - elapsedMs) - aheadMs) /
           MeasuredDurationMs;
}

} // namespace

double PolygonRadius(int n) {
    // Circumradius: n = 20 gives about 15.98 and n = 23 about 18.36, so PathRadius is about 17.17.
    return 5.0 / (2.0 * std::sin(Pi / n));
}

double PathRadius() {
    return (PolygonRadius(20) + PolygonRadius(23)) / 2.0;
}

std::uint32_t SceneVertexCount(int detail) {
    return 240u * static_cast<std::uint32_t>(detail * detail);
}

std::uint32_t FloorBlockStart(int detail) {
    return 90u * static_cast<std::uint32_t>(detail * detail);
}

void WriteSceneGeometry(TSceneVertex* vertices, int detail) {
    const double d = detail;
    // Wall block: a 5 by 3 unit grid in the x-y plane at z = 0, facing -z, with the texture
    // spanning the whole block.
    TSceneVertex* out = WriteBlock(vertices, 5 * detail, 3 * detail, [d](int i, int j) {
        return TSceneVertex{static_cast<float>(i / d),
                            static_cast<float>(j / d),
                            0.0f,
                            0.0f,
                            0.0f,
                            -1.0f,
                            static_cast<float>(i / (5.0 * d)),
                            static_cast<float>(j / (3.0 * d))};
    });
    // Floor block right after the walls: 5 by 5 in the x-z plane at y = 0, facing +y.
    WriteBlock(out, 5 * detail, 5 * detail, [d](int i, int j) {
        return TSceneVertex{static_cast<float>(i / d),
                            0.0f,
                            static_cast<float>(j / d),
                            0.0f,
                            1.0f,
                            0.0f,
                            static_cast<float>(i / (5.0 * d)),
                            static_cast<float>(j / (5.0 * d))};
    });
}

int RingWallCount(int ring) {
    return ring == OuterRing ? 24 : 20;
}

int WallTextureIndex(int ring, int wall) {
    // Wall s of ring 21 gets the texture of wall s + 1 of ring 20, and the two highest indices are
    // never chosen.
    return (wall + ring) % (TextureCount - 2);
}

int TileGridSize() {
    // lround(16.98) = 17, then 17 / 5 = 3 in integers, and (3 + 1) * 4 = 16 tiles a side.
    return 4 * (static_cast<int>(std::lround(PolygonRadius(20) + 1.0)) / 5 + 1);
}

std::int32_t FrameTriangleCount(int detail) {
    const int tiles = TileGridSize();
    return 2 * tiles * tiles * 50 * detail * detail;
}

double CameraXAt(std::int64_t elapsedMs) {
    return PathRadius() * std::cos(PathAngle(elapsedMs, 0.0)) + SceneCentre;
}

double CameraZAt(std::int64_t elapsedMs) {
    return PathRadius() * std::sin(PathAngle(elapsedMs, 0.0)) + SceneCentre;
}

double CameraYawAt(std::int64_t elapsedMs) {
    // Yaw is -π/2 at e = 0 and turns a full 2π per lap, keeping pace with the position.
    return -(2.0 * Pi * static_cast<double>(elapsedMs) / MeasuredDurationMs + Pi / 2.0);
}

double LightXAt(int light, std::int64_t elapsedMs) {
    // Light 7 leads the camera by 1050.7 ms, so the lights cover about 15 % of a lap ahead of it.
    return PathRadius() * std::cos(PathAngle(elapsedMs, LightSpacingMs * light)) + SceneCentre;
}

double LightZAt(int light, std::int64_t elapsedMs) {
    return PathRadius() * std::sin(PathAngle(elapsedMs, LightSpacingMs * light)) + SceneCentre;
}

D3DLIGHT8 SceneLight(float x, float y, float z) {
    // A point light is scaled by 1 / (a0 + a1 d + a2 d^2), so with only Attenuation1 = 5 it falls
    // as 1 / (5 d), which is 0.2 at one unit, and it ends at 250.
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Ambient = {0, 0, 0, 1};
    light.Position = {x, y, z};
    light.Range = 250;
    light.Attenuation0 = 0;
    light.Attenuation1 = 5;
    light.Attenuation2 = 0;
    return light;
}

void TFrameStats::Reset() {
    S1 = 0;
    S2 = 0;
    SumLog = 0;
    SumSqLog = 0;
    SumMs = 0;
    Shortest = 0xFFFFFFFFu;
    Longest = 0;
}

void TFrameStats::AddFrame(std::uint32_t dt) {
    // A 0 ms frame becomes 1 ms, whose logarithm is 0, and no logarithm of zero is taken.
    if (dt == 0)
        dt = 1;
    const double lnDt = std::log(static_cast<double>(dt));
    // The stored sums are rounded once a frame, never the logarithm on its own.
    S1 = static_cast<float>(static_cast<double>(S1) + lnDt);
    S2 = static_cast<float>(static_cast<double>(S2) + lnDt * lnDt);
    SumLog += lnDt;
    SumSqLog += lnDt * lnDt;
    SumMs += dt;
    Shortest = std::min(Shortest, dt);
    Longest = std::max(Longest, dt);
}

std::string TextureCacheFileName(int set, int index) {
    return "Data" + std::to_string(set) + "1" + std::to_string(index) + ".dat";
}

bool ReadTextureCache(const std::string& fileName, void* level) {
    std::FILE* cache = std::fopen(fileName.c_str(), "rb");
    if (cache == nullptr)
        return false;
    // How much was read does not matter: a short file fills only its bytes.
    [[maybe_unused]] const std::size_t read = std::fread(level, 1, TextureCacheBytes, cache);
    std::fclose(cache);
    return true;
}

TFrameStats RunFrameLoop(const TFrameLoopHooks& hooks) {
    TFrameStats stats;
    std::uint32_t t0 = hooks.Clock();
    std::uint32_t frames = 0;
    bool warmed = false;
    bool drawnAny = false;
    for (;;) {
        // A clock that leaps before the first frame must not leave a pass without frames.
        if (drawnAny && hooks.Clock() - t0 > MeasuredDurationMs)
            break;
        if (hooks.Stopped())
            break;
        // During warm-up, frames 0 to 2 each restart t0 and wipe the statistics and log, keeping
        // only the frame just drawn. At the top of the fourth frame, frames is 3, warmed turns on
        // and frames restarts from 0, so that frame is the first measured one.
        if (!warmed && frames <= 3) {
            if (frames == 3) {
                warmed = true;
                frames = 0;
            }
            t0 = hooks.Clock();
            stats.Reset();
            if (hooks.FrameTimes != nullptr)
                hooks.FrameTimes->Clear();
        }
        const std::uint32_t tf = hooks.Clock();
        hooks.DrawFrame(t0);
        hooks.AfterFrame();
        ++frames;
        drawnAny = true;
        // Unsigned subtraction stays correct when the 32-bit clock wraps between reads.
        const std::uint32_t dt = hooks.Clock() - tf;
        stats.AddFrame(dt);
        if (hooks.FrameTimes != nullptr)
            hooks.FrameTimes->Add(dt);
        // The pump runs after dt is taken, so its time counts against 7000 ms but not against any
        // frame.
        hooks.PumpMessages();
    }
    // Ended inside the warm-up: the statistics hold only the last warm-up frame.
    stats.N = warmed ? frames : std::min<std::uint32_t>(frames, 1);
    return stats;
}

TBlackSample SampleBlackPoints(const std::uint8_t* pixels, int pitch, int width, int height) {
    TBlackSample sample;
    if (width <= 0 || height <= 0)
        return sample;
    // Points sit at multiples of 10, so 1024 by 768 gives 103 by 77 = 7,931 points.
    for (int y = 0; y <= (height - 1) / 10; ++y) {
        const auto* row = pixels + static_cast<std::ptrdiff_t>(10 * y) * pitch;
        for (int x = 0; x <= (width - 1) / 10; ++x) {
            const std::uint8_t* p = row + 4 * (10 * x); // blue, green, red, alpha
            ++sample.Total;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                ++sample.Black;
        }
    }
    return sample;
}

std::uint8_t BlackPercentOf(const TBlackSample& sample) {
    if (sample.Total == 0)
        return 0;
    const std::uint64_t scaled = std::uint64_t{sample.Black} * 100;
    // A black count of 1 of 8 gives 12 rem 4, a tie with even 12, so the result is 12. A count of
    // 3 of 8 gives 37 rem 4, a tie with odd 37, so the result is 38.
    std::uint64_t q = scaled / sample.Total;
    const std::uint64_t twiceRest = 2 * (scaled % sample.Total);
    if (twiceRest > sample.Total || (twiceRest == sample.Total && (q & 1) != 0))
        ++q;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(q, 100));
}

std::uint16_t EmptyFpsFromCount(std::uint64_t emptyFrames) {
    // Halving turns the 2000 ms count into a per-second rate, so 1201 frames give 600.
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(emptyFrames / 2, 65535));
}

double DaysSince1899(const QDateTime& local) {
    const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
    // Whole days plus the day's milliseconds over 86,400,000, so 18:00 adds .75.
    return static_cast<double>(days) + local.time().msecsSinceStartOfDay() / 86400000.0;
}

double CurrentDateTime() {
    return DaysSince1899(QDateTime::currentDateTime());
}

TResultRecord ResultOfConfiguration(const TTestConfig& test) {
    TResultRecord r{};
    r.TestSet = TestSet;
    r.Width = test.Width;
    r.Height = test.Height;
    r.Depth = test.Depth;
    r.RefreshRate = test.RefreshRate;
    r.HardwareDevice = test.HardwareDevice;
    r.HardwareVertexProcessing = test.HardwareVertexProcessing;
    r.VertexBufferMode = test.VertexBufferMode;
    r.TextureMode = test.TextureMode;
    r.DetailLevel = test.DetailLevel;
    return r;
}

TResultRecord BuildResultRecord(const TTestConfig& test, const TPassMeasurements& pass,
                                double timestamp) {
    const TFrameStats& s = pass.Stats;
    // Clamped so N = 0 divides by 1, not by zero.
    const double n = std::max<std::uint32_t>(s.N, 1);
    const double meanLog = s.SumLog / n;
    // g is the geometric mean frame time: frames of 10 and 40 ms give g = 20 and Fps = 50.
    const double g = std::exp(meanLog);

    TResultRecord r = ResultOfConfiguration(test);
    r.Timestamp = timestamp;
    r.BlackPercent = pass.BlackPercent;
    r.SumLogFrameTime = s.S1;
    r.SumSqLogFrameTime = s.S2;
    r.TrianglesPerMs = static_cast<float>(pass.TriangleCount / g);
    r.Fps = static_cast<float>(1000.0 / g);
    r.MinFps = static_cast<float>(1000.0 / std::max<std::uint32_t>(s.Longest, 1));
    r.MaxFps = static_cast<float>(1000.0 / std::max<std::uint32_t>(s.Shortest, 1));
    // The spread is exp of the standard deviation of ln dt, so 10 and 40 ms give 2. The abs stops
    // rounding from turning the difference negative.
    r.FrameTimeSpread =
        static_cast<float>(std::exp(std::sqrt(std::abs(s.SumSqLog / n - meanLog * meanLog))));
    r.FrameCount = s.N;
    r.TotalTimeMs = static_cast<std::int32_t>(
        std::min<std::int64_t>(s.SumMs, std::numeric_limits<std::int32_t>::max()));
    r.EmptyFps = pass.EmptyFps;
    for (int k = 0; k < 4; ++k) {
        r.AvailPhys[k] = pass.AvailPhys[k];
        r.AvailTextureMem[k] = pass.AvailTextureMem[k];
    }
    return r;
}

std::size_t StoreResult(std::vector<TResultRecord>& results, const TResultRecord& record) {
    std::size_t index = results.size();
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The search continues after a match, so the last match wins.
        if (SameResultKey(results[i], record))
            index = i;
    }
    // Every stored field comes from the new record, and only the four Fps aggregates carry over
    // from the old entry.
    TResultRecord entry = record;
    if (index == results.size()) {
        results.push_back(TResultRecord{});
        entry.RunCount = 1;
        entry.FpsSum = entry.FpsMin = entry.FpsMax = record.Fps;
    } else {
        const TResultRecord& old = results[index];
        // A stored count may come from a merged file of any origin: never wrap it.
        entry.RunCount = old.RunCount < std::numeric_limits<std::int32_t>::max() ? old.RunCount + 1
                                                                                 : old.RunCount;
        entry.FpsSum = old.FpsSum + record.Fps;
        entry.FpsMin = record.Fps < old.FpsMin ? record.Fps : old.FpsMin;
        entry.FpsMax = record.Fps > old.FpsMax ? record.Fps : old.FpsMax;
    }
    results[index] = entry;
    return index;
}
