// Publishing and fetching from the results window as a user does it: the chart's menu, the
// dialogs and the progress box driven by clicks and keys under the X server, against the real
// results server on a PostgreSQL cluster the test starts, with Results.bin in a temporary folder.
#include "ServerFixture.h"

#include "platform/RetryDialog.h"
#include "platform/ShellOpen.h"
#include "results/ChartBox.h"
#include "results/ShareResults.h"
#include "results/VideoResults1.h"
#include "sharing/PublisherKey.h"
#include "sharing/RememberedServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

namespace {

// Reads a whole file into bytes, so a test can check Results.bin byte for byte before and after a
// step. A missing file yields an empty vector, because the stream iterators are at end from the
// start.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture of the window as the screen shows it, to STENDO_SHOT_DIR when set.
void Picture(QWidget* window) {
    // The picture's file is named after the window's object name. Two windows with the same name
    // therefore overwrite one picture. Nothing is written when the variable is unset or empty.
    if (const QByteArray dir = qgetenv("STENDO_SHOT_DIR"); !dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + "/" + window->objectName() + ".png");
}

// Answers the modal windows as they come, each step with the window of its object name; what
// every message box said is kept, and pictured.
class ModalScript {
public:
    using Step = std::pair<QString, std::function<void(QWidget*)>>;

    // The timer fires every 20 ms from whatever event loop is running, including a dialog's own
    // modal loop. The steps only advance while the test keeps events flowing, through qWaitFor or
    // a modal exec. A script whose window names come in the wrong order stalls until its caller's
    // timeout runs out.
    explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(20);
    }
    // True once every step has run. Tests wait on this with a timeout rather than on the windows
    // themselves.
    bool Done() const { return next_ == steps_.size(); }
    // Holds one entry per message box met, in the order met. Its size is therefore the number of
    // message-box steps that ran, which the tests check.
    const QStringList& Texts() const { return texts_; }

private:
    // Runs the next step only when the active modal window carries that step's object name and is
    // visible. Any other modal is left alone, so a script waits through windows it does not name.
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        // The scripted property marks a window that has already been handled. A dialog that stays
        // open after its button is pressed, like one that rejects an address, is then not handled
        // again on the next tick.
        if (Done() || modal == nullptr || !modal->isVisible() ||
            modal->objectName() != steps_[next_].first || modal->property("scripted").toBool())
            return;
        // The mark is set before the exposure wait, because that wait processes events. A tick
        // that fires during the wait then sees the mark and returns instead of starting the same
        // step twice.
        modal->setProperty("scripted", true);
        if (!QTest::qWaitForWindowExposed(modal))
            return;
        // The message is captured before the step runs, since the step's click closes the box.
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            texts_.append(box->text());
        if (qobject_cast<QMessageBox*>(modal) != nullptr)
            Picture(modal);
        // next_ is advanced before the step runs. A step whose click opens the next modal window
        // (which blocks inside the click) lets the nested ticks match the following step.
        steps_[next_++].second(modal);
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QStringList texts_;
    // Declared last so it is destroyed first. Polling therefore stops before the steps its
    // callback reads are destroyed.
    QTimer timer_;
};

// Clicks the first visible push button whose text matches exactly; hidden buttons are skipped. A
// missing button is recorded as a failure but does not stop the test, so it usually shows up as a
// stalled script too.
void ClickButton(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// The address is entered as keystrokes: select all, Backspace, then the characters. The dialog
// sees the same edits a user makes. An empty address types nothing and leaves the field empty.
void TypeAddress(QWidget* dialog, const std::string& address) {
    auto* field = dialog->findChild<QLineEdit*>("ServerAddress");
    // A failed ASSERT here returns only from this helper, not from the step or the test.
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromStdString(address));
}

