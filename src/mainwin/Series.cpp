/*
 * Wraps the engine's series for the main window. It reads the choice from the window's controls
 * and refuses before measuring anything when Results.bin could not be saved. Otherwise it hides
 * the window, runs the engine with seams whose end callback turns the outcome into text, and shows
 * the window again. The end message chooses its box kind by comparing against the success text.
 */
#include "mainwin/Series.h"

#include "mainwin/IndicForm1.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QWidget>

#include <memory>

std::string SeriesEndText(bool failed, const std::string& statusText, const TSaveOutcome& save) {
    // After a failed save the success text is never shown. With failed false the message starts
    // directly with the not-saved sentence, and with failed true statusText comes first.
    if (!save.Saved)
        return (failed ? statusText + "\r\n\r\n" : std::string()) +
               "Результаты тестирования не сохранены в файле Results.bin: " +
               SaveFailureText(save) +
               ".\r\nОни остаются в памяти программы: сохранение будет повторено после "
               "следующего тестирования, а при закрытии программы будет предложено снова.";
    const std::string text = failed ? statusText : SeriesSucceededText;
    // A kept file name adds its own paragraph after the status or success text.
    return save.KeptAs.empty() ? text : text + "\r\n\r\n" + KeptFileText(save);
}

void ShowSeriesEnd(const std::string& text) {
    // The comparison is exact, so a success text followed by a kept-file paragraph is shown as a
    // warning.
    ShowMessage(text == SeriesSucceededText ? QMessageBox::Information : QMessageBox::Warning,
                QString::fromStdString(text));
}

SeriesChoice ReadSeriesChoice(const QWidget& mainWindow, bool presentation) {
    SeriesChoice choice;
    // Box k fills Ticked[k-1]; a box that cannot be found counts as unticked.
    for (int k = 1; k <= ModeBoxCount; ++k) {
        const auto* box = mainWindow.findChild<QCheckBox*>(QString("CheckBox%1").arg(k));
        choice.Ticked[static_cast<std::size_t>(k - 1)] = box != nullptr && box->isChecked();
    }
    const auto* combo = mainWindow.findChild<QComboBox*>("ComboAcc");
    // -1 stands for no acceleration item when the combo is missing.
    choice.AccelerationItem = combo != nullptr ? combo->currentIndex() : -1;
    choice.Presentation = presentation;
    return choice;
}

void ShowProgressWindow(int done, int planned) {
    std::unique_ptr<TIndicForm> own;
    TIndicForm* form = IndicForm;
    // A temporary form is made only when the global IndicForm is null, and it is destroyed on
    // return.
    if (form == nullptr) {
        own = std::make_unique<TIndicForm>();
        form = own.get();
    }
    form->IndicBar->setMinimum(0);
    form->IndicBar->setMaximum(planned);
    form->IndicBar->setValue(done);
    // exec is modal, so the series waits here until the form closes.
    form->exec();
}

std::string SeriesRefusedText(const TFileError& obstacle) {
    // A save outcome carrying only the file error lets SaveFailureText word the obstacle just as
    // it words a failed save.
    TSaveOutcome save;
    save.File = obstacle;
    return "Тестирование не начато: его результаты нельзя было бы сохранить — " +
           SaveFailureText(save) + ".";
}

TSeriesOutcome RunSeries(QWidget* mainWindow, const SeriesChoice& choice,
                         const SeriesSeams& seams) {
    // What would stop the save is said before anything is measured, the window staying.
    if (const TFileError obstacle = ResultsFileObstacle(); obstacle.Failed()) {
        TSeriesOutcome refused;
        refused.Failed = true;
        refused.Save.File = obstacle;
        seams.ShowEnd(SeriesRefusedText(obstacle));
        return refused;
    }
    if (mainWindow != nullptr)
        mainWindow->hide();
    TSeriesSeams engine;
    engine.RunPass = seams.RunPass;
    engine.ShowProgress = seams.ShowProgress;
    engine.ScreenSaver = seams.ScreenSaver;
    // Captures seams by reference, which holds because engine is used only inside this call.
    // StatusText is read when the end is shown, after the last pass.
    engine.ShowEnd = [&seams](const TSeriesOutcome& outcome) {
        seams.ShowEnd(SeriesEndText(outcome.Failed, StatusText, outcome.Save));
    };
    // This is the engine overload taking a choice and TSeriesSeams, not a recursive call.
    const TSeriesOutcome outcome = RunSeries(choice, engine);
    if (mainWindow != nullptr)
        mainWindow->show();
    return outcome;
}
