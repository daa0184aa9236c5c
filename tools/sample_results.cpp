// Writes a results file of invented computers, for trying the results server and its page:
//   sample_results FILE
// Forty computers of several kinds of processor and adapter, each with results in a few modes
// and kinds of acceleration; the same file every time.
#include "Records.h"
#include "ToolArguments.h"
#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <QFile>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QCommandLineParser parser;
    parser.addPositionalArgument("FILE", "The results file to write.");
    if (const auto status = ReadToolArguments(
            parser, "sample_results",
            "Writes a results file of forty invented computers, the same file every time.", argc,
            argv, 1, 1))
        return *status;
    const QByteArray fileName = QFile::encodeName(parser.positionalArguments().first());
    const char* processors[] = {"Intel Pentium 4 (~2400MHz)", "AMD Athlon XP (~1833MHz)",
                                "Intel Celeron (~1700MHz)", "AMD Duron (~1300MHz)",
                                "Intel Pentium III (~1000MHz)"};
    const char* adapters[] = {"RADEON 9600", "GeForce FX 5700", "GeForce4 MX 440", "RADEON 7500",
                              "Intel 82845G Graphics"};
    const char* owners[] = {"Иван Петров", "Мария Соколова", "Лаборатория <b>3D</b>", "Сергей",
                            "n/d"};
    // The fixed seed makes the draws, and so the file, the same on every run; each call to
    // random() takes the next number, so adding, removing or reordering a call changes every
    // computer after it.
    std::mt19937 random(2024);
    std::vector<TComputerRecord> computers;
    std::vector<std::vector<TStringSlot>> devices;
    std::vector<std::vector<TResultRecord>> results;
    for (int i = 0; i < 40; ++i) {
        const int p = static_cast<int>(random() % 5), a = static_cast<int>(random() % 5);
        // Adapters 0 to 2 get a HAL with hardware vertex processing, the other two software vertex
        // processing.
        const bool hardwareTransform = a < 3;
        computers.push_back(PlausibleComputer(
            {.Processor = processors[p],
             .VideoAdapter = adapters[a],
             .Chipset = "Host bridge",
             .MemoryMB = std::to_string(256 << (random() % 3)),
             .Owner = owners[random() % 5] + std::string(" #") + std::to_string(i + 1)},
            hardwareTransform ? THalDevice::HardwareVertices : THalDevice::SoftwareVertices));
        devices.push_back({RecordText("  video"), RecordText("VGA compatible controller")});

        // A speed of this processor and adapter, and results around it.
        const float speed =
            (5 - p) * 900.0f + (5 - a) * 1500.0f + static_cast<float>(random() % 800);
        auto& list = results.emplace_back();
        // A computer without hardware transform starts at kind 1 and skips kind 0, so it has six
        // results instead of nine.
        for (int kind = hardwareTransform ? 0 : 1; kind < 3; ++kind)
            for (int size = 0; size < 3; ++size) {
                // Each kind divides the speed by four more, and each larger size by a further 0.2:
                // a speed of 12000 gives 12000 for kind 0 at size 0, and 12000 / 16 / 1.4, about
                // 536, for kind 2 at size 2.
                const double trianglesPerMs =
                    speed / static_cast<float>(1 << (kind * 2)) / (1 + size * 0.2f);
                // Computer i's results all fall on day 46000 + i, with the sizes a tenth of a day
                // apart.
                list.push_back(PlausibleResultByTriangles(
                    46000 + i + size / 10.0, ModeSizes[size].Width, ModeSizes[size].Height, 32,
                    static_cast<TRecordAcceleration>(kind), trianglesPerMs));
            }
    }
    const auto file = EncodeResultsFile(computers, devices, results, 1);
    std::ofstream out(fileName.constData(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file->data()),
              static_cast<std::streamsize>(file->size()));
    // A failed open or write leaves the stream failed, so the flush check reports it with status
    // 1.
    if (!out.flush()) {
        std::fprintf(stderr, "sample_results: %s could not be written\n", fileName.constData());
        return 1;
    }
    return 0;
}
