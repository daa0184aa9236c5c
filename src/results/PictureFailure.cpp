/*
 * Turns a picture save's outcome into the Russian sentence shown to the user. A failure is checked
 * for the BMP height limit first, then for cancellation, and only then by the file step at which
 * writing stopped.
 */
#include "results/PictureFailure.h"

QString PictureFailureText(const TPictureFailure& failure, const QString& fileName, int height) {
    if (failure.TooTallForBmp)
        return QString("Рисунок высотой %1 пикселей слишком велик для BMP. "
                       "Сохраните его в формате PNG.")
            .arg(height);
    if (failure.Cancelled)
        return QString("Сохранение рисунка прервано: файл %1 не записан.").arg(fileName);
    // Every step that means the file could not be created or reached for writing shares one
    // sentence; any other step reports a failed write.
    switch (failure.File.Step) {
    case TFileStep::Create:
    case TFileStep::NotAFile:
    case TFileStep::LinkToNothing:
    case TFileStep::WriteProtected:
    case TFileStep::OtherLinks:
        return QString("Файл %1 не доступен для записи.").arg(fileName);
    default:
        return QString("Рисунок не удалось записать в файл %1.").arg(fileName);
    }
}

QString PictureSavedText(const QString& fileName) {
    return QString("Рисунок сохранён в файле %1.").arg(fileName);
}
