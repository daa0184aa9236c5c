/*
 * Decides from a request alone, without a database, what the server should do. PlanRequest yields
 * either a plan or a refusal with a status and message. A plan names a route and the numbers it
 * needs: acceleration filter, offset, count, computer id and publisher hash, in that order as the
 * returns below fill them. Plan tests the addresses in a fixed order and reads parameters through
 * helpers that throw TBadRequest, which PlanRequest turns into a 400. IsUploadRequest, BodyLimit
 * and RefuseUploadHead work from the header alone, before the body is read.
 */
#include "server/RequestPlan.h"

#include "state/Publishing.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

// A bad parameter: the message names it and what it takes.
struct TBadRequest {
    QString Message;
};

bool IsUpload(const std::string& method, const std::string& path) {
    return method == "POST" && path == "/api/results";
}

// Only a full match counts. "12" parses, while "12 ", "+12", "12abc", "" and a number past the
// int64 range do not. "-3" parses, so callers check the range.
std::optional<std::int64_t> ParseInteger(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

const std::string* Parameter(const THttpRequest& request, const std::string& name) {
    const auto it = request.Query.find(name);
    return it == request.Query.end() ? nullptr : &it->second;
}

std::int32_t AccelerationOf(const THttpRequest& request) {
    const std::string* text = Parameter(request, "accel");
    if (text == nullptr || text->empty())
        return 0;
    for (std::int32_t a = 0; a < 4; ++a)
        if (*text == AccelerationFilterName(a))
            return a;
    throw TBadRequest{QStringLiteral("accel: one of any, hw, sw, emulation")};
}

std::int64_t IntegerOf(const THttpRequest& request, const std::string& name, std::int64_t fallback,
                       std::int64_t least, std::int64_t most) {
    const std::string* text = Parameter(request, name);
    if (text == nullptr || text->empty())
        return fallback;
    const auto value = ParseInteger(*text);
    if (!value || *value < least || *value > most)
        throw TBadRequest{QStringLiteral("%1: a whole number from %2 to %3")
                              .arg(QString::fromStdString(name))
                              .arg(least)
                              .arg(most)};
    return *value;
}

// The id of "/prefix/{id}", or nothing when the path is another one.
std::optional<std::int64_t> IdAfter(const std::string& path, const std::string& prefix) {
    if (path.rfind(prefix, 0) != 0)
        return std::nullopt;
    const auto id = ParseInteger(path.substr(prefix.size()));
    if (!id || *id < 1)
        return std::nullopt;
    return id;
}

// The SHA-256 of the 32 bytes of the publisher key of "Authorization: Bearer KEY", KEY in 64
// hexadecimal digits; empty when the header is absent.
QByteArray PublisherHashOf(const std::string& authorization) {
    if (authorization.empty())
        return {};
    const QByteArray header = QByteArray::fromStdString(authorization).trimmed();
    const QByteArray scheme = PublisherKeyScheme;
    // The scheme's length is skipped unread and what follows trimmed, so the scheme, any spaces
    // and 64 hex digits leave just the digits. All three conditions are tested together below.
    const QByteArray digits = header.mid(scheme.size()).trimmed();
    const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
    // The scheme's name is case-insensitive, as every HTTP authentication scheme's.
    const bool bearer = header.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0;
    if (!bearer || digits.size() != 2 * PublisherKeyBytes || !hex)
        throw TBadRequest{QStringLiteral("Authorization: \"Bearer\" and the %1 hexadecimal "
                                         "digits of a publisher key")
                              .arg(2 * PublisherKeyBytes)};
    // Only the SHA-256 of the decoded PublisherKeyBytes bytes leaves here, to go into the upload's
    // plan.
    return QCryptographicHash::hash(QByteArray::fromHex(digits), QCryptographicHash::Sha256);
}

// rows=FIRST:COUNT, entries numbered from 1 as the command line's --rows has them.
std::pair<std::int64_t, std::int64_t> RowsOf(const THttpRequest& request) {
    const std::string* text = Parameter(request, "rows");
    if (text == nullptr || text->empty())
        return {1, RankingPageSize};
    const auto colon = text->find(':');
    // With no colon, substr(0, npos) is the whole text and the count is empty. rows=3:20 gives (3,
    // 20), while rows=3 and rows=0:5 throw.
    const auto first = ParseInteger(text->substr(0, colon));
    // Without a colon the count is empty, which is no number.
    const auto count =
        ParseInteger(colon == std::string::npos ? std::string() : text->substr(colon + 1));
    if (!first || !count || *first < 1 || *first > INT32_MAX || *count < 1 ||
        *count > MaxRankingLimit)
        throw TBadRequest{QStringLiteral("rows: FIRST:COUNT, entries from 1, at most %1 of them")
                              .arg(MaxRankingLimit)};
    return {*first, *count};
}

TRequestPlan ChartPlan(const THttpRequest& request) {
    const std::string* view = Parameter(request, "view");
    if (view == nullptr || view->empty() || *view == "all") {
        const std::int32_t accel = AccelerationOf(request);
        const auto [first, count] = RowsOf(request);
        // FIRST counts from 1 and the plan's offset from 0, so rows=3:20 plans offset 2 and count
        // 20.
        return {TRoute::RankingChart, accel, first - 1, count, 0, {}};
    }
    const auto id = ParseInteger(*view);
    if (!id || *id < 1)
        throw TBadRequest{QStringLiteral("view: all or the number of a computer")};
    if (Parameter(request, "accel") != nullptr || Parameter(request, "rows") != nullptr)
        throw TBadRequest{
            QStringLiteral("accel and rows: only the chart of all computers takes them")};
    // A single computer's chart needs only its id; the acceleration, offset and count are left 0.
    return {TRoute::ComputerChart, 0, 0, 0, *id, {}};
}

std::variant<TRequestPlan, TRequestRefusal> Plan(const THttpRequest& request) {
    const std::string& path = request.Path;
    const bool get = request.Method == "GET" || request.Method == "HEAD";
    if (path == "/api/results") {
        // A non-POST here is refused with "POST" as the refusal's third value, where other
        // addresses' 405 gives "GET, HEAD".
        if (request.Method != "POST")
            return TRequestRefusal{405, QStringLiteral("POST a results file here"), "POST"};
        // Size is tested before Authorization, so a too-large upload is 413 even with a malformed
        // key. PublisherHashOf may throw, and PlanRequest makes that a 400.
        if (request.Body.size() > MaxUploadBytes)
            return TRequestRefusal{413, QString::fromLatin1(TooLargeUpload)};
        return TRequestPlan{TRoute::Upload, 0, 0, 0, 0, PublisherHashOf(request.Authorization)};
    }
    if (!get)
        return TRequestRefusal{405, QStringLiteral("only GET is answered here"), "GET, HEAD"};
    if (path == "/") {
        const std::int32_t accel = AccelerationOf(request);
        const std::int64_t offset = IntegerOf(request, "offset", 0, 0, INT32_MAX);
        // The HTML page always shows RankingPageSize entries; unlike /api/ranking it takes no
        // limit.
        return TRequestPlan{TRoute::RankingPage, accel, offset, RankingPageSize, 0, {}};
    }
    if (path == "/api/ranking") {
        const std::int32_t accel = AccelerationOf(request);
        const std::int64_t offset = IntegerOf(request, "offset", 0, 0, INT32_MAX);
        const std::int64_t limit = IntegerOf(request, "limit", RankingPageSize, 1, MaxRankingLimit);
        return TRequestPlan{TRoute::RankingApi, accel, offset, limit, 0, {}};
    }
    if (const auto id = IdAfter(path, "/api/computers/"))
        return TRequestPlan{TRoute::ComputerApi, 0, 0, 0, *id, {}};
    if (const auto id = IdAfter(path, "/computers/"))
        return TRequestPlan{TRoute::ComputerPage, 0, 0, 0, *id, {}};
    if (path == "/chart.png")
        return ChartPlan(request);
    if (path == "/Results.bin") {
        const std::int32_t accel = AccelerationOf(request);
        // top fills the count: 100 by default, from 1 to MaxTopComputers.
        const std::int64_t top = IntegerOf(request, "top", 100, 1, MaxTopComputers);
        return TRequestPlan{TRoute::ResultsFile, accel, 0, top, 0, {}};
    }
    return TRequestRefusal{404, QStringLiteral("no such address")};
}

} // namespace

