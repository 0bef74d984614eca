#include "queue/queuewindow.h"

#include "queue/queuepane.h"
#include "shell/prompt.h"
#include "shell/windowlayout.h"

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>

namespace larkspan
{

namespace
{

const char* const kChoiceProperty = "larkspanQueueChoice";
const char* const kSizesProperty = "larkspanQueueSizes";

QueuePane* paneOf(const QWidget& window)
{
    return window.findChild<QueuePane*>(QStringLiteral("QueuePane"));
}

// Shows or hides the pane, keeping the splitter's sizes of the moment it hides (a hidden pane's
// share reads as 0), so that it comes back as high as it was.
void showPane(QueuePane& pane, bool shown)
{
    auto* splitter = qobject_cast<QSplitter*>(pane.parentWidget());
    if (!shown && !pane.isHidden() && splitter != nullptr) {
        const QList<int> sizes = splitter->sizes();
        if (!sizes.contains(0))
            splitter->setProperty(kSizesProperty, QVariant::fromValue(sizes));
    }
    pane.setVisible(shown);
    if (shown && splitter != nullptr) {
        const QList<int> kept = splitter->property(kSizesProperty).value<QList<int>>();
        if (kept.size() == splitter->count() && !kept.contains(0)) {
            // The splitter takes in the shown pane first, else it shares the space out afresh later.
            splitter->refresh();
            splitter->setSizes(kept);
        }
    }
}

// Shows the message once the window is on the screen, from the event loop, so that the window
// is there behind it.
class ShowNotice : public QObject
{
public:
    ShowNotice(QMainWindow& window, QString text) : QObject(&window), m_window(window), m_text(std::move(text))
    {
        if (window.isVisible())
            QTimer::singleShot(0, this, [this] { tell(); });
        else
            window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show) {
            m_window.removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { tell(); });
        }
        return false;
    }

private:
    void tell()
    {
        MsgBox(m_text, PromptIcon::Warning);
        deleteLater();
    }

    QMainWindow& m_window;
    QString m_text;
};

} // namespace

QueuePane* installQueuePane(QMainWindow& window, TransferQueue& queue)
{
    QSplitter* lists = windowSplitter(window, kSplitQueue);
    auto* pane = new QueuePane(queue, lists);
    if (lists != nullptr)
        lists->addWidget(pane);
    // Hidden until it has something to show or the user asks for it.
    pane->hide();
    // In the tab order where it stands: after the server's list, before the status box and the log.
    if (auto* remoteList = window.findChild<QWidget*>(QStringLiteral("ListView2"))) {
        QWidget* previous = remoteList;
        for (QWidget* next : std::initializer_list<QWidget*>{pane->filterTabs(),
                                                             pane->pauseButton(),
                                                             pane->resumeButton(),
                                                             pane->clearDoneButton(),
                                                             pane->transferWindowButton(),
                                                             pane->view()}) {
            QWidget::setTabOrder(previous, next);
            previous = next;
        }
    }

    auto* view = new QMenu(QStringLiteral("&View"), window.menuBar());
    view->setObjectName(QStringLiteral("zView"));
    QAction* tools = nullptr;
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == QStringLiteral("&Tools"))
            tools = action;
    }
    window.menuBar()->insertMenu(tools, view);
    QAction* item = view->addAction(QStringLiteral("&Queue"));
    item->setObjectName(QLatin1String(kQueueMenuItem));
    item->setCheckable(true);
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    item->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(item, &QAction::triggered, pane, [&window, pane](bool on) {
        setQueuePaneShown(window, on);
        if (on)
            pane->view()->setFocus(Qt::ShortcutFocusReason);
    });
    QObject::connect(pane, &QueuePane::shownChanged, item, &QAction::setChecked);
    // The first entries show the pane, unless the user chose to hide it.
    QObject::connect(&queue, &TransferQueue::entriesAdded, pane, [pane] {
        if (!pane->property(kChoiceProperty).isValid() && pane->isHidden())
            showPane(*pane, true);
    });
    return pane;
}

void setQueuePaneShown(QWidget& window, bool shown)
{
    if (QueuePane* pane = paneOf(window)) {
        pane->setProperty(kChoiceProperty, shown);
        showPane(*pane, shown);
    }
}

std::optional<bool> queuePaneChoice(const QWidget& window)
{
    const QueuePane* pane = paneOf(window);
    if (pane == nullptr || !pane->property(kChoiceProperty).isValid())
        return std::nullopt;
    return !pane->isHidden();
}

QList<int> queueSplitterSizes(const QWidget& window)
{
    const QSplitter* splitter = windowSplitter(window, kSplitQueue);
    if (splitter == nullptr)
        return {};
    const QList<int> sizes = splitter->sizes();
    if (!sizes.contains(0))
        return sizes;
    const QList<int> kept = splitter->property(kSizesProperty).value<QList<int>>();
    return kept.size() == splitter->count() && !kept.contains(0) ? kept : QList<int>();
}

void applyQueueSplitterSizes(QWidget& window, const QList<int>& sizes)
{
    QSplitter* splitter = windowSplitter(window, kSplitQueue);
    if (splitter == nullptr || sizes.size() != splitter->count() || sizes.contains(0))
        return;
    splitter->setProperty(kSizesProperty, QVariant::fromValue(sizes));
    splitter->setSizes(sizes);
}

void tellWhenShown(QMainWindow& window, const QString& text)
{
    new ShowNotice(window, text);
}

} // namespace larkspan
