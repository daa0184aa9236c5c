/*
 * Holds the screen-free steps behind the server dialogs: checking an address, gathering the
 * computers to publish, running a publish or a fetch, and turning each outcome into Russian text.
 * RunPublish and RunFetch only build requests and call ExchangeWithServer, so the dialogs run them
 * on a worker thread. TakeFetchedResults changes the store's globals and, in the dialogs, runs on
 * the window's thread after the transfer. Both outcome paths check in a fixed order: a local
 * problem, a cancel, an unreached or refusing server, an unreadable body, and only then the
 * server's counts.
 */
#include "results/ShareResults.h"

#include "sharing/PublisherKey.h"
#include "state/ResultPlausibility.h"
#include "state/Variables.h"

#include <QStringList>

namespace {

// A count and its noun after the program's Russian texts: "компьютеров: 3".
QString Count(const char* noun, qint64 count) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(noun)).arg(count);
}

// CutShort is checked first: the server was reached but its answer stopped partway. Any other case
// reports the server as unreachable with answer.Error.
QString Unreached(const QString& address, const TServerAnswer& answer) {
    if (answer.CutShort)
        return QStringLiteral("Ответ сервера %1 оборвался на середине (%2).")
            .arg(address, answer.Error);
    return QStringLiteral("Сервер %1 недоступен: %2.").arg(address, answer.Error);
}

} // namespace

// The empty check trims, so an address of spaces alone gets the first message; the scheme is
// judged by IsServerAddress. An empty result is the only one TServerForm accepts.
QString ServerAddressProblem(const QString& address) {
    if (address.trimmed().isEmpty())
        return QStringLiteral("Укажите адрес сервера результатов.");
    if (!IsServerAddress(address))
        return QStringLiteral("«%1» — не адрес сервера: он начинается с http:// или https://.")
            .arg(address.trimmed());
    return {};
}

// The three store vectors run in parallel: entry i of the devices and results belongs to computer
// i. An index out of range gives an empty set, which RunPublish refuses before sending.
TResultsSet PublishedComputers(bool allComputers) {
    TResultsSet set;
    if (allComputers) {
        set.Computers = Computers;
        set.Devices = ComputerDevices;
        set.Results = ComputerResults;
    } else if (CurrentComputerIndex >= 0 &&
               static_cast<std::size_t>(CurrentComputerIndex) < Computers.size()) {
        const auto i = static_cast<std::size_t>(CurrentComputerIndex);
        set.Computers.push_back(Computers[i]);
        set.Devices.push_back(ComputerDevices[i]);
        set.Results.push_back(ComputerResults[i]);
    }
    return set;
}

TPublishRun RunPublish(const TPublishChoice& choice, TResultsSet set, const QString& keyFile,
                       TTransferControl* control) {
    TPublishRun run;
    // Recorded before any step can fail.
    run.ComputersSent = static_cast<int>(set.Computers.size());
    if (set.Computers.empty()) {
        run.Problem = QStringLiteral("Публиковать нечего: в Results.bin нет компьютеров.");
        return run;
    }
    // The key is read or made before the file is built. An empty Hex means it failed, with the
    // reason in Error.
    const TPublisherKey key = ReadOrMakePublisherKey(keyFile);
    if (key.Hex.isEmpty()) {
        run.Problem = QStringLiteral("Нет ключа публикатора: %1.").arg(key.Error);
        return run;
    }
    const auto bytes = PublishedFile(std::move(set), choice.WithOwner);
    // An empty optional means the set does not fit a results file, so nothing is sent.
    if (!bytes) {
        run.Problem =
            QStringLiteral("Результаты не помещаются в файл результатов и не отправлены.");
        return run;
    }
    // The built file is the request body, sent with the key's Hex to the address with /api/results
    // appended.
    run.Answer = ExchangeWithServer(ServerAddress(choice.Address, QStringLiteral("/api/results")),
                                    &*bytes, key.Hex, control);
    // The body is parsed only for a 200 answer; otherwise Taken keeps its defaults and its Read
    // stays false.
    if (run.Answer.Reached && run.Answer.Status == 200)
        run.Taken = ReadPublishAnswer(run.Answer.Body);
    return run;
}

