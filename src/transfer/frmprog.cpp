#include "transfer/frmprog.h"

#include "browse/presentation.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/appinfo.h"
#include "shell/controlstyle.h"
#include "shell/logformat.h"
#include "transfer/transferprefs.h"

#include <QCoreApplication>

#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>

namespace larkspan
{

namespace
{

// The dialog and its controls, in pixels (the layout was drawn in twips, 15 to the pixel).
constexpr int kWidth = 368;
constexpr int kHeight = 169;
// The queue's list below the meter.
constexpr int kQueueHeight = 120;
constexpr int kLabelHeight = 16;
constexpr int kCaptionX = 24;
constexpr int kFigureX = 120;
constexpr std::int64_t kPaintIntervalMs = 50;
// The progress bar counts thousandths of the run.
constexpr int kProgressSteps = 1000;

const QColor kFigureBlue(0, 0, 255);

QPointer<FrmProg> g_dialog;
std::function<void(FrmProg&)> g_created;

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
    // Buttons in a QDialog are auto-default unless told otherwise; Enter could then press one.
    button->setAutoDefault(false);
    setColour(button, QPalette::Button, kLightBlue);
    return button;
}

} // namespace

FrmProg* transferDialog(QWidget& window, bool create)
{
    // A dialog that was closed goes at the next turn of the event loop: a new selection before
    // then gets a new one, not the one on its way out.
    if (g_dialog && g_dialog->isClosed())
        g_dialog = nullptr;
    if (!g_dialog && create) {
        g_dialog = new FrmProg(window);
        if (g_created)
            g_created(*g_dialog);
    }
    return g_dialog.data();
}

void onTransferDialogCreated(std::function<void(FrmProg&)> created)
{
    g_created = std::move(created);
}

FrmProg::FrmProg(QWidget& window) : QDialog(&window), m_window(window)
{
    setObjectName(QStringLiteral("frmProg"));
    setWindowTitle(QStringLiteral("Upload/Download"));
    // A fixed dialog frame without minimise and maximise buttons; not modal.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setFixedSize(kWidth, kHeight + kQueueHeight);
    setFont(dialogFont());
    setColour(this, QPalette::Window, kLightGrey);
    setAutoFillBackground(true);
    buildControls();
}

FrmProg::~FrmProg()
{
    // A run still going when the window goes (the program ends) is stopped first: its tasks
    // end their files cleanly. Bounded in time; the event loop runs meanwhile.
    m_destroying = true;
    if (m_run && m_run->isRunning()) {
        m_run->cancel();
        QElapsedTimer timer;
        timer.start();
        while (m_run && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    m_run.reset();
    session().releaseOpen(m_heldOpen);
}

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

    m_pbRun = new QProgressBar(this);
    m_pbRun->setObjectName(QStringLiteral("pbRun"));
    m_pbRun->setAccessibleName(QStringLiteral("Transfer progress"));
    m_pbRun->setGeometry(24, 105, 337, 16);
    m_pbRun->setRange(0, kProgressSteps);
    m_pbRun->setValue(0);
    m_pbRun->setTextVisible(true);
    m_pbRun->setFormat(QStringLiteral("%p%"));

    m_start = addButton(this, "Command3", QStringLiteral("Download"), 96);
    m_cancel = addButton(this, "cmdCancel", QStringLiteral("Cancel"), 188);
    m_cancel->setEnabled(false);
    m_queueView = new QTreeWidget(this);
    m_queueView->setObjectName(QStringLiteral("lvQueue"));
    m_queueView->setAccessibleName(QStringLiteral("Queue"));
    m_queueView->setGeometry(8, kHeight, kWidth - 16, kQueueHeight - 8);
    m_queueView->setColumnCount(3);
    m_queueView->setHeaderLabels(
        {QStringLiteral("Direction"), QStringLiteral("Name"), QStringLiteral("Target folder")});
    m_queueView->setRootIsDecorated(false);
    m_queueView->setUniformRowHeights(true);
    m_queueView->setSelectionMode(QAbstractItemView::NoSelection);
    m_queueView->header()->resizeSection(0, 70);
    m_queueView->header()->resizeSection(1, 120);
    m_pauseButton = addButton(this, "cmdPause", QStringLiteral("Pause"), 280);
    m_pauseButton->setAccessibleName(QStringLiteral("Pause or resume the run"));
    m_pauseButton->setEnabled(false);
    m_figureTimer.setInterval(int(kPaintIntervalMs));
    connect(&m_figureTimer, &QTimer::timeout, this, [this] { maybeShowFigures(); });
    connect(m_pauseButton, &QPushButton::clicked, this, [this] { setRunPaused(!m_paused); });
    connect(m_start, &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelClick(); });
}

