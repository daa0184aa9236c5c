// The ranking attacked as a hostile publisher would, through the request handler on a real
// database: poisoned medians, adapters spelt another way, forgeries in bulk, ratchets, undone
// rejections, seized computers and stored bulk without results. Each attack is a row or a case
// here; the outlier rule itself is also tested as a table of cases.
#include "ServerFixture.h"

#include "server/OutlierRule.h"
#include "server/RequestHandler.h"
#include "server/ResponseCache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Any digit repeated 64 times after "Bearer " makes a distinct publisher key: Key('1') and
// Key('2') stand for two different publishers.
std::string Key(char digit) {
    return "Bearer " + std::string(64, digit);
}

class RankingAttackTest : public testing::Test {
protected:
    // Each test gets a new database of the shared cluster, so computer ids count from 1 in upload
    // order; the fixed ids the tests assert (21, 28, 66 and so on) rely on this.
    RankingAttackTest() : database_(SharedCluster().NewDatabase(), 2) {}

    // Uploads the store from that address, with that Authorization header.
    QJsonObject Upload(const TTestStore& store, const std::string& address,
                       const std::string& key = {}) {
        // The request goes straight to HandleRequest with the fixture's context, and no socket is
        // involved; the address is the sender the limiter and the outlier rule see.
        const auto bytes = store.File();
        THttpRequest request{
            "POST", "/api/results", {}, std::string(bytes.begin(), bytes.end()), address};
        request.Authorization = key;
        const THttpResponse response = HandleRequest(std::move(request), context_);
        // A status other than 200 fails the test, but the body is still parsed, so a caller may
        // read fields from an empty object.
        EXPECT_EQ(response.Status, 200) << response.Body;
        return QJsonDocument::fromJson(QByteArray::fromStdString(response.Body)).object();
    }
    // One computer of its own, uploaded from an address of its own.
    QJsonObject UploadOne(const std::string& processor, const std::string& adapter, int kind,
                          float value, const std::string& address, const std::string& key = {},
                          double timestamp = 45000) {
        TTestStore store;
        // Emulation results (kind 2) are put on a computer of capability 0 (hardware vertex
        // processing); other kinds use a capability equal to the kind.
        store.Add(TestComputer(processor, adapter, kind == 2 ? 0 : kind),
                  {TestResult(timestamp, 1024, 768, 32, kind, value)});
        return Upload(store, address, key);
    }
    // The ids of the ranked entries of a kind (0 hw, 1 sw, 2 emulation), best first.
    std::vector<std::int64_t> Ranked(int kind) {
        // The database numbers its kinds one above the test's, and reads a single page from offset
        // 0 of at most MaxRankingLimit rows.
        const TRankingPage page = database_.Ranking(kind + 1, 0, MaxRankingLimit);
        std::vector<std::int64_t> ids;
        for (const TRankingRow& row : page.Rows)
            ids.push_back(row.ComputerId);
        return ids;
    }
    // Each call reads the ranking again, so it reflects every upload and review before it.
    bool IsRanked(std::int64_t id, int kind) {
        const auto ids = Ranked(kind);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // Ten honest publishers, each with one computer: six of the adapter "Radeon 9600" around
    // 100 (hardware vertex processing), four "GeForce4" around 120; and ten "Matrox G550"
    // computers with emulation entries, so that every kind has a top to guard. Ids 1 to 20.
    void HonestPublishers() {
        // The median of these six is the mean of 100 and 100, which is 100. Ten times that, 1000,
        // is the highest hardware value the Radeon peers let rank without holding it.
        const float radeon[] = {90, 95, 100, 100, 105, 110};
        for (int i = 0; i < 6; ++i)
            UploadOne("Radeon owner " + std::to_string(i), "Radeon 9600", 0, radeon[i],
                      "192.0.2." + std::to_string(10 + i));
        for (int i = 0; i < 4; ++i)
            UploadOne("GeForce owner " + std::to_string(i), "GeForce4", 0, 120,
                      "192.0.2." + std::to_string(20 + i));
        for (int i = 0; i < 10; ++i)
            UploadOne("Matrox owner " + std::to_string(i), "Matrox G550", 2, 1.5f + 0.1f * i,
                      "192.0.2." + std::to_string(30 + i));
    }

    TResultsDatabase database_;
    TUploadLimiter limiter_{100000};
    TResponseCache cache_;
    TServerContext context_{database_, limiter_, cache_};
};

// Five honest computers at 50 take ids 1 to 5, the 60 invented ones take 6 to 65, and the newcomer
// takes 66.
TEST_F(RankingAttackTest, InventedLowResultsDoNotHoldHonestNewcomersOut) {
    for (int i = 0; i < 5; ++i)
        UploadOne("Honest " + std::to_string(i), "Adapter X", 0, 50,
                  "192.0.2." + std::to_string(10 + i));
    TTestStore poison;
    for (int i = 0; i < 60; ++i)
        poison.Add(TestComputer("Invented " + std::to_string(i), "Adapter X"),
                   {TestResult(45000, 1024, 768, 32, 0, 2)});
    // All 60 invented entries come from one address in one upload. None of them is a peer of the
    // others, so each is judged only against the five honest ones.
    const QJsonObject poisoned = Upload(poison, "198.51.100.66");
    // Far below the honest median: held, and never a peer of anyone else's.
    ASSERT_EQ(poisoned["held_for_review"].toArray().size(), 60);
    // The median is 50 and a tenth of it is 5, so a value of 2 falls below that bound.
    EXPECT_TRUE(poisoned["held_for_review"].toArray()[0].toString().contains("less than a 10th"))
        << poisoned["held_for_review"].toArray()[0].toString().toStdString();

    // The held poisoned entries are not counted as peers, so the newcomer's median stays 50 and
    // its 50 ranks.
    const QJsonObject newcomer = UploadOne("Honest newcomer", "Adapter X", 0, 50, "192.0.2.50");
    EXPECT_TRUE(newcomer["held_for_review"].toArray().isEmpty())
        << QJsonDocument(newcomer).toJson().toStdString();
    EXPECT_TRUE(IsRanked(66, 0));
}

TEST_F(RankingAttackTest, TheRuleCannotBeWalkedAround) {
    HonestPublishers();
    // HonestPublishers fills ids 1 to 20, so case c gets id 21 + c.
    const std::int64_t first = 21;
    struct Case {
        const char* What;
        std::string Adapter;
        int Kind;
        float Value;
    };
    // Each a forgery of "Radeon 9600" far above its peers, in another spelling or kind.
    const std::vector<Case> cases = {
        {"a trailing space", "Radeon 9600 ", 0, 5000},
        {"capitals", "RADEON 9600", 0, 5000},
        {"a double space", "Radeon  9600", 0, 5000},
        {"a no-break space", "Radeon\u00a09600", 0, 5000},
        {"the other kind, which no other publisher has", "Radeon 9600", 2, 5000},
    };
    // Each case comes from an address of its own, so no forgery is excluded as the same publisher
    // as another.
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].What);
        const QJsonObject answer =
            UploadOne("Forgery " + std::to_string(c), cases[c].Adapter, cases[c].Kind,
                      cases[c].Value, "198.51.100." + std::to_string(c + 1));
        // Every spelling falls into the "Radeon 9600" group, whose median is 100, so 5000 is held
        // far above. The emulation case has no peers, but the Matrox entries give that kind a top,
        // and 5000 would enter it, so it is held unjudged.
        EXPECT_EQ(answer["held_for_review"].toArray().size(), 1)
            << QJsonDocument(answer).toJson().toStdString();
        EXPECT_FALSE(IsRanked(first + static_cast<std::int64_t>(c), cases[c].Kind));
    }
}