QString PublishOutcomeText(const TPublishChoice& choice, const TPublishRun& run) {
    if (!run.Problem.isEmpty())
        return run.Problem;
    const TServerAnswer& answer = run.Answer;
    // A cancel is told apart from a cut-short answer: results may have arrived, and the user is
    // asked to publish again to see the reply.
    if (answer.Cancelled)
        return QStringLiteral("Публикация прервана до ответа сервера. Если результаты успели "
                              "дойти до него, он их принял; опубликуйте их ещё раз, чтобы "
                              "увидеть его ответ.");
    if (answer.CutShort)
        return Unreached(choice.Address, answer) +
               QStringLiteral(" Принял ли он результаты, неизвестно; опубликуйте их ещё раз.");
    if (!answer.Reached)
        return Unreached(choice.Address, answer) + QStringLiteral(" Результаты не опубликованы.");
    if (answer.Status != 200)
        return QStringLiteral("Сервер не принял результаты: %1.").arg(RefusalReason(answer));
    const TPublishAnswer& taken = run.Taken;
    if (!taken.Read)
        return QStringLiteral("%1 ответил не так, как отвечает сервер результатов; что стало с "
                              "результатами, неизвестно.")
            .arg(choice.Address);
    QStringList lines;
    lines.append(QStringLiteral("Сервер %1 принял результаты.").arg(choice.Address));
    lines.append(QStringLiteral("Новых компьютеров: %1, уже известных серверу: %2.")
                     .arg(taken.ComputersAdded)
                     .arg(taken.ComputersKnown));
    lines.append(QStringLiteral("Результатов добавлено: %1, заменено более поздними: %2, не "
                                "новее хранимых: %3.")
                     .arg(taken.ResultsAdded)
                     .arg(taken.ResultsReplaced)
                     .arg(taken.ResultsNotLater));
    // The not-yours and held lines appear only when there is something to report.
    if (taken.ComputersNotYours > 0)
        lines.append(QStringLiteral("Впервые опубликованы с другим ключом публикатора, и сервер "
                                    "оставил их как были: ") +
                     Count("компьютеров", taken.ComputersNotYours) + QStringLiteral("."));
    if (!taken.HeldForReview.isEmpty())
        lines.append(QStringLiteral("Намного выше, чем у того же видеоадаптера на других "
                                    "компьютерах, и попадут в рейтинг после проверки: ") +
                     Count("результатов", taken.HeldForReview.size()) + QStringLiteral("."));
    // The server's LeftOut lines come first, then one line per held result, all under one heading.
    // Held results are counted above and also listed here.
    QStringList said = taken.LeftOut;
    said.append(taken.HeldForReview);
    if (!said.isEmpty())
        lines.append(QStringLiteral("Пояснения сервера:\n") + said.join(QLatin1Char('\n')));
    return lines.join(QLatin1Char('\n'));
}

// Finds the computer's position in ids, the server's ids for the computers sent. With all
// computers sent, this computer's store index is its position; with this computer alone, it is 0.
// A missing or non-positive id there falls back to the first positive id, and none gives no page.
// E.g. ids {0, 17, 0} with CurrentComputerIndex 2 gives the page for 17.
std::optional<QString> PublishedComputerPage(const TPublishChoice& choice, const TPublishRun& run) {
    const std::vector<std::int64_t>& ids = run.Taken.ComputerIds;
    std::size_t position = 0;
    if (choice.AllComputers && CurrentComputerIndex >= 0)
        position = static_cast<std::size_t>(CurrentComputerIndex);
    if (position < ids.size() && ids[position] > 0)
        return ComputerPageAddress(choice.Address, ids[position]);
    for (const std::int64_t id : ids)
        if (id > 0)
            return ComputerPageAddress(choice.Address, id);
    return std::nullopt;
}

