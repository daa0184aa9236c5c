// The server's routes called as plain functions on a real database: what an upload stores,
// the merge rule, hostile files, the ranking against the results window's, the results file.
#include "ServerFixture.h"

#include "chart/StoreChart.h"
#include "server/OutlierRule.h"
#include "server/RequestHandler.h"
#include "server/ResponseCache.h"
#include "server/ResultsSchema.h"
#include "server/ServerOptions.h"
#include "server/ServerPages.h"
#include "state/RecordColumns.h"
#include "state/ResultPlausibility.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <random>

namespace {

// Runs the server's routes against a real database for each test. Every request goes through
// Serve, which screens the header with ScreenRequest and then hands the request to HandleRequest.
// Answers are checked against a TTestStore that merges the same files the way the results window
// would. UploadInto also accepts every entry the outlier rule holds. After ShowInWindowStore has
// loaded the reference into the window's global store, ranking pages can then be compared entry by
// entry with ChartEntries, and TearDown empties that global store after each test. Filters is
// indexed by the ranking's accel value, where 0 takes every kind, so a stored kind k maps to
// Filters[k + 1].
const char* const Filters[] = {"any", "hw", "sw", "emulation"};

// A request as the listener passes it on: refused from its header first, when it is.
THttpResponse Serve(THttpRequest request, TServerContext& context) {
    // The head carries the body's length and an empty content encoding, so only size, method, path
    // and sender limits can refuse it here; a refusal is returned without the body ever reaching
    // HandleRequest.
    const THttpRequestHead head{
        request.Method, request.Path, request.RemoteAddress, request.Body.size(), {}};
    if (auto refusal = ScreenRequest(head, context))
        return *refusal;
    return HandleRequest(std::move(request), context);
}

// The form a publisher key must take: 64 hexadecimal digits after the scheme. Every upload sent
// with it belongs to one publisher, so later files may replace that publisher's results.
const std::string TestKey = "Bearer " + std::string(64, 'e');

// Merges the file into reference as the server stores it: a new computer with no result to rank
// is not kept. How many were left out so.
std::size_t MergeAsStored(TTestStore& reference, const std::vector<std::uint8_t>& file,
                          TMergeReport* report = nullptr) {
    // The merge appends the new computers at indices from before up to size - 1. Only those can be
    // dropped, never computers already in reference.
    const std::size_t before = reference.Computers.size();
    const TMergeReport merged = reference.Merge(file);
    if (report != nullptr)
        *report = merged;
    std::size_t dropped = 0;
    // Walks the new computers from the last back to the first, so erasing index i never shifts an
    // index still to be visited. The three vectors are parallel and must lose the same index
    // together.
    for (std::size_t i = reference.Computers.size(); i-- > before;) {
        const auto rep = RepresentativeResults(reference.Results[i]);
        // RepresentativeResults marks a kind with no rankable result by a negative value. A
        // computer whose every slot is negative is one the server does not keep.
        if (std::all_of(rep.begin(), rep.end(), [](std::int32_t r) { return r < 0; })) {
            reference.Computers.erase(reference.Computers.begin() + static_cast<long>(i));
            reference.Devices.erase(reference.Devices.begin() + static_cast<long>(i));
            reference.Results.erase(reference.Results.begin() + static_cast<long>(i));
            ++dropped;
        }
    }
    return dropped;
}

class HandlerTest : public testing::Test {
protected:
    // NewDatabase gives each test a database of its own and returns its connection string. The 4
    // is the number of connections the results database may use, the same role DatabaseConnections
    // has in the options.
    HandlerTest() : connection_(SharedCluster().NewDatabase()), database_(connection_, 4) {}
    // The window's store is global, so computers put there by ShowInWindowStore would otherwise
    // still be there in the next test.
    void TearDown() override {
        Computers.clear();
        ComputerDevices.clear();
        ComputerResults.clear();
        CurrentComputerIndex = 0;
    }

    THttpResponse Request(const std::string& method, const std::string& path,
                          std::map<std::string, std::string> query = {}, std::string body = {}) {
        // No Authorization is set, so uploads sent this way carry no publisher key.
        return Serve({method, path, std::move(query), std::move(body), "192.0.2.7"}, context_);
    }
    // With the test's own publisher key, so that later files change the computers of earlier
    // ones.
    THttpResponse Upload(const std::vector<std::uint8_t>& file) {
        THttpRequest request{
            "POST", "/api/results", {}, std::string(file.begin(), file.end()), "192.0.2.7"};
        request.Authorization = TestKey;
        return Serve(std::move(request), context_);
    }
    // Uploads store with the test's publisher key and merges it into reference, the store the
    // results window would hold, less the new computers the server does not keep (those with no
    // result to rank). Every entry the outlier rule holds is then accepted, as an administrator
    // would: one publisher alone cannot be judged against others, and the ranking is compared
    // with the window's.
    void UploadInto(TTestStore& reference, const TTestStore& store) {
        // The same bytes go to the reference and to the server, so both merge one and the same
        // file.
        const auto file = store.File();
        const std::size_t before = reference.Computers.size();
        reference.Merge(file);
        // The same trimming as MergeAsStored: new computers with no rankable result are erased,
        // from the back.
        for (std::size_t i = reference.Computers.size(); i-- > before;) {
            const auto rep = RepresentativeResults(reference.Results[i]);
            if (std::all_of(rep.begin(), rep.end(), [](std::int32_t r) { return r < 0; })) {
                reference.Computers.erase(reference.Computers.begin() + static_cast<long>(i));
                reference.Devices.erase(reference.Devices.begin() + static_cast<long>(i));
                reference.Results.erase(reference.Results.begin() + static_cast<long>(i));
            }
        }
        THttpRequest request{
            "POST", "/api/results", {}, std::string(file.begin(), file.end()), "192.0.2.7"};
        request.Authorization = "Bearer " + std::string(64, 'e');
        // An ASSERT in a void helper only returns from the helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE for a failed upload to stop the test.
        ASSERT_EQ(Serve(std::move(request), context_).Status, 200);
        // Held entries stay out of the server's ranking until reviewed. Accepting all of them lets
        // the server's ranking be compared with the window's.
        AcceptEveryHeldEntry();
    }
    void AcceptEveryHeldEntry() {
        // Review with true accepts the entry. The test fails here if any held entry cannot be
        // accepted.
        for (const THeldEntry& entry : database_.HeldEntries())
            ASSERT_TRUE(database_.Review(entry.ComputerId, entry.Kind, true));
    }
    // The bytes of the answer's body, from its file when it has one.
    static std::vector<std::uint8_t> BodyBytes(const THttpResponse& response) {
        // Large answers such as the results file may come as a file instead of Body. Either way
        // the whole content is returned.
        if (!response.File)
            return {response.Body.begin(), response.Body.end()};
        std::vector<std::uint8_t> bytes(response.File->Size());
        // Reads every byte from offset 0. A short read fails the test, but the buffer is still
        // returned.
        EXPECT_TRUE(response.File->ReadAt(0, bytes.data(), bytes.size()));
        return bytes;
    }
    static QJsonObject Json(const THttpResponse& response) {
        // A body that is not a JSON object yields an empty object, so every key then reads as
        // empty or zero.
        return QJsonDocument::fromJson(QByteArray::fromStdString(response.Body)).object();
    }
    // Every stored computer (ids 1, 2, ...) with its results, as the API gives them.
    TTestStore Stored() {
        TTestStore store;
        // Ids are taken as contiguous from 1: the walk stops at the first id the database lacks,
        // so a gap would hide every later computer.
        for (std::int64_t id = 1;; ++id) {
            const auto computer = database_.Computer(id);
            if (!computer)
                return store;
            store.Add(computer->Computer, computer->Results, computer->Devices);
        }
    }
    void ExpectRankingIsTheWindows(const TTestStore& reference, std::int64_t pageSize);
    void ExpectPagesAreTheTables(std::int64_t pageSize);

    // The window's store holds exactly the reference.
    static void ShowInWindowStore(const TTestStore& store) {
        // Replaces the window's whole store, so ChartEntries and MakeChartLayout rank exactly
        // these computers.
        Computers = store.Computers;
        ComputerDevices = store.Devices;
        ComputerResults = store.Results;
        CurrentComputerIndex = -1; // no stored computer is the server's own
        std::memset(ModeAvailable, 0, sizeof ModeAvailable);
    }