QString FrmProg::List1(int i) const
{
    return m_queue.at(std::size_t(i)).name();
}

QString FrmProg::List2(int i) const
{
    return sizeBytesText(m_queue.at(std::size_t(i)).size);
}

void FrmProg::appendEntry(QueueEntry entry)
{
    // During a run the entry joins it at the start button's next press (a selection presses it).
    if (m_running)
        m_joining.push_back(entry);
    m_queue.push_back(entry);
    refreshQueueView();
    emit entriesQueued({entry});
}

void FrmProg::appendEntries(std::vector<QueueEntry> entries)
{
    if (m_running)
        m_joining.insert(m_joining.end(), entries.begin(), entries.end());
    m_queue.insert(m_queue.end(), entries.begin(), entries.end());
    refreshQueueView();
    emit entriesQueued(entries);
}

void FrmProg::clearQueue()
{
    m_queue.clear();
    refreshQueueView();
    emit queueCleared();
}

void FrmProg::refreshQueueView()
{
    // A long queue shows its first entries; the run does not wait for a list of thousands.
    constexpr std::size_t kShown = 500;
    m_queueView->clear();
    QList<QTreeWidgetItem*> rows;
    for (std::size_t i = 0; i < m_queue.size() && i < kShown; ++i) {
        const QueueEntry& e = m_queue[i];
        const QString direction =
            e.direction == TransferDirection::Download ? QStringLiteral("Download") : QStringLiteral("Upload");
        const QString name = e.folder ? e.name() + QLatin1Char('/') : e.name();
        auto* row = new QTreeWidgetItem({direction, name, e.targetFolder()});
        rows.append(row);
    }
    if (m_queue.size() > kShown)
        rows.append(
            new QTreeWidgetItem({QString(), QStringLiteral("... %1 more").arg(m_queue.size() - kShown), QString()}));
    m_queueView->addTopLevelItems(rows);
}

// The caption doubles as the accessible description of the figure beside it, so both change
// together. It is fitted again into the 120 - 24 = 96 pixels before the figure.
void FrmProg::setSentCaption(const QString& caption)
{
    m_sentCaption->setText(caption);
    fitCaption(m_sentCaption, kFigureX - kCaptionX);
    m_lbFar->setAccessibleDescription(caption);
}

// A new meter replaces the old one and its measurements go with it, so the clock has to be set
// before a run starts.
void FrmProg::setTickSource(TickSource ticks)
{
    m_meter = ProgressMeter(std::move(ticks));
}

