#include "transfer/frmprog.h"

#include "browse/presentation.h"
#include "shell/activitylog.h"
#include "shell/appinfo.h"
#include "shell/controlstyle.h"
#include "shell/frmmain.h"
#include "shell/logformat.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace larkspan
{

namespace
{

// The dialog and its controls, in pixels (the layout was drawn in twips, 15 to the pixel).
constexpr int kWidth = 368;
constexpr int kHeight = 169;
constexpr int kLabelHeight = 16;
constexpr int kCaptionX = 24;
constexpr int kFigureX = 120;
constexpr std::int64_t kPaintIntervalMs = 50;

const QColor kFigureBlue(0, 0, 255);

QPointer<FrmProg> g_dialog;

QLabel* addCaption(QWidget* parent, const QString& text, int x, int y, int endX)
{
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    fitCaption(label, endX - x);
    return label;
}

// A figure: a blue, right-aligned label. Its text is its accessible name, so a screen reader reads
// the value; the caption it belongs to is its description.
QLabel* addFigure(QWidget* parent, const char* name, const QString& caption, int x, int y, int width)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, width, kLabelHeight);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(caption);
    setColour(label, QPalette::WindowText, kFigureBlue);
    return label;
}

QPushButton* addButton(QWidget* parent, const char* name, const QString& text, int x)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, 128, 81, 33);
    button->setAutoDefault(false);
    setColour(button, QPalette::Button, kLightBlue);
    return button;
}

} // namespace

FrmProg* transferDialog(MainWindow& window, bool create)
{
    if (!g_dialog && create)
        g_dialog = new FrmProg(window);
    return g_dialog.data();
}

FrmProg::FrmProg(MainWindow& window) : QDialog(&window), m_window(window)
{
    setObjectName(QStringLiteral("frmProg"));
    setWindowTitle(QStringLiteral("Upload/Download"));
    // A fixed dialog frame without minimise and maximise buttons; not modal.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setFixedSize(kWidth, kHeight);
    setFont(dialogFont());
    setColour(this, QPalette::Window, kLightGrey);
    setAutoFillBackground(true);
    buildControls();
}

FrmProg::~FrmProg() = default;

void FrmProg::buildControls()
{
    const QString total = QStringLiteral("Kb to transfer:");
    const QString left = QStringLiteral("Bytes to send:");
    const QString elapsed = QStringLiteral("Time elapsed:");
    const QString remaining = QStringLiteral("Time remaining:");
    const QString speed = QStringLiteral("Speed:");

    addCaption(this, total, 24, 0, 120);
    m_lbCelkem = addFigure(this, "lbCelkem", total, 120, 0, 81);
    m_sentCaption = addCaption(this, QStringLiteral("Bytes sent:"), kCaptionX, 16, kFigureX);
    m_sentCaption->setObjectName(QStringLiteral("lbSentCaption"));
    m_lbFar = addFigure(this, "lbFar", m_sentCaption->text(), kFigureX, 16, 81);
    addCaption(this, left, 24, 32, 120);
    m_lbLeft = addFigure(this, "lbLeft", left, 120, 32, 81);
    m_lbLeft->hide();

    addCaption(this, elapsed, 232, 0, 304);
    m_lbTime = addFigure(this, "lbTime", elapsed, 304, 0, 57);
    addCaption(this, remaining, 232, 16, 304);
    m_lbTimeLeft = addFigure(this, "lbTimeLeft", remaining, 304, 16, 57);
    addCaption(this, speed, 232, 32, 280);
    m_lbSpeed = addFigure(this, "lbSpeed", speed, 280, 32, 81);

    m_fileLine = new QLabel(QStringLiteral("Downloading file:"), this);
    m_fileLine->setObjectName(QStringLiteral("lbFile"));
    m_fileLine->setTextFormat(Qt::PlainText);
    m_fileLine->setGeometry(24, 49, 337, kLabelHeight);

    // The count line has a run of blanks where lbCount, drawn over it, shows the file's number.
    m_countLine = new QLabel(QStringLiteral("File:             / 5"), this);
    m_countLine->setObjectName(QStringLiteral("lbCountLine"));
    m_countLine->setTextFormat(Qt::PlainText);
    m_countLine->setGeometry(25, 84, 297, kLabelHeight);
    m_lbCount = new QLabel(QStringLiteral("0"), this);
    m_lbCount->setObjectName(QStringLiteral("lbCount"));
    m_lbCount->setTextFormat(Qt::PlainText);
    m_lbCount->setAccessibleDescription(QStringLiteral("File number"));
    m_lbCount->move(72, 84);
    m_lbCount->adjustSize();
    m_lbCount->raise();

    m_start = addButton(this, "Command3", QStringLiteral("Download"), 96);
    m_cancel = addButton(this, "cmdCancel", QStringLiteral("Cancel"), 188);
    m_cancel->setEnabled(false);
    connect(m_start, &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelClick(); });
}