    std::string connection_;
    TResultsDatabase database_;
    // An allowance of 100000 uploads a minute, so no test sharing this limiter is refused for its
    // rate.
    TUploadLimiter limiter_{100000};
    TResponseCache cache_;
    // Declared after the three members it refers to, so they are constructed before it and
    // destroyed after it.
    TServerContext context_{database_, limiter_, cache_};
};

bool SameBytes(const void* a, const void* b, std::size_t size) {
    // Compares raw bytes, so padding and unused text bytes inside the records must be equal too,
    // not only the fields' values.
    return std::memcmp(a, b, size) == 0;
}

// The stored computers equal the reference: the same records in the same order, each with the
// same device lines and results in the same order.
void ExpectSameStore(const TTestStore& stored, const TTestStore& reference) {
    // Sizes are asserted before indexing, so a short stored side stops the comparison instead of
    // reading out of range.
    ASSERT_EQ(stored.Computers.size(), reference.Computers.size());
    for (std::size_t i = 0; i < reference.Computers.size(); ++i) {
        // Each record is compared as a whole block of bytes, text buffers included.
        EXPECT_TRUE(
            SameBytes(&stored.Computers[i], &reference.Computers[i], sizeof(TComputerRecord)))
            << "computer " << i;
        ASSERT_EQ(stored.Devices[i].size(), reference.Devices[i].size()) << "computer " << i;
        for (std::size_t k = 0; k < reference.Devices[i].size(); ++k)
            EXPECT_EQ(stored.Devices[i][k], reference.Devices[i][k]);
        ASSERT_EQ(stored.Results[i].size(), reference.Results[i].size()) << "computer " << i;
        for (std::size_t k = 0; k < reference.Results[i].size(); ++k)
            EXPECT_TRUE(
                SameBytes(&stored.Results[i][k], &reference.Results[i][k], sizeof(TResultRecord)))
                << "computer " << i << " result " << k;
    }
}

TEST_F(HandlerTest, AnUploadedFileReadsBackFieldByFieldAsTheExportWritesIt) {
    // The texts hold markup, leading spaces and non-ASCII letters, so the round trip shows that
    // nothing is escaped, trimmed or re-encoded on the way in or out.
    TTestStore store;
    store.Add(TestComputer("Intel Pentium 4 (~2400MHz)", "RADEON 9600 <script>", 0),
              {TestResult(45000.5, 1024, 768, 32, 0, 812.5f),
               TestResult(45001.25, 640, 480, 16, 1, 99.75f)},
              {Scrambled("  chip"), Scrambled("Мост PCI")});
    store.Add(TestComputer("Эльбрус-8С", "Встроенный адаптер", 2),
              {TestResult(46000, 800, 600, 32, 2, 3.5f)});
    // Both computers are new, so all three results are added and nothing is left out.
    const THttpResponse response = Upload(store.File());
    ASSERT_EQ(response.Status, 200) << response.Body;
    const QJsonObject outcome = Json(response);
    EXPECT_EQ(outcome["computers_added"].toInt(), 2);
    EXPECT_EQ(outcome["results_added"].toInt(), 3);
    EXPECT_TRUE(outcome["left_out"].toArray().isEmpty());

    for (std::size_t i = 0; i < store.Computers.size(); ++i) {
        // The database numbers computers from 1 in the file's order, so the i-th computer of the
        // file has id i + 1.
        const auto id = static_cast<std::int64_t>(i + 1);
        const THttpResponse read = Request("GET", "/api/computers/" + std::to_string(id));
        ASSERT_EQ(read.Status, 200);
        const QJsonObject computer = Json(read);
        const QJsonArray results = computer["results"].toArray();
        ASSERT_EQ(results.size(), static_cast<qsizetype>(store.Results[i].size()));
        for (std::size_t k = 0; k < store.Results[i].size(); ++k) {
            // ExportJsonRow is the export's form of one result row. The API's result object must
            // equal it key for key.
            const QJsonObject expected =
                ExportJsonRow(static_cast<std::size_t>(id), store.Computers[i], store.Devices[i],
                              &store.Results[i][k]);
            EXPECT_EQ(results[static_cast<qsizetype>(k)].toObject(), expected)
                << "computer " << i << " result " << k;
        }
        // At the computer level only the processor text and the number of device lines are
        // checked; the device contents are part of each row above.
        EXPECT_EQ(computer["processor"].toString(), ReadableText(store.Computers[i].Processor));
        EXPECT_EQ(computer["devices"].toArray().size(),
                  static_cast<qsizetype>(store.Devices[i].size()));
    }
    // Only two computers were stored, so id 3 does not exist.
    EXPECT_EQ(Request("GET", "/api/computers/3").Status, 404);
    // One upload was made, however many computers it held.
    EXPECT_EQ(database_.UploadCount(), 1);
}

// New computers go to the database a batch at a time: an upload of several batches stores every
// computer whole, numbered in the order of the file, and the same file again adds nothing.
TEST_F(HandlerTest, AnUploadOfThousandsOfComputersStoresEachWholeInTheOrderOfTheFile) {
    TTestStore reference;
    // 2500 varied computers. Those with no rankable result are not kept by the server, and the
    // reference drops the same ones.
    const TTestStore store = VariedStore(2500, 91, "many");
    ASSERT_NO_FATAL_FAILURE(UploadInto(reference, store));
    ASSERT_GT(reference.Computers.size(), 2000u); // more than two batches
    // Stored in the file's order, so the n-th kept computer of the file has id n.
    ExpectSameStore(Stored(), reference);

    // The same file again finds every kept computer already stored and adds neither a computer nor
    // a result.
    const THttpResponse again = Upload(store.File());
    ASSERT_EQ(again.Status, 200) << again.Body;
    EXPECT_EQ(Json(again)["computers_added"].toInt(), 0);
    EXPECT_EQ(Json(again)["computers_known"].toInt(), static_cast<int>(reference.Computers.size()));
    EXPECT_EQ(Json(again)["results_added"].toInt(), 0);
}

// The server decodes stored bytes from hex digits itself, and its connections ask for that form
// whatever the database's own default is.
TEST_F(HandlerTest, StoredBytesReadBackWhateverFormTheDatabaseSendsThemInByDefault) {
    {
        // A direct connection sets the database's default bytea_output to the escape form before
        // the second results database below opens its connections.
        pqxx::connection connection(connection_);
        pqxx::nontransaction work(connection);
        work.exec("ALTER DATABASE " + work.quote_name(connection.dbname()) +
                  " SET bytea_output = 'escape'");
    }
    // A second results database over the same data, whose connections start with the escape
    // default.
    TResultsDatabase database(connection_, 2); // connections made since take the default
    TServerContext context{database, limiter_, cache_};
    const TTestStore store = VariedStore(40, 17, "escape");
    const auto file = store.File();
    TTestStore reference;
    // The reference keeps only what the server keeps for this file.
    MergeAsStored(reference, file);
    // Sent without a publisher key, which is enough when every computer is new.
    const THttpResponse uploaded = Serve(
        {"POST", "/api/results", {}, std::string(file.begin(), file.end()), "192.0.2.7"}, context);
    ASSERT_EQ(uploaded.Status, 200) << uploaded.Body;
    // Read back through database_, the fixture's own results database over the same data.
    ExpectSameStore(Stored(), reference);
    const THttpResponse page = Serve({"GET", "/api/ranking", {}, {}, "192.0.2.7"}, context);
    ASSERT_EQ(page.Status, 200) << page.Body;
    const QJsonArray entries = Json(page)["entries"].toArray();
    EXPECT_FALSE(entries.isEmpty());
    // Every ranked entry must name a stored computer and show that computer's processor text as
    // decoded from the stored bytes.
    for (const QJsonValue& entry : entries) {
        const auto id = entry["computer"].toInteger();
        ASSERT_TRUE(id >= 1 && id <= static_cast<qint64>(reference.Computers.size()));
        EXPECT_EQ(entry["processor"].toString(),
                  ReadableText(reference.Computers[static_cast<std::size_t>(id - 1)].Processor));
    }
}

TEST_F(HandlerTest, TheMergeRuleIsTheFileMerges) {
    // Two computers that differ in their texts, so b is new to a store holding only a.
    const TComputerRecord a = TestComputer("A", "a"), b = TestComputer("B", "b");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* What;
        std::vector<std::pair<TComputerRecord, std::vector<TResultRecord>>> Second;
        // The counts the answer to the second upload must report in each case.
        int ComputersAdded, ComputersKnown, ResultsAdded, ResultsReplaced, ResultsNotLater;
    };
    // Every case starts from computer A with a hardware result of 1024 x 768 x 32 at day
    // 45000 and a software one at day 44000.
    const std::vector<Case> cases = {
        {"a new computer", {{b, {TestResult(45000, 1024, 768, 32, 0, 5)}}}, 1, 0, 1, 0, 0},
        {"a new result", {{a, {TestResult(45000, 800, 600, 32, 0, 5)}}}, 0, 1, 1, 0, 0},
        {"a later timestamp", {{a, {TestResult(45001, 1024, 768, 32, 0, 5)}}}, 0, 1, 0, 1, 0},
        {"an earlier timestamp", {{a, {TestResult(44999, 1024, 768, 32, 0, 5)}}}, 0, 1, 0, 0, 1},
        {"the same timestamp", {{a, {TestResult(45000, 1024, 768, 32, 0, 5)}}}, 0, 1, 0, 0, 1},
        {"the same bytes twice", {{a, {TestResult(45000, 1024, 768, 32, 0, 7)}}}, 0, 1, 0, 0, 1},
        {"a later software result", {{a, {TestResult(44001, 1024, 768, 32, 1, 5)}}}, 0, 1, 0, 1, 0},
        {"an undated result is left out",
         {{a, {TestResult(nan, 1024, 768, 32, 0, 5)}}},
         0,
         1,
         0,
         0,
         0},
        {"another refresh rate is the same test",
         {{a, {[] {
               // The same resolution, depth and kind as the stored hardware result, with another
               // refresh rate and a later day. It replaces that result, so the refresh rate does
               // not tell tests apart.
               auto r = TestResult(45002, 1024, 768, 32, 0, 5);
               r.RefreshRate = 85;
               return r;
           }()}}},
         0,
         1,
         0,
         1,
         0},
        {"the same file twice",
         {{a, {TestResult(45000, 1024, 768, 32, 0, 7), TestResult(44000, 1024, 768, 32, 1, 6)}}},
         0,
         1,
         0,
         0,
         2},
    };
    // Each case runs on a new database and cache, so no computer or kept answer of an earlier case
    // is left. limiter_ is shared, but its allowance is far above these uploads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Empties the window's global store, as between tests.
        HandlerTest::TearDown();
        TResultsDatabase database(SharedCluster().NewDatabase(), 2);
        TResponseCache cache;
        TServerContext context{database, limiter_, cache};
        TTestStore first;
        first.Add(a,
                  {TestResult(45000, 1024, 768, 32, 0, 7), TestResult(44000, 1024, 768, 32, 1, 6)});
        TTestStore second;
        for (const auto& [computer, results] : c.Second)
            second.Add(computer, results);

