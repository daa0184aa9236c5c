/*
 * Builds the two modal forms for a results server and runs the chosen transfer behind a progress
 * box. Each form opens with the remembered address, checks it with ServerAddressProblem before it
 * accepts, and hands back a choice struct. The caller then remembers the address, runs the
 * transfer on a worker thread through RunWithProgress, and shows the outcome text from
 * ShareResults with AskUser. The published set is gathered on the window's thread before the
 * worker starts. A fetch's download is taken into the store only after the worker has ended.
 */
#include "results/ShareDialogs.h"

#include "platform/MessageBox.h"
#include "platform/ShellOpen.h"
#include "results/ShareResults.h"
#include "sharing/PublisherKey.h"
#include "sharing/RememberedServer.h"
#include "state/Variables.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <functional>
#include <optional>

namespace {

// Both forms show this sentence as their first row.
const QString ServerIntro = QStringLiteral(
    "Сервер результатов собирает результаты многих компьютеров в общий рейтинг; его адрес "
    "сообщает тот, кто его ведёт.");

// Plain text, so that an address the user typed with < or & in it is shown as typed, not read as
// rich text; wrapped to the dialog's width.
QLabel* Paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The form both dialogs share: the sentence on what a server is, the address (the one used
// last, empty the first time), the dialog's own fields, a line for what is wrong, and the
// buttons. Accepted only with an address a request can go to.
class TServerForm : public QDialog {
public:
    // Subclasses add their rows through Fields() and Layout() and must call Finish() last, because
    // the problem line and the buttons are placed only there. The address row is always the first
    // field.
    TServerForm(QWidget* parent, const QString& title, const QString& action)
        : QDialog(parent), layout_(new QVBoxLayout(this)), fields_(new QFormLayout) {
        setWindowTitle(title);
        layout_->addWidget(Paragraph(ServerIntro, this));
        address_ = new QLineEdit(RememberedServerAddress(RememberedServerFile()), this);
        address_->setObjectName("ServerAddress");
        address_->setPlaceholderText(QStringLiteral("http://"));
        address_->setMinimumWidth(360);
        fields_->addRow(QStringLiteral("Адрес сервера:"), address_);
        layout_->addLayout(fields_);
        // Created here but added to the layout only by Finish, so it sits below the subclass's
        // rows; it stays hidden until a check fails.
        problem_ = Paragraph({}, this);
        problem_->setObjectName("AddressProblem");
        problem_->setStyleSheet(QStringLiteral("color: #b00000"));
        problem_->hide();
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons_->button(QDialogButtonBox::Ok)->setText(action);
        buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
        // Ok does not close the form by itself. The address is checked first, and the reason is
        // shown in red. The form stays open until the address passes or the user cancels.
        connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
            const QString problem = ServerAddressProblem(address_->text());
            problem_->setText(problem);
            problem_->setVisible(!problem.isEmpty());
            if (problem.isEmpty())
                accept();
        });
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }

    // Surrounding spaces are dropped from the address the caller gets.
    QString Address() const { return address_->text().trimmed(); }

protected:
    QFormLayout* Fields() { return fields_; }
    QVBoxLayout* Layout() { return layout_; }
    // The last rows: what is wrong, then the buttons.
    void Finish() {
        layout_->addWidget(problem_);
        layout_->addWidget(buttons_);
    }

private:
    QVBoxLayout* layout_;
    QFormLayout* fields_;
    QLineEdit* address_;
    QLabel* problem_;
    QDialogButtonBox* buttons_;
};

