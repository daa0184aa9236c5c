// The results window on a large store: 10,000 computers with 20 results each, 30,000 chart
// entries, a chart about two million pixels tall. Prints the time from creating the window to
// its first painted chart, the time to paint after a jump to the bottom, the mean time of a
// paint while scrolling page by page, and the memory the window takes beyond the store.
//
//     bench_results_window                 the figures
//     bench_results_window --screenshots D the window's two views on a store of a few computers,
//                                          saved as D/results-all.png and D/results-one.png
#include "LargeStore.h"
#include "ToolArguments.h"
#include "results/ChartBox.h"
#include "results/VideoResults1.h"
#include "state/Variables.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Looks for the line that starts with field, e.g. "VmRSS:   123456 kB"; stol skips the spaces and
// stops at " kB", giving 123456. Returns -1 when the line or /proc is absent.
long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Runs events until the chart box has painted once after `since` was set.
class PaintWatch : public QObject {
public:
    // The scroll area paints in its viewport, so the filter sits there; PaintWatch is declared
    // after the window and is destroyed before it.
    explicit PaintWatch(QWidget* viewport) { viewport->installEventFilter(this); }
    bool Painted = false;

protected:
    // Returning false lets every paint go through; the filter only records that one happened.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            Painted = true;
        return false;
    }
};

