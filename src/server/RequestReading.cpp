/*
 * Splits a request target into a percent-decoded path and a query map, and finds the sender of a
 * proxied request by walking the X-Forwarded-For hops from the right.
 */
#include "server/RequestReading.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <boost/asio/ip/address.hpp>

void ReadTarget(std::string_view target, THttpRequest& request) {
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    request.Path =
        QUrl::fromPercentEncoding(QByteArray(path.data(), static_cast<qsizetype>(path.size())))
            .toStdString();
    if (question == std::string_view::npos)
        return;
    const std::string_view text = target.substr(question + 1);
    const QUrlQuery query(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // try_emplace keeps the first value when a name repeats: "?offset=20&offset=40" leaves offset
    // at 20.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        request.Query.try_emplace(name.toStdString(), value.toStdString());
}

std::string ForwardedSender(const std::vector<std::string>& lines, const std::string& proxy) {
    std::vector<std::string> hops;
    for (const std::string& line : lines)
        for (const QString& hop : QString::fromStdString(line).split(','))
            hops.push_back(hop.trimmed().toStdString());
    // Hops are read from the rightmost. An error_code is passed, so a hop that is no address
    // returns the proxy's own address instead of throwing.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(*hop, error);
        if (error)
            return proxy;
        // Addresses are compared as make_address prints them, so the first hop that differs from
        // the proxy is the sender.
        if (address.to_string() != proxy)
            return address.to_string();
    }
    return proxy;
}
