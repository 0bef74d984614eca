#pragma once

// The table model behind both file lists (ListView1, local; ListView2, remote): one row per file
// with its name, type icon, size text, date text and, in a fourth column without caption, the size
// in bytes. Rows live in a plain vector; a whole listing is set in one pass and sorted once, so
// folders of 100,000 files list quickly.
//
// Sorting follows the lists' column-click rule: every click on a header flips the order (whichever
// column it is), makes the clicked column the sort key and turns sorting on; from then on the list
// stays sorted, rows added later included. The lists start unsorted (in the order the rows were
// added) with the ascending order set, so the first click sorts descending.
//
// Sorting compares the shown texts as text, never as numbers or dates ("  12.Kb" comes before
// "  9.Kb" ascending): without regard to letter case first, and texts that differ only in case by
// their exact characters, so the order never depends on the order the server sent the rows in.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QListView>
#include <QString>
#include <QTreeView>

#include <functional>
#include <vector>

class QAbstractItemView;

namespace larkspan
{

/// One file of a list. `icon` is the type icon index 1..10 (GetIconIndex); `rawName` holds the bytes
/// to send back to the server for a remote file (exactly as it listed the name), or, for a local
/// one, the file's name exactly as the file system holds it (its path is strLocalPath + rawName).
struct FileRow
{
    QString name;
    QByteArray rawName;
    int icon = 10;
    QString sizeText;
    QString dateText;
    QString bytesText;
};

class FileListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn = 0,
        SizeColumn = 1,
        DateColumn = 2,
        BytesColumn = 3, ///< the size in bytes as decimal text; hidden, without caption
        ColumnCount = 4
    };

    enum Role
    {
        RawNameRole = Qt::UserRole + 1, ///< QByteArray: FileRow::rawName (any column)
        IconIndexRole,                  ///< int: FileRow::icon (any column)
        LargeIconRole                   ///< QIcon: the 32-pixel picture of the row's type (name column)
    };

    /// Called when an in-place edit of a name ends, with the row and the typed text. Returning true
    /// lets the typed text stand as the row's name; false ("cancel") keeps the old name. The handler
    /// may reload the list (clear/setRows); the model then leaves the new rows as they are.
    using LabelEditHandler = std::function<bool(int row, const QString& typedText)>;

    explicit FileListModel(QObject* parent = nullptr);

    /// Removes every row. The sort state (key, order, sorted) stays.
    void clear();
    /// Replaces all rows in one pass (one model reset), sorted once when the list is sorted.
    void setRows(std::vector<FileRow> rows);
    /// Adds rows after the existing ones (one insertion), then sorts once when the list is sorted.
    void appendRows(std::vector<FileRow> rows);
    /// Adds one row: at the end, or at its place in the order when the list is sorted.
    void appendRow(FileRow row);

    /// The row at `row`, 0 <= row < rowCount().
    const FileRow& rowAt(int row) const;
    const std::vector<FileRow>& rows() const
    {
        return m_rows;
    }

    /// The column-click rule: flips the order, sets the sort key to `index1Based` - 1 (1 the name,
    /// 2 the "Size" text, 3 the "Date" text, 4 the bytes text), turns sorting on and sorts now.
    /// Other indexes are ignored.
    void columnClicked(int index1Based);
    /// 0 the name, 1 the size text, 2 the date text, 3 the bytes text.
    int sortKey() const
    {
        return m_sortKey;
    }
    Qt::SortOrder sortOrder() const
    {
        return m_sortOrder;
    }
    bool isSorted() const
    {
        return m_sorted;
    }

    /// With a handler set, the name column is editable (begin an edit with QAbstractItemView::edit);
    /// without one (the default), nothing is editable.
    void setLabelEditHandler(LabelEditHandler handler);

    /// Asked for the roles a row's mark shows (a comparison's: Qt::DecorationRole,
    /// Qt::BackgroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole) before the model's own
    /// value: true with `value` set to answer the role, false to leave it to the model. Never asked
    /// for the display, edit or the model's own roles.
    using RowDataProvider = std::function<bool(const FileRow& row, int column, int role, QVariant& value)>;
    /// Sets (or, with an empty one, removes) the provider and shows every row again.
    void setRowDataProvider(RowDataProvider provider);
    /// The provider's answers changed: every row is shown again.
    void rowDataChanged();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    bool lessThan(const FileRow& a, const FileRow& b) const;
    /// The row numbers in sorted order (stable) by the current key and order.
    std::vector<int> sortedOrder() const;
    /// Puts the rows in `order`; gives each old row's new position.
    std::vector<int> applyOrder(const std::vector<int>& order);
    /// Sorts m_rows by the current key and order, without model signals.
    void sortRowsQuietly();
    /// Sorts the rows in place, keeping selections and the current index on their rows.
    void resort();

    std::vector<FileRow> m_rows;
    int m_sortKey = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_sorted = false;
    LabelEditHandler m_labelEditHandler;
    RowDataProvider m_rowDataProvider;
    quint64 m_generation = 0; ///< counts resets and removals, so an edit handler's reload is noticed
};

/// The rows of `view` whose selected flag is set, in list (display) order; one pass over the
/// selection ranges, so a list of 100,000 rows is read quickly.
std::vector<int> selectedRows(const QAbstractItemView& view, int rowCount);

/// A file list view whose focus never makes a row current. An item view coming into focus with no
/// current row (right after a listing) would make its first row current, without selecting it, so
/// that Enter, Delete or Rename would act on a file the user never chose. Here only the user's own
/// click or key makes a row current.
template <typename View> class NoCurrentOnFocus : public View
{
public:
    using View::View;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        if (this->currentIndex().isValid()) {
            View::focusInEvent(event);
            return;
        }
        // What the item view does on focus, less choosing a current row.
        QAbstractScrollArea::focusInEvent(event);
        this->setAttribute(Qt::WA_InputMethodEnabled, false);
        this->viewport()->update();
    }
};

/// A names-only view of a file list, and the report view of both file lists (ListView1, ListView2).
using FileNameListView = NoCurrentOnFocus<QListView>;
using FileReportView = NoCurrentOnFocus<QTreeView>;

/// Sets up a report view of a file list (ListView1, ListView2): the model, the column widths of the lists
/// (Name 133 px, Size 80 px, Date 80 px, the bytes column hidden), several rows selectable at once,
/// uniform row heights, no editing by the user's clicks, and the header click wired to
/// FileListModel::columnClicked with the sort indicator following the model.
void configureFileListView(QTreeView* view, FileListModel* model);

/// Sets up a names-only view of a file list: the model's name column with small icons,
/// flowing in columns, each column as wide as its longest name, several rows selectable at once.
void configureNameListView(QListView* view, FileListModel* model);

} // namespace larkspan
