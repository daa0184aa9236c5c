/*
 * Holds the shared parts of the server tests. One PostgreSQL cluster per test program is created
 * on first use through a gtest global environment, which also stops it after every test has run.
 * Helpers build plausible computer and result records with fixed recognisable fields, and a
 * TTestStore can be written as a results file and read back the way the program's reader does.
 * VariedStore draws from a seeded generator, so the same seed always yields the same store, and
 * the order of its draws fixes every value in it.
 */
#include "ServerFixture.h"
#include "Records.h"
#include "state/ResultPlausibility.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <unistd.h>

// Gives the path of the server program, fixed at build time.
std::string ServerProgram() {
    return STENDO_SERVER_PROGRAM;
}

namespace {

// The test programs end without exit-time destructors (support/TestMain.cpp), so the cluster
// is stopped, and its folder removed, when the tests have run.
class ClusterEnvironment : public testing::Environment {
public:
    // Creates the cluster on first call, with fsync off and room for 200 connections; later calls
    // return the same cluster.
    PostgresCluster& Cluster() {
        if (!cluster_)
            cluster_ = std::make_unique<PostgresCluster>(STENDO_PG_BINDIR,
                                                         "-c fsync=off -c max_connections=200");
        return *cluster_;
    }
    // Resetting the pointer destroys the cluster after all tests have run.
    void TearDown() override { cluster_.reset(); }

private:
    std::unique_ptr<PostgresCluster> cluster_;
};

// Registered during static initialisation; gtest owns the environment, and this pointer is kept
// only to reach Cluster.
ClusterEnvironment* const Environment =
    static_cast<ClusterEnvironment*>(testing::AddGlobalTestEnvironment(new ClusterEnvironment));

} // namespace

PostgresCluster& SharedCluster() {
    return Environment->Cluster();
}

TStringSlot Scrambled(const std::string& text) {
    return RecordText(text);
}

TComputerRecord TestComputer(const std::string& processor, const std::string& adapter,
                             int capability) {
    // The chipset, OS and owner are always the same, so only the processor and adapter tell test
    // computers apart.
    return PlausibleComputer({.Processor = processor,
                              .VideoAdapter = adapter,
                              .Chipset = "Host bridge",
                              .OSName = "Debian GNU/Linux 12",
                              .Owner = "Иван Петров"},
                             static_cast<THalDevice>(capability));
}

TResultRecord TestResult(double timestamp, int width, int height, int depth, int kind,
                         float trianglesPerMs) {
    // The caller gives triangles per millisecond, and PlausibleResultByTriangles derives the rest
    // of the record from it.
    return PlausibleResultByTriangles(timestamp, width, height, depth,
                                      static_cast<TRecordAcceleration>(kind), trianglesPerMs);
}

std::vector<std::uint8_t> TTestStore::File() const {
    return *EncodeResultsFile(Computers, Devices, Results, 17);
}

TMergeReport TTestStore::Merge(const std::vector<std::uint8_t>& file) {
    TMergeReport report;
    // LatestPlausibleTimestamp is passed to the merge as its latest plausible date, as in the
    // program's reader.
    MergeResultsFile(file, LatestPlausibleTimestamp(), Computers, Devices, Results, &report);
    return report;
}

TTestStore VariedStore(int count, unsigned seed, const std::string& tag) {
    // Every value below comes from this generator in a fixed order, so adding or reordering a draw
    // changes every store made from the same seed.
    std::mt19937 random(seed);
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), 0.0f, -2.0f};
    const char* const names[] = {"Pentium", "Эльбрус", "Athlon", "Celeron"};
    TTestStore store;
    for (int i = 0; i < count; ++i) {
        const int capability = static_cast<int>(random() % 3);
        TComputerRecord computer =
            TestComputer(std::string(names[random() % 4]) + " " + tag + std::to_string(i),
                         "Адаптер " + std::to_string(random() % 7), capability);
        std::vector<TResultRecord> results;
        bool ranked = false; // a result of the test that the reader takes
        const int resultCount = static_cast<int>(random() % 7);
        for (int r = 0; r < resultCount; ++r) {
            const int size = static_cast<int>(random() % ModeSizeCount);
            const int depth = static_cast<int>(random() % ModeDepthCount);
            const int kind = static_cast<int>(random() % ChartKindCount);
            // Few distinct values, so that ties are common.
            const float value = static_cast<float>(random() % 12) * 2.5f + 0.25f;
            TResultRecord result =
                TestResult(45000 + r + i * 0.001, ModeSizes[size].Width, ModeSizes[size].Height,
                           ModeDepths[depth], kind, value);
            bool rankable = true;
            // About one result in eight is a presentation run.
            if (random() % 8 == 0) { // a presentation run: never ranked
                result.DetailLevel = PresentationDetailLevel;
                result = PlausibleResult(result, result.Fps, result.Timestamp);
                rankable = false;
            }
            // About one result in nine is damaged with NaN, infinity, 0 or -2.
            if (random() % 9 == 0) { // now and then a damaged one, which the reader leaves out
                result = DamagedResult(result, special[random() % 4]);
                rankable = false;
            }
            ranked = ranked || rankable;
            results.push_back(result);
        }
        // The server keeps only computers with a result to rank: each has one, the last.
        if (!ranked)
            results.push_back(TestResult(45010 + i * 0.001, 640, 480, 16, 2,
                                         static_cast<float>(random() % 12) * 2.5f + 0.25f));
        // The first device line starts with spaces, and the second names the computer's index.
        store.Add(computer, results, {Scrambled("  chip"), Scrambled("PCI " + std::to_string(i))});
    }
    return store;
}
