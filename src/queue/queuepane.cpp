/*
 * Shows the transfer queue as a filtered list with tabs, buttons and a context menu, and passes
 * the user's wishes on. The rows go from the queue through a filter proxy to the tree view, and
 * the current tab decides which states pass. Actions work on entry ids taken from the selection,
 * change the queue first and then, where a run is concerned, emit a signal for whoever drives the
 * transfers. Changes in the queue come back as model signals, which scheduleUpdate() gathers into
 * one updateControls() per turn; a new selection or an opening menu calls updateControls()
 * directly.
 */
#include "queue/queuepane.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace larkspan
{

namespace
{

// The rows of one tab.
class QueueFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setFilter(QueuePane::Filter filter)
    {
        beginFilterChange();
        m_filter = filter;
        // The proxy tests its rows again here, so the new filter must be in place before.
        endFilterChange();
    }
    QueuePane::Filter filter() const
    {
        return m_filter;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (m_filter == QueuePane::Filter::All)
            return true;
        // The state is read from the source model, as a row being tested may have no place in the
        // proxy yet.
        const auto state =
            static_cast<QueueState>(sourceModel()->index(row, 0, parent).data(TransferQueue::StateRole).toInt());
        switch (m_filter) {
        case QueuePane::Filter::Queued:
            // These three states also make up the number on the Queued tab in updateControls();
            // change both together, or the tab's count and its rows differ.
            return state == QueueState::Queued || state == QueueState::Moving || state == QueueState::Paused;
        case QueuePane::Filter::Failed:
            return state == QueueState::Failed;
        case QueuePane::Filter::Done:
            return state == QueueState::Done;
        case QueuePane::Filter::All:
            break;
        }
        return true;
    }

private:
    // Qt 6.4 has no beginFilterChange(); invalidateFilter() after the change does the same.
    void beginFilterChange()
    {
    }
    void endFilterChange()
    {
        invalidateFilter();
    }

    QueuePane::Filter m_filter = QueuePane::Filter::All;
};

// The progress column as a bar with its text ("42 %") on it; a cell without a percentage (a
// folder) is drawn as text.
class ProgressDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int percent = index.data(TransferQueue::PercentRole).toInt();
        // A negative percentage marks a row without one. A missing value reads as 0 and gives an
        // empty bar.
        if (percent < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The row's selection behind the bar.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // initStyleOption() has just filled in the cell's text; left there, it would be painted
        // under the bar's own text.
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        QStyleOptionProgressBar bar;
        // Two pixels stay free on each side, so the selection shows around the bar: a cell of 96
        // by 20 holds a bar of 92 by 16.
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent;
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        // The style takes the bar's direction from this flag; without it the bar may be drawn
        // upright.
        bar.state = option.state | QStyle::State_Horizontal;
        bar.palette = option.palette;
        bar.fontMetrics = option.fontMetrics;
        bar.direction = option.direction;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

// Pixel widths in the order of the queue's columns. A column added there without a width here gets
// 0 and cannot be seen. The last width is only a start, since the last section stretches.
constexpr int kColumnWidths[TransferQueue::ColumnCount] = {72, 220, 160, 96, 84, 80, 140};

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QString& description)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(caption);
    button->setAccessibleDescription(description);
    button->setToolTip(description);
    // In a dialog, an auto-default button could be pressed by Enter meant for something else.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The order of the steps counts: buildButtons() needs the row's layout, buildMenu() adds its
// actions to the view, and the view's selection model is connected only after setModel(), which
// replaces it.
QueuePane::QueuePane(TransferQueue& queue, QWidget* parent) : QWidget(parent), m_queue(queue)
{
    setObjectName(QStringLiteral("QueuePane"));
    setAccessibleName(QStringLiteral("Transfer queue pane"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("QueueBar"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    m_tabs = new QTabBar(row);
    m_tabs->setObjectName(QStringLiteral("queueFilter"));
    m_tabs->setAccessibleName(QStringLiteral("Show entries"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setFocusPolicy(Qt::StrongFocus);
    // The tab's index is cast to Filter and back, so the captions must stand in the order of that
    // enum, as must kCaptions in updateControls().
    for (const char* caption : {"All", "Queued", "Failed", "Done"})
        m_tabs->addTab(QString::fromLatin1(caption));
    rowLayout->addWidget(m_tabs);
    rowLayout->addStretch(1);
    buildButtons(row);
    column->addWidget(row);

    m_proxy = new QueueFilter(this);
    m_proxy->setSourceModel(&queue);
    // An entry whose state changes then enters or leaves the current tab by itself, when the queue
    // reports changed data.
    m_proxy->setDynamicSortFilter(true);

    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("queueView"));
    m_view->setAccessibleName(QStringLiteral("Transfer queue"));
    m_view->setAccessibleDescription(
        QStringLiteral("One row per file or folder to transfer: direction, source, target folder, size, progress, "
                       "speed and state"));
    m_view->setModel(m_proxy);
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->setItemDelegateForColumn(TransferQueue::ProgressColumn, new ProgressDelegate(m_view));
    m_view->header()->setStretchLastSection(true);
    for (int c = 0; c < TransferQueue::ColumnCount; ++c)
        m_view->header()->resizeSection(c, kColumnWidths[c]);
    m_view->setMinimumSize(48, 40);
    column->addWidget(m_view, 1);

    buildMenu();

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        static_cast<QueueFilter*>(m_proxy)->setFilter(static_cast<Filter>(tab));
        scheduleUpdate();
    });
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // An update may still be waiting for its turn, so the actions are brought up to date
        // before the menu shows them.
        updateControls();
        m_menu->popup(m_view->viewport()->mapToGlobal(at));
    });
    // At once: a key pressed right after the selection acts on it.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &QueuePane::updateControls);
    // These two signals share one signature and fit in one list; the next ones differ and are
    // connected singly.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&queue, signal, this, &QueuePane::scheduleUpdate);
    connect(&queue, &QAbstractItemModel::modelReset, this, &QueuePane::scheduleUpdate);
    connect(&queue, &QAbstractItemModel::dataChanged, this, &QueuePane::scheduleUpdate);
    connect(&queue, &TransferQueue::pausedChanged, this, &QueuePane::scheduleUpdate);
    // Gives the buttons and tab counts their first state, as a queue filled before the pane was
    // made sends no signal for it.
    updateControls();
}

void QueuePane::buildButtons(QWidget* row)
{
    // The cast is unchecked: the row must already have a QHBoxLayout, which the constructor sets.
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    m_pause = makeButton(
        row,
        "cmdQueuePause",
        QStringLiteral("Pause"),
        QStringLiteral("No new file starts; the files in flight stop at a block boundary and continue on Resume"));
    m_resume = makeButton(row, "cmdQueueResume", QStringLiteral("Resume"), QStringLiteral("The paused entries go on"));
    m_clearDone = makeButton(
        row, "cmdQueueClearDone", QStringLiteral("Clear done"), QStringLiteral("Removes the entries that are done"));
    m_transferWindow = makeButton(row,
                                  "cmdQueueShowProgress",
                                  QStringLiteral("Transfer window"),
                                  QStringLiteral("Shows the Upload/Download window of the run"));
    for (QPushButton* button : {m_pause, m_resume, m_clearDone, m_transferWindow})
        layout->addWidget(button);
    connect(m_pause, &QPushButton::clicked, this, [this] {
        m_queue.pauseAll();
        emit pauseRequested();
    });
    connect(m_resume, &QPushButton::clicked, this, [this] {
        // The queue is resumed before the signal, because the receiver asks it at once which
        // entries may go on.
        m_queue.resumeAll();
        emit resumeRequested();
    });
    connect(m_clearDone, &QPushButton::clicked, this, [this] { m_queue.clearDone(); });
    connect(m_transferWindow, &QPushButton::clicked, this, &QueuePane::showTransferWindowRequested);
}

void QueuePane::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("queueMenu"));
    m_menu->setTitle(QStringLiteral("Queue entry"));
    const auto add = [this](const char* name, const QString& caption, const QKeySequence& key) {
        auto* action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        // The actions belong to the view, so Delete, Ctrl+R and Ctrl+T act only while the focus is
        // in the list and stay free elsewhere in the window.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_view->addAction(action);
        m_menu->addAction(action);
        return action;
    };
    m_removeAction = add("queueRemove", QStringLiteral("&Remove"), QKeySequence(Qt::Key_Delete));
    m_retryAction = add("queueRetry", QStringLiteral("Re&try"), QKeySequence(Qt::CTRL | Qt::Key_R));
    m_topAction = add("queueTop", QStringLiteral("Move to &top"), QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(m_removeAction, &QAction::triggered, this, &QueuePane::removeSelected);
    connect(m_retryAction, &QAction::triggered, this, &QueuePane::retrySelected);
    connect(m_topAction, &QAction::triggered, this, &QueuePane::moveSelectedToTop);

    // Shift+F10 opens the menu at the current row, as the menu key does.
    auto* menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("queueView_menuKey"));
    menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_view->addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [this] {
        const QRect row = m_view->visualRect(m_view->currentIndex());
        // Without a current row the rectangle is not valid, and the menu opens near the list's top
        // left corner. The signal takes the same way as a right click, so the actions are updated
        // first here too.
        emit m_view->customContextMenuRequested(row.isValid() ? row.center() : QPoint(4, 4));
    });
}