        // The reference applies the same two files through the store's own merge. The server's
        // stored computers must match it exactly.
        TTestStore reference;
        reference.Merge(first.File());
        reference.Merge(second.File());
        // Both files are sent with the test's key, so ownership never stops a change and only the
        // merge rule decides.
        for (const TTestStore* file : {&first, &second}) {
            const auto bytes = file->File();
            THttpRequest request{
                "POST", "/api/results", {}, std::string(bytes.begin(), bytes.end()), "x"};
            request.Authorization = TestKey;
            const THttpResponse response = Serve(std::move(request), context);
            ASSERT_EQ(response.Status, 200) << response.Body;
            // Only the second answer is checked; the first always adds computer a with its two
            // results.
            if (file == &second) {
                const QJsonObject outcome = Json(response);
                EXPECT_EQ(outcome["computers_added"].toInt(), c.ComputersAdded);
                EXPECT_EQ(outcome["computers_known"].toInt(), c.ComputersKnown);
                EXPECT_EQ(outcome["results_added"].toInt(), c.ResultsAdded);
                EXPECT_EQ(outcome["results_replaced"].toInt(), c.ResultsReplaced);
                EXPECT_EQ(outcome["results_not_later"].toInt(), c.ResultsNotLater);
            }
        }
        TTestStore stored;
        // The condition declares computer, so the walk ends at the first id the database lacks.
        for (std::int64_t id = 1; auto computer = database.Computer(id); ++id)
            stored.Add(computer->Computer, computer->Results, computer->Devices);
        ExpectSameStore(stored, reference);
    }
}

TEST_F(HandlerTest, EveryCorpusFileAndHostileBytesStoreWhatTheReaderTakes) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    // Files are taken in name order, so the cases, and the reference built from them, come in the
    // same order on every run.
    for (const QString& name : QDir(STENDO_FUZZ_CORPUS).entryList(QDir::Files, QDir::Name)) {
        QFile file(QDir(STENDO_FUZZ_CORPUS).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        files.emplace_back(name.toStdString(),
                           std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // At least 20 corpus files must be found, so an empty or wrong directory fails here instead of
    // testing nothing.
    ASSERT_GE(files.size(), 20u);
    // Hostile cases made here: random bytes; a real file cut short, with its size field
    // mended, with a huge line count, and with its counts negative.
    std::mt19937 random(3);
    // Seeded with 3 above, so the noise is the same 5000 bytes on every run.
    std::vector<std::uint8_t> noise(5000);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    files.emplace_back("noise", noise);
    const auto real = VariedStore(3, 5, "h").File();
    // The first 3000 bytes of a real file, which leaves its last computer block incomplete. This
    // needs the file to be longer than 3000 bytes.
    auto cut = std::vector<std::uint8_t>(real.begin(), real.begin() + 3000);
    // Writes the vector's own length, in native byte order, into its last four bytes, where the
    // file keeps its size field.
    const auto mendSize = [](std::vector<std::uint8_t>& file) {
        const auto size = static_cast<std::int32_t>(file.size());
        std::memcpy(file.data() + file.size() - 4, &size, 4);
    };
    files.emplace_back("cut", cut);
    // The unmended copy was stored first, and mending changes only this local vector, so both
    // forms are tested.
    mendSize(cut);
    files.emplace_back("cut, size mended", cut);
    auto hugeLines = real;
    const std::int32_t huge = 0x7FFFFFFF, negative = -5;
    // The four bytes right after the first computer record hold its line count. 0x7FFFFFFF there
    // asks for far more lines than the file holds.
    std::memcpy(hugeLines.data() + ResultsFirstBlockOffset + sizeof(TComputerRecord), &huge, 4);
    files.emplace_back("huge line count", hugeLines);
    auto negativeCount = real;
    // Writes -5 into the file's count of computers.
    std::memcpy(negativeCount.data() + ResultsCountOffset, &negative, 4);
    files.emplace_back("negative computer count", negativeCount);
    files.emplace_back("a real file", real);

    TTestStore reference;
    // Every file is merged into one reference in order, as the server merges each upload into its
    // store, so the final comparison covers their combined effect.
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TMergeReport report;
        const std::size_t notStored = MergeAsStored(reference, bytes, &report);
        const THttpResponse response = Upload(bytes);
        // A file of which no block could be merged is refused with 400. One merged block is enough
        // for a 200, however much else was left out.
        EXPECT_EQ(response.Status, report.BlocksMerged == 0 ? 400 : 200) << response.Body;
        const QJsonObject outcome = Json(response);
        EXPECT_EQ(outcome["blocks_read"].toInt(), report.BlocksMerged);
        // The answer describes the file on its own, and each new computer it did not keep.
        TTestStore alone;
        // The left_out lines are the report of merging this file into an empty store, plus one
        // line for each new computer the server did not keep. Merging into an empty store keeps
        // earlier files from changing the expected count.
        EXPECT_EQ(outcome["left_out"].toArray().size(),
                  DescribeMergeReport("Results.bin", alone.Merge(bytes)).size() +
                      static_cast<qsizetype>(notStored));
    }
    ExpectSameStore(Stored(), reference);
    // Every file is counted as an upload, those refused with 400 included.
    EXPECT_EQ(database_.UploadCount(), static_cast<std::int64_t>(files.size()));
}

// Every page of every filter, pageSize entries at a time, is the results window's ranking of
// the reference store.
void HandlerTest::ExpectRankingIsTheWindows(const TTestStore& reference, std::int64_t pageSize) {
    // Loads the reference into the window's global store. The caller's reference must already be
    // trimmed as the server stores it.
    ShowInWindowStore(reference);
    for (int accel = 0; accel < 4; ++accel) {
        SCOPED_TRACE(accel);
        // accel 0 to 3 index both Filters and the window's ranking: any, hw, sw and emulation.
        const std::vector<TChartEntry> window = ChartEntries(accel);
        // More than 20 entries, so even at the largest page size the callers use (17) each filter
        // spans at least two pages.
        ASSERT_GT(window.size(), 20u);
        // The chart's scale maximum for this filter. Every page must report it, whichever slice it
        // holds.
        const float windowMax = MakeChartLayout({0, 0, accel}).Max;
        std::size_t seen = 0;
        // Pages are asked for until the offset passes the window's count. seen carries the rank
        // across pages, so entry n of the page at offset must be window entry offset + n.
        for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(window.size());
             offset += pageSize) {
            const THttpResponse response = Request("GET", "/api/ranking",
                                                   {{"accel", Filters[accel]},
                                                    {"offset", std::to_string(offset)},
                                                    {"limit", std::to_string(pageSize)}});
            ASSERT_EQ(response.Status, 200) << response.Body;
            const QJsonObject page = Json(response);
            EXPECT_EQ(page["total"].toInteger(), static_cast<qint64>(window.size()));
            EXPECT_EQ(page["max"].toDouble(), static_cast<double>(windowMax));
            for (const QJsonValue& value : page["entries"].toArray()) {
                const QJsonObject entry = value.toObject();
                const TChartEntry& expected = window[seen];
                const auto computer = static_cast<std::size_t>(expected.Computer);
                EXPECT_EQ(entry["rank"].toInteger(), static_cast<qint64>(seen + 1));
                // TChartEntry.Computer is a 0-based index into the store; the API's id is that
                // index plus 1. A mismatch stops the comparison, since the rest would compare the
                // wrong computer.
                ASSERT_EQ(entry["computer"].toInteger(), expected.Computer + 1) << "rank " << seen;
                EXPECT_EQ(entry["acceleration"].toString(), QString(Filters[expected.Kind + 1]))
                    << "rank " << seen;
                const TResultRecord& result =
                    reference.Results[computer][static_cast<std::size_t>(expected.Result)];
                // The whole entry must equal the export's row for that result, with devices
                // removed and rank and heading added, so no key may be missing or extra.
                EXPECT_EQ(entry, [&] {
                    QJsonObject object =
                        ExportJsonRow(computer + 1, reference.Computers[computer], {}, &result);
                    object.remove("devices");
                    object.insert("rank", static_cast<qint64>(seen + 1));
                    object.insert("heading", QString::fromUtf8(ChartKinds[expected.Kind].Heading));
                    return object;
                }());
                ++seen;
            }
        }
        // The page sizes must add up to the window's count, so a filter whose pages stop early
        // fails here.
        EXPECT_EQ(seen, window.size());
    }
}