// The step that fills a dialog's address and presses its action button.
ModalScript::Step Fill(const char* dialog, const std::string& address, const char* action,
                       std::function<void(QWidget*)> more = {}) {
    // address, action and more are captured by value because the step runs long after Fill has
    // returned. The extra work runs after typing and before the picture, so the picture shows the
    // dialog as it is sent.
    return {dialog, [address, action, more](QWidget* window) {
                TypeAddress(window, address);
                if (more)
                    more(window);
                Picture(window);
                ClickButton(window, QString::fromUtf8(action));
            }};
}

// For windows with nothing to fill, such as the outcome message boxes, where the only action is
// one button.
ModalScript::Step Press(const char* window, const char* button) {
    return {window, [button](QWidget* w) { ClickButton(w, QString::fromUtf8(button)); }};
}

class ShareDialogsTest : public testing::Test {
protected:
    // XDG_CONFIG_HOME points into the test's temporary folder. Configuration files the program
    // places under it land there, and one test's files cannot leak into the next.
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder_ / "config").string()));
        // These stores are globals that outlive a test. Each test starts from exactly the two
        // computers built below.
        Computers.clear();
        ComputerDevices.clear();
        ComputerResults.clear();
        ResultsUnsaved = false;
        // This computer and one other, saved as Results.bin.
        for (int c = 0; c < 2; ++c) {
            // Computer c gets one result stamped 46000 + c with a rate field of 300 + c. Computer
            // 0 gets 46000 and 300, computer 1 gets 46001 and 301, so the two records differ.
            Computers.push_back(TestComputer("Processor here " + std::to_string(c),
                                             "Adapter here " + std::to_string(c)));
            ComputerDevices.emplace_back();
            ComputerResults.push_back({TestResult(46000 + c, 1024, 768, 32, 0, 300.0f + c)});
        }
        // Index 1 is this computer. That is why the default publish is expected to rank "Processor
        // here 1" alone.
        CurrentComputerIndex = 1;
        // The file is saved before the window is built, and tests compare against these bytes. A
        // failed ASSERT in SetUp skips the test body.
        ASSERT_TRUE(SaveResults().Saved);
        window_ = std::make_unique<TVideoResults>();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Page opening is redirected into opened_, so the outcome's open-page button records the
        // target instead of starting a browser. TearDown puts the previous opener back.
        previousOpener_ = SetShellOpener([this](const std::string& target) { opened_ = target; });
    }
    void TearDown() override {
        SetShellOpener(previousOpener_);
        // The window is destroyed before the globals it shows are cleared.
        window_.reset();
        Computers.clear();
        ComputerDevices.clear();
        ComputerResults.clear();
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Right-clicks the chart and clicks the item of its menu, as a user does; returns once the
    // item's work (its dialogs included) has ended.
    void ChooseFromChartMenu(const QString& item) {
        // The menu runs its own blocking loop inside the right click. Only this timer, polling for
        // the active popup, can click the item while the right click is still being handled.
        // clicked makes sure the item is clicked once even if the menu is still up on later ticks.
        bool clicked = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || clicked)
                return;
            for (QAction* action : menu->actions())
                if (action->text() == item) {
                    clicked = true;
                    QTest::mouseClick(menu, Qt::LeftButton, {},
                                      menu->actionGeometry(action).center());
                    return;
                }
        });
        look.start(20);
        auto* box = window_->findChild<TChartBox*>("Box1");
        ASSERT_NE(box, nullptr);
        // The point lies inside the chart's viewport. It is mapped to window coordinates because
        // the click is sent to the window handle and then routed to the chart like a real click.
        const QPoint onChart = box->viewport()->mapTo(window_.get(), QPoint(300, 100));
        QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, onChart);
        // The right click returns only after the menu and the item's work have ended. If clicked
        // is still false here, the menu never showed the item.
        EXPECT_TRUE(clicked) << item.toStdString();
    }

    // The ranking's computers on the server, read from its results file.
    static TTestStore Ranking(const std::string& url) {
        // Reads the ranking straight from the server, outside the dialogs. The body is merged into
        // a fresh store, so the count covers only what the server sent.
        TTransferControl control;
        const TServerAnswer answer =
            RunFetch({QString::fromStdString(url), TFetchKind::Any, 100}, &control);
        EXPECT_TRUE(answer.Reached && answer.Status == 200) << answer.Error.toStdString();
        TTestStore store;
        store.Merge({answer.Body.begin(), answer.Body.end()});
        return store;
    }

    // Another user's five computers sent to the server; returns how many it stored (those
    // with a result it can rank).
    int PublishOthers(const std::string& url) {
        TTransferControl control;
        // The same call with the same arguments builds the same five computers, which a later test
        // gives to this computer as well.
        TTestStore store = VariedStore(5, 71, "o");
        // The separate key file makes the server see another publisher than the window's own key.
        const TPublishRun other =
            RunPublish({QString::fromStdString(url), false, false},
                       {store.Computers, store.Devices, store.Results},
                       QString::fromStdString((folder_ / "other-key").string()), &control);
        EXPECT_GT(other.Taken.ComputersAdded, 0) << other.Answer.Body.toStdString();
        // Can be fewer than five, since only computers with a rankable result are stored.
        return other.Taken.ComputersAdded;
    }

    static std::string ProcessorOf(const TComputerRecord& computer) {
        return StringSlotText(UnscrambleText(computer.Processor));
    }

    // Tests read Results.bin from this folder to check what was saved.
    TempDir folder_{true};
    std::unique_ptr<TVideoResults> window_;
    TShellOpener previousOpener_;
    // The last target the window asked to open; it stays empty when nothing was opened.
    std::string opened_;
};