QueuePane::Filter QueuePane::filter() const
{
    // The tab bar holds the chosen filter; the proxy's copy follows it through currentChanged.
    return static_cast<Filter>(m_tabs->currentIndex());
}

void QueuePane::setFilter(Filter filter)
{
    // Changing the tab is enough, as its signal sets the proxy's filter; the tab already chosen
    // sends none.
    m_tabs->setCurrentIndex(static_cast<int>(filter));
}

// Gives ids rather than indexes, so that callers can remove or move rows while they go through the
// list.
QList<qulonglong> QueuePane::selectedIds() const
{
    QList<std::pair<int, qulonglong>> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
        const QModelIndex source = m_proxy->mapToSource(index);
        rows.append({source.row(), source.data(TransferQueue::IdRole).toULongLong()});
    }
    // The selection model lists rows in no promised order. Pairs sort by their first part, the
    // source row, so rows picked as 5 and then 2 come back in queue order, 2 before 5.
    std::sort(rows.begin(), rows.end());
    QList<qulonglong> ids;
    for (const auto& [row, id] : rows)
        ids.append(id);
    return ids;
}

void QueuePane::removeSelected()
{
    const QList<qulonglong> ids = selectedIds();
    if (ids.isEmpty())
        return;
    // The focus stays in the list, on the row that takes the first removed one's place.
    int row = m_proxy->rowCount();
    // The smallest selected row is taken before the removal, while the selection still exists; the
    // row count is above every row and serves as the start value.
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        row = std::min(row, index.row());
    for (const qulonglong id : ids)
        m_queue.remove(id);
    const int rows = m_proxy->rowCount();
    if (rows > 0) {
        // With rows 1 and 3 of five removed, three are left and row 1 is chosen. With only the
        // last, row 4, removed, four are left and min(4, 3) gives the new last row.
        const QModelIndex next = m_proxy->index(std::min(row, rows - 1), 0);
        m_view->selectionModel()->setCurrentIndex(next,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void QueuePane::retrySelected()
{
    QList<qulonglong> retried;
    // The ids are read once, before the loop, so rows that leave the Failed tab on retry do not
    // disturb it.
    for (const qulonglong id : selectedIds()) {
        // Only entries the queue accepts are passed on; a mixed selection may hold others, as one
        // failed row is enough to enable Retry.
        if (m_queue.retry(id))
            retried.append(id);
    }
    if (!retried.isEmpty())
        emit retryRequested(retried);
}

void QueuePane::moveSelectedToTop()
{
    const QList<qulonglong> ids = selectedIds();
    // The last first, so that the selection keeps its order at the top.
    for (auto it = ids.crbegin(); it != ids.crend(); ++it)
        m_queue.moveToTop(*it);
    if (!ids.isEmpty())
        m_view->scrollToTop();
}

void QueuePane::scheduleUpdate()
{
    // Progress of many files comes in bursts: the buttons are brought up to date once per turn.
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so that a change arriving during it can plan another one.
        m_updateQueued = false;
        updateControls();
    });
}

void QueuePane::updateControls()
{
    bool failed = false;
    // Selected rows hidden by the current tab are not in the proxy, so the buttons judge only what
    // is shown.
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    for (const QModelIndex& index : rows) {
        if (static_cast<QueueState>(index.data(TransferQueue::StateRole).toInt()) == QueueState::Failed) {
            failed = true;
            break;
        }
    }
    m_removeAction->setEnabled(!rows.isEmpty());
    m_topAction->setEnabled(!rows.isEmpty());
    m_retryAction->setEnabled(failed);
    m_pause->setEnabled(!m_queue.isPaused());
    // Single entries can be paused while the queue as a whole is not; then both Pause and Resume
    // can be pressed.
    m_resume->setEnabled(m_queue.isPaused() || m_queue.countIn(QueueState::Paused) > 0);
    m_clearDone->setEnabled(m_queue.countIn(QueueState::Done) > 0);
    // The tabs say how many rows each holds. No access keys in the pane: Alt and a letter belong
    // to the menu bar.
    const int queued =
        m_queue.countIn(QueueState::Queued) + m_queue.countIn(QueueState::Moving) + m_queue.countIn(QueueState::Paused);
    // In the order of the tabs. Three queued, one moving, one failed and two done entries give
    // "All (7)", "Queued (4)", "Failed (1)" and "Done (2)".
    const int counts[] = {
        m_queue.count(), queued, m_queue.countIn(QueueState::Failed), m_queue.countIn(QueueState::Done)};
    static const char* const kCaptions[] = {"All", "Queued", "Failed", "Done"};
    for (int tab = 0; tab < 4; ++tab) {
        const QString caption = QString::fromLatin1(kCaptions[tab]) + QStringLiteral(" (%1)").arg(counts[tab]);
        // Setting a text makes the tab bar lay itself out again, which bursts of progress with
        // unchanged counts would otherwise cause each time.
        if (m_tabs->tabText(tab) != caption)
            m_tabs->setTabText(tab, caption);
        m_tabs->setAccessibleTabName(tab, caption);
    }
}

void QueuePane::setVisible(bool visible)
{
    // isHidden() tells whether the pane itself was hidden, while isVisible() would also be false
    // when only a parent is hidden. The signal is sent just when this state changes, so repeated
    // calls with the same value stay silent.
    const bool was = !isHidden();
    QWidget::setVisible(visible);
    if (was != !isHidden())
        emit shownChanged(!isHidden());
}

} // namespace larkspan
