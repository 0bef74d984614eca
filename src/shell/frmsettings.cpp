/*
 * Runs the modal "Properties" dialog, whose two halves take effect at different moments. The
 * constructor builds the widgets, copies the transfer preferences into them and has
 * reloadTrusted() fill the list of trusted servers. Each row carries its store key as item data,
 * which removeSelected() reads back, confirms with the user and removes from the store at once,
 * before it rebuilds the list. Edited preferences stay in the widgets until accept() writes them
 * back, so Cancel discards those but does not bring back a removed server.
 */
#include "shell/frmsettings.h"

#include "browse/presentation.h"
#include "session/truststore.h"
#include "shell/busy.h"
#include "shell/prompt.h"
#include "transfer/transferprefs.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <array>

namespace larkspan
{

namespace
{

// Item data of a row's host cell: what identifies the entry in the store.
constexpr int kHostRole = Qt::UserRole + 1;
constexpr int kPortRole = Qt::UserRole + 2;
// The kind as the store spells it. The visible text comes from kindText() and would not match the
// store's key.
constexpr int kKindRole = Qt::UserRole + 3;

// The answers in the order the boxes offer them.
constexpr std::array<ReplaceAnswer, 6> kAnswers{ReplaceAnswer::Ask,
                                                ReplaceAnswer::Overwrite,
                                                ReplaceAnswer::OverwriteIfNewer,
                                                ReplaceAnswer::Resume,
                                                ReplaceAnswer::Rename,
                                                ReplaceAnswer::Skip};

// Wording for the list and for the messages of removeSelected(). A kind without a wording of its
// own is shown as it is, so such an entry can still be told apart and removed.
QString kindText(const QByteArray& kind)
{
    if (kind == "tls")
        return QStringLiteral("TLS certificate");
    if (kind == "ssh")
        return QStringLiteral("SSH host key");
    return QString::fromLatin1(kind);
}

// Each item keeps its enum value as data, so the order of kAnswers can change without changing
// what chosenAnswer() returns. If `current` is not among kAnswers, the combo box stays on its
// first item, Ask.
QComboBox* answerBox(QWidget* parent, const char* name, ReplaceAnswer current)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (const ReplaceAnswer answer : kAnswers) {
        box->addItem(replaceAnswerText(answer), static_cast<int>(answer));
        // The item just added is the last one: for Resume, the fourth answer, count() is 4 and the
        // index becomes 3.
        if (answer == current)
            box->setCurrentIndex(box->count() - 1);
    }
    return box;
}

// Counterpart of answerBox(): it relies on the item data set there, not on the position in the
// box.
ReplaceAnswer chosenAnswer(const QComboBox* box)
{
    return static_cast<ReplaceAnswer>(box->currentData().toInt());
}

} // namespace