TEST_F(ShareDialogsTest, PublishingThisComputerPutsItInTheServersRanking) {
    // A fresh database per test, so every ranking starts empty.
    TestServer server(SharedCluster().NewDatabase());
    ModalScript script(
        {{"PublishDialog",
          [&](QWidget* dialog) {
              // Empty the first time; this computer alone, no owner, by default.
              EXPECT_TRUE(dialog->findChild<QLineEdit*>("ServerAddress")->text().isEmpty());
              EXPECT_TRUE(dialog->findChild<QRadioButton*>("SendThisComputer")->isChecked());
              EXPECT_FALSE(dialog->findChild<QCheckBox*>("WithOwner")->isChecked());
              TypeAddress(dialog, server.Url());
              ClickButton(dialog, "Опубликовать");
          }},
         Press("PublishOutcome", "Открыть страницу компьютера")});
    ChooseFromChartMenu("Опубликовать результаты…");
    // The 60 s timeout covers the real round trip to the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    // Exactly one message box is expected, the outcome of the publish.
    ASSERT_EQ(script.Texts().size(), 1);
    EXPECT_TRUE(script.Texts()[0].contains("принял результаты")) << script.Texts()[0].toStdString();
    EXPECT_TRUE(script.Texts()[0].contains("Новых компьютеров: 1"))
        << script.Texts()[0].toStdString();

    // Only one computer is ranked: the default choice sends this computer alone, not the other
    // computer of Results.bin.
    const TTestStore ranking = Ranking(server.Url());
    ASSERT_EQ(ranking.Computers.size(), 1u);
    EXPECT_EQ(ProcessorOf(ranking.Computers[0]), "Processor here 1");
    // The owner's name stayed here.
    EXPECT_EQ(StringSlotText(UnscrambleText(ranking.Computers[0].Owner)), "");
    // The page offered is the computer's page on that server, and the address is remembered.
    EXPECT_EQ(opened_.rfind(server.Url() + "/computers/", 0), 0u) << opened_;
    // The page the outcome offered is fetched directly, proving it exists on the server.
    const TServerAnswer page = ExchangeWithServer(QString::fromStdString(opened_), nullptr);
    EXPECT_EQ(page.Status, 200) << page.Error.toStdString();
    EXPECT_TRUE(page.Body.contains("Processor here 1"));
    // Both files appear only after a successful publish; the address-check test expects neither
    // after refused addresses.
    EXPECT_EQ(RememberedServerAddress(RememberedServerFile()).toStdString(), server.Url());
    EXPECT_TRUE(QFile::exists(PublisherKeyFile()));
}

