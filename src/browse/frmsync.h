#pragma once

// The synchronize window: for the folder pair open now, the mode, the deletions switch and the
// patterns left out, and the list of what would be done (one row per action, each with a tick
// box, the reason, and both sides' size and time), which fills while both trees are read.
// Nothing moves before Synchronize is confirmed; the ticked rows then go to syncqueue's hand-over.
//
// Keys: Space ticks or unticks the selected rows, "+" ticks all, "-" none (also Alt+A, Alt+N);
// Escape cancels the reading, or closes the window when nothing is read.

#include "browse/syncwalk.h"

#include <QDialog>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class QVBoxLayout;

namespace larkspan
{

class LocalPane;
class RemotePane;
class SyncActionModel;

class FrmSync : public QDialog, private SyncWalkHost
{
    Q_OBJECT
public:
    FrmSync(QWidget& window, LocalPane& local, RemotePane& remote);
    ~FrmSync() override;

    QComboBox* cboMode() const
    {
        return m_mode;
    }
    QCheckBox* chkDeletions() const
    {
        return m_deletions;
    }
    QLineEdit* txtExclude() const
    {
        return m_exclude;
    }
    QTreeView* lvActions() const
    {
        return m_list;
    }
    QLabel* lblStatus() const
    {
        return m_status;
    }
    QPushButton* cmdSynchronize() const
    {
        return m_go;
    }
    QPushButton* cmdCancel() const
    {
        return m_cancel;
    }
    QPushButton* cmdAll() const
    {
        return m_all;
    }
    QPushButton* cmdNone() const
    {
        return m_none;
    }
    QPushButton* cmdRefresh() const
    {
        return m_refresh;
    }

    /// The rows as shown, ticked or not.
    const std::vector<SyncAction>& actions() const;
    /// Reads both trees anew and fills the list by the mode, switch and patterns set now.
    void compare();
    bool isWalking() const
    {
        return m_walking;
    }
    /// The plan of the last walk that ended (not cancelled).
    const std::optional<SyncPlan>& plan() const
    {
        return m_plan;
    }
    /// Confirms (the question counts the deletions) and hands the ticked rows over.
    void synchronize();
    /// During a walk: stops it (the list keeps what was found). Otherwise closes the window.
    void cancelClick();
    /// Ticks (or unticks) every row.
    void tickAll(bool ticked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void buildControls();
    /// The list of actions and its label, into `layout`.
    void buildList(QVBoxLayout& layout);
    void updateStatus();
    void setControlsForWalk(bool walking);
    /// The record of the last synchronize after a run that carried out everything.
    void writeRecord();

    // SyncWalkHost
    void logLine(const QString& message) override;
    void planned(const std::vector<SyncAction>& actions) override;
    bool keepGoing() override;

    QWidget& m_window;
    LocalPane& m_localPane;
    RemotePane& m_remotePane;
    QByteArray m_localRoot;
    QByteArray m_remoteRoot;
    QString m_recordPath;
    QComboBox* m_mode = nullptr;
    QCheckBox* m_deletions = nullptr;
    QLineEdit* m_exclude = nullptr;
    QTreeView* m_list = nullptr;
    SyncActionModel* m_model = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_all = nullptr;
    QPushButton* m_none = nullptr;
    QPushButton* m_refresh = nullptr;
    std::optional<SyncPlan> m_plan;
    int m_foldersRead = 0;
    bool m_walking = false;
    bool m_cancelWalk = false;
    bool m_shownOnce = false;
};

/// Opens the synchronize window for the folders open in `local` and `remote` (asks nothing when
/// not connected: says so).
void openSyncWindow(QWidget& window, LocalPane& local, RemotePane& remote);

} // namespace larkspan
