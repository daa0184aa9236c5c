#include "server/RequestHandler.h"

#include "server/ResponseCache.h"
#include "server/ServerChart.h"
#include "server/ServerJson.h"
#include "server/ServerLog.h"
#include "server/ServerPages.h"

#include <optional>
#include <random>
#include <variant>

namespace {

constexpr const char* JsonType = "application/json; charset=utf-8";
constexpr const char* HtmlType = "text/html; charset=utf-8";

THttpResponse Json(int status, const QByteArray& body) {
    return {status, JsonType, body.toStdString(), {}};
}

THttpResponse JsonError(int status, const QString& message) {
    return Json(status, ErrorJson(message));
}

const std::string* Parameter(const THttpRequest& request, const std::string& name) {
    const auto it = request.Query.find(name);
    return it == request.Query.end() ? nullptr : &it->second;
}

// Takes the request's body.
THttpResponse Upload(THttpRequest& request, const TRequestPlan& plan, TServerContext& context) {
    const TUploadOutcome outcome =
        context.Database.Upload(std::move(request.Body), request.RemoteAddress, plan.PublisherHash);
    return Json(outcome.TookNothing() ? 400 : 200, UploadJson(outcome));
}

THttpResponse RankingApi(const TRequestPlan& plan, TServerContext& context) {
    const TRankingPage page = context.Database.Ranking(plan.Acceleration, plan.Offset, plan.Limit);
    return Json(200, RankingJson(page, plan.Acceleration, plan.Offset, plan.Limit));
}

THttpResponse ComputerApi(std::int64_t id, TServerContext& context) {
    const auto computer = context.Database.Computer(id);
    if (!computer)
        return JsonError(404, QStringLiteral("there is no computer %1").arg(id));
    return Json(200, ComputerJson(*computer));
}

THttpResponse Png(const QByteArray& png) {
    if (png.isEmpty())
        return JsonError(500, QStringLiteral("the picture could not be drawn"));
    return {200, "image/png", png.toStdString(), {}};
}

THttpResponse RankingChart(const TRequestPlan& plan, TServerContext& context) {
    const TRankingPage page = context.Database.Ranking(plan.Acceleration, plan.Offset, plan.Limit);
    if (page.Rows.empty() && page.Total > 0)
        return JsonError(400, QStringLiteral("rows: the chart has %1 entries; %2:%3 picks none")
                                  .arg(page.Total)
                                  .arg(plan.Offset + 1)
                                  .arg(plan.Limit));
    return Png(ChartPng(RankingChartLayout(page, plan.Acceleration)));
}

THttpResponse ComputerChart(std::int64_t id, TServerContext& context) {
    const auto computer = context.Database.Computer(id);
    if (!computer)
        return JsonError(404, QStringLiteral("there is no computer %1").arg(id));
    return Png(ChartPng(ComputerChartLayout(*computer)));
}

// The file is written to a temporary file as the computers are read, and sent from there.
THttpResponse ResultsFile(const THttpRequest& request, const TRequestPlan& plan,
                          TServerContext& context) {
    static thread_local std::mt19937 tails{std::random_device{}()};
    std::shared_ptr<TResponseFile> file;
    bool stored = true; // every piece went into the file
    const TResultsFileSink sink = [&](const std::uint8_t* bytes, std::size_t size) {
        stored = file->Append(bytes, size);
        return stored;
    };
    std::optional<TResultsFileWriter> writer;
    std::string noFile; // why no temporary file could be made
    const bool read = context.Database.TopComputers(
        plan.Acceleration, plan.Limit,
        [&](std::size_t computers) {
            noFile.clear();
            file = TResponseFile::Create(&noFile);
            stored = file != nullptr;
            writer.emplace(static_cast<std::int32_t>(computers), tails(), sink);
        },
        [&](const TStoredComputer& computer) {
            return stored && writer->Add(computer.Computer, computer.Devices, computer.Results);
        });
    // The server's own fault, not a lack of room: the administrator learns why.
    if (!noFile.empty()) {
        ServerLog(request.Method + " " + request.Path + ": " + noFile);
        return JsonError(500, QStringLiteral("the server could not make its temporary file"));
    }
    if (!stored) {
        THttpResponse response = JsonError(
            503,
            QStringLiteral("the server has no room for the results file now; try again later"));
        response.Headers.emplace_back("Retry-After", "10");
        return response;
    }
    if (!read || !writer->Finish())
        return JsonError(500, QStringLiteral("the results file would be too large"));
    return {200,
            "application/octet-stream",
            {},
            {{"Content-Disposition", "attachment; filename=\"Community.bin\""}},
            std::move(file)};
}

THttpResponse RankingPage(const TRequestPlan& plan, TServerContext& context) {
    const TRankingPage page = context.Database.Ranking(plan.Acceleration, plan.Offset, plan.Limit);
    return {200, HtmlType, RankingPageHtml(page, plan.Acceleration, plan.Offset).toStdString(), {}};
}

THttpResponse ComputerPage(std::int64_t id, TServerContext& context) {
    const auto computer = context.Database.Computer(id);
    if (!computer)
        return {404,
                HtmlType,
                MessagePageHtml(QStringLiteral("Компьютер не найден"),
                                QStringLiteral("Компьютера с номером %1 нет.").arg(id))
                    .toStdString(),
                {}};
    return {200, HtmlType, ComputerPageHtml(*computer).toStdString(), {}};
}

// The ranking's answers (the page, the API and the chart of all computers) are kept for a
// moment; the key is the request as the handler reads it.
bool IsRankingRequest(const THttpRequest& request) {
    if (request.Method != "GET" && request.Method != "HEAD")
        return false;
    if (request.Path == "/" || request.Path == "/api/ranking")
        return true;
    const std::string* view = Parameter(request, "view");
    return request.Path == "/chart.png" && (view == nullptr || view->empty() || *view == "all");
}

std::string CacheKey(const THttpRequest& request) {
    std::string key = request.Path;
    for (const auto& [name, value] : request.Query)
        key += '\n' + name + '=' + value;
    return key;
}

THttpResponse Route(THttpRequest& request, TServerContext& context) {
    const auto planned = PlanRequest(request);
    if (const auto* refusal = std::get_if<TRequestRefusal>(&planned)) {
        THttpResponse refused = JsonError(refusal->Status, refusal->Message);
        if (!refusal->Allow.empty())
            refused.Headers.emplace_back("Allow", refusal->Allow);
        return refused;
    }
    const TRequestPlan& plan = std::get<TRequestPlan>(planned);
    switch (plan.Route) {
    case TRoute::RankingPage:
        return RankingPage(plan, context);
    case TRoute::RankingApi:
        return RankingApi(plan, context);
    case TRoute::ComputerApi:
        return ComputerApi(plan.ComputerId, context);
    case TRoute::ComputerPage:
        return ComputerPage(plan.ComputerId, context);
    case TRoute::RankingChart:
        return RankingChart(plan, context);
    case TRoute::ComputerChart:
        return ComputerChart(plan.ComputerId, context);
    case TRoute::ResultsFile:
        return ResultsFile(request, plan, context);
    case TRoute::Upload:
        return Upload(request, plan, context);
    }
    return JsonError(404, QStringLiteral("no such address"));
}

} // namespace