// Computers another publisher sent first are left as they were, and the end says so.
TEST_F(ShareDialogsTest, PublishingEveryComputerNamesThoseAnotherKeyKeeps) {
    TestServer server(SharedCluster().NewDatabase());
    const int stored = PublishOthers(server.Url());
    const std::size_t rankedBefore = Ranking(server.Url()).Computers.size();
    // The same five computers here, one with a later result of its own.
    TTestStore others = VariedStore(5, 71, "o");
    Computers.insert(Computers.end(), others.Computers.begin(), others.Computers.end());
    ComputerDevices.insert(ComputerDevices.end(), others.Devices.begin(), others.Devices.end());
    ComputerResults.insert(ComputerResults.end(), others.Results.begin(), others.Results.end());
    ComputerResults[2].push_back(TestResult(46300, 1600, 1200, 32, 0, 999.0f));
    // Notifies the window so the dialog's count reflects the seven computers.
    window_->StoreChanged();

    ModalScript script(
        {Fill("PublishDialog", server.Url(), "Опубликовать",
              [](QWidget* dialog) {
                  auto* all = dialog->findChild<QRadioButton*>("SendAllComputers");
                  // 7 is the two computers of SetUp plus the five appended.
                  EXPECT_TRUE(all->text().contains("(7)")) << all->text().toStdString();
                  // Clicks near the left edge, on the radio indicator, as a user would.
                  QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(6, all->height() / 2));
              }),
         Press("PublishOutcome", "OK")});
    ChooseFromChartMenu("Опубликовать результаты…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    ASSERT_EQ(script.Texts().size(), 1);
    const QString& text = script.Texts()[0];
    // The two new computers are those from SetUp. The already-known count equals what
    // PublishOthers stored.
    EXPECT_TRUE(text.contains(
        QStringLiteral("Новых компьютеров: 2, уже известных серверу: %1").arg(stored)))
        << text.toStdString();
    // One computer is kept as it was: the count matching the single computer given a new result
    // here.
    EXPECT_TRUE(text.contains("с другим ключом публикатора, и сервер оставил их как были: "
                              "компьютеров: 1"))
        << text.toStdString();
    // This computer and the other one of Results.bin join the ranking.
    EXPECT_EQ(Ranking(server.Url()).Computers.size(), rankedBefore + 2);
}

