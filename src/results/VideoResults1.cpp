/*
 * Implements the results window: a fixed-size dialog whose radio groups and computer combo choose
 * what the chart box draws, with a context menu for saving the picture and for publishing or
 * fetching results. Every control change goes through resbitChange. It asks ResultSelectionChange
 * what to show, given the controls, the last drawn selection held in the Shown globals, and
 * CurrentComputerIndex. PrintResult then records the new selection in those globals and hands the
 * chart a new layout. A fetch the store took resizes the combo and redraws.
 */
#include "results/VideoResults1.h"

#include "platform/Background.h"
#include "platform/BitBtn.h"
#include "platform/Fonts.h"
#include "results/ChartBox.h"
#include "results/ComputerList.h"
#include "results/GroupStyle.h"
#include "results/PictureSave.h"
#include "results/ResultSelection.h"
#include "results/ShareDialogs.h"
#include "state/Variables.h"

#include "ui_VideoResults1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>

TVideoResults* VideoResults = nullptr;
// The selection last drawn. PrintResult writes these, resbitChange passes them on as the shown
// state, and FormCreate resets all three to 0.
std::int32_t ShownComputerView = 0;
std::int32_t ShownComputerIndex = 0;
std::int32_t ShownAcceleration = 0;

namespace {

constexpr QRgb Silver = 0xFFC0C0C0;

// Window, Button and Base all get the colour, so group boxes, buttons and the combo's field match;
// auto-fill makes the background actually painted.
void MakeSilver(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(Silver));
    palette.setColor(QPalette::Button, QColor::fromRgb(Silver));
    palette.setColor(QPalette::Base, QColor::fromRgb(Silver));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The radio buttons named prefix0, prefix1, ... as one group whose ids are item indices.
QButtonGroup* RadioGroup(QWidget* box, const QString& prefix) {
    auto* group = new QButtonGroup(box);
    for (int i = 0;; ++i) {
        auto* button = box->findChild<QRadioButton*>(prefix + QString::number(i));
        if (button == nullptr)
            break;
        group->addButton(button, i);
    }
    return group;
}

} // namespace

TVideoResults::TVideoResults(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::VideoResults>()) {
    ui_->setupUi(this);
    setObjectName("VideoResults");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(648, 537);
    QFont windowFont("Liberation Sans"); // "MS Sans Serif", 8 points
    windowFont.setPixelSize(11);
    setFont(windowFont);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x66, 0x99, 0xFF));
    setPalette(palette);

    for (QWidget* silver :
         std::initializer_list<QWidget*>{ui_->RadioComputer, ui_->RadioAcceleration,
                                         ui_->BoxForComputer, ui_->ComboComputer, ui_->Box1})
        MakeSilver(silver);
    // Made from the application style's name. Parented to the window, so it is deleted with the
    // widgets that use it.
    auto* groupStyle = new TGroupStyle(QApplication::style()->name());
    groupStyle->setParent(this);
    // A style set on a widget is not its children's: the radio items get it one by one.
    for (QWidget* group : std::initializer_list<QWidget*>{
             ui_->RadioComputer, ui_->RadioAcceleration, ui_->BoxForComputer}) {
        group->setStyle(groupStyle);
        for (QRadioButton* item : group->findChildren<QRadioButton*>())
            item->setStyle(groupStyle);
    }
    ui_->BitBtn2->setFont(ArialBlackFont(21));
    QPalette buttonPalette = ui_->BitBtn2->palette();
    buttonPalette.setColor(QPalette::ButtonText, QColor(0x00, 0x00, 0xFF));
    ui_->BitBtn2->setPalette(buttonPalette);

    computerGroup_ = RadioGroup(ui_->RadioComputer, "RadioComputer");
    accelerationGroup_ = RadioGroup(ui_->RadioAcceleration, "RadioAcceleration");
    // All three controls lead to resbitChange. The combo's activated fires only on a user's
    // choice, not on the setCurrentIndex calls made here.
    connect(computerGroup_, &QButtonGroup::idClicked, this, [this] { resbitChange(); });
    connect(accelerationGroup_, &QButtonGroup::idClicked, this, [this] { resbitChange(); });
    connect(ui_->ComboComputer, &QComboBox::activated, this, [this] { resbitChange(); });
    connect(ui_->BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

    // Right-clicks on the chart come through the chart's own signal, at a global position.
    connect(ui_->Box1, &TChartBox::ContextMenuRequested, this,
            [this](const QPoint& at) { ShowMenu(at); });

    // Runs last, after the groups exist and are connected.
    FormCreate();
}