// Every page of every filter, pageSize entries at a time, lists the entries of the ranking table
// as one plain query over the whole table orders them; and the blocks the pages are read from
// are whole.
void HandlerTest::ExpectPagesAreTheTables(std::int64_t pageSize) {
    // Reads the ranking tables directly through connection_, not through the server.
    pqxx::connection connection(connection_);
    pqxx::nontransaction work(connection);
    for (int accel = 0; accel < 4; ++accel) {
        SCOPED_TRACE(accel);
        std::vector<std::pair<qint64, QString>> table;
        // The plain order: rank_value descending with missing values last, ties broken by computer
        // id, then kind. Filter 0 takes every kind, filter f only kind f - 1.
        for (const pqxx::row& row :
             work.exec("SELECT computer_id, kind FROM ranking" +
                       (accel == 0 ? std::string() : " WHERE kind = " + std::to_string(accel - 1)) +
                       " ORDER BY rank_value DESC NULLS LAST, computer_id, kind"))
            table.emplace_back(row[0].as<qint64>(), Filters[row[1].as<int>() + 1]);
        // Offsets may run to one past the end, so a page that starts beyond the last entry can be
        // asked for; it must come back empty but with the right total.
        for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(table.size()) + 1;
             offset += pageSize) {
            const QJsonObject page = Json(Request("GET", "/api/ranking",
                                                  {{"accel", Filters[accel]},
                                                   {"offset", std::to_string(offset)},
                                                   {"limit", std::to_string(pageSize)}}));
            EXPECT_EQ(page["total"].toInteger(), static_cast<qint64>(table.size()));
            const QJsonArray entries = page["entries"].toArray();
            // For 30 entries and page size 7, offset 28 expects min(7, 2) = 2 entries; offset 35
            // would expect min(7, max(0, -5)) = 0.
            const auto expected = std::min<std::int64_t>(
                pageSize,
                std::max<std::int64_t>(0, static_cast<std::int64_t>(table.size()) - offset));
            ASSERT_EQ(entries.size(), expected) << "offset " << offset;
            for (qsizetype i = 0; i < entries.size(); ++i) {
                // The i-th entry of the page at offset must be row offset + i of the plain query.
                const auto& [computer, kind] = table[static_cast<std::size_t>(offset + i)];
                EXPECT_EQ(entries[i].toObject()["computer"].toInteger(), computer)
                    << "rank " << offset + i + 1;
                EXPECT_EQ(entries[i].toObject()["acceleration"].toString(), kind)
                    << "rank " << offset + i + 1;
            }
        }
    }
    // Each block counts the entries from its first key up to the next block's and those
    // before it, holds at most twice block_entries, and (but the first) at least a quarter of
    // it.
    const pqxx::result faults = work.exec(
        "WITH b AS (SELECT filter, first_key, first_computer, first_kind, entries, before, "
        "lead(first_key) OVER w AS next_key, lead(first_computer) OVER w AS next_computer, "
        "lead(first_kind) OVER w AS next_kind, row_number() OVER w AS n FROM ranking_blocks "
        "WINDOW w AS (PARTITION BY filter ORDER BY first_key, first_computer, first_kind)) "
        "SELECT b.filter, b.n, b.entries, (SELECT count(*) FROM ranking e "
        "WHERE (b.filter = 0 OR e.kind = b.filter - 1) "
        "AND (e.rank_key, e.computer_id, e.kind) >= (b.first_key, b.first_computer, b.first_kind) "
        "AND (b.next_key IS NULL OR (e.rank_key, e.computer_id, e.kind) < "
        "(b.next_key, b.next_computer, b.next_kind))) AS counted, p.block_entries, b.before, "
        "(SELECT count(*) FROM ranking e WHERE (b.filter = 0 OR e.kind = b.filter - 1) "
        "AND (e.rank_key, e.computer_id, e.kind) < (b.first_key, b.first_computer, b.first_kind)) "
        "AS counted_before FROM b, ranking_paging p");
    // For each block, lead over the blocks of its filter in key order gives the next block's first
    // key. counted is the number of ranking rows from this block's key up to that one (the last
    // block runs to the end), and counted_before is the number of rows ahead of it. The columns
    // are filter, block number, stored entries, counted, block_entries, stored before and
    // counted_before; blocks counts the rows seen per filter.
    std::array<int, 4> blocks{};
    for (const pqxx::row& row : faults) {
        const auto filter = row[0].as<std::size_t>();
        const auto entries = row[2].as<std::int64_t>();
        const auto size = row[4].as<std::int64_t>();
        ++blocks[filter];
        // A block's stored entry count must be the number of rows its key range covers.
        EXPECT_EQ(entries, row[3].as<std::int64_t>())
            << "block " << row[1].as<int>() << " of filter " << filter;
        // A block's stored count of earlier entries must be the number of rows ahead of its first
        // key.
        EXPECT_EQ(row[5].as<std::int64_t>(), row[6].as<std::int64_t>())
            << "entries before block " << row[1].as<int>() << " of filter " << filter;
        EXPECT_LE(entries, 2 * size) << "block " << row[1].as<int>() << " of filter " << filter;
        // The first block is exempt from the lower bound. With block_entries at 4, every other
        // block must hold from 4 / 4 = 1 to 8 entries.
        if (row[1].as<int>() > 1) {
            EXPECT_GE(entries, size / 4) << "block " << row[1].as<int>() << " of filter " << filter;
        }
    }
    for (const int count : blocks)
        EXPECT_GE(count, 1);
}

TEST_F(HandlerTest, TheRankingIsTheResultsWindowsForEveryFilterAndPage) {
    // Three uploads of 40 varied computers each, with different seeds and texts, so the ranking
    // merges several files.
    TTestStore reference;
    for (unsigned part = 0; part < 3; ++part)
        ASSERT_NO_FATAL_FAILURE(
            UploadInto(reference, VariedStore(40, 11 + part, "r" + std::to_string(part))));
    ExpectRankingIsTheWindows(reference, 17);
}

// The pages are read from blocks of a few entries each, so that every change below cuts,
// merges and renumbers blocks: uploads of new computers (into an empty ranking, small ones,
// and one larger than a quarter of the ranking, which makes the blocks anew), an upload that
// replaces results of known computers and moves their entries, reviews that take entries out
// and put one back.
TEST_F(HandlerTest, PagesAtAnyOffsetFollowEveryChangeOfTheRanking) {
    {
        pqxx::connection connection(connection_);
        // Blocks of about 4 entries are set before any upload, so every change below spans and
        // reshapes many blocks.
        pqxx::nontransaction(connection).exec("UPDATE ranking_paging SET block_entries = 4");
    }
    TTestStore reference;
    const auto upload = [&](const TTestStore& store) {
        ASSERT_NO_FATAL_FAILURE(UploadInto(reference, store));
    };
    // 20 computers go into an empty ranking, then four small uploads of 5 each. Both checks use
    // page sizes that cut the blocks at different places.
    upload(VariedStore(20, 31, "first"));
    for (unsigned part = 0; part < 4; ++part)
        upload(VariedStore(5, 40 + part, "small" + std::to_string(part)));
    ExpectRankingIsTheWindows(reference, 5);
    ExpectPagesAreTheTables(7);
    // After this upload the blocks are checked again, at page sizes 9 and 6.
    upload(VariedStore(50, 50, "large"));
    ExpectRankingIsTheWindows(reference, 9);
    ExpectPagesAreTheTables(6);

    // Later results of every other computer, each of another value.
    TTestStore later;
    // Even indices only, so every other computer of the reference. Their records are copied
    // unchanged, so the server matches them as known computers.
    for (std::size_t i = 0; i < reference.Computers.size(); i += 2) {
        // Only results at TestDetailLevel are renewed, each at 0.8 times its frame rate and one
        // day later, so each one replaces the stored result with a lower value.
        std::vector<TResultRecord> results;
        for (const TResultRecord& result : reference.Results[i])
            if (result.DetailLevel == TestDetailLevel)
                results.push_back(PlausibleResult(result, result.Fps * 0.8, result.Timestamp + 1));
        later.Add(reference.Computers[i], results);
    }
    // The same key as before, so the owner matches and the replacements are taken; the reference
    // merges them too.
    upload(later);
    ExpectRankingIsTheWindows(reference, 8);
    ExpectPagesAreTheTables(5);

    // Entries taken out by a review, one put back.
    for (std::int64_t id = 3; id <= 60; id += 7)
        for (std::int32_t kind = 0; kind < 3; ++kind)
            database_.Review(id, kind, false);
    // The loop above rejected kinds 0 to 2 of ids 3, 10, 17, ..., 59. Review's result is ignored
    // there, since not every computer has an entry of every kind.
    ExpectPagesAreTheTables(4);
    // Puts back one entry of computer 10. Kind 0 is tried first, and kind 1 only if that review
    // fails.
    EXPECT_TRUE(database_.Review(10, 0, true) || database_.Review(10, 1, true));
    ExpectPagesAreTheTables(3);
}