TEST_F(ShareDialogsTest, FetchingShowsTheServersComputersInTheChartAndSavesThem) {
    TestServer server(SharedCluster().NewDatabase());
    PublishOthers(server.Url());

    // The ranking holds those of them with a result it ranks.
    const std::size_t ranked = Ranking(server.Url()).Computers.size();
    ASSERT_GT(ranked, 0u);
    const std::size_t expected = 2 + ranked;

    ModalScript script(
        {Fill("FetchDialog", server.Url(), "Загрузить"), Press("FetchOutcome", "OK")});
    ChooseFromChartMenu("Загрузить результаты с сервера…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    ASSERT_EQ(script.Texts().size(), 1);
    // The whole message is compared exactly. Every fetched computer counts as new because none of
    // them was here before.
    EXPECT_EQ(script.Texts()[0].toStdString(),
              "С сервера " + server.Url() + " загружено компьютеров: " + std::to_string(ranked) +
                  ", из них новых: " + std::to_string(ranked) +
                  ". Они сохранены в Results.bin и показаны на диаграмме.");

    // The chart ranks the seven computers now, and Results.bin holds them.
    EXPECT_EQ(Computers.size(), expected);
    auto* combo = window_->findChild<QComboBox*>("ComboComputer");
    EXPECT_EQ(combo->count(), static_cast<int>(expected));
    const TChartLayout& shown = window_->findChild<TChartBox*>("Box1")->Layout();
    // The two local computers hold indices 0 and 1. Any entry at 2 or above is a fetched computer
    // now drawn on the chart.
    const bool fetchedShown =
        std::any_of(shown.Entries.begin(), shown.Entries.end(),
                    [](const TChartEntry& entry) { return entry.Computer >= 2; });
    EXPECT_TRUE(fetchedShown);
    TTestStore saved;
    // TookEverything shows the saved file merged back without anything left out.
    EXPECT_TRUE(saved.Merge(ReadBytes(folder_ / "Results.bin")).TookEverything());
    EXPECT_EQ(saved.Computers.size(), expected);
}

TEST_F(ShareDialogsTest, AStoppedServerIsNamedAndNothingChanges) {
    std::string address;
    {
        // The server is stopped inside this scope, so the address names a port on which nothing
        // answers.
        TestServer server(SharedCluster().NewDatabase());
        address = server.Url();
        ASSERT_EQ(server.Stop(), 0);
    }
    const std::vector<std::uint8_t> before = ReadBytes(folder_ / "Results.bin");
    // Both menu choices share one script. The second choice starts only after the whole publish,
    // outcome included, has ended.
    ModalScript script({Fill("PublishDialog", address, "Опубликовать"),
                        Press("PublishOutcome", "OK"), Fill("FetchDialog", address, "Загрузить"),
                        Press("FetchOutcome", "OK")});
    ChooseFromChartMenu("Опубликовать результаты…");
    ChooseFromChartMenu("Загрузить результаты с сервера…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    ASSERT_EQ(script.Texts().size(), 2);
    for (const QString& text : script.Texts())
        EXPECT_TRUE(text.contains("Сервер " + QString::fromStdString(address) + " недоступен"))
            << text.toStdString();
    EXPECT_TRUE(script.Texts()[0].contains("не опубликованы"));
    EXPECT_TRUE(script.Texts()[1].contains("Results.bin и диаграмма не изменились"));
    // Neither the failed publish nor the failed fetch touched the saved file.
    EXPECT_EQ(ReadBytes(folder_ / "Results.bin"), before);
    EXPECT_EQ(Computers.size(), 2u);
}

// A disk too full for the merged Results.bin: the save fails, and the download is taken back out
// of the store, so that the chart and the file stay as they were.
TEST_F(ShareDialogsTest, AFetchThatCannotBeSavedChangesNothing) {
    TestServer server(SharedCluster().NewDatabase());
    PublishOthers(server.Url());
    const std::vector<std::uint8_t> before = ReadBytes(folder_ / "Results.bin");
    QStringList asked;
    // Returning false declines each retry. The failed save then reaches the outcome box instead of
    // waiting on a question no step answers.
    const TRetryAsker previous = SetRetryAsker([&asked](const std::string& text) {
        asked.append(QString::fromStdString(text));
        return false; // Ignore
    });
    // No pictures of this one: they would not fit the disk either.
    const QByteArray shots = qgetenv("STENDO_SHOT_DIR");
    // Screenshots are files too; under the size limit their writes would fail as well.
    qunsetenv("STENDO_SHOT_DIR");
    rlimit unlimited{};
    // The current limits are saved so the soft limit can be put back afterwards.
    getrlimit(RLIMIT_FSIZE, &unlimited);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    signal(SIGXFSZ, SIG_IGN);
    // The soft limit is the current file size plus 512 bytes, too small for the merged file. The
    // hard limit is kept so the soft one can be raised back.
    const rlimit full{before.size() + 512, unlimited.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
    ModalScript script(
        {Fill("FetchDialog", server.Url(), "Загрузить"), Press("FetchOutcome", "OK")});
    ChooseFromChartMenu("Загрузить результаты с сервера…");
    const bool done = QTest::qWaitFor([&] { return script.Done(); }, 60000);
    // Limits, asker and variable are restored before any ASSERT. A timeout then cannot leave later
    // tests limited.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    SetRetryAsker(previous);
    if (!shots.isEmpty())
        qputenv("STENDO_SHOT_DIR", shots);
    ASSERT_TRUE(done);
    ASSERT_EQ(script.Texts().size(), 1);
    EXPECT_TRUE(script.Texts()[0].startsWith("Results.bin не сохранён"))
        << script.Texts()[0].toStdString();
    EXPECT_TRUE(script.Texts()[0].contains("Results.bin и диаграмма не изменились"));
    EXPECT_EQ(ReadBytes(folder_ / "Results.bin"), before);
    EXPECT_EQ(Computers.size(), 2u);
    EXPECT_EQ(window_->findChild<QComboBox*>("ComboComputer")->count(), 2);
}

// An address no request can go to is said in the dialog, which stays open; nothing is sent.
TEST_F(ShareDialogsTest, TheDialogKeepsAnAddressItCannotUse) {
    // Each address paired with the start of the message the dialog is expected to show under the
    // field.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Укажите адрес сервера результатов."},
        {"   ", "Укажите адрес сервера результатов."},
        {"127.0.0.1:8080", "«127.0.0.1:8080» — не адрес сервера"},
        {"ftp://127.0.0.1/", "«ftp://127.0.0.1/» — не адрес сервера"},
        {"http://", "«http://» — не адрес сервера"},
    };
    for (const auto& [address, told] : cases) {
        QString shown;
        bool stayedOpen = false;
        // The whole check runs inside one step, while the dialog is still open after its action
        // button was pressed.
        ModalScript script({{"PublishDialog", [&, address = address](QWidget* dialog) {
                                 TypeAddress(dialog, address);
                                 ClickButton(dialog, "Опубликовать");
                                 auto* problem = dialog->findChild<QLabel*>("AddressProblem");
                                 // The label is read only if visible, so a hidden label with stale
                                 // text counts as no message.
                                 shown = problem->isVisible() ? problem->text() : QString();
                                 stayedOpen = dialog->isVisible();
                                 // Cancel closes the still-open dialog, letting the menu item end
                                 // before the next case.
                                 ClickButton(dialog, "Отмена");
                             }}});
        ChooseFromChartMenu("Опубликовать результаты…");
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 10000)) << address;
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(told)))
            << address << ": " << shown.toStdString();
        EXPECT_TRUE(stayedOpen) << address;
        EXPECT_TRUE(script.Texts().isEmpty());
    }
    // None of the refused addresses left a remembered address or a publisher key behind.
    EXPECT_FALSE(QFile::exists(RememberedServerFile()));
    EXPECT_FALSE(QFile::exists(PublisherKeyFile()));
}

