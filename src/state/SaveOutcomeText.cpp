// What the windows tell the user of a results file read or saved, in their Russian: a save that
// failed or kept a file aside, and what a file that was not taken whole lost.
#include "platform/RussianErrorText.h"
#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <cerrno>

namespace {

// ENOSPC (no space left) and EDQUOT (quota exceeded) are told to the user in the same words, since
// to the user both mean the disk ran out of room.
bool DiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Permission denials and a read-only file system. Only the Create step uses this, and it blames
// the program folder for them.
bool NotAllowed(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// The error after a phrase of ours, for the rarer errors: in Russian where there are words for
// it, in the system's own otherwise.
std::string WithSystemText(const std::string& phrase, int error) {
    // With an error of 0 the phrase comes back alone, so no empty parentheses follow it.
    return error == 0 ? phrase : phrase + " (" + RussianErrorText(error) + ")";
}

// Serves both the Write and the Sync steps. The full disk, the too-large file and the I/O error
// get phrases of their own; any other error falls back to the generic phrase followed by the
// system's text.
std::string WriteFailureText(int error) {
    if (DiskFull(error))
        return "на диске не хватило места";
    if (error == EFBIG)
        return "файл превысил наибольший допустимый размер";
    if (error == EIO)
        return "ошибка записи на диск";
    return WithSystemText("ошибка записи", error);
}

std::string Number(std::int64_t n) {
    return std::to_string(n);
}

// Why nothing of a file was taken, as a sentence without its full stop.
std::string IgnoredText(const std::string& file, const TMergeReport& report) {
    // ReadFailed and Nothing, and any value not listed here, leave the switch and get the generic
    // "could not be read" sentence after it.
    switch (report.IgnoredBecause) {
    case TIgnoredBecause::NotAFile:
        return "«" + file + "» — не файл";
    case TIgnoredBecause::TooShort:
        return "Файл «" + file + "» слишком короткий для файла результатов";
    case TIgnoredBecause::OtherVersion:
        // The file's version and this program's version are printed as numbers joined by a dot,
        // for example "1.4" against "1.5".
        return "Файл «" + file + "» записан версией " + Number(report.FileVersionMajor) + "." +
               Number(report.FileVersionMinor) + " программы, а не " + Number(VersionMajor) + "." +
               Number(VersionMinor);
    case TIgnoredBecause::SizeMismatch:
        return "Размер, указанный в файле «" + file +
               "», не совпадает с его настоящим размером: файл обрезан или дополнен";
    case TIgnoredBecause::ReadFailed:
    case TIgnoredBecause::Nothing:
        break;
    }
    return "Файл «" + file + "» не удалось прочитать";
}

// Where the reader stopped and what it read before, as sentences.
std::string StoppedText(const std::string& file, const TMergeReport& report) {
    std::string text = "Файл «" + file + "» повреждён: ";
    // StopBlock counts from zero, so one is added for the ordinal: a StopBlock of 2 reads "3-го".
    // Every reason other than ReadFailed is told as a block running past the end of the file.
    if (report.StoppedBecause != TStoppedBecause::ReadFailed)
        text += "блок " + Number(report.StopBlock + 1) + "-го компьютера (с байта " +
                Number(static_cast<std::int64_t>(report.StopOffset)) + ") выходит за конец файла.";
    else
        text += "его не удалось прочитать дальше байта " +
                Number(static_cast<std::int64_t>(report.StopOffset)) + ".";
    // Left-out computers and results were read before they were rejected, so they count as read.
    // For example, 3 merged and 1 left out of 10 declared gives "4 из 10", and ComputersNotReached
    // reports the other 6.
    return text +
           " Прочитано компьютеров: " + Number(report.BlocksMerged + report.ComputersLeftOut) +
           " из " + Number(report.BlocksDeclared) +
           ", результатов: " + Number(report.ResultsRead() + report.ResultsLeftOut) +
           "; остальные компьютеры (" + Number(report.ComputersNotReached()) +
           ") и их результаты не прочитаны.";
}

} // namespace

std::string ReadReportText(const std::string& file, const TMergeReport& report) {
    std::string text;
    const auto add = [&text](const std::string& sentence) {
        // Sentences are joined by one space, with none before the first.
        text += (text.empty() ? "" : " ") + sentence;
    };
    switch (report.Outcome) {
    case TMergeOutcome::Missing:
    case TMergeOutcome::NotOpened:
        // Yields an empty text, matching the header's rule that a file that was not read at all
        // produces no message.
        return {};
    case TMergeOutcome::Ignored:
        // Returns at once, so the left-out note below is never added to an ignored file.
        return IgnoredText(file, report) + ", из него не взято ничего.";
    case TMergeOutcome::Stopped:
        add(StoppedText(file, report));
        break;
    case TMergeOutcome::Merged:
        // A merge that found fewer computer blocks than the file declares.
        if (report.ComputersNotReached() > 0)
            add("В файле «" + file + "» указано компьютеров: " + Number(report.BlocksDeclared) +
                ", а найдено: " + Number(report.BlocksMerged + report.ComputersLeftOut) + ".");
        if (report.BytesLeftUnread > 0)
            add("После последнего компьютера в файле «" + file + "» остались байты: " +
                Number(static_cast<std::int64_t>(report.BytesLeftUnread)) + ", они не прочитаны.");
        break;
    }
    // Reached after both Stopped and Merged, so a damaged file can also report rejected records.
    if (report.ComputersLeftOut > 0 || report.ResultsLeftOut > 0) {
        std::string reasons;
        for (const auto& [why, count] : report.LeftOutReasons)
            reasons += (reasons.empty() ? "" : "; ") + std::string(ImplausibleTextRussian(why)) +
                       " (" + Number(count) + ")";
        std::string counts;
        if (report.ComputersLeftOut > 0)
            counts = "компьютеров: " + Number(report.ComputersLeftOut);
        if (report.ResultsLeftOut > 0)
            counts += (counts.empty() ? "" : " и ") + std::string("результатов: ") +
                      Number(report.ResultsLeftOut);
        add("Из файла «" + file + "» не взято " + counts +
            " — это не могут быть измерения: " + reasons + ".");
    }
    return text;
}

std::string SaveFailureText(const TSaveOutcome& outcome) {
    // The checks run in order (lock, unreadable file, size, then the file step) and the first that
    // holds gives the text.
    if (outcome.Locked)
        return "файл занят другой копией программы";
    if (outcome.UnreadErrno != 0)
        return WithSystemText("файл Results.bin не удалось прочитать", outcome.UnreadErrno);
    if (outcome.TooLarge)
        return "результатов больше, чем может вместить файл";
    const int error = outcome.File.Errno;
    switch (outcome.File.Step) {
    // Step None, and any step not listed, falls through to "reason unknown".
    case TFileStep::None:
        break;
    case TFileStep::NotAFile:
        return "под именем Results.bin в папке программы находится не файл";
    case TFileStep::LinkToNothing:
        return "Results.bin — ссылка на файл, которого нет";
    case TFileStep::WriteProtected:
        return "файл Results.bin защищён от записи";
    case TFileStep::OtherLinks:
        return "у файла Results.bin есть другие имена (жёсткие ссылки) в других папках, "
               "и запись нового файла отделила бы его от них; оставьте одно имя или замените "
               "ссылки символическими";
    case TFileStep::Create:
        // Permission errors at this step mean the folder refused the new file.
        if (NotAllowed(error))
            return "папка программы защищена от записи";
        if (DiskFull(error))
            return "на диске не хватило места";
        return WithSystemText("не удалось создать файл в папке программы", error);
    case TFileStep::Write:
    case TFileStep::Sync:
        return WriteFailureText(error);
    case TFileStep::Keep:
        return WithSystemText("не удалось сохранить копию прежнего файла Results.bin", error);
    case TFileStep::Rename:
        return WithSystemText("не удалось заменить файл Results.bin", error);
    }
    return "причина неизвестна";
}

std::string KeptFileText(const TSaveOutcome& save) {
    // A null KeptRead means this copy never read the file it replaced, so the only reason left to
    // give is that the file changed after it was read.
    const std::string why =
        save.KeptRead != nullptr
            ? ReadReportText(ResultsFileName, *save.KeptRead)
            : "Файл Results.bin изменился после того, как программа его прочитала.";
    // The report sentence sits between the fixed opening and the kept-name sentence, which "\r\n"
    // puts on a line of its own.
    return "Прежний файл Results.bin программа не смогла прочитать целиком. " + why +
           "\r\nОн сохранён под именем «" + save.KeptAs +
           "», а результаты записаны в новый файл Results.bin.";
}
