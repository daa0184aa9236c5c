/*
 * Loads Results.bin into the store at start and builds a warning from the load report when the
 * file was not read whole. It then offers each other ".bin" file of the working directory for
 * merging. Each Yes loads that file and then calls MergeAndSaveResults, which saves the store at
 * once. What was not taken, a failed save or a file kept aside is joined into one warning per
 * file. OfferResultsMerges returns the last save outcome so that the window can keep it for its
 * closing offer.
 */
#include "mainwin/MergeOffer.h"

#include "platform/MessageBox.h"
#include "state/ResultsFile.h"

#include <QStringList>

#include <algorithm>

QString StartUpReadText(const TMergeReport& report) {
    // A report that took everything gives no text, whatever ReadReportText would say.
    if (report.TookEverything())
        return {};
    const std::string told = ReadReportText(ResultsFileName, report);
    // An empty report text (for instance a missing file) means no box is shown at all.
    if (told.empty())
        return {};
    // The paragraph about keeping the old file is appended only when the report says it will be
    // kept before replacing.
    return QString::fromStdString(told) +
           (report.KeptBeforeReplacing()
                ? QStringLiteral("\r\n\r\nПрежде чем записать в Results.bin новые результаты, "
                                 "программа сохранит прежний файл под другим именем, так что "
                                 "непрочитанное не пропадёт.")
                : QString());
}

void LoadResultsAtStart(QWidget* parent) {
    TMergeReport report;
    LoadResults(ResultsFileName, &report);
    const QString text = StartUpReadText(report);
    if (!text.isEmpty())
        ShowMessage(QMessageBox::Warning, text, parent);
}

std::vector<std::string> OtherResultsFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code constructor makes an unopenable folder yield no entries instead of throwing,
    // so the result is simply empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // A separate error code is used because is_directory returns false on error, so an entry
        // whose type cannot be read is still judged by its name.
        std::error_code typeError;
        if (entry.is_directory(typeError))
            continue;
        const std::string name = entry.path().filename().string();
        // The comparison with ResultsFileName is exact, so "results.bin" in another letter case is
        // still offered; names under four characters cannot end in ".bin".
        if (name.size() < 4 || name == ResultsFileName)
            continue;
        // Only the last four characters are lowercased. For example, "old.BIN" gives ".bin" and is
        // kept.
        std::string extension = name.substr(name.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".bin")
            names.push_back(name);
    }
    // Sorting byte-wise fixes the order in which the questions appear.
    std::sort(names.begin(), names.end());
    return names;
}

QString MergeQuestion(const std::string& fileName) {
    return QStringLiteral("Найден файл '") + QString::fromUtf8(fileName) +
           QStringLiteral("'.\r\nВозможно в нём содержатся результаты других тестирований"
                          "\r\nОбъединить их с текущими результатами?");
}

QString MergeNotSavedText(const std::string& fileName, const TSaveOutcome& save) {
    return QStringLiteral("Результаты из файла '") + QString::fromUtf8(fileName) +
           QStringLiteral("' объединены с текущими, но не сохранены в файле Results.bin: ") +
           QString::fromStdString(SaveFailureText(save)) + QStringLiteral(".");
}

QString MergeOutcomeText(const std::string& fileName, const TMergeReport& read,
                         const TSaveOutcome& save) {
    QStringList parts;
    // Nothing about the read is added when everything was taken or the report text is empty.
    if (!read.TookEverything())
        if (const std::string told = ReadReportText(fileName, read); !told.empty())
            parts.append(QString::fromStdString(told));
    if (!save.Saved)
        parts.append(MergeNotSavedText(fileName, save));
    else if (!save.KeptAs.empty())
        parts.append(QString::fromStdString(KeptFileText(save)));
    // Parts are separated by a blank line; no parts give an empty string, which callers treat as
    // nothing to show.
    return parts.join(QStringLiteral("\r\n\r\n"));
}

std::optional<TSaveOutcome> OfferResultsMerges(QWidget* parent) {
    std::optional<TSaveOutcome> last;
    // "." is the working directory, wherever the program was started from.
    for (const std::string& name : OtherResultsFiles(".")) {
        if (AskUser(parent, QMessageBox::Question, MergeQuestion(name),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
                    QMessageBox::NoButton, QStringLiteral("MergeQuestion")) != QMessageBox::Yes)
            continue;
        TMergeReport read;
        LoadResults(name, &read);
        // Read again under the lock before it is written: another copy may have saved since
        // the store was loaded, while the question was open.
        last = MergeAndSaveResults();
        if (const QString text = MergeOutcomeText(name, read, *last); !text.isEmpty())
            ShowMessage(QMessageBox::Warning, text, parent);
    }
    return last;
}