// A database of the schema before the ranking's blocks, holding what uploads stored, is
// brought up to date with its ranking whole: its pages are those of a database that had the
// blocks from the start.
TEST_F(HandlerTest, AnOlderDatabaseKeepsItsRankingWhenItsSchemaIsBroughtUpToDate) {
    TTestStore reference;
    for (unsigned part = 0; part < 3; ++part)
        ASSERT_NO_FATAL_FAILURE(
            UploadInto(reference, VariedStore(40, 71 + part, "o" + std::to_string(part))));
    // A second, empty database, which becomes the older one.
    const std::string older = SharedCluster().NewDatabase();
    {
        pqxx::connection connection(older);
        // MigrateResultsSchema with 2 lays down the older schema. Its ranking_counts rows are
        // deleted, so only the copied rows are left there.
        MigrateResultsSchema(connection, 2);
        pqxx::nontransaction(connection).exec("DELETE FROM ranking_counts");
    }
    // The rows the uploads stored, copied as they are (generated columns are made anew).
    QString output;
    // Run as the server's database user. A data-only dump of computers, results, ranking_counts
    // and the id sequence is loaded into the older database. COPY then carries the base columns of
    // ranking and of reviews across, leaving every generated column to the older schema.
    // ON_ERROR_STOP turns a failed load into a nonzero status.
    ASSERT_EQ(
        RunAsServerUser({"sh", "-c",
                         QString("%1/pg_dump --data-only -t computers -t results "
                                 "-t ranking_counts -t computers_id_seq -d '%2' | "
                                 "%1/psql -X -q -v ON_ERROR_STOP=1 -d '%3' && "
                                 "%1/psql -X -q -d '%2' -c 'COPY (SELECT computer_id, kind, "
                                 "result_position, value, adapter FROM ranking) TO STDOUT' | "
                                 "%1/psql -X -q -v ON_ERROR_STOP=1 -d '%3' -c 'COPY ranking "
                                 "(computer_id, kind, result_position, value, adapter) FROM "
                                 "STDIN' && "
                                 "%1/psql -X -q -d '%2' -c 'COPY (SELECT computer_id, kind, "
                                 "result_position, value, adapter, peer_median, peers, held_at, "
                                 "decision, decided_at FROM reviews) TO STDOUT' | "
                                 "%1/psql -X -q -v ON_ERROR_STOP=1 -d '%3' -c 'COPY reviews "
                                 "(computer_id, kind, result_position, value, adapter, "
                                 "peer_median, peers, held_at, decision, decided_at) FROM STDIN'")
                             .arg(QString(STENDO_PG_BINDIR), QString::fromStdString(connection_),
                                  QString::fromStdString(older))},
                        &output),
        0)
        << output.toStdString();

    TResultsDatabase upgraded(older, 2); // the server's start brings the schema up to date
    TUploadLimiter limiter(10);
    TResponseCache cache;
    TServerContext context{upgraded, limiter, cache};
    // Pages of 9 at offsets 0 to 126 for each filter. Each answer of the upgraded database must be
    // byte for byte the fixture database's answer.
    for (int accel = 0; accel < 4; ++accel)
        for (std::int64_t offset = 0; offset < 130; offset += 9) {
            const std::map<std::string, std::string> query = {
                {"accel", Filters[accel]}, {"offset", std::to_string(offset)}, {"limit", "9"}};
            const THttpResponse before = Request("GET", "/api/ranking", query);
            const THttpResponse after = Serve({"GET", "/api/ranking", query, {}, "a"}, context);
            ASSERT_EQ(after.Status, 200) << after.Body;
            EXPECT_EQ(after.Body, before.Body) << accel << " " << offset;
        }
    // Points the direct queries at the upgraded database, so its tables and blocks are checked as
    // well.
    connection_ = older;
    ExpectPagesAreTheTables(11);
}

TEST_F(HandlerTest, TheResultsFileHoldsTheTopComputersWithAllTheirResults) {
    TTestStore reference;
    const auto file = VariedStore(30, 21, "t").File();
    // Only computers found in the hardware ranking are looked up, so the plain merge serves as the
    // reference.
    reference.Merge(file);
    ASSERT_EQ(Upload(file).Status, 200);
    ShowInWindowStore(reference);
    // Walks the hardware ranking in order and takes distinct computers until five are found; a
    // computer already taken is skipped.
    const std::vector<TChartEntry> window = ChartEntries(1);
    std::vector<std::int32_t> top; // the first 5 computers of the hardware ranking
    for (const TChartEntry& entry : window)
        if (top.size() < 5 && std::find(top.begin(), top.end(), entry.Computer) == top.end())
            top.push_back(entry.Computer);
    ASSERT_EQ(top.size(), 5u);

    // hw and top 5 ask for the five best computers of the hardware ranking, each with all its
    // results and device lines, not only its ranked one.
    const THttpResponse response = Request("GET", "/Results.bin", {{"accel", "hw"}, {"top", "5"}});
    ASSERT_EQ(response.Status, 200);
    TTestStore downloaded;
    const TMergeReport report = downloaded.Merge(BodyBytes(response));
    // The file must read back as a complete results file, with no trailing bytes.
    EXPECT_EQ(report.Outcome, TMergeOutcome::Merged);
    EXPECT_EQ(report.BytesLeftUnread, 0u);
    TTestStore expected;
    // Expected in ranking order, best first.
    for (std::int32_t m : top) {
        const auto i = static_cast<std::size_t>(m);
        expected.Add(reference.Computers[i], reference.Results[i], reference.Devices[i]);
    }
    ExpectSameStore(downloaded, expected);
}

TEST_F(HandlerTest, WrongRequestsAreRefusedAndSayWhy) {
    ASSERT_EQ(Upload(VariedStore(2, 1, "w").File()).Status, 200);
    struct Case {
        std::string Method, Path;
        std::map<std::string, std::string> Query;
        int Status;
    };
    // The cases show the limits: limit from 1 to 100, no negative offset, top from 1 to 10000,
    // only digits in numbers and ids, and no view together with accel.
    const std::vector<Case> cases = {
        {"GET", "/api/ranking", {{"accel", "gpu"}}, 400},
        {"GET", "/api/ranking", {{"offset", "-1"}}, 400},
        {"GET", "/api/ranking", {{"limit", "0"}}, 400},
        {"GET", "/api/ranking", {{"limit", "101"}}, 400},
        {"GET", "/api/ranking", {{"limit", "5x"}}, 400},
        {"GET", "/api/computers/0", {}, 404},
        {"GET", "/api/computers/abc", {}, 404},
        {"GET", "/api/computers/99", {}, 404},
        {"GET", "/computers/99", {}, 404},
        {"GET", "/chart.png", {{"rows", "0:5"}}, 400},
        {"GET", "/chart.png", {{"rows", "1:500"}}, 400},
        {"GET", "/chart.png", {{"rows", "99:5"}}, 400},
        {"GET", "/chart.png", {{"view", "1"}, {"accel", "hw"}}, 400},
        {"GET", "/chart.png", {{"view", "x"}}, 400},
        {"GET", "/chart.png", {{"view", "99"}}, 404},
        {"GET", "/Results.bin", {{"top", "0"}}, 400},
        {"GET", "/Results.bin", {{"top", "10001"}}, 400},
        {"GET", "/api/results", {}, 405},
        {"DELETE", "/api/ranking", {}, 405},
        {"GET", "/nowhere", {}, 404},
    };
    for (const Case& c : cases) {
        const THttpResponse response = Request(c.Method, c.Path, c.Query);
        EXPECT_EQ(response.Status, c.Status) << c.Method << " " << c.Path;
        // HTML answers (the computer pages) must show the not-found text. Every other refusal is
        // JSON with a non-empty error.
        if (response.ContentType.starts_with("text/html"))
            EXPECT_NE(response.Body.find("Компьютер не найден"), std::string::npos);
        else
            EXPECT_FALSE(Json(response)["error"].toString().isEmpty()) << response.Body;
    }
}