class TPublishForm : public TServerForm {
public:
    explicit TPublishForm(QWidget* parent)
        : TServerForm(parent, QStringLiteral("Опубликовать результаты"),
                      QStringLiteral("Опубликовать")) {
        setObjectName("PublishDialog");
        thisComputer_ = new QRadioButton(QStringLiteral("Этот компьютер и его результаты"), this);
        thisComputer_->setObjectName("SendThisComputer");
        allComputers_ = new QRadioButton(
            QStringLiteral("Все компьютеры файла Results.bin (%1)").arg(Computers.size()), this);
        allComputers_->setObjectName("SendAllComputers");
        // This computer can be chosen only when CurrentComputerIndex names an entry of Computers.
        // Otherwise its button is disabled and all computers is checked. PublishedComputers
        // likewise gathers nothing for an index out of range.
        const bool current = CurrentComputerIndex >= 0 &&
                             static_cast<std::size_t>(CurrentComputerIndex) < Computers.size();
        thisComputer_->setEnabled(current);
        (current ? thisComputer_ : allComputers_)->setChecked(true);
        auto* what = new QVBoxLayout;
        what->addWidget(thisComputer_);
        what->addWidget(allComputers_);
        Fields()->addRow(QStringLiteral("Отправить:"), what);
        // Unchecked by default, so the owner's name is sent only when the user asks for it.
        withOwner_ = new QCheckBox(QStringLiteral("Вместе с именем владельца"), this);
        withOwner_->setObjectName("WithOwner");
        Fields()->addRow(QString(), withOwner_);
        Layout()->addWidget(Paragraph(
            QStringLiteral("Без галочки имя владельца не отправляется. С первой публикацией в "
                           "папке настроек появляется ключ публикатора: опубликованные с ним "
                           "компьютеры сервер позволит менять только с этим ключом."),
            this));
        Finish();
    }

    // Read after exec returns Accepted. Only the all-computers button is checked here, since the
    // two radio buttons share a parent and exclude each other.
    TPublishChoice Choice() const {
        return {Address(), allComputers_->isChecked(), withOwner_->isChecked()};
    }

private:
    QRadioButton* thisComputer_;
    QRadioButton* allComputers_;
    QCheckBox* withOwner_;
};

class TFetchForm : public TServerForm {
public:
    explicit TFetchForm(QWidget* parent)
        : TServerForm(parent, QStringLiteral("Загрузить результаты с сервера"),
                      QStringLiteral("Загрузить")) {
        setObjectName("FetchDialog");
        kind_ = new QComboBox(this);
        kind_->setObjectName("FetchKind");
        // Each item's data holds its TFetchKind as an int, cast back in Choice.
        kind_->addItem(QStringLiteral("Любое"), static_cast<int>(TFetchKind::Any));
        kind_->addItem(QStringLiteral("Аппаратное"), static_cast<int>(TFetchKind::Hw));
        kind_->addItem(QStringLiteral("Программное"), static_cast<int>(TFetchKind::Sw));
        kind_->addItem(QStringLiteral("Программная эмуляция"),
                       static_cast<int>(TFetchKind::Emulation));
        Fields()->addRow(QStringLiteral("Ускорение:"), kind_);
        top_ = new QSpinBox(this);
        top_->setObjectName("FetchTop");
        // The count runs from 1 to MaxFetchedComputers. It starts at 100, the same as
        // TFetchChoice's default Top.
        top_->setRange(1, MaxFetchedComputers);
        top_->setValue(100);
        Fields()->addRow(QStringLiteral("Первых в рейтинге компьютеров:"), top_);
        Layout()->addWidget(Paragraph(
            QStringLiteral("Загруженные компьютеры добавляются в Results.bin и на диаграмму."),
            this));
        Finish();
    }

    TFetchChoice Choice() const {
        return {Address(), static_cast<TFetchKind>(kind_->currentData().toInt()), top_->value()};
    }

private:
    QComboBox* kind_;
    QSpinBox* top_;
};

