// Which ranking entries wait for review instead of being ranked: one rule, a pure function of
// the entry, the candidates for its peers the database found, and what an administrator decided
// on the entry before.
//
// A forgery that passes the plausibility rule is made to top the ranking, and so lies far above
// what the same adapter scores on other computers, while real results of one adapter stay within
// a few times of each other across processors, drivers and modes. Its peers are the ranked
// entries of the same kind whose adapter reads the same once case and white space are set
// aside (PeerGroupOf), counted once per publisher (a publisher key, or the sender's address for
// uploads without one), by its most recently published entry, and never the entry's own upload
// or publisher: one party can add any number of computers, but only one peer. Judged against
// the median of at least OutlierMinimumPeers publishers, an entry more than OutlierFactor times
// above or below it is held. An entry that cannot be judged, as its group has too few other
// publishers, is held when it would enter the top OutlierTopEntries of its kind's ranking;
// a ranking of fewer entries has no top to guard yet.
//
// A decision stays with the computer and kind: an accepted result ranks while it is the one
// accepted; after a rejection the entry stays out unless a later result is judged, and passes,
// against enough peers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr double OutlierFactor = 10;
inline constexpr int OutlierMinimumPeers = 5;
inline constexpr int OutlierPeerSample = 101;
inline constexpr int OutlierTopEntries = 10;

// The name adapters are grouped by: case folded, every run of white space (the no-break space
// included) one space, none at either end.
std::string PeerGroupOf(const std::string& adapter);

// Who published an entry: the hash of a publisher key, or else the sender's address.
std::string PublisherOf(const std::string& publisherKeyHashHex, const std::string& address);

// A ranked entry of the same group and kind, as the database found it.
struct TPeerCandidate {
    std::int64_t ComputerId = 0;
    std::string Publisher;
    double Value = 0;
};

// What was decided on the computer's entry of this kind before, if anything.
enum class TPastDecision { None, Waiting, Accepted, Rejected };

struct TOutlierQuestion {
    double Value = 0;
    std::string Publisher;                     // of the upload
    std::vector<std::int64_t> UploadComputers; // every computer of the upload, this one included
    std::vector<TPeerCandidate> Candidates;    // the most recently published first
    std::optional<double> TopEntryValue; // the kind's OutlierTopEntries-th value, if it has one
    TPastDecision Past = TPastDecision::None;
    bool PastOnThisResult = false; // the decision was made on this very result and value
};

enum class TOutlierVerdict {
    Rank,         // ranked; a waiting review of an earlier result goes
    RankAccepted, // ranked as accepted; the decision stays
    HoldFarAbove, // held for review: far above its peers
    HoldFarBelow, // held for review: far below its peers
    HoldUnjudged, // held for review: into the top with too few peers to judge it
    StayOut,      // out of the ranking by the decision before; the decision stays
};

struct TOutlierJudgement {
    TOutlierVerdict Verdict = TOutlierVerdict::Rank;
    double Median = 0; // of the peers; 0 when there are none
    int Peers = 0;     // publishers counted
    bool Ranked() const {
        return Verdict == TOutlierVerdict::Rank || Verdict == TOutlierVerdict::RankAccepted;
    }
    bool Held() const {
        return Verdict == TOutlierVerdict::HoldFarAbove ||
               Verdict == TOutlierVerdict::HoldFarBelow || Verdict == TOutlierVerdict::HoldUnjudged;
    }
};

TOutlierJudgement JudgeOutlier(const TOutlierQuestion& question);

// Why an entry of that value was held against that median of that many peers.
TOutlierVerdict HoldReason(double value, double median, int peers);