TEST_F(HandlerTest, UploadsFromOneAddressAreLimitedAndOthersAreNot) {
    // Three uploads a minute per sender, so a token comes back every 20 seconds.
    TUploadLimiter limiter(3);
    TServerContext context{database_, limiter, cache_};
    const auto file = VariedStore(1, 2, "l").File();
    const std::string body(file.begin(), file.end());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Serve({"POST", "/api/results", {}, body, "192.0.2.1"}, context).Status, 200);
    const THttpResponse refused = Serve({"POST", "/api/results", {}, body, "192.0.2.1"}, context);
    EXPECT_EQ(refused.Status, 429);
    ASSERT_EQ(refused.Headers.size(), 1u);
    EXPECT_EQ(refused.Headers[0].first, "Retry-After");
    const int wait = std::stoi(refused.Headers[0].second); // a token every 20 s at 3 a minute
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 20);
    // Another sender has a bucket of its own.
    EXPECT_EQ(Serve({"POST", "/api/results", {}, body, "192.0.2.2"}, context).Status, 200);
    // Three accepted uploads plus one from the other address. The refused upload is not counted.
    EXPECT_EQ(database_.UploadCount(), 4); // the refused one was not read

    // The bucket refills with time.
    const auto now = TUploadLimiter::TClock::now();
    // Times are passed in, so the refill is checked without waiting. After three uploads at now,
    // 19 s has not brought a token back, 21 s has, and that token is already spent at 22 s.
    TUploadLimiter timed(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(timed.Allow("a", now));
    EXPECT_FALSE(timed.Allow("a", now + std::chrono::seconds(19)));
    EXPECT_TRUE(timed.Allow("a", now + std::chrono::seconds(21)));
    EXPECT_FALSE(timed.Allow("a", now + std::chrono::seconds(22)));

    // An IPv6 sender is its /64 network; an IPv4 address written as IPv6 is that address.
    EXPECT_EQ(SenderKey("2001:db8:1:2:aaaa::1"), SenderKey("2001:db8:1:2:bbbb::7"));
    EXPECT_NE(SenderKey("2001:db8:1:2::1"), SenderKey("2001:db8:1:3::1"));
    EXPECT_EQ(SenderKey("::ffff:192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(SenderKey("192.0.2.1"), "192.0.2.1");
    TUploadLimiter once(1);
    // Allow groups senders the same way: ::99 in the same /64 is refused after ::1, while
    // 2001:db8:1:3::/64 has an allowance of its own.
    EXPECT_TRUE(once.Allow("2001:db8:1:2::1", now));
    EXPECT_FALSE(once.Allow("2001:db8:1:2::99", now));
    EXPECT_TRUE(once.Allow("2001:db8:1:3::1", now));
}

TEST_F(HandlerTest, AnUploadIsRefusedFromItsHeaderBeforeItsBodyIsRead) {
    // An allowance of 2 per sender, so the third upload from one address is refused.
    TUploadLimiter limiter(2);
    TServerContext context{database_, limiter, cache_};
    struct Case {
        const char* What;
        THttpRequestHead Head;
        int Status; // 0: it goes on
    };
    // MaxUploadBytes itself is allowed; one byte more gets 413.
    const std::uint64_t cap = MaxUploadBytes;
    const std::vector<Case> cases = {
        {"a file of the largest size", {"POST", "/api/results", "192.0.2.1", cap, ""}, 0},
        {"a larger one", {"POST", "/api/results", "192.0.2.2", cap + 1, ""}, 413},
        {"a chunked one, bounded as it is read", {"POST", "/api/results", "192.0.2.3", {}, ""}, 0},
        {"gzip", {"POST", "/api/results", "192.0.2.4", 254 * 1024, "gzip"}, 415},
        {"br", {"POST", "/api/results", "192.0.2.4", 100, "br"}, 415},
        {"identity", {"POST", "/api/results", "192.0.2.4", 100, "Identity"}, 0},
        {"the second of the address", {"POST", "/api/results", "192.0.2.1", 100, ""}, 0},
        {"the third of the address", {"POST", "/api/results", "192.0.2.1", 100, ""}, 429},
        {"a page, whatever it says", {"GET", "/", "192.0.2.1", 10, "gzip"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto refusal = ScreenRequest(c.Head, context);
        // 0 stands for no refusal: the request goes on to be read.
        EXPECT_EQ(refusal ? refusal->Status : 0, c.Status);
        if (refusal) {
            EXPECT_FALSE(Json(*refusal)["error"].toString().isEmpty());
        }
        if (c.Status == 429) {
            ASSERT_EQ(refusal->Headers.size(), 1u);
            EXPECT_EQ(refusal->Headers[0].first, "Retry-After");
        }
    }
    // A body with no length, such as a chunked one, is cut at MaxUploadBytes for uploads and at
    // MaxOtherBodyBytes for every other request.
    EXPECT_EQ(BodyLimit({"POST", "/api/results", "a", {}, ""}), MaxUploadBytes);
    EXPECT_EQ(BodyLimit({"GET", "/", "a", {}, ""}), MaxOtherBodyBytes);
    EXPECT_EQ(TooLargeResponse("/api/results").Status, 413);
    // Screening reads no body, so no upload was counted.
    EXPECT_EQ(database_.UploadCount(), 0); // nothing of them was read
}

TEST_F(HandlerTest, TheSchemaIsMigratedOnceAndALaterOneIsRefused) {
    const std::string connection = SharedCluster().NewDatabase();
    {
        // first applies the migrations. again opens the same database with nothing left to
        // migrate, and still serves an upload.
        TResultsDatabase first(connection, 1);
        TResultsDatabase again(connection, 1); // finds it done
        TUploadLimiter limiter(10);
        TResponseCache cache;
        TServerContext context{again, limiter, cache};
        const auto file = VariedStore(2, 4, "m").File();
        EXPECT_EQ(
            Serve({"POST", "/api/results", {}, std::string(file.begin(), file.end()), "a"}, context)
                .Status,
            200);
    }
    QString output;
    // A version row of 999 marks the database as having a schema newer than this server knows.
    ASSERT_EQ(RunAsServerUser({QString(STENDO_PG_BINDIR) + "/psql", "-X", "-q", "-d",
                               QString::fromStdString(connection), "-c",
                               "INSERT INTO schema_version (version) VALUES (999)"},
                              &output),
              0)
        << output.toStdString();
    // Opening it must throw TDatabaseError naming version 999; returning normally fails the test.
    try {
        TResultsDatabase later(connection, 1);
        FAIL() << "a database of a later schema was taken";
    } catch (const TDatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("999"), std::string::npos) << error.what();
    }
}

TEST(ServerOptions, ParseAsDocumented) {
    std::string error;
    // An IPv6 host is written in brackets and given back without them.
    auto options = ParseServerOptions({"--listen", "[::1]:9000", "--database", "dbname=x",
                                       "--uploads-per-minute", "5", "--database-connections", "16"},
                                      &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->ListenHost, "::1");
    EXPECT_EQ(options->ListenPort, 9000);
    EXPECT_EQ(options->Database, "dbname=x");
    EXPECT_EQ(options->UploadsPerMinute, 5);
    EXPECT_EQ(options->DatabaseConnections, 16);
    // With no options the connection count is 0. The result is used without a check, so an empty
    // argument list must parse.
    EXPECT_EQ(ParseServerOptions({}, &error)->DatabaseConnections, 0); // one per core
    EXPECT_EQ(options->Review, TReviewAction::None);
    const auto review = ParseServerOptions({"--review"}, &error);
    ASSERT_TRUE(review);
    EXPECT_EQ(review->Review, TReviewAction::List);
    // An accept names a computer id and a filter name after a colon; emulation maps to kind 2, its
    // index in Filters minus one.
    const auto accept = ParseServerOptions({"--database", "x", "--accept", "12:emulation"}, &error);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->Review, TReviewAction::Accept);
    EXPECT_EQ(accept->ReviewComputer, 12);
    EXPECT_EQ(accept->ReviewKind, 2);
    EXPECT_EQ(ParseServerOptions({"--reject", "3:sw"}, &error)->Review, TReviewAction::Reject);
    EXPECT_EQ(ParseServerOptions({"--trusted-proxy", "::1"}, &error)->TrustedProxy, "::1");
    // Each list must fail with a message. They are: a listen address without a port, a port above
    // 65535, an empty host, an option missing its value, a zero rate, a connection count outside 1
    // to 64, an unknown option, a review without a kind, an unknown kind, an id that is not a
    // positive number, two review actions at once, and a proxy that is not an address.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--listen", "127.0.0.1"},
                                                  {"--listen", "127.0.0.1:70000"},
                                                  {"--listen", ":80"},
                                                  {"--database"},
                                                  {"--uploads-per-minute", "0"},
                                                  {"--database-connections", "0"},
                                                  {"--database-connections", "65"},
                                                  {"--port", "1"},
                                                  {"--accept", "12"},
                                                  {"--accept", "12:gpu"},
                                                  {"--reject", "x:hw"},
                                                  {"--reject", "0:sw"},
                                                  {"--review", "--accept", "1:hw"},
                                                  {"--trusted-proxy", "proxy.example"}}) {
        error.clear();
        EXPECT_FALSE(ParseServerOptions(wrong, &error)) << wrong[0];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

namespace {

TEST_F(HandlerTest, AKeptRankingAnswerIsNeverOlderThanTheLastUpload) {
    ASSERT_EQ(Upload(VariedStore(10, 71, "k").File()).Status, 200);
    // The processor of the first entry on a filter's first page, asked for with limit 1.
    const auto first = [&](const char* accel) {
        return Json(Request("GET", "/api/ranking", {{"accel", accel}, {"limit", "1"}}))["entries"]
            .toArray()[0]
            .toObject()["processor"]
            .toString();
    };
    const QString before = first("hw");
    // The same request twice before any change. The second may be the kept answer and must equal
    // the first.
    EXPECT_EQ(first("hw"), before); // kept
    const THttpResponse pageBefore = Request("GET", "/", {{"accel", "hw"}});

    TTestStore leader;
    // The test expects this value of 409600 to lead the hardware ranking, so any kept ranking
    // answer, the page included, must give way once the upload is stored.
    leader.Add(TestComputer("Новый лидер", "Адаптер"),
               {TestResult(45000, 1024, 768, 32, 0, 409600)}); // 1000 frames a second
    ASSERT_EQ(Upload(leader.File()).Status, 200);
    EXPECT_EQ(first("hw"), "Новый лидер");
    EXPECT_NE(Request("GET", "/", {{"accel", "hw"}}).Body, pageBefore.Body);

    // An entry lives at most MaxAge, whoever changed the database.
    TResponseCache cache;
    // A cache of its own with explicit times. An entry put at now is found 4 s later and is gone
    // at 6 s. A lookup with version 2 instead of 1 misses at once.
    const auto now = TResponseCache::TClock::now();
    cache.Put("k", 1, {200, "text/plain", "kept", {}}, now);
    EXPECT_TRUE(cache.Find("k", 1, now + std::chrono::seconds(4)));
    EXPECT_FALSE(cache.Find("k", 1, now + std::chrono::seconds(6)));
    EXPECT_FALSE(cache.Find("k", 2, now));
}

} // namespace

namespace {

// A publisher key of 64 hexadecimal digits made of one digit, and its header.
std::string KeyHeader(char digit) {
    return "Bearer " + std::string(64, digit);
}

TEST_F(HandlerTest, AComputerChangesOnlyByWhoeverPublishedItFirst) {
    const TComputerRecord computer = TestComputer("Чужой компьютер", "Адаптер");
    // Builds a file holding only this computer, with one hardware result of the given timestamp
    // and value.
    const auto file = [&](double timestamp, float value) {
        TTestStore store;
        store.Add(computer, {TestResult(timestamp, 1024, 768, 32, 0, value)});
        const auto bytes = store.File();
        return std::string(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* What;
        std::string First, Second; // the Authorization headers
        bool Changes;
    };
    // The first upload claims the computer for its key. The second, a day later at a tenth of the
    // value, replaces the result only under the same key, whose hex digits are compared without
    // regard to case. An upload with no key claims nothing, so afterwards no key can change the
    // computer.
    const std::vector<Case> cases = {
        {"the same key", KeyHeader('a'), KeyHeader('a'), true},
        {"the same key in capitals", KeyHeader('b'), "Bearer " + std::string(64, 'B'), true},
        {"another key", KeyHeader('a'), KeyHeader('c'), false},
        {"no key after a key", KeyHeader('a'), "", false},
        {"a key after none claims nothing", "", KeyHeader('d'), false},
        {"no key after none", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new database for each case, so id 1 is always this computer.
        TResultsDatabase database(SharedCluster().NewDatabase(), 2);
        TResponseCache cache;
        TServerContext context{database, limiter_, cache};
        const auto upload = [&](const std::string& body, const std::string& key) {
            THttpRequest request{"POST", "/api/results", {}, body, "192.0.2.9"};
            request.Authorization = key;
            return Serve(request, context);
        };
        ASSERT_EQ(upload(file(45000, 500), c.First).Status, 200);
        // A later result of a tenth of the value: the overwriting of a copied computer.
        const THttpResponse second = upload(file(45001, 50), c.Second);
        ASSERT_EQ(second.Status, 200) << second.Body;
        const QJsonObject answer = Json(second);
        EXPECT_EQ(answer["computers_known"].toInt(), 1);
        EXPECT_EQ(answer["computers_not_yours"].toInt(), c.Changes ? 0 : 1);
        EXPECT_EQ(answer["results_replaced"].toInt(), c.Changes ? 1 : 0);
        const QJsonArray leftOut = answer["left_out"].toArray();
        EXPECT_EQ(leftOut.size(), c.Changes ? 0 : 1);
        if (!c.Changes) {
            EXPECT_TRUE(leftOut[0].toString().contains("nothing of it was changed")) << second.Body;
        }
        // The stored value shows whether the replacement happened: the second file's 50, or still
        // the first file's 500.
        EXPECT_EQ(database.Computer(1)->Results[0].TrianglesPerMs, c.Changes ? 50.0f : 500.0f);
        // What changes nothing is no one's business: the same file again is simply known.
        const QJsonObject again = Json(upload(file(45000, 500), KeyHeader('f')));
        // Timestamp 45000 is never later than what is stored (45000 or 45001), so this upload
        // changes nothing. It counts as not later and never as another publisher's computer.
        EXPECT_EQ(again["computers_not_yours"].toInt(), 0);
        EXPECT_EQ(again["results_not_later"].toInt(), 1);
    }
    // The scheme's name in any case is the same scheme.
    for (const std::string scheme : {"bearer ", "BEARER ", "BeArEr "}) {
        // Sent to the fixture's database with keys of 'a' digits: the first of the three claims
        // the new computer, and the other two come with the same key.
        THttpRequest request{"POST", "/api/results", {}, file(45000, 1), "192.0.2.9"};
        request.Authorization = scheme + std::string(64, 'a');
        EXPECT_EQ(Serve(request, context_).Status, 200) << scheme;
    }
    // Only a key is taken as a key.
    for (const std::string& wrong :
         {std::string("Bearer abc"), std::string("Basic dXNlcjpwYXNz"),
          "Bearer " + std::string(64, 'g'), "Bearer " + std::string(65, 'a')}) {
        // Too short, another scheme, a digit that is not hexadecimal, and 65 digits: each is
        // refused with 400 naming the publisher key.
        THttpRequest request{"POST", "/api/results", {}, file(45000, 1), "192.0.2.9"};
        request.Authorization = wrong;
        const THttpResponse refused = Serve(request, context_);
        EXPECT_EQ(refused.Status, 400) << wrong;
        EXPECT_TRUE(Json(refused)["error"].toString().contains("publisher key")) << refused.Body;
    }
    // Only the three accepted scheme variants count as uploads in the fixture's database; the four
    // keys that were refused were not counted.
    EXPECT_EQ(database_.UploadCount(), 3);
}

// A method a route does not take is answered 405 with the methods it does.
TEST_F(HandlerTest, AWrongMethodIsToldTheMethodsAllowed) {
    // /api/results takes only POST, and the read routes take GET and HEAD. Each refusal carries an
    // Allow header naming them.
    const std::pair<std::string, std::string> cases[] = {
        {"GET", "POST"}, {"PUT", "POST"}, {"DELETE", "POST"}};
    for (const auto& [method, allowed] : cases) {
        const THttpResponse answer = Request(method, "/api/results");
        EXPECT_EQ(answer.Status, 405) << method;
        EXPECT_NE(std::find(answer.Headers.begin(), answer.Headers.end(),
                            std::pair<std::string, std::string>("Allow", allowed)),
                  answer.Headers.end())
            << method;
    }
    for (const std::string path : {"/", "/api/ranking", "/Results.bin", "/chart.png"}) {
        const THttpResponse answer = Request("POST", path);
        EXPECT_EQ(answer.Status, 405) << path;
        EXPECT_NE(std::find(answer.Headers.begin(), answer.Headers.end(),
                            std::pair<std::string, std::string>("Allow", "GET, HEAD")),
                  answer.Headers.end())
            << path;
    }
}

TEST_F(HandlerTest, ForgedAndImplausibleRecordsAreRefusedWithTheirReasons) {
    // One day before the latest time the server accepts, by this machine's clock. Timestamps count
    // days, so now + 0.5 is still accepted, while now + 2 is a day past the limit.
    const double now = LatestPlausibleTimestamp() - 1; // this machine's clock
    // A hardware result at 1024 x 768 x 32 whose triangles per ms are overwritten, while its frame
    // rate stays as TestResult made it.
    const auto forged = [](float trianglesPerMs) {
        TResultRecord r = TestResult(45000, 1024, 768, 32, 0, 100);
        r.TrianglesPerMs = trianglesPerMs;
        return r;
    };
    TTestStore store;
    // Both results of this computer are accepted and are the 2 added results; the forged computer
    // adds none.
    store.Add(TestComputer("Честный", "Адаптер"),
              {TestResult(45000, 1024, 768, 32, 0, 100),
               TestResult(now + 0.5, 800, 600, 32, 0, 90)}); // measured in a later time zone
    store.Add(TestComputer("Подделка", "Адаптер"),
              {forged(std::numeric_limits<float>::infinity()), // 1
               [&] {                                           // 2
                   TResultRecord r = forged(3.4e38f);
                   r.Width = 800;
                   r.Height = 600;
                   return r;
               }(),
               [&] { // 3
                   TResultRecord r = forged(1e30f);
                   r.Depth = 16;
                   return r;
               }(),
               TestResult(now + 2, 640, 480, 16, 0, 100)}); // 4: two days ahead of the server
    const THttpResponse answer = Upload(store.File());
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    const QJsonObject outcome = Json(answer);
    EXPECT_EQ(outcome["results_added"].toInt(), 2);
    QStringList leftOut;
    for (const QJsonValue& line : outcome["left_out"].toArray())
        leftOut.append(line.toString());
    const QString text = leftOut.join('\n');
    // The left_out lines number blocks and results from 1, so block 2 is the forged computer.
    for (
        const char* expected :
        {"result 1 of computer block 2 left out: a figure is not a finite number",
         "result 2 of computer block 2 left out: its triangles per ms disagree with its frame rate",
         "result 3 of computer block 2 left out: its triangles per ms disagree with its frame rate",
         "result 4 of computer block 2 left out: its time is not a time the result could have "
         "been measured"})
        EXPECT_TRUE(text.contains(expected)) << expected << "\n" << text.toStdString();
    // Nothing forged reaches the ranking or the file of the best computers.
    const QJsonObject ranking = Json(Request("GET", "/api/ranking"));
    // Only the honest computer is ranked, at its value of 100.
    EXPECT_EQ(ranking["max"].toDouble(), 100);
    EXPECT_EQ(ranking["entries"].toArray().size(), 1);
    const THttpResponse top = Request("GET", "/Results.bin", {{"top", "3"}});
    TTestStore fetched;
    fetched.Merge(BodyBytes(top));
    // top 3 still returns one computer, with both its results; the forged computer kept no result
    // and was not stored.
    ASSERT_EQ(fetched.Computers.size(), 1u);
    EXPECT_EQ(fetched.Results[0].size(), 2u);
}

TEST_F(HandlerTest, AnEntryFarAboveItsAdapterWaitsForReviewOutOfTheRanking) {
    // Six computers of one adapter score around 100 with hardware vertex processing.
    // Each from a publisher of its own.
    for (int i = 0; i < 6; ++i) {
        TTestStore peer;
        peer.Add(TestComputer("Обычный " + std::to_string(i), "Radeon 9600"),
                 {TestResult(45000, 1024, 768, 32, 0, std::array{90, 95, 100, 100, 105, 110}[i])});
        const auto bytes = peer.File();
        ASSERT_EQ(Serve({"POST",
                         "/api/results",
                         {},
                         std::string(bytes.begin(), bytes.end()),
                         "192.0.2." + std::to_string(20 + i)},
                        context_)
                      .Status,
                  200);
    }

    // Two more of that adapter: one at nine times the median, one at twelve; a third with an
    // adapter nobody else has, at any value.
    TTestStore next;
    // These become computers 7, 8 and 9 in file order: 7 at 1000 and 8 at 1300 against their
    // adapter's median of 100, and 9 with an adapter no one else has, at 5000.
    next.Add(TestComputer("Быстрый", "Radeon 9600"), {TestResult(45000, 1024, 768, 32, 0, 1000)});
    next.Add(TestComputer("Поддельный", "Radeon 9600"),
             {TestResult(45000, 1024, 768, 32, 0, 1300), TestResult(45000, 640, 480, 16, 1, 20)});
    next.Add(TestComputer("Единственный", "Adapter X"),
             {TestResult(45000, 1024, 768, 32, 0, 5000)});
    const THttpResponse answer = Upload(next.File());
    ASSERT_EQ(answer.Status, 200);
    const QJsonArray held = Json(answer)["held_for_review"].toArray();
    // Only computer 8's hardware entry is held. 7 at 1000 and 9, which has no peers to be judged
    // against, are ranked.
    ASSERT_EQ(held.size(), 1) << answer.Body;
    EXPECT_TRUE(held[0].toString().startsWith("/computers/8 (Поддельный), hw: 1300 triangles"))
        << answer.Body;
    EXPECT_TRUE(held[0].toString().contains("median 100 of 6 other publishers' computers"))
        << answer.Body;

    const auto ranking = [&] {
        return Json(Request("GET", "/api/ranking", {{"accel", "hw"}, {"limit", "100"}}));
    };
    const auto ranked = [&](std::int64_t id) {
        for (const QJsonValue& entry : ranking()["entries"].toArray())
            if (entry.toObject()["computer"].toInteger() == id)
                return true;
        return false;
    };
    // Eight hardware entries: the six peers, 7 and 9. The held entry of 8 is neither counted nor
    // ranked, and 9's 5000 is the maximum.
    EXPECT_EQ(ranking()["total"].toInt(), 8);
    EXPECT_EQ(ranking()["max"].toDouble(), 5000);
    EXPECT_FALSE(ranked(8));
    EXPECT_TRUE(ranked(7));
    // Its other entry is no outlier and is ranked; the computer itself is there to be seen.
    EXPECT_EQ(Json(Request("GET", "/api/ranking", {{"accel", "sw"}}))["total"].toInt(), 1);
    // Holding one entry leaves the computer's other entries, and its own page, where they are.
    EXPECT_EQ(Request("GET", "/api/computers/8").Status, 200);

    ASSERT_EQ(database_.HeldEntries().size(), 1u);
    EXPECT_EQ(database_.HeldEntries()[0].ComputerId, 8);
    EXPECT_DOUBLE_EQ(database_.HeldEntries()[0].Median, 100);
    // The same file again changes nothing, and the entry still waits.
    ASSERT_EQ(Upload(next.File()).Status, 200);
    EXPECT_EQ(database_.HeldEntries().size(), 1u);

    // Accepted, it is ranked, and stays so when the file comes again; a rejected ranked entry
    // leaves the ranking.
    EXPECT_FALSE(database_.Review(8, 2, true)); // no emulation entry
    // Review answers false for an entry that does not exist: kind 2 of computer 8, or any entry of
    // computer 99.
    EXPECT_FALSE(database_.Review(99, 0, true));
    ASSERT_TRUE(database_.Review(8, 0, true));
    EXPECT_TRUE(database_.HeldEntries().empty());
    EXPECT_TRUE(ranked(8));
    // An accepted entry is not held again when the same file comes back.
    ASSERT_EQ(Upload(next.File()).Status, 200);
    EXPECT_TRUE(ranked(8));
    // Rejecting 9's ranked entry at 5000 takes it out. The total stays 8, now with 8 counted, and
    // the maximum falls to 8's 1300.
    ASSERT_TRUE(database_.Review(9, 0, false));
    EXPECT_FALSE(ranked(9));
    EXPECT_EQ(ranking()["total"].toInt(), 8);
    EXPECT_EQ(ranking()["max"].toDouble(), 1300);

    // The rejection stays with the computer: a later result that nothing can judge (no other
    // publisher has the adapter) does not bring it back.
    TTestStore later;
    // The same computer record, so this is computer 9 again, and its later result replaces the
    // stored one.
    later.Add(TestComputer("Единственный", "Adapter X"),
              {TestResult(45001, 1024, 768, 32, 0, 120)});
    ASSERT_EQ(Json(Upload(later.File()))["results_replaced"].toInt(), 1);
    EXPECT_FALSE(ranked(9));
}

TEST(ServerPages, ControlCharactersOfStoredTextsAreShownAsTheReplacementCharacter) {
    // The reader takes no such text any more; a database may still hold one from before.
    TStoredComputer computer;
    computer.Id = 5;
    // ESC, DEL and 0x01 are control characters. Each must appear in the page as U+FFFD, whose
    // UTF-8 bytes are EF BF BD, while the rest of the text stays as it is.
    computer.Computer = TestComputer("Esc\x1b[31m Del\x7f", "Адаптер\x01");
    computer.Results = {TestResult(45000, 1024, 768, 32, 0, 100)};
    TRankingPage ranking;
    ranking.Total = 1;
    // One ranked row for computer 5, kind 0, holding the same record, so the ranking page prints
    // the same texts as the computer page.
    ranking.Rows.push_back({5, 0, computer.Computer, computer.Results[0]});
    for (const QByteArray& page : {ComputerPageHtml(computer), RankingPageHtml(ranking, 0, 0)}) {
        EXPECT_FALSE(page.contains('\x1b'));
        EXPECT_FALSE(page.contains('\x7f'));
        EXPECT_FALSE(page.contains('\x01'));
        EXPECT_TRUE(page.contains("Esc\xEF\xBF\xBD[31m Del\xEF\xBF\xBD")) << page.toStdString();
    }
}

} // namespace
