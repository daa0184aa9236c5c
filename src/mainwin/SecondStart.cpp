/*
 * Words what a start of the window says when the single-copy rule finds a running copy or cannot
 * be set up. Boxes get Russian text and standard error gets English lines. It also provides the
 * blocking wait that keeps this copy back while the other copy measures a pass.
 */
#include "mainwin/SecondStart.h"

#include "platform/RussianErrorText.h"

#include <QThread>

namespace {

// Chooses the reason from the failed step and, for the folder check, the fault found. The errno
// text is built up front even for steps that do not use it.
QString SingleCopyReason(const TSingleCopyFailure& failure) {
    using TStep = TSingleCopyFailure::TStep;
    using TFault = TSingleCopyFailure::TFault;
    const QString system = QString::fromStdString(RussianErrorText(failure.Errno));
    switch (failure.Step) {
    // None falls out of the switch to the "unknown reason" text at the end.
    case TStep::None:
        break;
    case TStep::MakeFolder:
        return QString("не удалось создать папку %1: %2").arg(failure.Path, system);
    case TStep::CheckFolder:
        switch (failure.Fault) {
        case TFault::NotAFolder:
            return QString("%1 — не папка").arg(failure.Path);
        case TFault::OtherUser:
            return QString("папка %1 принадлежит другому пользователю").arg(failure.Path);
        case TFault::OthersMayEnter:
            return QString("в папку %1 могут входить другие пользователи").arg(failure.Path);
        // A folder check with no specific fault means the check itself failed, so the errno text
        // is given instead.
        case TFault::None:
            break;
        }
        return QString("папку %1 не удалось проверить: %2").arg(failure.Path, system);
    case TStep::Lock:
        return QString("файл блокировки %1 так и не освободился").arg(failure.Path);
    // Listen reports Detail, not errno, since the socket error comes from the toolkit.
    case TStep::Listen:
        // The toolkit's own words, in Russian where its translation has them.
        return QString("не удалось открыть сокет %1: %2").arg(failure.Path, failure.Detail);
    }
    return QString("причина неизвестна");
}

} // namespace

QString SeriesRunsText() {
    return QStringLiteral("Сейчас идёт серия тестов, запущенная из командной строки "
                          "(stendograph --run). Дождитесь её окончания, затем запустите "
                          "программу снова.");
}

QString SingleCopyNotSetUpText(const TSingleCopyFailure& failure) {
    return QStringLiteral("Не удалось проверить, не запущена ли уже другая копия программы: ") +
           SingleCopyReason(failure) +
           QStringLiteral(".\r\nПрограмма продолжит работу, но второй её запуск не будет "
                          "замечен.");
}

QString WindowInSeriesText() {
    return QStringLiteral("Стендограф уже запущен и проводит серию тестов. Его окно появится, "
                          "когда серия закончится.");
}

QString SeriesRunsLine() {
    return QStringLiteral("stendograph: a test series run from the command line is measuring a "
                          "pass; this window says so once the pass has ended\n");
}

// OtherInPass is asked before any sleep, so the function returns at once when no pass is being
// measured. Each round sleeps 250 ms and then AskAgain refreshes what OtherInPass reports. The
// calling thread processes no events while it waits.
void WaitWhileOtherCopyMeasures(SingleCopy& copy) {
    constexpr unsigned long AskEveryMs = 250;
    while (copy.OtherInPass()) {
        QThread::msleep(AskEveryMs);
        copy.AskAgain();
    }
}

QString WindowInSeriesLine() {
    return QStringLiteral("stendograph: the program is already running a test series in its "
                          "window; the window comes to the front when the series ends\n");
}