TServerAnswer RunFetch(const TFetchChoice& choice, TTransferControl* control) {
    // A fetch sends no body and no key; kind and count go into the address FetchAddress builds.
    return ExchangeWithServer(FetchAddress(choice.Address, choice.Kind, choice.Top), nullptr, {},
                              control);
}

// Each early return leaves the store untouched and ends its message with the unchanged sentence.
TFetchMerge TakeFetchedResults(const TFetchChoice& choice, const TServerAnswer& answer) {
    TFetchMerge merge;
    const QString unchanged = QStringLiteral(" Results.bin и диаграмма не изменились.");
    if (answer.Cancelled) {
        merge.Problem = QStringLiteral("Загрузка прервана.") + unchanged;
        return merge;
    }
    if (!answer.Reached) {
        merge.Problem = Unreached(choice.Address, answer) + unchanged;
        return merge;
    }
    if (answer.Status != 200) {
        merge.Problem =
            QStringLiteral("Сервер не дал результаты: %1.").arg(RefusalReason(answer)) + unchanged;
        return merge;
    }
    // The download is read once here only to check it is whole, before anything in the store
    // changes.
    if (!ReadFetchedFile(answer.Body).Whole()) {
        merge.Problem = QStringLiteral("Сервер прислал не весь файл результатов.") + unchanged;
        return merge;
    }
    // Taken as a series' results are: into the store, then saved with Results.bin read again
    // first. A save that fails takes the download back out, so that nothing changed.
    const std::vector<TComputerRecord> computers = Computers;
    const std::vector<std::vector<TStringSlot>> devices = ComputerDevices;
    const std::vector<std::vector<TResultRecord>> results = ComputerResults;
    const bool unsaved = ResultsUnsaved;
    // The answer's bytes are passed as a pointer and length into a merge straight into the store's
    // globals; merge.Read records what was taken.
    MergeResultsFile({reinterpret_cast<const std::uint8_t*>(answer.Body.constData()),
                      static_cast<std::size_t>(answer.Body.size())},
                     LatestPlausibleTimestamp(), Computers, ComputerDevices, ComputerResults,
                     &merge.Read);
    // The merge only adds computers, so the size difference is the count of new ones: 40 before
    // and 43 after gives 3.
    merge.ComputersAdded = static_cast<int>(Computers.size() - computers.size());
    merge.Save = MergeAndSaveResults();
    // A failed save restores all four pieces of state together, so the store matches Results.bin
    // again.
    if (!merge.Save.Saved) {
        Computers = computers;
        ComputerDevices = devices;
        ComputerResults = results;
        ResultsUnsaved = unsaved;
        merge.Problem = QStringLiteral("Results.bin не сохранён: %1.")
                            .arg(QString::fromStdString(SaveFailureText(merge.Save))) +
                        unchanged;
        return merge;
    }
    merge.Taken = true;
    return merge;
}

QString FetchOutcomeText(const TFetchChoice& choice, const TServerAnswer&,
                         const TFetchMerge& merge) {
    // Every failure's text was already built into Problem by TakeFetchedResults.
    if (!merge.Taken)
        return merge.Problem;
    QStringList lines;
    // BlocksMerged counts the computers read from the download; ComputersAdded counts those that
    // are new to the store.
    lines.append(QStringLiteral("С сервера %1 загружено компьютеров: %2, из них новых: %3. Они "
                                "сохранены в Results.bin и показаны на диаграмме.")
                     .arg(choice.Address)
                     .arg(merge.Read.BlocksMerged)
                     .arg(merge.ComputersAdded));
    // The reader's report is added only when it did not take everything and has something to say.
    if (!merge.Read.TookEverything())
        if (const std::string read = ReadReportText("файл сервера", merge.Read); !read.empty())
            lines.append(QString::fromStdString(read));
    // An extra line is added when the save left a kept file behind, named in KeptAs.
    if (!merge.Save.KeptAs.empty())
        lines.append(QString::fromStdString(KeptFileText(merge.Save)));
    return lines.join(QLatin1Char('\n'));
}