// A server that takes the connection and never answers: the transfer runs until Отмена.
class SilentServer {
public:
    // Listens on a free local port. Each accepted socket is kept open and never read or answered,
    // so a client waits until it cancels.
    SilentServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                held_.push_back(socket);
        });
    }
    // Builds the address from the port the listener chose.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    // Counts accepted connections; tests use it to see whether any request was sent.
    int Connections() const { return static_cast<int>(held_.size()); }

private:
    QTcpServer server_;
    // Sockets from nextPendingConnection are children of the QTcpServer and are deleted with it.
    std::vector<QTcpSocket*> held_; // owned by the server
};

// A server whose every answer stops a few bytes into the body it announced.
class CuttingServer {
public:
    CuttingServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The header announces 100000 bytes of body. Only ten follow before the socket
                    // closes, so the client always receives a short body.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: 100000\r\n\r\n0123456789");
                    socket->flush();
                    socket->disconnectFromHost();
                });
        });
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }

private:
    QTcpServer server_;
};

TEST_F(ShareDialogsTest, AnAnswerCutShortIsToldAndChangesNothing) {
    CuttingServer cutting;
    const std::vector<std::uint8_t> before = ReadBytes(folder_ / "Results.bin");
    // Fetch first, then publish, so the first text is the fetch outcome and the second the publish
    // outcome.
    ModalScript script(
        {Fill("FetchDialog", cutting.Url(), "Загрузить"), Press("FetchOutcome", "OK"),
         Fill("PublishDialog", cutting.Url(), "Опубликовать"), Press("PublishOutcome", "OK")});
    ChooseFromChartMenu("Загрузить результаты с сервера…");
    ChooseFromChartMenu("Опубликовать результаты…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    ASSERT_EQ(script.Texts().size(), 2);
    const QString cut = "Ответ сервера " + QString::fromStdString(cutting.Url()) + " оборвался";
    EXPECT_TRUE(script.Texts()[0].startsWith(cut)) << script.Texts()[0].toStdString();
    EXPECT_TRUE(script.Texts()[0].contains("Results.bin и диаграмма не изменились"));
    EXPECT_TRUE(script.Texts()[1].startsWith(cut)) << script.Texts()[1].toStdString();
    // The publish message, unlike the fetch one, is expected to contain "неизвестно".
    EXPECT_TRUE(script.Texts()[1].contains("неизвестно")) << script.Texts()[1].toStdString();
    EXPECT_EQ(ReadBytes(folder_ / "Results.bin"), before);
    EXPECT_EQ(Computers.size(), 2u);
}

TEST_F(ShareDialogsTest, OtmenaStopsEachDialogAndEachTransfer) {
    SilentServer silent;
    const std::vector<std::uint8_t> before = ReadBytes(folder_ / "Results.bin");
    // Отмена in the dialogs: no request at all.
    {
        // Cancel in each dialog before anything is sent.
        ModalScript script({Press("PublishDialog", "Отмена"), Press("FetchDialog", "Отмена")});
        ChooseFromChartMenu("Опубликовать результаты…");
        ChooseFromChartMenu("Загрузить результаты с сервера…");
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 10000));
        EXPECT_TRUE(script.Texts().isEmpty());
        // A short wait lets any request that was sent reach the listener before the connections
        // are counted.
        QTest::qWait(200);
        EXPECT_EQ(silent.Connections(), 0);
        EXPECT_FALSE(QFile::exists(RememberedServerFile()));
    }
    // Отмена while the server keeps silent: the transfer stops and says so.
    const auto cancelOnceConnected = [&silent](QWidget* progress) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return silent.Connections() > 0; }, 10000));
        ClickButton(progress, "Отмена");
    };
    // The baseline; the count must grow, showing the second part did connect.
    const int before_connections = silent.Connections();
    ModalScript script({Fill("PublishDialog", silent.Url(), "Опубликовать"),
                        {"ShareProgress", cancelOnceConnected},
                        Press("PublishOutcome", "OK"),
                        Fill("FetchDialog", silent.Url(), "Загрузить"),
                        {"ShareProgress", cancelOnceConnected},
                        Press("FetchOutcome", "OK")});
    ChooseFromChartMenu("Опубликовать результаты…");
    ChooseFromChartMenu("Загрузить результаты с сервера…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    EXPECT_GT(silent.Connections(), before_connections);
    ASSERT_EQ(script.Texts().size(), 2);
    EXPECT_TRUE(script.Texts()[0].contains("Публикация прервана"))
        << script.Texts()[0].toStdString();
    EXPECT_TRUE(script.Texts()[1].contains("Загрузка прервана")) << script.Texts()[1].toStdString();
    // Cancelled transfers left the saved file unchanged.
    EXPECT_EQ(ReadBytes(folder_ / "Results.bin"), before);
    EXPECT_EQ(Computers.size(), 2u);
}

} // namespace