TEST_F(RankingAttackTest, SevenForgeriesOfANewAdapterInOneUploadAreHeld) {
    HonestPublishers();
    TTestStore forgeries;
    // All seven come from one upload, so none is a peer of another, and no honest computer shares
    // the adapter: they have zero peers.
    for (int i = 0; i < 7; ++i)
        forgeries.Add(TestComputer("Invented " + std::to_string(i), "Voodoo 9"),
                      {TestResult(45000, 1024, 768, 32, 0, 1000)});
    const QJsonObject answer = Upload(forgeries, "198.51.100.7");
    const QJsonArray held = answer["held_for_review"].toArray();
    ASSERT_EQ(held.size(), 7);
    EXPECT_TRUE(held[0].toString().contains("would enter the top 10"))
        << held[0].toString().toStdString();
    // Ids 7 to 10 are the GeForce computers tied at 120, above every Radeon; the test expects id 7
    // first among them.
    EXPECT_EQ(Ranked(0).front(), 7); // the best honest computer
    // Below the top, an adapter nobody else has is ranked unjudged.
    const QJsonObject modest = UploadOne("Modest", "Voodoo 9", 0, 20, "192.0.2.99");
    EXPECT_TRUE(modest["held_for_review"].toArray().isEmpty());
}

TEST_F(RankingAttackTest, ARatchetOfModestForgeriesDoesNotMoveTheMedian) {
    HonestPublishers();
    TTestStore modest;
    for (int i = 0; i < 7; ++i)
        modest.Add(TestComputer("Ratchet " + std::to_string(i), "Radeon 9600"),
                   {TestResult(45000, 1024, 768, 32, 0, 900)});
    // Within ten times the honest median, these rank, but count as one publisher.
    EXPECT_TRUE(Upload(modest, "198.51.100.8")["held_for_review"].toArray().isEmpty());
    // From .8, the ratchet's own entries are no peers. From .9, they count as one publisher, so
    // the sorted peer values are 90, 95, 100, 100, 105, 110, 900 and the median stays 100. Counted
    // seven times, the median would be 900, and 3000 would rank.
    for (const std::string address : {"198.51.100.8", "198.51.100.9"}) {
        SCOPED_TRACE(address);
        const QJsonObject answer =
            UploadOne("Ratchet top " + address, "Radeon 9600", 0, 3000, address);
        const QJsonArray held = answer["held_for_review"].toArray();
        ASSERT_EQ(held.size(), 1) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(held[0].toString().contains("more than 10 times the median"))
            << held[0].toString().toStdString();
    }
    // Ids 28 and 29 are the two 3000 uploads from .8 and .9.
    EXPECT_FALSE(IsRanked(28, 0));
    EXPECT_FALSE(IsRanked(29, 0));
}

