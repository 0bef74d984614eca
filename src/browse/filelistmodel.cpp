#include "browse/filelistmodel.h"

#include "browse/imagelists.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QFontMetricsF>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>

namespace larkspan
{

namespace
{

const QString& columnText(const FileRow& row, int column)
{
    switch (column) {
    case FileListModel::SizeColumn:
        return row.sizeText;
    case FileListModel::DateColumn:
        return row.dateText;
    case FileListModel::BytesColumn:
        return row.bytesText;
    default:
        return row.name;
    }
}

/// The order of the lists: the case-folded texts (letter case ignored), then, for texts that differ
/// only in case, the exact characters. Both compared by UTF-16 code units.
bool textLess(QStringView foldedA, QStringView a, QStringView foldedB, QStringView b)
{
    const int folded = foldedA.compare(foldedB, Qt::CaseSensitive);
    if (folded != 0)
        return folded < 0;
    return a.compare(b, Qt::CaseSensitive) < 0;
}

/// The names-only list's items, measured without laying their texts out. A list view in list
/// mode asks every item for its size to make each column as wide as its longest name; the
/// default delegate lays every name out as a paragraph for that, which for 100,000 files costs
/// more than reading the folder. Here an item is the height and the frame (icon, spacing and
/// margins) of the first one the style measured, and its name's width is the sum of its
/// characters' advances, kept per character: never narrower than the shaped text (kerning and
/// ligatures only take width away), so no name is cut. Text with characters that combine or
/// join (marks, scripts that shape, surrogate pairs) is measured whole by the font.
class NameItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!m_measured || option.font != m_font || option.decorationSize != m_decorationSize) {
            // The style's own measure of this item gives the frame around its text.
            const QSize styled = QStyledItemDelegate::sizeHint(option, index);
            m_font = option.font;
            m_decorationSize = option.decorationSize;
            m_metrics.emplace(m_font);
            m_advances.fill(-1);
            m_frame = styled.width() - (int(std::ceil(m_metrics->horizontalAdvance(text))) + 1);
            m_height = styled.height();
            m_measured = true;
        }
        return {m_frame + textWidth(text), m_height};
    }

private:
    // Characters below the combining marks (U+0300): Latin, with every advance its own.
    static constexpr int kSimple = 0x300;

    int textWidth(const QString& text) const
    {
        qreal width = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= kSimple)
                return int(std::ceil(m_metrics->horizontalAdvance(text))) + 1;
            qreal& advance = m_advances[u];
            if (advance < 0)
                advance = m_metrics->horizontalAdvance(c);
            width += advance;
        }
        return int(std::ceil(width)) + 1;
    }

    mutable bool m_measured = false;
    mutable QFont m_font;
    mutable QSize m_decorationSize;
    mutable std::optional<QFontMetricsF> m_metrics;
    mutable std::array<qreal, kSimple> m_advances{};
    mutable int m_frame = 0;
    mutable int m_height = 0;
};

} // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent)
{
}

void FileListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    ++m_generation;
    endResetModel();
}

void FileListModel::setRows(std::vector<FileRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    if (m_sorted)
        sortRowsQuietly();
    ++m_generation;
    endResetModel();
}

void FileListModel::appendRows(std::vector<FileRow> rows)
{
    if (rows.empty())
        return;
    if (m_rows.empty()) {
        setRows(std::move(rows));
        return;
    }
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    if (m_sorted)
        resort();
}

void FileListModel::appendRow(FileRow row)
{
    auto at = m_rows.end();
    if (m_sorted)
        at = std::upper_bound(
            m_rows.begin(), m_rows.end(), row, [this](const FileRow& a, const FileRow& b) { return lessThan(a, b); });
    const int position = static_cast<int>(at - m_rows.begin());
    beginInsertRows(QModelIndex(), position, position);
    m_rows.insert(at, std::move(row));
    endInsertRows();
}

const FileRow& FileListModel::rowAt(int row) const
{
    return m_rows[static_cast<std::size_t>(row)];
}

void FileListModel::columnClicked(int index1Based)
{
    if (index1Based < 1 || index1Based > ColumnCount)
        return;
    m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortKey = index1Based - 1;
    m_sorted = true;
    resort();
}

void FileListModel::setLabelEditHandler(LabelEditHandler handler)
{
    m_labelEditHandler = std::move(handler);
}

void FileListModel::setRowDataProvider(RowDataProvider provider)
{
    m_rowDataProvider = std::move(provider);
    rowDataChanged();
}