void FrmProg::Command3_Click()
{
    if (m_running) {
        // New entries join the run in progress (in either direction), or a run of their own
        // once it has ended.
        // Only over the session the run started on: entries of another server wait for the end.
        const bool sameSession = m_runConnection && session().hConnection() == m_runConnection;
        if (!m_joining.empty() && !(sameSession && m_run && m_run->append(m_joining))) {
            m_afterRun.insert(m_afterRun.end(), m_joining.begin(), m_joining.end());
            m_afterRunSession = session().hConnection();
        }
        m_joining.clear();
        return;
    }
    if (!isVisible()) {
        if (QScreen* screen = m_window.screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        show();
    }
    m_running = true;
    m_cancelRequested = false;
    m_paused = false;
    m_joining.clear();
    m_start->setEnabled(false);
    m_pauseButton->setEnabled(true);
    m_pauseButton->setText(QStringLiteral("Pause"));
    // The run works in the background over connections of its own; the main window stays live.
    // The figures are brought up to date now and then, also while data stalls.
    m_run = std::make_unique<TransferRun>(session().hConnection(), m_queue, *this, m_meter);
    m_run->setTransfersAtOnce(transferPreferences().atOnce);
    m_run->setContinuing(m_continuing);
    m_continuing = false;
    // A disconnect meanwhile ends browsing; the run's own connections live on under this.
    session().releaseOpen(m_heldOpen);
    m_heldOpen = session().holdOpen();
    m_runConnection = session().hConnection();
    m_figureTimer.start();
    QPointer<FrmProg> self(this);
    m_run->start(m_runTotal, [self](const RunSummary& summary) {
        if (self)
            self->runEnded(summary);
    });
}

void FrmProg::runToEnd()
{
    Command3_Click();
    if (!m_running)
        return;
    QEventLoop loop;
    connect(this, &FrmProg::runFinished, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

void FrmProg::runEnded(const RunSummary& summary)
{
    QPointer<FrmProg> self(this);
    m_figureTimer.stop();
    m_run.reset();
    session().releaseOpen(m_heldOpen);
    m_heldOpen = nullptr;
    if (m_destroying)
        return;
    m_lastRun = summary;
    emit runEnding();
    if (!self)
        return;
    m_pauseButton->setEnabled(false);
    m_pauseButton->setText(QStringLiteral("Pause"));
    if (!m_afterRun.empty() && (summary.cancelled || !session().connected() || session().hConnection() != m_afterRunSession)) {
        // Never run over a session other than the one they were chosen on, nor after a Cancel.
        logLine(QStringLiteral(" > %1 entries chosen during the run were not started: the session changed or the run "
                               "was cancelled.")
                    .arg(m_afterRun.size()));
        m_afterRun.clear();
    }
    if (!m_afterRun.empty()) {
        // Entries that came as the run ended go in a run of their own, with what is left.
        showFigures();
        flushLog();
        m_queue = summary.left;
        std::int64_t total = 0;
        for (const QueueEntry& entry : m_afterRun)
            total += entry.folder ? 0 : entry.size;
        m_queue.insert(m_queue.end(), m_afterRun.begin(), m_afterRun.end());
        m_afterRun.clear();
        m_runTotal = total;
        m_running = false;
        Command3_Click();
        return;
    }
    m_afterRun.clear();
    finishRun(summary);
    if (!self)
        return;
    m_running = false;
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    emit runFinished();
}

// Asks for a stop and does not wait for it; the run ends later, on its own stack. The flag is for
// the wait hook and pause(), the call is for the run itself.
void FrmProg::cancelClick()
{
    if (!m_running)
        return;
    m_cancelRequested = true;
    if (m_run)
        m_run->cancel();
}

void FrmProg::quitAfterRun(bool stop)
{
    m_quitting = true;
    if (stop) {
        if (m_paused)
            setRunPaused(false);
        cancelClick();
    }
}

void FrmProg::setRunPaused(bool paused)
{
    if (!m_running || !m_run || paused == m_paused)
        return;
    m_paused = paused;
    m_run->setPaused(paused);
    m_pauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    logLine(paused ? QStringLiteral(" > Paused: the files in progress stop after their current block.")
                   : QStringLiteral(" > Resumed."));
    flushLog();
}

void FrmProg::finishRun(const RunSummary& summary)
{
    showFigures();
    flushLog();
    // What failed or was not tried stays in the queue for the start button.
    m_queue = summary.left;
    refreshQueueView();
    if (summary.cancelled || summary.stopped)
        return;
    if (summary.allDone()) {
        if (!m_quietCompletion)
            showMessage(QStringLiteral("Data transfer completed."), PromptIcon::Information);
        m_running = false;
        close();
        return;
    }
    showMessage(runSummaryText(summary), summary.failed.empty() ? PromptIcon::Information : PromptIcon::Warning);
    if (m_queue.empty()) {
        m_running = false;
        close();
    }
}

void FrmProg::closeEvent(QCloseEvent* event)
{
    if (m_running) {
        // Closing the window during a run hides it: the run goes on (its Cancel button stops it),
        // and the window shows again with its figures when reopened or when the run asks a question.
        event->ignore();
        hide();
        return;
    }
    m_queue.clear();
    m_closed = true;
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
    m_pbRun->setValue(0);
    m_cancel->setEnabled(true);
    m_lastPaint = GetTickCount();
}

void FrmProg::runStarted(std::int64_t total)
{
    m_runTotal = total;
    runStartStep();
}

void FrmProg::entryEnded(const TransferItem& item, EntryOutcome outcome, const QString& reason)
{
    emit entryFinished(item, outcome, reason);
}

void FrmProg::entryProgress(const TransferItem& item, std::int64_t moved)
{
    emit entryProgressed(item, moved);
}

void FrmProg::fileStarted(int index, int count, const TransferItem& item)
{
    emit entryStarted(item);
    // Shown with the figures (now and then): a run of many small files does not lay the
    // window's lines out per file.
    const QString prefix = item.direction == TransferDirection::Download ? QStringLiteral("Downloading File: ")
                                                                         : QStringLiteral("Uploading file: ");
    m_shownFile = {prefix + item.name() + QStringLiteral(" / ") + sizeBytesText(item.size) + QStringLiteral(" bytes."),
                   index,
                   count,
                   true};
    maybeShowFigures();
}

void FrmProg::showFileLines()
{
    if (!m_shownFile.pending)
        return;
    m_shownFile.pending = false;
    m_fileLine->setText(m_shownFile.line);
    // A run with folders counts the files found in them.
    const QString countText = m_countLine->text();
    const qsizetype slash = countText.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && countText.mid(slash + 1) != QString::number(m_shownFile.count))
        m_countLine->setText(countText.left(slash + 1) + QString::number(m_shownFile.count));
    m_lbCount->setText(QString::number(m_shownFile.index + 1));
    m_lbCount->adjustSize();
}

void FrmProg::progress()
{
    maybeShowFigures();
}

void FrmProg::showNow()
{
    showFigures();
    flushLog();
}

// Waits about ms milliseconds while handling events, so that Cancel can be pressed during the
// wait. Returns false when it was, or when it had been before the call; the loop is then not
// entered.
bool FrmProg::pause(int ms)
{
    showNow();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && !m_cancelRequested) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without this sleep the loop would spin at full load while no events come.
        QThread::msleep(10);
    }
    return !m_cancelRequested;
}

