#pragma once

// The queue pane below the two lists: a row per queue entry (direction, source, target folder,
// size, a progress bar, speed, state), tabs that show all entries or only the queued, failed or
// done ones, per entry Remove (Delete), Retry (Ctrl+R) and Move to top (Ctrl+T) in its pop-up
// menu (the menu key or Shift+F10), and for the queue Pause, Resume, Clear done and the transfer
// window as buttons. It shows the TransferQueue it is given and changes it through the queue's
// own operations; the run learns of them from the queue's signals and from the pane's below.

#include "queue/transferqueue.h"

#include <QList>
#include <QWidget>

class QAction;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTabBar;
class QTreeView;

namespace larkspan
{

class QueuePane : public QWidget
{
    Q_OBJECT
public:
    /// The tabs, in order.
    enum class Filter
    {
        All,
        Queued, ///< waiting, moving or paused
        Failed,
        Done,
    };

    explicit QueuePane(TransferQueue& queue, QWidget* parent = nullptr);

    TransferQueue& queue() const
    {
        return m_queue;
    }
    QTabBar* filterTabs() const
    {
        return m_tabs;
    }
    /// The entries (queueView).
    QTreeView* view() const
    {
        return m_view;
    }
    QPushButton* pauseButton() const
    {
        return m_pause;
    }
    QPushButton* resumeButton() const
    {
        return m_resume;
    }
    QPushButton* clearDoneButton() const
    {
        return m_clearDone;
    }
    QPushButton* transferWindowButton() const
    {
        return m_transferWindow;
    }
    /// The entries' pop-up menu (queueMenu): Remove, Retry, Move to top.
    QMenu* entryMenu() const
    {
        return m_menu;
    }
    QAction* removeAction() const
    {
        return m_removeAction;
    }
    QAction* retryAction() const
    {
        return m_retryAction;
    }
    QAction* moveToTopAction() const
    {
        return m_topAction;
    }

    Filter filter() const;
    void setFilter(Filter filter);
    /// The ids of the selected rows, in queue order.
    QList<qulonglong> selectedIds() const;

    void setVisible(bool visible) override;

signals:
    /// The buttons and menu items, after the queue was changed by them.
    void pauseRequested();
    void resumeRequested();
    void retryRequested(const QList<qulonglong>& ids);
    void showTransferWindowRequested();
    /// The pane was shown or hidden.
    void shownChanged(bool shown);

private:
    void buildButtons(QWidget* row);
    void buildMenu();
    void removeSelected();
    void retrySelected();
    void moveSelectedToTop();
    void scheduleUpdate();
    void updateControls();

    TransferQueue& m_queue;
    QSortFilterProxyModel* m_proxy = nullptr;
    QTabBar* m_tabs = nullptr;
    QTreeView* m_view = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_resume = nullptr;
    QPushButton* m_clearDone = nullptr;
    QPushButton* m_transferWindow = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_removeAction = nullptr;
    QAction* m_retryAction = nullptr;
    QAction* m_topAction = nullptr;
    bool m_updateQueued = false;
};

} // namespace larkspan