const char* AccelerationFilterName(std::int32_t acceleration) {
    // Takes only 0 to 3, the four filters AccelerationOf loops over. 0, "any", is also what an
    // absent accel gives.
    static const char* const names[] = {"any", "hw", "sw", "emulation"};
    return names[acceleration];
}

std::variant<TRequestPlan, TRequestRefusal> PlanRequest(const THttpRequest& request) {
    // TBadRequest is the only exception caught here. It can come from any helper Plan calls and
    // becomes a 400 with its message.
    try {
        return Plan(request);
    } catch (const TBadRequest& bad) {
        return TRequestRefusal{400, bad.Message};
    }
}

bool IsUploadRequest(const THttpRequestHead& head) {
    return IsUpload(head.Method, head.Path);
}

std::size_t BodyLimit(const THttpRequestHead& head) {
    // A POST to /api/results may send MaxUploadBytes; any other request, another method on that
    // path included, MaxOtherBodyBytes.
    return IsUpload(head.Method, head.Path) ? MaxUploadBytes : MaxOtherBodyBytes;
}

std::optional<TRequestRefusal> RefuseUploadHead(const THttpRequestHead& head) {
    if (!IsUpload(head.Method, head.Path))
        return std::nullopt;
    // Content-Length is tested only when sent, so a chunked upload passes here and meets Plan's
    // size test once its body is in.
    if (head.ContentLength && *head.ContentLength > MaxUploadBytes)
        return TRequestRefusal{413, QString::fromLatin1(TooLargeUpload)};
    // A compressed body could inflate to any size; the file is sent as it is.
    if (!head.ContentEncoding.empty() &&
        QString::fromStdString(head.ContentEncoding).compare("identity", Qt::CaseInsensitive) != 0)
        return TRequestRefusal{415, QStringLiteral("send the results file as it is, without a "
                                                   "Content-Encoding")};
    return std::nullopt;
}