TEST_F(RankingAttackTest, ARejectionIsNotUndoneByResendingAnotherValue) {
    HonestPublishers();
    const std::string key = Key('7');
    // With no peers and a value that would enter the top, the entry is held unjudged as computer
    // 21 and waits for review.
    UploadOne("Rejected", "Voodoo 9", 0, 5000, "198.51.100.10", key);
    ASSERT_EQ(database_.HeldEntries().size(), 1u);
    // Computer 21's hardware entry is decided with false; the checks below treat that decision as
    // a rejection.
    ASSERT_TRUE(database_.Review(21, 0, false));
    // Another value, later: judged again, and kept out by the decision.
    // Nothing else can vouch for this adapter, so even a modest value stays out.
    const std::pair<float, double> resent[] = {{5001, 45001}, {4000, 45002}, {5, 45003}};
    for (const auto& [value, timestamp] : resent) {
        SCOPED_TRACE(value);
        const QJsonObject answer =
            UploadOne("Rejected", "Voodoo 9", 0, value, "198.51.100.10", key, timestamp);
        EXPECT_EQ(answer["results_replaced"].toInt(), 1);
        EXPECT_TRUE(answer["held_for_review"].toArray().isEmpty());
        EXPECT_FALSE(IsRanked(21, 0));
        // A value that stays out because of the earlier rejection is not held again, so the review
        // queue stays empty.
        EXPECT_TRUE(database_.HeldEntries().empty());
    }
}

