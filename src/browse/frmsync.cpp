/*
 * Runs the dialog that compares a local folder with a remote one, lists the actions found and
 * carries out the ticked ones. compare() hands the dialog itself to walkSync() as its callback
 * object: planned() takes in rows, keepGoing() says whether to go on, logLine() passes messages
 * on. SyncActionModel holds the rows and their ticks, and its dataChanged signal leads to
 * updateStatus(). m_plan exists only after a walk that was not cancelled, and both synchronize()
 * and writeRecord() depend on it. m_walking marks a walk in progress, during which Cancel and
 * Escape only set m_cancelWalk instead of closing the window.
 */
#include "browse/frmsync.h"

#include "browse/localfolder.h"
#include "browse/localpane.h"
#include "browse/presentation.h"
#include "browse/remotepane.h"
#include "session/profile.h"
#include "session/profilefile.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/appinfo.h"
#include "shell/busy.h"
#include "shell/prompt.h"
#include "transfer/syncqueue.h"
#include "transfer/transferprefs.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace larkspan
{

/// The rows of the list: one per action, the tick box in the first column.
class SyncActionModel : public QAbstractTableModel
{
public:
    // The order here is the column order on screen and must match `titles` in headerData().
    // Columns stays last so that its value is the number of columns, now 7.
    enum Column
    {
        Action,
        Name,
        Reason,
        LocalSize,
        LocalTime,
        RemoteSize,
        RemoteTime,
        Columns,
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A table has no child rows, so a valid parent gets 0. The model is shown in a QTreeView,
        // which would otherwise take each cell for a parent with rows of its own.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : Columns;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const titles[Columns] = {
            "Action", "Name", "Reason", "Size here", "Time here", "Size on server", "Time on server"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= Columns)
            return {};
        return QString::fromLatin1(titles[section]);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        // A conflict gets no tick box: it lacks this flag, and data() returns no check state for
        // it. The two tests have to agree, or a box would show that can't be used, or the other
        // way round.
        if (index.isValid() && index.column() == Action && m_rows[std::size_t(index.row())].kind != SyncKind::Conflict)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        const SyncAction& row = m_rows[std::size_t(index.row())];
        if (role == Qt::CheckStateRole && index.column() == Action && row.kind != SyncKind::Conflict)
            return row.ticked ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleDescriptionRole && index.column() == Action)
            return row.kind == SyncKind::Conflict ? QStringLiteral("not decided")
                                                  : row.ticked ? QStringLiteral("ticked") : QStringLiteral("not ticked");
        // The tool tip and the accessible text repeat the shown text, so a name cut off by its
        // column can still be read in full.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
            return {};
        switch (index.column()) {
        case Action:
            return syncKindText(row.kind);
        case Name:
            return displayName(row.path) + (row.folder ? QStringLiteral("/") : QString());
        case Reason:
            return syncReasonText(row.reason);
        case LocalSize:
            return sizeText(row.local);
        case LocalTime:
            return timeText(row.local);
        case RemoteSize:
            return sizeText(row.remote);
        case RemoteTime:
            return timeText(row.remote);
        default:
            return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::CheckStateRole || index.column() != Action)
            return false;
        // The change goes through setTicked(), which refuses conflicts and sends the signal.
        setTicked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    void append(const std::vector<SyncAction>& rows)
    {
        // An empty batch has to stop here: with 10 rows present it would announce the range 10 to
        // 9, which beginInsertRows() doesn't allow. The last row is inclusive, so 5 rows added to
        // 10 are announced as 10 to 14.
        if (rows.empty())
            return;
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        endInsertRows();
    }
    void clear()
    {
        beginResetModel();
        m_rows.clear();
        m_rows.shrink_to_fit();
        endResetModel();
    }
    void setTicked(int row, bool ticked)
    {
        SyncAction& action = m_rows[std::size_t(row)];
        // Leaving early when nothing changes also spares the signal, and with it a recount in
        // FrmSync::updateStatus(), which is connected to dataChanged.
        if (action.kind == SyncKind::Conflict || action.ticked == ticked)
            return;
        action.ticked = ticked;
        const QModelIndex cell = index(row, Action);
        emit dataChanged(cell, cell, {Qt::CheckStateRole, Qt::AccessibleDescriptionRole});
    }
    void tickAll(bool ticked)
    {
        // Conflicts are forced to unticked whatever `ticked` says. One signal then covers the
        // first column of all rows, instead of one signal, and one recount, for each row.
        for (SyncAction& action : m_rows)
            action.ticked = action.kind != SyncKind::Conflict && ticked;
        if (!m_rows.empty())
            emit dataChanged(index(0, Action), index(int(m_rows.size()) - 1, Action), {Qt::CheckStateRole});
    }
    // The reference is to the live vector: append() and clear() invalidate iterators and row
    // references taken from it, so copy what must outlast them, as synchronize() does.
    const std::vector<SyncAction>& rows() const
    {
        return m_rows;
    }

private:
    static QString sizeText(const SyncSide& side)
    {
        // A missing side or a negative size gives an empty cell, while an empty file shows "0".
        return side.present && side.size >= 0 ? QLocale().toString(qlonglong(side.size)) : QString();
    }
    static QString timeText(const SyncSide& side)
    {
        if (!side.present || side.time.span <= 0)
            return {};
        const QDateTime time = QDateTime::fromSecsSinceEpoch(side.time.start).toLocalTime();
        // The text shows no more precision than the time has. `span` is the number of seconds the
        // time may cover from `start` on: 1 shows seconds, 60 to 86399 stops at the minute, and
        // 86400 or more leaves only the date.
        if (side.time.span >= 24 * 60 * 60)
            return time.toString(QStringLiteral("yyyy-MM-dd"));
        return time.toString(side.time.span >= 60 ? QStringLiteral("yyyy-MM-dd HH:mm")
                                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

    std::vector<SyncAction> m_rows;
};

namespace
{

// Both roots end in a slash, so a relative path can be appended directly, as writeRecord() does.
// An empty path would turn into "/", the root folder; openSyncWindow() turns empty folders away
// before they get here.
QByteArray withSlash(QByteArray path)
{
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

/// The profile of the site connected now (same server, login and port), if there is one.
QString connectedProfileFile()
{
    const SessionState& state = session();
    const QString folder = profileFolder();
    for (const ProfileFile& file : listProfileFiles(folder)) {
        // The path is built from the raw bytes of the file name, so a name that doesn't decode
        // cleanly can still be loaded.
        const QByteArray path = QFile::encodeName(folder) + '/' + file.rawName;
        const SiteProfile profile = loadProfileAt(path);
        QString server = profile.server.trimmed();
        if (const qsizetype scheme = server.indexOf(QStringLiteral("://")); scheme >= 0)
            server = server.mid(scheme + 3);
        // Letter case is ignored for the server but counts for the login. A profile without a port
        // matches whatever port is in use, and the first match in the listing wins.
        if (server.compare(state.strServer, Qt::CaseInsensitive) == 0 && profile.user == state.strUser &&
            (profile.port.trimmed().isEmpty() || profile.port.trimmed().toInt() == state.intPort))
            return QFile::decodeName(path);
    }
    return QString();
}

} // namespace

// Both roots are fixed here, so the dialog keeps working on this pair of folders even if a pane
// later shows another one. The panes and the window are held by reference and must outlive the
// dialog.
FrmSync::FrmSync(QWidget& window, LocalPane& local, RemotePane& remote)
    : QDialog(&window), m_window(window), m_localPane(local), m_remotePane(remote),
      m_localRoot(withSlash(local.dirPath)), m_remoteRoot(withSlash(remote.listedFolder()))
{
    setObjectName(QStringLiteral("FrmSync"));
    setWindowTitle(QStringLiteral("Synchronize"));
    setAttribute(Qt::WA_DeleteOnClose);
    const SessionState& state = session();
    // The record belongs to one site and one pair of folders, so the path needs both roots in
    // their final form, closing slash included.
    m_recordPath = syncRecordPath(state.strServer, state.strUser, state.intPort, m_localRoot, m_remoteRoot);
    buildControls();
}

FrmSync::~FrmSync() = default;

void FrmSync::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* pair = new QLabel(QStringLiteral("Here: %1\nOn the server: %2")
                                .arg(localDisplayPath(m_localRoot), displayName(m_remoteRoot)),
                            this);
    pair->setObjectName(QStringLiteral("lblPair"));
    pair->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(pair);

    auto* modeRow = new QHBoxLayout;
    auto* modeLabel = new QLabel(QStringLiteral("&Mode:"), this);
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("cboMode"));
    m_mode->setAccessibleName(QStringLiteral("Mode"));
    m_mode->addItem(QStringLiteral("Make the server like here"), int(SyncMode::ServerLikeHere));
    m_mode->addItem(QStringLiteral("Make here like the server"), int(SyncMode::HereLikeServer));
    m_mode->addItem(QStringLiteral("Both ways: the newer wins"), int(SyncMode::BothWays));
    modeLabel->setBuddy(m_mode);
    m_deletions = new QCheckBox(QStringLiteral("&Delete what the other side does not have"), this);
    m_deletions->setObjectName(QStringLiteral("chkDeletions"));
    m_deletions->setAccessibleName(QStringLiteral("Delete what the other side does not have"));
    modeRow->addWidget(modeLabel);
    modeRow->addWidget(m_mode, 1);
    modeRow->addWidget(m_deletions);
    layout->addLayout(modeRow);

    auto* excludeRow = new QHBoxLayout;
    auto* excludeLabel = new QLabel(QStringLiteral("&Leave out:"), this);
    m_exclude = new QLineEdit(this);
    m_exclude->setObjectName(QStringLiteral("txtExclude"));
    m_exclude->setAccessibleName(QStringLiteral("Leave out"));
    m_exclude->setAccessibleDescription(
        QStringLiteral("Patterns separated by semicolons; a closing slash for folders. The local folder's "
                       ".larkspanignore is read too."));
    m_exclude->setToolTip(m_exclude->accessibleDescription());
    // The built-in patterns apply unless the connected site's profile has its own, which then
    // replace them rather than add to them.
    QStringList patterns = SyncExclusions::defaults();
    const QString profileFile = connectedProfileFile();
    if (!profileFile.isEmpty()) {
        const SiteProfile profile = loadProfile(profileFile);
        if (!profile.syncExclude.isEmpty())
            patterns = SyncExclusions::parse(profile.syncExclude.toUtf8());
    }
    m_exclude->setText(patterns.join(QStringLiteral("; ")));
    excludeLabel->setBuddy(m_exclude);
    m_refresh = new QPushButton(QStringLiteral("&Read again"), this);
    m_refresh->setObjectName(QStringLiteral("cmdRefresh"));
    m_refresh->setAccessibleName(QStringLiteral("Read again"));
    m_refresh->setAutoDefault(false);
    excludeRow->addWidget(excludeLabel);
    excludeRow->addWidget(m_exclude, 1);
    excludeRow->addWidget(m_refresh);
    layout->addLayout(excludeRow);

    // The list has to be built before the connections below, because buildList() creates m_model.
    buildList(*layout);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    layout->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_all = new QPushButton(QStringLiteral("Tick &all"), this);
    m_all->setObjectName(QStringLiteral("cmdAll"));
    m_all->setAccessibleName(QStringLiteral("Tick all"));
    m_none = new QPushButton(QStringLiteral("Tick &none"), this);
    m_none->setObjectName(QStringLiteral("cmdNone"));
    m_none->setAccessibleName(QStringLiteral("Tick none"));
    m_go = new QPushButton(QStringLiteral("&Synchronize"), this);
    m_go->setObjectName(QStringLiteral("cmdSynchronize"));
    m_go->setAccessibleName(QStringLiteral("Synchronize"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    // Push buttons in a dialog are auto-default, so a focused one would take Enter for itself.
    // With that off here and for m_refresh, Enter goes to m_go, the default button.
    for (QPushButton* button : {m_all, m_none, m_cancel})
        button->setAutoDefault(false);
    m_go->setDefault(true);
    buttons->addWidget(m_all);
    buttons->addWidget(m_none);
    buttons->addStretch(1);
    buttons->addWidget(m_go);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_all, &QPushButton::clicked, this, [this] { tickAll(true); });
    connect(m_none, &QPushButton::clicked, this, [this] { tickAll(false); });
    connect(m_go, &QPushButton::clicked, this, &FrmSync::synchronize);
    connect(m_cancel, &QPushButton::clicked, this, &FrmSync::cancelClick);
    connect(m_refresh, &QPushButton::clicked, this, &FrmSync::compare);
    // A new mode or deletion setting starts a new walk, which drops the rows and their ticks.
    // Typing in the "Leave out" field starts none; the new patterns are used at the next
    // compare().
    connect(m_mode, &QComboBox::activated, this, &FrmSync::compare);
    connect(m_deletions, &QCheckBox::toggled, this, &FrmSync::compare);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &FrmSync::updateStatus);
    resize(1100, 560);
    updateStatus();
}

void FrmSync::buildList(QVBoxLayout& layout)
{
    auto* listLabel = new QLabel(QStringLiteral("What will be done (&tick the rows to carry out):"), this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("lvActions"));
    m_list->setAccessibleName(QStringLiteral("Actions"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // This keeps text editors from opening. A click on a tick box still reaches setData() through
    // the delegate.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_model = new SyncActionModel(this);
    m_list->setModel(m_model);
    // Name takes up the spare width, so the last column must not stretch as well.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(SyncActionModel::Name, QHeaderView::Stretch);
    // Room for each column's longest text: the longest action, a time to the second, a size of GiB.
    const QFontMetrics metrics = m_list->fontMetrics();
    // The full pad also leaves room for the tick box in the Action column; the size and time
    // columns get half of it.
    const int pad = metrics.horizontalAdvance(QStringLiteral("MM")) + 24;
    m_list->setColumnWidth(SyncActionModel::Action,
                           metrics.horizontalAdvance(syncKindText(SyncKind::MakeRemoteFolder)) + pad);
    m_list->setColumnWidth(SyncActionModel::Reason, metrics.horizontalAdvance(QStringLiteral("size differs")) + pad);
    for (const int column : {SyncActionModel::LocalSize, SyncActionModel::RemoteSize})
        m_list->setColumnWidth(column, metrics.horizontalAdvance(QStringLiteral("Size on server")) + pad / 2);
    for (const int column : {SyncActionModel::LocalTime, SyncActionModel::RemoteTime})
        m_list->setColumnWidth(column, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + pad / 2);
    m_list->installEventFilter(this);
    listLabel->setBuddy(m_list);
    layout.addWidget(listLabel);
    layout.addWidget(m_list, 1);
}

const std::vector<SyncAction>& FrmSync::actions() const
{
    return m_model->rows();
}

void FrmSync::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        // compare() doesn't return until the walk is over, so it is put off until the event loop
        // runs again and the window can appear first. m_shownOnce limits this to the first show
        // event, as a window can get several.
        QTimer::singleShot(0, this, &FrmSync::compare);
    }
}

// Cancel stays enabled so that the walk can be stopped, and the tick buttons and the list stay
// usable on rows that have already arrived.
void FrmSync::setControlsForWalk(bool walking)
{
    for (QWidget* control : {static_cast<QWidget*>(m_mode), static_cast<QWidget*>(m_deletions),
                             static_cast<QWidget*>(m_exclude), static_cast<QWidget*>(m_refresh),
                             static_cast<QWidget*>(m_go)})
        control->setEnabled(!walking);
}

void FrmSync::compare()
{
    // m_walking keeps a second walk from starting inside the first, which would clear the rows the
    // first is still adding.
    if (m_walking || !session().connected())
        return;
    SyncOptions options;
    options.mode = SyncMode(m_mode->currentData().toInt());
    // Deletions don't apply to "Both ways", so the box has no effect in that mode even when it is
    // checked.
    options.deletions = m_deletions->isChecked() && options.mode != SyncMode::BothWays;
    QStringList patterns = SyncExclusions::parse(m_exclude->text().toUtf8());
    // The patterns of the folder's ignore file are added for this walk only. They don't appear in
    // the field, so synchronize() doesn't save them to the profile.
    patterns += syncIgnoreFilePatterns(m_localRoot);
    options.exclusions = SyncExclusions(patterns);
    const std::optional<SyncRecord> record = readSyncRecord(m_recordPath);
    // This points into the local `record`, which must therefore live until walkSync() returns.
    options.record = record ? &*record : nullptr;

    m_model->clear();
    // Without a plan synchronize() does nothing, so rows of an unfinished walk can't be carried
    // out.
    m_plan.reset();
    m_foldersRead = 0;
    m_walking = true;
    m_cancelWalk = false;
    setControlsForWalk(true);
    updateStatus();
    // The dialog may be deleted while the walk runs. `self` turns null then, and no member may be
    // touched after that.
    QPointer<FrmSync> self(this);
    SyncPlan plan;
    {
        BusyScope busy(m_window, this, [this] { return !m_cancelWalk; });
        plan = walkSync(session().hConnection(), m_localRoot, m_remoteRoot, options,
                        transferPreferences().atOnce, *this);
    }
    if (!self)
        return;
    m_walking = false;
    // This enables m_go whatever the outcome; updateStatus() below then sets it by the plan and
    // the ticks, so it has to come later.
    setControlsForWalk(false);
    if (!plan.cancelled) {
        // The rows are the list's: the plan keeps what else the walk found.
        plan.actions = {};
        m_plan = std::move(plan);
    } else
        m_go->setEnabled(false);
    updateStatus();
    // `plan` has been moved from by now, so the unread folders are taken from m_plan.
    if (m_plan && !m_plan->unread.isEmpty()) {
        MsgBox(QStringLiteral("These folders could not be read, so nothing in them is listed:\n") +
                   m_plan->unread.join(QLatin1Char('\n')),
               PromptIcon::Warning);
    }
}

void FrmSync::updateStatus()
{
    int ticked = 0, deletions = 0, conflicts = 0;
    for (const SyncAction& action : m_model->rows()) {
        // A conflict counts only as a conflict, and a ticked deletion counts both as ticked and as
        // a deletion. Of 10 rows with 2 conflicts and 6 ticks, one on a deletion, the text says 6
        // of 10 ticked, 1 of them deletions, 4 conflicts replaced by the actual 2.
        if (action.kind == SyncKind::Conflict)
            ++conflicts;
        else if (action.ticked) {
            ++ticked;
            deletions += isDeletion(action.kind) ? 1 : 0;
        }
    }
    const int rows = int(m_model->rows().size());
    QString text;
    if (m_walking) {
        text = QStringLiteral("Reading the folders: %1 read, %2 actions so far.").arg(m_foldersRead).arg(rows);
    } else if (!m_plan) {
        // No plan after the first showing means the walk was cancelled. Before it, while the
        // controls are being built, the text stays empty.
        text = m_shownOnce ? QStringLiteral("Reading cancelled: the list is not complete. Read again to synchronize.")
                           : QString();
    } else if (rows == 0) {
        text = QStringLiteral("Nothing to do: both sides are alike (%1 folders read).").arg(m_plan->foldersRead);
    } else {
        text = QStringLiteral("%1 of %2 actions ticked, %3 of them deletions; %4 conflicts (not decided).")
                   .arg(ticked)
                   .arg(rows)
                   .arg(deletions)
                   .arg(conflicts);
    }
    m_status->setText(text);
    // During a walk setControlsForWalk() keeps the button off, and ticking a row that has already
    // arrived must not turn it on.
    if (!m_walking)
        m_go->setEnabled(m_plan.has_value() && ticked > 0);
}

void FrmSync::tickAll(bool ticked)
{
    m_model->tickAll(ticked);
    // The model sends no signal when it has no rows, so the status is brought up to date here in
    // any case.
    updateStatus();
}

void FrmSync::cancelClick()
{
    if (m_walking) {
        // This only asks the walk to stop: keepGoing() returns false the next time it is called,
        // and compare() then tidies up. A second click, once the walk is over, closes the window.
        m_cancelWalk = true;
        return;
    }
    reject();
}

// QDialog also calls this when the window is closed by its frame, so that too only stops a running
// walk.
void FrmSync::reject()
{
    // Escape while the folders are read stops the reading; the window stays.
    if (m_walking) {
        m_cancelWalk = true;
        return;
    }
    QDialog::reject();
}

bool FrmSync::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            // Every selected row takes the opposite of the current row's tick.
            const QModelIndex current = m_list->currentIndex();
            if (!current.isValid())
                return true;
            // One value is worked out from the current row and given to all selected rows, so a
            // mixed selection ends up alike: if the current row is unticked, the rows already
            // ticked stay ticked. Conflicts are skipped by setTicked().
            const bool tick = !m_model->rows()[std::size_t(current.row())].ticked;
            QModelIndexList rows = m_list->selectionModel()->selectedRows();
            if (rows.isEmpty())
                rows.append(current);
            for (const QModelIndex& row : rows)
                m_model->setTicked(row.row(), tick);
            updateStatus();
            // Taking the key here keeps the view from toggling the current row a second time.
            return true;
        }
        // Modifiers are not tested, since plus may need Shift and the number pad sets a modifier
        // of its own.
        if (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Minus) {
            tickAll(key->key() == Qt::Key_Plus);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmSync::synchronize()
{
    if (m_walking || !m_plan)
        return;
    std::vector<SyncAction> ticked;
    int transfers = 0, folders = 0, deletions = 0;
    for (const SyncAction& action : m_model->rows()) {
        if (!action.ticked || action.kind == SyncKind::Conflict)
            continue;
        // The rows are copied, so the run works from its own list and not from the model's vector.
        ticked.push_back(action);
        if (isDeletion(action.kind))
            ++deletions;
        else if (action.kind == SyncKind::MakeLocalFolder || action.kind == SyncKind::MakeRemoteFolder)
            ++folders;
        else
            ++transfers;
    }
    if (ticked.empty())
        return;
    QString question = QStringLiteral("Synchronize now: %1 file transfers, %2 folders to create and %3 deletions?")
                           .arg(transfers)
                           .arg(folders)
                           .arg(deletions);
    if (deletions > 0)
        question += QStringLiteral("\nThe %1 deletions cannot be undone on the server; here they go to the trash "
                                   "where there is one.")
                        .arg(deletions);
    // Nothing is saved or changed before the answer is Yes; any other answer leaves the window
    // open with its ticks.
    if (MsgBox(question, deletions > 0 ? PromptIcon::Warning : PromptIcon::Question, PromptButtons::YesNo) !=
        PromptAnswer::Yes)
        return;
    // The patterns the user set are kept with the site, for the next synchronize.
    const QString profileFile = connectedProfileFile();
    if (!profileFile.isEmpty()) {
        // Only that key is written: the profile's other keys (its protected password) stay as stored.
        const QString patterns = SyncExclusions::parse(m_exclude->text().toUtf8()).join(QStringLiteral("; "));
        if (loadProfile(profileFile).syncExclude != patterns)
            WritePrivateProfileStringA(kProfileSection, QStringLiteral("syncexclude"), patterns, profileFile);
    }
    hide();
    QPointer<FrmSync> self(this);
    const SyncOutcome outcome = runSyncActions(m_window, m_localPane, m_remotePane, m_localRoot, m_remoteRoot, ticked);
    // The dialog may be gone after the run, as after the walk, and writeRecord() and accept() need
    // it alive.
    if (!self)
        return;
    // The record is replaced only when the whole run succeeded. Otherwise the old one stays, and
    // the next comparison still starts from the last complete synchronize.
    if (outcome.allDone)
        writeRecord();
    else if (!outcome.failure.isEmpty())
        LogLine(QStringLiteral(" > Synchronize: ") + outcome.failure + QLatin1Char('.'));
    accept();
}

void FrmSync::writeRecord()
{
    // Both sides are alike now in every file the plan found alike and every transfer ticked: the
    // local file's size and time stand for both. Conflicts and rows not ticked keep what the last
    // record said of them.
    SyncRecord record;
    const std::optional<SyncRecord> old = readSyncRecord(m_recordPath);
    // The size and time are read from the disk now, after the transfers, so a downloaded file is
    // recorded as it was stored. A path that is missing or isn't a regular file gets no entry.
    const auto keep = [&](const QByteArray& path) {
        struct stat st;
        if (::stat((m_localRoot + path).constData(), &st) == 0 && S_ISREG(st.st_mode))
            record.files.insert(path, {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec)});
    };
    // The record is built anew from these files and the rows below, so a file that is in neither
    // drops out of it.
    for (const QByteArray& path : m_plan->same)
        keep(path);
    for (const SyncAction& action : m_model->rows()) {
        // The record holds files only; folder rows leave no trace in it.
        if (action.folder)
            continue;
        // The old entry is carried over unchanged for a conflict or an unticked transfer, so the
        // next comparison still sees how the file has changed since then. Deletion rows get no
        // entry.
        if (action.ticked && (action.kind == SyncKind::Upload || action.kind == SyncKind::Download))
            keep(action.path);
        else if (old && old->files.contains(action.path) && !isDeletion(action.kind))
            record.files.insert(action.path, old->files.value(action.path));
    }
    if (!writeSyncRecord(m_recordPath, record))
        LogLine(QStringLiteral(" > The record of this synchronize could not be written: ") + m_recordPath);
}

void FrmSync::logLine(const QString& message)
{
    LogLine(message);
}

void FrmSync::planned(const std::vector<SyncAction>& actions)
{
    m_model->append(actions);
    // Each call counts as one folder, even when it brings no rows, so the progress text moves on
    // through folders that are alike.
    ++m_foldersRead;
    updateStatus();
}

bool FrmSync::keepGoing()
{
    return !m_cancelWalk;
}

void openSyncWindow(QWidget& window, LocalPane& local, RemotePane& remote)
{
    if (!session().connected() || remote.listedFolder().isEmpty()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    // Without a local folder there is no pair to compare, so nothing opens.
    if (local.dirPath.isEmpty())
        return;
    // show() returns at once, so the dialog has to live on the heap. WA_DeleteOnClose frees it
    // when it closes, and `window`, its parent, would do so at the latest.
    auto* dialog = new FrmSync(window, local, remote);
    dialog->setModal(true);
    dialog->show();
}

} // namespace larkspan