QString FrmProg::List1(int i) const
{
    return m_queue.at(std::size_t(i)).name;
}

QString FrmProg::List2(int i) const
{
    return sizeBytesText(m_queue.at(std::size_t(i)).size);
}

void FrmProg::appendEntry(QueueEntry entry)
{
    m_queue.push_back(std::move(entry));
}

void FrmProg::clearQueue()
{
    m_queue.clear();
}

void FrmProg::setSentCaption(const QString& caption)
{
    m_sentCaption->setText(caption);
    fitCaption(m_sentCaption, kFigureX - kCaptionX);
    m_lbFar->setAccessibleDescription(caption);
}

void FrmProg::setTickSource(TickSource ticks)
{
    m_meter = ProgressMeter(std::move(ticks));
}

void FrmProg::Command3_Click()
{
    if (m_running)
        return;
    if (!isVisible()) {
        if (QScreen* screen = m_window.screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        show();
    }
    QPointer<FrmProg> self(this);
    m_running = true;
    m_cancelRequested = false;
    m_start->setEnabled(false);
    {
        // The main window is busy for the whole run; only this dialog takes input (its Cancel),
        // and the wait hook ends the operation in progress once Cancel was pressed.
        // The figures are brought up to date at every turn too, so they show while data stalls.
        BusyScope busy(m_window, this, [self] {
            if (!self)
                return false;
            self->maybeShowFigures();
            return !self->m_cancelRequested;
        });
        if (m_start->text() == QLatin1String("Upload"))
            UploadFiles();
        else
            DownloadFiles();
    }
    if (!self)
        return;
    m_running = false;
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    if (m_closeAfterRun)
        close();
}

void FrmProg::cancelClick()
{
    if (!m_running)
        return;
    m_cancelRequested = true;
    if (m_hFile) {
        // Closed from within the layer's wait: the transfer in progress ends at once, without
        // completing the file.
        InternetCloseHandle(m_hFile);
        m_hFile = nullptr;
    }
}

void FrmProg::closeEvent(QCloseEvent* event)
{
    if (m_running) {
        // Closing the dialog during a run cancels it; the dialog goes once the run has stopped.
        m_closeAfterRun = true;
        cancelClick();
        event->ignore();
        return;
    }
    m_queue.clear();
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Meter steps

void FrmProg::runStartStep()
{
    m_meter.runStart(m_runTotal);
    m_lbLeft->show();
    const MeterTexts texts = m_meter.texts();
    m_lbLeft->setText(texts.left);
    m_lbCelkem->setText(texts.total);
    m_cancel->setEnabled(true);
    m_lastPaint = GetTickCount();
}

void FrmProg::fileStartStep(int i, const QString& prefix)
{
    const QueueEntry& entry = m_queue.at(std::size_t(i));
    m_fileLine->setText(prefix + entry.name + QStringLiteral(" / ") + sizeBytesText(entry.size) +
                        QStringLiteral(" bytes."));
    m_lbCount->setText(QString::number(i + 1));
    m_lbCount->adjustSize();
}

void FrmProg::showFigures()
{
    m_lastPaint = GetTickCount();
    const MeterTexts texts = m_meter.texts();
    if (m_meter.hasBlocks()) {
        m_lbFar->setText(texts.sent);
        m_lbLeft->setText(texts.left);
    }
    // The time figures keep their texts until a time is measured again.
    if (m_meter.hasTimes()) {
        m_lbTime->setText(texts.elapsed);
        m_lbSpeed->setText(texts.speed);
        m_lbTimeLeft->setText(texts.timeLeft);
    }
}

void FrmProg::maybeShowFigures()
{
    if (GetTickCount() - m_lastPaint >= kPaintIntervalMs) {
        showFigures();
        flushLog();
    }
}

void FrmProg::logLine(const QString& message)
{
    m_pendingLog += TimeText() + message + QStringLiteral("\r\n");
}

void FrmProg::logText(const QString& text)
{
    m_pendingLog += text;
}

void FrmProg::flushLog()
{
    if (m_pendingLog.isEmpty())
        return;
    LogAppend(m_pendingLog);
    m_pendingLog.clear();
}

PromptAnswer FrmProg::showMessage(const QString& text, PromptIcon icon, PromptButtons buttons, const QString& title)
{
    flushLog();
    showFigures();
    return MsgBox(text, icon, buttons, title);
}

void FrmProg::abandonFile()
{
    if (m_hFile) {
        InternetAbortFile(m_hFile);
        m_hFile = nullptr;
    }
}

} // namespace larkspan