// Runs work on a thread of its own while a progress box with Отмена is shown over parent;
// Отмена asks the transfer to stop. Returns once the work has ended.
template <typename T>
T RunWithProgress(QWidget* parent, const QString& label,
                  const std::function<T(TTransferControl*)>& work) {
    // Minimum and maximum both 0 make the box a busy indicator until the first report with a known
    // total.
    QProgressDialog progress(label, QStringLiteral("Отмена"), 0, 0, parent);
    progress.setObjectName("ShareProgress");
    progress.setWindowTitle(QStringLiteral("Сервер результатов"));
    // Blocks input to the parent's window only.
    progress.setWindowModality(Qt::WindowModal);
    // With these off, the box neither closes nor resets when the value reaches the maximum; it
    // stays until this function returns and destroys it.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    TTransferControl control;
    // Called from the worker thread, so it never touches the box directly. The bar is scaled to
    // 0..1000 so large byte counts fit an int. For example, 300 of 1200 bytes gives 300 * 1000 /
    // 1200 = 250. With no total known the box stays busy.
    control.Progress = [&progress](qint64 done, qint64 total) {
        // Queued to the window's thread; dropped once the box is gone.
        QMetaObject::invokeMethod(
            &progress,
            [&progress, done, total] {
                if (total > 0) {
                    progress.setMaximum(1000);
                    progress.setValue(static_cast<int>(done * 1000 / total));
                }
            },
            Qt::QueuedConnection);
    };
    // The box closes at once; the transfer stops within a moment, and the end says so.
    QObject::connect(&progress, &QProgressDialog::canceled, &progress,
                     [&control] { control.Cancel = true; });
    // Written by the worker and read only after thread->wait(), when the worker's write is
    // complete.
    std::optional<T> result;
    // The worker gets &control, which lives in this frame until after the thread has been waited
    // for.
    QThread* thread = QThread::create([&] { result = work(&control); });
    QEventLoop loop;
    // The local loop keeps progress updates and Отмена working while it waits, and quits when the
    // thread finishes.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    progress.show();
    thread->start();
    loop.exec();
    // The thread must have ended before it is deleted and before result is read.
    thread->wait();
    delete thread;
    // work has returned by now, so result holds its value.
    return std::move(*result);
}

void Remember(const QString& address) {
    // Not kept is no reason to stop: the address is typed again next time.
    RememberServerAddress(RememberedServerFile(), address);
}

} // namespace

void PublishResultsDialog(QWidget* parent) {
    TPublishForm form(parent);
    if (form.exec() != QDialog::Accepted)
        return;
    const TPublishChoice choice = form.Choice();
    // Remembered before anything is sent, so the address is kept whatever the transfer's outcome.
    Remember(choice.Address);
    // The computers and the key file's path are taken here on the window's thread, before the
    // worker starts; the set is then moved into the work.
    TResultsSet set = PublishedComputers(choice.AllComputers);
    const QString keyFile = PublisherKeyFile();
    const TPublishRun run = RunWithProgress<TPublishRun>(
        parent, QStringLiteral("Отправка результатов на %1…").arg(choice.Address),
        [&](TTransferControl* control) {
            return RunPublish(choice, std::move(set), keyFile, control);
        });
    const QString text = PublishOutcomeText(choice, run);
    // Picks the icon when there is no page to offer. A 200 with an unreadable body still gets
    // Information, while its text says the outcome is unknown.
    const bool taken = run.Problem.isEmpty() && run.Answer.Reached && run.Answer.Status == 200;
    // When the server named a computer id, the box always shows Information with an extra Open
    // button. The page opens only if the user presses it.
    const std::optional<QString> page = PublishedComputerPage(choice, run);
    if (!page) {
        AskUser(parent, taken ? QMessageBox::Information : QMessageBox::Warning, text,
                QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok,
                QStringLiteral("PublishOutcome"));
        return;
    }
    if (AskUser(parent, QMessageBox::Information, text, QMessageBox::Open | QMessageBox::Ok,
                QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("PublishOutcome"),
                {{QMessageBox::Open, QStringLiteral("Открыть страницу компьютера")}}) ==
        QMessageBox::Open)
        ShellOpen(page->toStdString());
}

bool FetchResultsDialog(QWidget* parent) {
    TFetchForm form(parent);
    if (form.exec() != QDialog::Accepted)
        return false;
    const TFetchChoice choice = form.Choice();
    Remember(choice.Address);
    // Only the download runs on the worker. TakeFetchedResults changes the store's globals and
    // runs here, after the worker has ended.
    const TServerAnswer answer = RunWithProgress<TServerAnswer>(
        parent, QStringLiteral("Загрузка результатов с %1…").arg(choice.Address),
        [&](TTransferControl* control) { return RunFetch(choice, control); });
    const TFetchMerge merge = TakeFetchedResults(choice, answer);
    AskUser(parent, merge.Taken ? QMessageBox::Information : QMessageBox::Warning,
            FetchOutcomeText(choice, answer, merge), QMessageBox::Ok, QMessageBox::Ok,
            QMessageBox::Ok, QStringLiteral("FetchOutcome"));
    // The caller redraws from the store only when this is true.
    return merge.Taken;
}