std::optional<THttpResponse> ScreenRequest(const THttpRequestHead& head, TServerContext& context) {
    if (!IsUploadRequest(head))
        return std::nullopt;
    if (const auto refusal = RefuseUploadHead(head))
        return JsonError(refusal->Status, refusal->Message);
    if (!context.Limiter.Allow(head.RemoteAddress)) {
        THttpResponse response =
            JsonError(429, QStringLiteral("too many uploads from this address; try again later"));
        response.Headers.emplace_back(
            "Retry-After", std::to_string(context.Limiter.SecondsToWait(head.RemoteAddress)));
        return response;
    }
    return std::nullopt;
}

THttpResponse TooLargeResponse(const std::string& path) {
    return JsonError(413, path == "/api/results"
                              ? QString::fromLatin1(TooLargeUpload)
                              : QStringLiteral("no request here sends a body of that size"));
}

THttpResponse JsonErrorResponse(int status, const char* message) {
    return JsonError(status, QString::fromUtf8(message));
}

std::optional<THttpResponse> KeptResponse(const THttpRequest& request, TServerContext& context) {
    if (!IsRankingRequest(request))
        return std::nullopt;
    return context.Cache.Find(CacheKey(request), context.Database.Generation());
}

THttpResponse HandleRequest(THttpRequest request, TServerContext& context) {
    try {
        if (!IsRankingRequest(request))
            return Route(request, context);
        const std::string key = CacheKey(request);
        const std::uint64_t generation = context.Database.Generation();
        if (auto kept = context.Cache.Find(key, generation))
            return *kept;
        THttpResponse response = Route(request, context);
        if (response.Status == 200)
            context.Cache.Put(key, generation, response);
        return response;
    } catch (const TDatabaseError& error) {
        // What the database said is for the log; the client learns only that it failed.
        ServerLog(request.Method + " " + request.Path + ": " + error.what());
        THttpResponse response = JsonError(
            503, QStringLiteral("the results database cannot be reached now; try again later"));
        response.Headers.emplace_back("Retry-After", "10");
        return response;
    } catch (const std::exception& error) {
        // A fault of the server's own: this request fails, the others go on.
        ServerLog(request.Method + " " + request.Path + ": failed: " + error.what());
        return JsonError(500, QStringLiteral("the server could not answer this request"));
    }
}