FrmSettings::FrmSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(this);

    // The trusted servers.
    auto* trustedLabel = new QLabel(QStringLiteral("&Trusted servers:"), this);
    trustedLabel->setObjectName(QStringLiteral("lblTrusted"));
    layout->addWidget(trustedLabel);
    m_lstTrusted = new QTreeWidget(this);
    m_lstTrusted->setObjectName(QStringLiteral("lstTrusted"));
    m_lstTrusted->setAccessibleName(QStringLiteral("Trusted servers"));
    m_lstTrusted->setColumnCount(ColumnCount);
    m_lstTrusted->setHeaderLabels({QStringLiteral("Host"),
                                   QStringLiteral("Port"),
                                   QStringLiteral("Kind"),
                                   QStringLiteral("Since"),
                                   QStringLiteral("Fingerprint")});
    m_lstTrusted->setRootIsDecorated(false);
    m_lstTrusted->setUniformRowHeights(true);
    m_lstTrusted->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lstTrusted->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Columns as wide as their contents, with no stretched last one, make the header's length the
    // true width of the rows. The width computed at the end of the constructor depends on that.
    m_lstTrusted->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_lstTrusted->header()->setStretchLastSection(false);
    trustedLabel->setBuddy(m_lstTrusted);
    layout->addWidget(m_lstTrusted, 1);

    m_cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
    m_cmdRemove->setObjectName(QStringLiteral("cmdRemove"));
    m_cmdRemove->setAccessibleDescription(QStringLiteral("Removes the selected trusted server"));
    auto* removeRow = new QHBoxLayout;
    removeRow->addStretch(1);
    removeRow->addWidget(m_cmdRemove);
    layout->addLayout(removeRow);
    connect(m_cmdRemove, &QPushButton::clicked, this, &FrmSettings::removeSelected);
    // The button follows the selection, not the current item: after the first fill a row is
    // current while none is selected.
    connect(m_lstTrusted, &QTreeWidget::itemSelectionChanged, this, [this] {
        m_cmdRemove->setEnabled(!m_lstTrusted->selectedItems().isEmpty());
    });
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_lstTrusted);
    // Delete acts only while the list itself has the focus, so in the spin boxes below the key
    // still edits the number.
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &FrmSettings::removeSelected);

    // The preset answers to the replace question.
    auto* transfers = new QGroupBox(QStringLiteral("Transfers"), this);
    transfers->setObjectName(QStringLiteral("grpTransfers"));
    auto* form = new QFormLayout(transfers);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    const TransferPreferences& preferences = transferPreferences();
    m_cboReplaceDownload = answerBox(transfers, "cboReplaceDownload", preferences.download);
    m_cboReplaceUpload = answerBox(transfers, "cboReplaceUpload", preferences.upload);
    auto* downloadLabel = new QLabel(QStringLiteral("When a &downloaded file exists:"), transfers);
    downloadLabel->setObjectName(QStringLiteral("lblReplaceDownload"));
    downloadLabel->setBuddy(m_cboReplaceDownload);
    auto* uploadLabel = new QLabel(QStringLiteral("When an &uploaded file exists:"), transfers);
    uploadLabel->setObjectName(QStringLiteral("lblReplaceUpload"));
    uploadLabel->setBuddy(m_cboReplaceUpload);
    form->addRow(downloadLabel, m_cboReplaceDownload);
    form->addRow(uploadLabel, m_cboReplaceUpload);
    // How many files move at the same time, each over a connection of its own.
    m_spnAtOnce = new QSpinBox(transfers);
    m_spnAtOnce->setObjectName(QStringLiteral("spnAtOnce"));
    m_spnAtOnce->setAccessibleName(QStringLiteral("Transfers at once"));
    m_spnAtOnce->setAccessibleDescription(
        QStringLiteral("Files moved at the same time, each over a connection of its own; 1 moves one after the other"));
    // The range has to come before the value, because a spin box clips a value to the range it has
    // at that moment. A preference outside 1 to kMaxTransfersAtOnce is therefore shown clipped,
    // and OK stores the clipped number.
    m_spnAtOnce->setRange(1, kMaxTransfersAtOnce);
    m_spnAtOnce->setValue(preferences.atOnce);
    auto* atOnceLabel = new QLabel(QStringLiteral("Transfers &at once:"), transfers);
    atOnceLabel->setObjectName(QStringLiteral("lblAtOnce"));
    atOnceLabel->setBuddy(m_spnAtOnce);
    form->addRow(atOnceLabel, m_spnAtOnce);
    // How often an idle SSH session is kept alive where ~/.ssh/config gives no ServerAliveInterval.
    m_spnKeepAlive = new QSpinBox(transfers);
    m_spnKeepAlive->setObjectName(QStringLiteral("spnKeepAlive"));
    m_spnKeepAlive->setAccessibleName(QStringLiteral("SSH keep-alive"));
    m_spnKeepAlive->setAccessibleDescription(
        QStringLiteral("Seconds between keep-alive messages on an idle SSH session, where ~/.ssh/config sets no "
                       "ServerAliveInterval; 0 sends none"));
    m_spnKeepAlive->setRange(0, kMaxKeepAliveSeconds);
    m_spnKeepAlive->setSuffix(QStringLiteral(" s"));
    // Shown in place of "0 s", since special text replaces the minimum of the range; value() still
    // returns 0. Raising the minimum would move "Off" to another number.
    m_spnKeepAlive->setSpecialValueText(QStringLiteral("Off"));
    m_spnKeepAlive->setValue(preferences.keepAliveSeconds);
    auto* keepAliveLabel = new QLabel(QStringLiteral("SSH &keep-alive when idle:"), transfers);
    keepAliveLabel->setObjectName(QStringLiteral("lblKeepAlive"));
    keepAliveLabel->setBuddy(m_spnKeepAlive);
    form->addRow(keepAliveLabel, m_spnKeepAlive);
    layout->addWidget(transfers);

    // OK and Cancel (Enter and Escape).
    m_cmdOK = new QPushButton(QStringLiteral("OK"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->setDefault(true);
    m_cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cmdOK);
    buttons->addWidget(m_cmdCancel);
    layout->addLayout(buttons);
    connect(m_cmdOK, &QPushButton::clicked, this, &FrmSettings::accept);
    connect(m_cmdCancel, &QPushButton::clicked, this, &FrmSettings::reject);

    // Needs the list and the Remove button to exist already, and has to run before the width is
    // measured, which depends on the filled columns.
    reloadTrusted();
    m_lstTrusted->setFocus();
    // Wide enough for every column (a TLS fingerprint is 95 characters) where the screen allows;
    // the list scrolls sideways otherwise.
    const QMargins margins = layout->contentsMargins();
    // Room for the vertical scroll bar is counted even when the list is short, so its appearance
    // does not cover part of the last column.
    const int listWidth = m_lstTrusted->header()->length() + 2 * m_lstTrusted->frameWidth() +
                          m_lstTrusted->verticalScrollBar()->sizeHint().width();
    int width = std::max(640, listWidth + margins.left() + margins.right());
    // At most nine tenths of the screen: a list needing 2000 pixels gets 1920 * 9 / 10 = 1728 on a
    // screen 1920 wide. Without a screen the width stays uncapped.
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    // The minimum size hint is applied last and wins over the cap, so the controls are not
    // squeezed on a very small screen.
    resize(QSize(width, 420).expandedTo(minimumSizeHint()));
}