TVideoResults::~TVideoResults() = default;

void TVideoResults::FormCreate() {
    ShownComputerView = 0;
    ShownComputerIndex = 0;
    ShownAcceleration = 0;
    // The combo starts disabled, on the first computer, or on no item (-1) when the store is
    // empty.
    ui_->ComboComputer->SetComputerCount(static_cast<int>(Computers.size()));
    ui_->ComboComputer->setCurrentIndex(Computers.empty() ? -1 : 0);
    ui_->ComboComputer->setEnabled(false);

    // The glyph is drawn to the button's current size.
    if (auto* button = findChild<TBitBtn*>(QString("BitBtn") + QString::number(2)))
        button->SetGlyph(ButtonGlyph(button->width(), button->height()));
}

void TVideoResults::FormShow() {
    PrintResult();
}

void TVideoResults::FormPaint() {
    QPainter canvas(this);
    PaintBackground(canvas, width(), height(), 35, 12);
}

TChartSelection TVideoResults::ControlSelection() const {
    // Each group gives -1 when none of its buttons is checked.
    return {computerGroup_->checkedId(), ui_->ComboComputer->currentIndex(),
            accelerationGroup_->checkedId()};
}

void TVideoResults::resbitChange() {
    const TSelectionDisplay display = ResultSelectionChange(
        ControlSelection(), {ShownComputerView, ShownComputerIndex, ShownAcceleration},
        CurrentComputerIndex);
    // When nothing needs redrawing, the controls and the chart are left as they are.
    if (!display.Redraw)
        return;
    ui_->BoxForComputer->setVisible(display.ShowBoxForComputer);
    ui_->RadioAcceleration->setVisible(display.ShowAcceleration);
    ui_->ComboComputer->setEnabled(display.ComboEnabled);
    // Set only when it differs; this does not emit activated, so resbitChange is not re-entered.
    if (ui_->ComboComputer->currentIndex() != display.ComboIndex)
        ui_->ComboComputer->setCurrentIndex(display.ComboIndex);
    // Let the shown and hidden controls repaint before the chart is drawn.
    QApplication::processEvents();
    PrintResult();
}

void TVideoResults::PrintResult() {
    const TChartSelection selection = ControlSelection();
    ShownComputerView = selection.ComputerView;
    ShownComputerIndex = selection.ComputerIndex;
    ShownAcceleration = selection.Acceleration;
    // The Shown globals are updated before the chart gets its layout, so the next change compares
    // against what is now drawn.
    ui_->Box1->SetLayout(MakeChartLayout(selection));
}

void TVideoResults::BitBtn2Click() {
    reject();
}

void TVideoResults::SavePictureClick() {
    // A copy: the picture saved is the chart shown when the user asked for it.
    const TChartLayout layout = ui_->Box1->Layout();
    SavePictureWithProgress(this, layout);
}

void TVideoResults::ShowMenu(const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName("ChartMenu");
    menu.addAction("Сохранить рисунок…", this, [this] { SavePictureClick(); });
    menu.addSeparator();
    menu.addAction("Опубликовать результаты…", this, [this] { PublishClick(); });
    menu.addAction("Загрузить результаты с сервера…", this, [this] { FetchClick(); });
    // Blocks until the user picks an item or dismisses the menu.
    menu.exec(at);
}

void TVideoResults::contextMenuEvent(QContextMenuEvent* event) {
    // Beside the chart too: whoever looks for the results server right-clicks the window.
    ShowMenu(event->globalPos());
}

void TVideoResults::PublishClick() {
    PublishResultsDialog(this);
}

void TVideoResults::FetchClick() {
    // Redraws only when the store took the download.
    if (FetchResultsDialog(this))
        StoreChanged();
}

void TVideoResults::StoreChanged() {
    // The store only grows: the computer chosen keeps its index.
    const int chosen = ui_->ComboComputer->currentIndex();
    ui_->ComboComputer->SetComputerCount(static_cast<int>(Computers.size()));
    ui_->ComboComputer->setCurrentIndex(chosen);
    PrintResult();
}

void TVideoResults::showEvent(QShowEvent* event) {
    // Centred on the screen's available area before the base show, then FormShow draws the chart.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
    FormShow();
}

void TVideoResults::paintEvent(QPaintEvent*) {
    FormPaint();
}

void TVideoResults::keyPressEvent(QKeyEvent* event) {
    // Esc presses the close button, the window's cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ui_->BitBtn2->click();
        return;
    }
    // Every other key keeps the dialog's own handling.
    QDialog::keyPressEvent(event);
}