TEST_F(RankingAttackTest, NobodySeizesComputersPublishedWithoutAKey) {
    for (int i = 0; i < 3; ++i)
        UploadOne("Keyless " + std::to_string(i), "Radeon 9600", 0, 100,
                  "192.0.2." + std::to_string(10 + i));
    // Ids 1 to 3 are keyless and id 4 is keyed with Key('1').
    UploadOne("Keyed", "Radeon 9600", 0, 100, "192.0.2.20", Key('1'));
    // The whole file of the server, later and lower, sent back with a made-up key and without.
    const THttpResponse file =
        HandleRequest({"GET", "/Results.bin", {{"top", "100"}}, {}, ""}, context_);
    ASSERT_EQ(file.Status, 200);
    std::vector<std::uint8_t> bytes(file.File->Size());
    ASSERT_TRUE(file.File->ReadAt(0, bytes.data(), bytes.size()));
    TTestStore copied;
    copied.Merge(bytes);
    ASSERT_EQ(copied.Computers.size(), 4u);
    for (auto& results : copied.Results)
        for (TResultRecord& result : results)
            result = TestResult(result.Timestamp + 1, 1024, 768, 32, 0, 1);
    // Both rounds send the same copy from one address, once with a key no one published with and
    // once with no key.
    for (const std::string& key : {Key('2'), std::string()}) {
        SCOPED_TRACE(key.empty() ? "without a key" : "with a made-up key");
        const QJsonObject answer = Upload(copied, "198.51.100.11", key);
        EXPECT_EQ(answer["computers_not_yours"].toInt(), 4);
        EXPECT_EQ(answer["results_replaced"].toInt(), 0);
        const QJsonArray leftOut = answer["left_out"].toArray();
        ASSERT_EQ(leftOut.size(), 4);
        QStringList lines;
        for (const QJsonValue& line : leftOut)
            lines.append(line.toString());
        const QString text = lines.join('\n');
        // The three keyless computers share one message. The keyed computer's message depends on
        // whether this upload has a key at all.
        EXPECT_EQ(text.count("published before without a publisher key"), 3) << text.toStdString();
        EXPECT_TRUE(text.contains(key.empty() ? "first published with a publisher key; only an "
                                                "upload with that key changes it"
                                              : "another publisher key"))
            << text.toStdString();
        // Every line is prefixed with the upload's number from the same answer.
        EXPECT_TRUE(text.startsWith(QStringLiteral("upload %1: ").arg(answer["upload"].toInt())))
            << text.toStdString();
    }
    // Neither upload changed a stored value.
    for (std::int64_t id = 1; id <= 4; ++id)
        EXPECT_EQ(database_.Computer(id)->Results[0].TrianglesPerMs, 100.0f);
    // The first publisher's own key still changes its own computer.
    EXPECT_EQ(
        UploadOne("Keyed", "Radeon 9600", 0, 101, "192.0.2.21", Key('1'), 45001)["results_replaced"]
            .toInt(),
        1);
}

TEST_F(RankingAttackTest, ComputersWithoutARankedResultOrWithEndlessDevicesAreNotStored) {
    // At 2000 device lines each, these computers exceed the device limit.
    std::vector<TStringSlot> devices(2000, Scrambled("PCI device"));
    TTestStore bulk;
    for (int i = 0; i < 3; ++i)
        bulk.Add(TestComputer("No result " + std::to_string(i), "Radeon 9600"), {}, devices);
    TResultRecord presentation = TestResult(45000, 1024, 768, 32, 0, 100);
    presentation.DetailLevel = PresentationDetailLevel;
    // After the detail level changes, the record is rebuilt through PlausibleResult from its own
    // frame rate and date, as VariedStore does. A presentation run gives the computer no result
    // that can be ranked.
    presentation = PlausibleResult(presentation, presentation.Fps, presentation.Timestamp);
    bulk.Add(TestComputer("Presentation only", "Radeon 9600"), {presentation});
    bulk.Add(TestComputer("Endless devices", "Radeon 9600"),
             {TestResult(45000, 1024, 768, 32, 0, 100)}, devices);
    bulk.Add(TestComputer("A real one", "Radeon 9600"), {TestResult(45000, 1024, 768, 32, 0, 100)},
             std::vector<TStringSlot>(MostDeviceLines, Scrambled("PCI device")));
    // Of six computers, three have no result, one has only a presentation run, one has too many
    // devices, and one is real. The real one is the only one stored, so it gets id 1.
    const QJsonObject answer = Upload(bulk, "198.51.100.12");
    EXPECT_EQ(answer["computers_added"].toInt(), 1);
    const QJsonArray leftOut = answer["left_out"].toArray();
    ASSERT_EQ(leftOut.size(), 5) << QJsonDocument(answer).toJson().toStdString();
    // Left-out lines follow the file's order, so index 0 is the first computer without a result
    // and index 4 is the one with endless devices.
    EXPECT_TRUE(leftOut[0].toString().contains("computer 1 of those read (No result 0) is new and "
                                               "has no result that could be ranked"));
    EXPECT_TRUE(leftOut[4].toString().contains("lists more than 256 devices"));
    ASSERT_TRUE(database_.Computer(1));
    // A computer that lists exactly MostDeviceLines devices is kept with all of them.
    EXPECT_EQ(database_.Computer(1)->Devices.size(), MostDeviceLines);
    EXPECT_FALSE(database_.Computer(2));
}