// Rebuilds every row from trustedPeers() and keeps the user's place by row number, not by entry,
// since the entry that was current may just have been removed.
void FrmSettings::reloadTrusted()
{
    // Has to be read before clear(), which deletes the items; -1 means that no row was current.
    const int selectedRow =
        m_lstTrusted->currentItem() != nullptr ? m_lstTrusted->indexOfTopLevelItem(m_lstTrusted->currentItem()) : -1;
    m_lstTrusted->clear();
    QList<QTreeWidgetItem*> rows;
    for (const TrustedPeer& peer : trustedPeers()) {
        auto* row = new QTreeWidgetItem;
        row->setText(HostColumn, QString::fromLatin1(peer.host));
        row->setText(PortColumn, QString::number(peer.port));
        row->setTextAlignment(PortColumn, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(KindColumn, kindText(peer.kind));
        row->setText(FingerprintColumn, QString::fromLatin1(peer.fingerprint));
        row->setText(SinceColumn, peer.since.isValid() ? localDateText(peer.since) : QStringLiteral("unknown"));
        row->setData(HostColumn, kHostRole, peer.host);
        row->setData(HostColumn, kPortRole, int(peer.port));
        row->setData(HostColumn, kKindRole, peer.kind);
        rows.append(row);
    }
    m_lstTrusted->addTopLevelItems(rows);
    if (!rows.isEmpty() && selectedRow >= 0) {
        // After the last of three rows (row 2) is removed, two remain and min(2, 1) selects row 1,
        // the new last one. After row 0 is removed, min(0, 1) selects the row that moved up.
        QTreeWidgetItem* row = rows.at(std::min<qsizetype>(selectedRow, rows.size() - 1));
        m_lstTrusted->setCurrentItem(row);
        row->setSelected(true);
    } else if (!rows.isEmpty()) {
        // Keyboard focus on the first row without selecting it: Remove waits for a choice.
        m_lstTrusted->setCurrentItem(rows.first(), 0, QItemSelectionModel::NoUpdate);
    }
    // Set directly because a fill that selects nothing may signal no selection change, and the
    // button would then keep its initial enabled state.
    m_cmdRemove->setEnabled(!m_lstTrusted->selectedItems().isEmpty());
}

void FrmSettings::removeSelected()
{
    const QList<QTreeWidgetItem*> selected = m_lstTrusted->selectedItems();
    // The Delete key comes here too, and unlike the button it is not disabled while nothing is
    // selected.
    if (selected.isEmpty())
        return;
    const QTreeWidgetItem* row = selected.first();
    // The key is copied out of the row before the question is asked; the row is not used
    // afterwards, and reloadTrusted() deletes it.
    const QByteArray host = row->data(HostColumn, kHostRole).toByteArray();
    const auto port = static_cast<std::uint16_t>(row->data(HostColumn, kPortRole).toInt());
    const QByteArray kind = row->data(HostColumn, kKindRole).toByteArray();
    // Gives, for example, "the SSH host key of server1, port 22", used in both the question and
    // the error message. Passing all three texts to one arg() call keeps a percent sign in a host
    // name from being taken for a placeholder.
    const QString what =
        QStringLiteral("the %1 of %2, port %3").arg(kindText(kind), QString::fromLatin1(host), QString::number(port));
    const QString question =
        QStringLiteral("Remove %1 from the trusted servers?\n\nThe next connection to this server asks again "
                       "whether to trust it.")
            .arg(what);
    if (MsgBox(question, PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    // Declared outside the block so that the BusyScope has ended before a message box opens or the
    // list is rebuilt.
    bool removed = false;
    {
        // Another copy of the program may hold the store for a while: the window repaints meanwhile.
        const BusyScope busy(*this);
        removed = removeTrustedPeer(host, port, kind);
    }
    if (!removed)
        MsgBox(QStringLiteral("Could not remove %1: the file %2 could not be written.").arg(what, trustStoreFile()),
               PromptIcon::Error);
    // Runs after a failed removal as well, so the list follows the store rather than the attempt.
    reloadTrusted();
}

// Writes through the reference into the shared preferences before the base class closes the
// dialog, so they are already in place when exec() returns.
void FrmSettings::accept()
{
    TransferPreferences& preferences = transferPreferences();
    preferences.download = chosenAnswer(m_cboReplaceDownload);
    preferences.upload = chosenAnswer(m_cboReplaceUpload);
    preferences.atOnce = m_spnAtOnce->value();
    preferences.keepAliveSeconds = m_spnKeepAlive->value();
    QDialog::accept();
}

void OpenSettings(QWidget* parent)
{
    // A new window for every opening: it shows the store and the preferences as they are now.
    FrmSettings dialog(parent);
    // Blocks until the dialog closes. The result is not needed, because accept() and
    // removeSelected() have already applied the changes.
    dialog.exec();
}

} // namespace larkspan
