/*
 * Decides whether a ranking entry is ranked, held for review or kept out. A decision already made
 * on this very result settles it at once. Otherwise the peers are sampled as one value per
 * publisher, skipping the upload's own computers and publisher. The entry is then compared with
 * the peers' median, and a rejected entry is kept out unless it is judged and passes.
 */
#include "server/OutlierRule.h"

#include <QString>
#include <algorithm>
#include <unordered_set>

std::string PeerGroupOf(const std::string& adapter) {
    // QChar::isSpace takes the no-break space for white space, as simplified() does.
    return QString::fromStdString(adapter).simplified().toCaseFolded().toStdString();
}

std::string PublisherOf(const std::string& publisherKeyHashHex, const std::string& address) {
    return publisherKeyHashHex.empty() ? "address " + address : "key " + publisherKeyHashHex;
}

namespace {

// Takes a non-empty vector, which JudgeOutlier ensures by calling it only when values is not
// empty. For {4, 1, 3, 2}, nth_element puts 3 at index 2; 2 is the largest value below it, so the
// median is (3 + 2) / 2 = 2.5. For {5, 1, 3} it is 3.
double Median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    double median = *middle;
    if (values.size() % 2 == 0)
        median = (median + *std::max_element(values.begin(), middle)) / 2;
    return median;
}

// A median of 0 is not judged, since every positive value would then lie more than OutlierFactor
// times above it.
bool Judgeable(double median, int peers) {
    return peers >= OutlierMinimumPeers && median > 0;
}

} // namespace

TOutlierVerdict HoldReason(double value, double median, int peers) {
    if (!Judgeable(median, peers))
        return TOutlierVerdict::HoldUnjudged;
    return value > median ? TOutlierVerdict::HoldFarAbove : TOutlierVerdict::HoldFarBelow;
}

TOutlierJudgement JudgeOutlier(const TOutlierQuestion& question) {
    TOutlierJudgement judgement;
    // On this very result an acceptance ranks it as accepted, while Waiting or Rejected keeps it
    // out, whatever the peers show.
    if (question.PastOnThisResult && question.Past != TPastDecision::None) {
        judgement.Verdict = question.Past == TPastDecision::Accepted ? TOutlierVerdict::RankAccepted
                                                                     : TOutlierVerdict::StayOut;
        return judgement;
    }

    // One peer per publisher, by its most recent entry; none of the upload or its publisher.
    const std::unordered_set<std::int64_t> own(question.UploadComputers.begin(),
                                               question.UploadComputers.end());
    std::unordered_set<std::string> publishers;
    std::vector<double> values;
    for (const TPeerCandidate& candidate : question.Candidates) {
        // Candidates come most recent first, so the sample is the first OutlierPeerSample distinct
        // publishers in that order.
        if (static_cast<int>(values.size()) == OutlierPeerSample)
            break;
        // The insert runs only for a candidate that is neither the upload's own computer nor its
        // publisher. A publisher already seen is skipped, which keeps its most recent entry.
        if (own.count(candidate.ComputerId) != 0 || candidate.Publisher == question.Publisher ||
            !publishers.insert(candidate.Publisher).second)
            continue;
        values.push_back(candidate.Value);
    }
    judgement.Peers = static_cast<int>(values.size());
    if (!values.empty())
        judgement.Median = Median(values);

    const double value = question.Value;
    const bool judged = Judgeable(judgement.Median, judgement.Peers);
    // With a median of 20 and a factor of 10, 201 is held above, and 1.9 is held below because 19
    // < 20. A value of 2 ranks, since 20 is not below 20.
    if (judged && value > OutlierFactor * judgement.Median)
        judgement.Verdict = TOutlierVerdict::HoldFarAbove;
    else if (judged && value * OutlierFactor < judgement.Median)
        judgement.Verdict = TOutlierVerdict::HoldFarBelow;
    else if (!judged && question.TopEntryValue && value > *question.TopEntryValue)
        judgement.Verdict = TOutlierVerdict::HoldUnjudged;
    else
        judgement.Verdict = TOutlierVerdict::Rank;

    // Once rejected, the entry comes back only by passing a judgement; it is never held anew
    // for a decision that was made already.
    if (question.Past == TPastDecision::Rejected && (!judged || judgement.Held()))
        judgement.Verdict = TOutlierVerdict::StayOut;
    return judgement;
}