int Figures() {
    // The store is filled before the window exists, so the window is built from all 10,000
    // computers and storeKb excludes the window.
    FillChartStore();
    const long storeKb = StatusKilobytes("VmRSS:");
    std::printf("store: %zu computers, %d results each\n", Computers.size(), 20);

    QElapsedTimer timer;
    timer.start();
    // The timer starts before the window is constructed, so building the chart counts toward the
    // first-paint time.
    TVideoResults window;
    auto* box = window.findChild<TChartBox*>("Box1");
    PaintWatch watch(box->viewport());
    window.show();
    // WaitForMoreEvents blocks until an event arrives instead of spinning while the first paint is
    // pending.
    while (!watch.Painted)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One more pass runs the events left over from the first paint before the time is read.
    QApplication::processEvents();
    const double firstPaintMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("chart: %zu entries, %d pixels tall\n", box->Layout().Entries.size(),
                box->Layout().Height);
    std::printf("window created to first chart painted: %.1f ms\n", firstPaintMs);

    timer.restart();
    box->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    // repaint() paints at once rather than queuing an update, so the timer covers the paint
    // itself.
    box->viewport()->repaint();
    std::printf("jump to the bottom and paint: %.2f ms (first row %d)\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6, box->FirstRow());

    // Starting from the middle keeps the page steps from beginning at the maximum reached by the
    // jump, where SliderPageStepAdd would not move.
    box->verticalScrollBar()->setValue(box->Layout().Height / 2);
    const int steps = 200;
    timer.restart();
    for (int i = 0; i < steps; ++i) {
        box->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        box->viewport()->repaint();
    }
    std::printf("scrolling page by page: %.2f ms a paint (mean of %d)\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6 / steps, steps);

    timer.restart();
    for (const char* radio : {"RadioAcceleration1", "RadioAcceleration0"}) {
        window.findChild<QAbstractButton*>(radio)->click();
        // Each click is followed by an immediate repaint, so the time covers the ranking the click
        // causes and its paint.
        box->viewport()->repaint();
    }
    std::printf("two changes of the acceleration filter, each ranked and painted: %.1f ms\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6);

    const long windowKb = StatusKilobytes("VmRSS:");
    // The window's share is the growth since storeKb, e.g. 300000 and 420000 kB give 117.2 MB;
    // VmHWM is the highest resident size so far.
    std::printf("resident memory: store %.1f MB; window beyond the store %.1f MB; peak %.1f MB\n",
                storeKb / 1024.0, (windowKb - storeKb) / 1024.0,
                StatusKilobytes("VmHWM:") / 1024.0);
    return 0;
}

int Screenshots(const std::string& folder) {
    // Clears all of ModeAvailable, then sets only rows 0 to 3 of columns 0 and 1.
    std::memset(ModeAvailable, 0, sizeof ModeAvailable);
    for (int i = 0; i < 4; ++i)
        for (int d = 0; d < 2; ++d)
            ModeAvailable[i][d] = 1;
    AddStoreComputer(PlausibleComputer({.Processor = "AMD Athlon(tm) XP 2000+ (~1666MHz)",
                                        .VideoAdapter = "NVIDIA GeForce4 Ti 4200",
                                        .Owner = "Пётр"}),
                     {ChartStoreResult(2, 1, 0, 3620), ChartStoreResult(2, 0, 0, 4410),
                      ChartStoreResult(1, 1, 0, 4980), ChartStoreResult(2, 1, 1, 1210)});
    AddStoreComputer(
        PlausibleComputer({.Processor = "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz (~1800MHz)",
                           .VideoAdapter = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                           .Owner = "Анна"}),
        {ChartStoreResult(0, 0, 0, 9480), ChartStoreResult(0, 1, 0, 9120),
         ChartStoreResult(1, 0, 0, 8850), ChartStoreResult(1, 1, 0, 8610),
         ChartStoreResult(2, 0, 0, 8020), ChartStoreResult(2, 1, 0, 7730),
         ChartStoreResult(3, 1, 0, 6240), ChartStoreResult(0, 0, 1, 2105),
         ChartStoreResult(1, 1, 1, 1980), ChartStoreResult(2, 1, 1, 1890)});
    AddStoreComputer(PlausibleComputer({.Processor = "Intel(R) Pentium(R) 4 CPU 2.40GHz (~2400MHz)",
                                        .VideoAdapter = "RADEON 9600 Series",
                                        .Owner = "Иван"}),
                     {ChartStoreResult(2, 1, 0, 2870), ChartStoreResult(2, 1, 1, 905)});
    AddStoreComputer(
        PlausibleComputer({.Processor = "AMD Ryzen 7 5800X 8-Core Processor (~3800MHz)",
                           .VideoAdapter = "llvmpipe (LLVM 15.0.6, 256 bits)",
                           .Owner = "Ольга"},
                          THalDevice::None),
        {ChartStoreResult(2, 1, 2, 312), ChartStoreResult(1, 1, 2, 401)});
    AddStoreComputer(PlausibleComputer({.Processor = "Intel(R) Celeron(R) CPU 2.66GHz (~2660MHz)",
                                        .VideoAdapter = "Intel(R) 82865G Graphics",
                                        .Owner = "n/d"}),
                     {ChartStoreResult(1, 0, 0, 7.5f), ChartStoreResult(0, 0, 1, 640)});
    // Selects the store entry at index 1 as the current computer before the window is created.
    CurrentComputerIndex = 1;

    TVideoResults window;
    window.show();
    // processEvents does not wait here, so twenty passes give layout and painting time to settle
    // before grab renders the window to an image.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    window.grab().save(QString::fromStdString(folder + "/results-all.png"));
    // Clicking RadioComputer1 switches to the second view, grabbed as results-one.png after the
    // same settling passes.
    window.findChild<QAbstractButton*>("RadioComputer1")->click();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    window.grab().save(QString::fromStdString(folder + "/results-one.png"));
    std::printf("saved %s/results-all.png and %s/results-one.png\n", folder.c_str(),
                folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption screenshotsOption(
        "screenshots",
        "Instead of the figures, the window's two views on a store of a few computers, saved "
        "as FOLDER/results-all.png and FOLDER/results-one.png.",
        "FOLDER");
    parser.addOption(screenshotsOption);
    if (const auto status = ReadToolArguments(
            parser, "bench_results_window",
            "The results window on a store of 10,000 computers: the time to its first chart, to "
            "paint after a jump and while scrolling, and its memory.",
            argc, argv, 0, 0))
        return *status;
    // The arguments are read before the QApplication is created, so a help request or bad argument
    // returns before any window system is needed.
    QApplication application(argc, argv);
    if (parser.isSet(screenshotsOption))
        return Screenshots(parser.value(screenshotsOption).toStdString());
    return Figures();
}