void FileListModel::rowDataChanged()
{
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

bool FileListModel::lessThan(const FileRow& a, const FileRow& b) const
{
    const QString& left = columnText(a, m_sortKey);
    const QString& right = columnText(b, m_sortKey);
    const QString leftFolded = left.toCaseFolded();
    const QString rightFolded = right.toCaseFolded();
    return m_sortOrder == Qt::AscendingOrder ? textLess(leftFolded, left, rightFolded, right)
                                             : textLess(rightFolded, right, leftFolded, left);
}

std::vector<int> FileListModel::sortedOrder() const
{
    // Fold every text once (texts without capitals are shared, not copied), then sort row numbers.
    std::vector<QString> folded;
    folded.reserve(m_rows.size());
    for (const FileRow& row : m_rows)
        folded.push_back(columnText(row, m_sortKey).toCaseFolded());
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    const auto less = [this, &folded](int a, int b) {
        const auto ia = static_cast<std::size_t>(a);
        const auto ib = static_cast<std::size_t>(b);
        return textLess(folded[ia], columnText(m_rows[ia], m_sortKey), folded[ib], columnText(m_rows[ib], m_sortKey));
    };
    if (m_sortOrder == Qt::AscendingOrder)
        std::stable_sort(order.begin(), order.end(), less);
    else
        std::stable_sort(order.begin(), order.end(), [&less](int a, int b) { return less(b, a); });
    return order;
}

std::vector<int> FileListModel::applyOrder(const std::vector<int>& order)
{
    std::vector<FileRow> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newPosition(m_rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto from = static_cast<std::size_t>(order[i]);
        sorted.push_back(std::move(m_rows[from]));
        newPosition[from] = static_cast<int>(i);
    }
    m_rows = std::move(sorted);
    return newPosition;
}

void FileListModel::sortRowsQuietly()
{
    if (m_rows.size() >= 2)
        applyOrder(sortedOrder());
}

void FileListModel::resort()
{
    if (m_rows.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    const std::vector<int> newPosition = applyOrder(sortedOrder());
    if (!persistent.isEmpty()) {
        // Keep selections and the current index on their rows.
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& old : persistent)
            moved.append(index(newPosition[static_cast<std::size_t>(old.row())], old.column()));
        changePersistentIndexList(persistent, moved);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return QVariant();
    const FileRow& row = m_rows[static_cast<std::size_t>(index.row())];
    if (m_rowDataProvider && role != Qt::DisplayRole && role != Qt::EditRole && role < Qt::UserRole) {
        QVariant value;
        if (m_rowDataProvider(row, index.column(), role, value))
            return value;
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return columnText(row, index.column());
    case Qt::DecorationRole:
        if (index.column() == NameColumn)
            return imageList1(row.icon);
        break;
    case LargeIconRole:
        if (index.column() == NameColumn)
            return imageList4(row.icon);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case RawNameRole:
        return row.rawName;
    case IconIndexRole:
        return row.icon;
    default:
        break;
    }
    return QVariant();
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case NameColumn:
            return QStringLiteral("Name");
        case SizeColumn:
            return QStringLiteral("Size");
        case DateColumn:
            return QStringLiteral("Date");
        case BytesColumn:
            return QString();
        default:
            return QVariant();
        }
    }
    if (role == Qt::TextAlignmentRole && section == SizeColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == NameColumn && m_labelEditHandler)
        result |= Qt::ItemIsEditable;
    return result;
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != NameColumn || !m_labelEditHandler ||
        index.row() >= rowCount())
        return false;
    const int row = index.row();
    const QString typed = value.toString();
    const quint64 generation = m_generation;
    if (!m_labelEditHandler(row, typed))
        return false;
    // The handler may have reloaded the list; its new rows stand as they are.
    if (generation != m_generation || row >= rowCount())
        return true;
    FileRow& edited = m_rows[static_cast<std::size_t>(row)];
    edited.name = typed;
    edited.rawName = typed.toUtf8();
    emit dataChanged(index, index);
    return true;
}

void configureFileListView(QTreeView* view, FileListModel* model)
{
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);

    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    view->setColumnWidth(FileListModel::NameColumn, 133);
    view->setColumnWidth(FileListModel::SizeColumn, 80);
    view->setColumnWidth(FileListModel::DateColumn, 80);
    view->setColumnWidth(FileListModel::BytesColumn, 0);
    view->setColumnHidden(FileListModel::BytesColumn, true);

    QObject::connect(header, &QHeaderView::sectionClicked, header, [header, list = QPointer(model)](int section) {
        if (!list)
            return;
        list->columnClicked(section + 1);
        // The header flips its own indicator on a click; show the model's order instead.
        if (list->isSorted()) {
            header->setSortIndicatorShown(true);
            header->setSortIndicator(list->sortKey(), list->sortOrder());
        }
    });
}

void configureNameListView(QListView* view, FileListModel* model)
{
    view->setModel(model);
    view->setModelColumn(FileListModel::NameColumn);
    view->setViewMode(QListView::ListMode);
    view->setFlow(QListView::TopToBottom);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    // Each column as wide as its own longest name, as a list view in list mode lays it out; with
    // uniform item sizes every column would take the width of one sample name and cut longer ones.
    view->setUniformItemSizes(false);
    view->setItemDelegate(new NameItemDelegate(view));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setIconSize(QSize(16, 16));
}

std::vector<int> selectedRows(const QAbstractItemView& view, int rowCount)
{
    std::vector<bool> selected(static_cast<std::size_t>(rowCount), false);
    if (const QItemSelectionModel* selection = view.selectionModel()) {
        for (const QItemSelectionRange& range : selection->selection()) {
            if (range.parent().isValid())
                continue;
            for (int row = std::max(range.top(), 0); row <= range.bottom() && row < rowCount; ++row)
                selected[static_cast<std::size_t>(row)] = true;
        }
    }
    std::vector<int> rows;
    for (int row = 0; row < rowCount; ++row) {
        if (selected[static_cast<std::size_t>(row)])
            rows.push_back(row);
    }
    return rows;
}

} // namespace larkspan