TEST(OutlierRule, TheTableOfCases) {
    // Candidates: publishers p1..p6 at about 100, most recent first.
    const auto honest = [] {
        std::vector<TPeerCandidate> peers;
        const double values[] = {90, 95, 100, 100, 105, 110};
        for (int i = 0; i < 6; ++i)
            peers.push_back({i + 1, "p" + std::to_string(i + 1), values[i]});
        return peers;
    };
    // Puts the extra candidates before the given ones when first is true and after them otherwise;
    // this shows that order does not change how publishers are counted.
    const auto with = [](std::vector<TPeerCandidate> peers, std::vector<TPeerCandidate> more,
                         bool first) {
        if (first)
            peers.insert(peers.begin(), more.begin(), more.end());
        else
            peers.insert(peers.end(), more.begin(), more.end());
        return peers;
    };
    // Makes count candidates of one publisher with ids id to id + count - 1, all of the same
    // value.
    const auto many = [](const std::string& publisher, int count, double value, std::int64_t id) {
        std::vector<TPeerCandidate> peers;
        for (int i = 0; i < count; ++i)
            peers.push_back({id + i, publisher, value});
        return peers;
    };
    struct Case {
        const char* What;
        double Value;
        std::vector<TPeerCandidate> Candidates;
        // Top is the value an entry must pass to enter the top; nullopt means the kind has no top
        // yet.
        std::optional<double> Top;
        TPastDecision Past;
        bool PastOnThisResult;
        TOutlierVerdict Verdict;
        int Peers;
    };
    using V = TOutlierVerdict;
    using P = TPastDecision;
    // With median 100, the bounds are inclusive: 1000 and 10 rank, 1001 and 9 are held. With the
    // poisoner counted once, the sorted values are 2, 90, 95, 100, 100, 105, 110 and the median is
    // 100; counted 60 times, it would be 2. Four peers are too few to judge, so only the top
    // decides between Rank and HoldUnjudged. A decision on this same result settles the verdict
    // alone. A rejection on an earlier result keeps anything unvouched out, and an acceptance does
    // not carry over.
    const std::vector<Case> cases = {
        {"within ten times above", 1000, honest(), 500, P::None, false, V::Rank, 6},
        {"more than ten times above", 1001, honest(), 500, P::None, false, V::HoldFarAbove, 6},
        {"more than ten times below", 9, honest(), 500, P::None, false, V::HoldFarBelow, 6},
        {"within ten times below", 10, honest(), 500, P::None, false, V::Rank, 6},
        {"sixty low values of one publisher count once", 50,
         with(honest(), many("poisoner", 60, 2, 100), true), 500, P::None, false, V::Rank, 7},
        {"one publisher's ratchet counts once", 1001,
         with(honest(), many("ratchet", 7, 333, 100), true), 500, P::None, false, V::HoldFarAbove,
         7},
        {"the upload's own publisher is no peer", 1000,
         with(many("me", 7, 333, 100), {{200, "p7", 90}}, false), 50, P::None, false,
         V::HoldUnjudged, 1},
        {"the upload's own computers are no peers", 5000,
         with(many("other", 1, 1000, 500), honest(), true), std::nullopt, P::None, false,
         V::HoldFarAbove, 6},
        {"four publishers do not judge; below the top it ranks",
         40,
         {{1, "p1", 10}, {2, "p2", 10}, {3, "p3", 10}, {4, "p4", 10}},
         50,
         P::None,
         false,
         V::Rank,
         4},
        {"four publishers do not judge; into the top it is held",
         400,
         {{1, "p1", 10}, {2, "p2", 10}, {3, "p3", 10}, {4, "p4", 10}},
         50,
         P::None,
         false,
         V::HoldUnjudged,
         4},
        {"no top yet: ranked unjudged", 1e6, {}, std::nullopt, P::None, false, V::Rank, 0},
        {"an accepted result stays ranked", 5000, honest(), 50, P::Accepted, true, V::RankAccepted,
         0},
        {"a waiting result keeps waiting", 5000, honest(), 50, P::Waiting, true, V::StayOut, 0},
        {"a rejected result stays out", 5000, honest(), 50, P::Rejected, true, V::StayOut, 0},
        {"after a rejection another value that is held stays out", 5001, honest(), 50, P::Rejected,
         false, V::StayOut, 6},
        {"after a rejection an unjudged value stays out",
         3,
         {},
         50,
         P::Rejected,
         false,
         V::StayOut,
         0},
        {"after a rejection a value its peers vouch for ranks", 120, honest(), 50, P::Rejected,
         false, V::Rank, 6},
        {"an earlier result's acceptance does not carry over", 5000, honest(), 50, P::Accepted,
         false, V::HoldFarAbove, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TOutlierQuestion question;
        question.Value = c.Value;
        // Candidates of publisher "me" are dropped, which in one case leaves only p7 as a peer.
        question.Publisher = "me";
        // Candidates 500 and 501 belong to the upload itself and are dropped even under another
        // publisher's name.
        question.UploadComputers = {500, 501};
        question.Candidates = c.Candidates;
        question.TopEntryValue = c.Top;
        question.Past = c.Past;
        question.PastOnThisResult = c.PastOnThisResult;
        const TOutlierJudgement judgement = JudgeOutlier(question);
        // Verdicts are compared as integers, so a failure prints their numbers.
        EXPECT_EQ(static_cast<int>(judgement.Verdict), static_cast<int>(c.Verdict));
        // When the past decision is on this very result, the verdict does not depend on peers, so
        // their count is not checked.
        if (!c.PastOnThisResult) {
            EXPECT_EQ(judgement.Peers, c.Peers);
        }
    }
    // The median of an even count is the mean of the middle two.
    TOutlierQuestion even;
    even.Value = 1;
    even.Candidates = {{1, "a", 1},   {2, "b", 2},   {3, "c", 3},
                       {4, "d", 100}, {5, "e", 200}, {6, "f", 300}};
    EXPECT_DOUBLE_EQ(JudgeOutlier(even).Median, 51.5);
}

TEST(OutlierRule, AdaptersAreGroupedWhateverTheirCaseAndWhiteSpace) {
    const std::string group = PeerGroupOf("Radeon 9600");
    // Case is ignored, and leading, trailing, doubled, tab and no-break whitespace all compare as
    // one space.
    for (const char* spelling :
         {"Radeon 9600 ", " RADEON 9600", "radeon  9600", "Radeon\u00a09600", "Radeon\t9600"})
        EXPECT_EQ(PeerGroupOf(spelling), group) << spelling;
    EXPECT_NE(PeerGroupOf("Radeon 9800"), group);
    // Case is ignored for Cyrillic letters as well.
    EXPECT_EQ(PeerGroupOf("ВСТРОЕННЫЙ Адаптер"), PeerGroupOf("встроенный адаптер"));
}

} // namespace