void FrmProg::showMessage(const QString& text, bool warning, const QString& title)
{
    showMessage(text,
                warning ? PromptIcon::Warning : PromptIcon::Information,
                PromptButtons::Ok,
                title.isEmpty() ? kAppTitle : title);
}

ReplaceDecision FrmProg::askReplace(const ReplaceQuestion& question)
{
    const bool download = question.direction == TransferDirection::Download;
    const auto timeText = [](std::int64_t t) {
        return t < 0 ? QString()
                     : QDateTime::fromSecsSinceEpoch(t).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const auto sizeText = [](std::int64_t n) { return n < 0 ? QString() : sizeBytesText(n); };
    ReplaceRequest request;
    request.title = QStringLiteral("File exists");
    request.text =
        QStringLiteral("%1 exists already. What should be done with it?").arg(displayName(question.target.path));
    request.sourceLabel = download ? QStringLiteral("On the server") : QStringLiteral("Local");
    request.sourceName = displayName(question.source.path);
    request.sourceSize = sizeText(question.source.size);
    request.sourceTime = timeText(question.source.modified);
    request.targetLabel =
        download ? QStringLiteral("Local (to be replaced)") : QStringLiteral("On the server (to be replaced)");
    request.targetName = displayName(question.target.path);
    request.targetSize = sizeText(question.target.size);
    request.targetTime = timeText(question.target.modified);
    request.resumeOffered = question.resumeOffered;
    request.owner = questionOwner();
    flushLog();
    const ReplaceReply reply = ReplaceBox(request);
    ReplaceDecision decision;
    decision.applyToRest = reply.applyToRest;
    switch (reply.choice) {
    case ReplaceChoice::Overwrite:
        decision.answer = ReplaceAnswer::Overwrite;
        break;
    case ReplaceChoice::OverwriteIfNewer:
        decision.answer = ReplaceAnswer::OverwriteIfNewer;
        break;
    case ReplaceChoice::Resume:
        decision.answer = ReplaceAnswer::Resume;
        break;
    case ReplaceChoice::Rename: {
        decision.answer = ReplaceAnswer::Rename;
        const QString name = InputBoxFor(
            questionOwner(), QStringLiteral("New name:"), QStringLiteral("Rename"), displayName(question.proposedName));
        if (name.isEmpty()) {
            decision.answer = ReplaceAnswer::Skip;
            break;
        }
        // The proposal comes back as its bytes; a typed name is UTF-8.
        decision.newName = name == displayName(question.proposedName) ? question.proposedName : name.toUtf8();
        break;
    }
    case ReplaceChoice::Skip:
        decision.answer = ReplaceAnswer::Skip;
        break;
    case ReplaceChoice::Cancel:
        decision.cancel = true;
        m_cancelRequested = true;
        break;
    }
    return decision;
}

QWidget* FrmProg::questionOwner()
{
    if (!m_running)
        return nullptr;
    // A question of the run brings its window back when it was closed.
    if (!isVisible())
        show();
    return this;
}

void FrmProg::showFigures()
{
    m_lastPaint = GetTickCount();
    showFileLines();
    const MeterTexts texts = m_meter.texts();
    if (m_meter.hasBlocks()) {
        m_lbFar->setText(texts.sent);
        m_lbLeft->setText(texts.left);
    }
    const std::int64_t total = m_meter.runTotal();
    const std::int64_t moved = std::clamp<std::int64_t>(m_meter.runBytes(), 0, std::max<std::int64_t>(total, 0));
    m_pbRun->setValue(total > 0 ? int(moved * kProgressSteps / total) : (m_meter.hasBlocks() ? kProgressSteps : 0));
    // The time figures keep their texts until a time is measured again.
    if (m_meter.hasTimes()) {
        m_lbTime->setText(texts.elapsed);
        m_lbSpeed->setText(texts.speed);
        m_lbTimeLeft->setText(texts.timeLeft);
    }
}

void FrmProg::maybeShowFigures()
{
    // Runs at every turn of the wait hook, so the usual case is one clock reading and a
    // comparison. The log goes out with the figures, which batches its lines.
    if (GetTickCount() - m_lastPaint >= kPaintIntervalMs) {
        showFigures();
        flushLog();
    }
}

QString FrmProg::stampedLine(const QString& message)
{
    return TimeText() + message + QStringLiteral("\r\n");
}

void FrmProg::logLine(const QString& message)
{
    m_pendingLog += stampedLine(message);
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
    // The program is quitting once the run has ended: its closing messages are not shown.
    if (m_quitting)
        return PromptAnswer::Ok;
    // The message opens beside the dialog, so that its figures stay in view while it is read;
    // during a run it is modal to this window only.
    return MsgBoxFor(questionOwner(), isVisible() ? frameGeometry() : QRect(), text, icon, buttons, title);
}

} // namespace larkspan
