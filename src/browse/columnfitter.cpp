#include "browse/columnfitter.h"

#include "browse/filelistmodel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListView>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace larkspan
{

namespace
{

// The layout's widths: 2000 and 1200 twips.
constexpr std::array<int, 3> kLayoutWidths{133, 80, 80};
// Texts measured per column: the longest by character count. Size and date texts are made of
// digits, blanks and separators of nearly equal width, so the widest is among them, and a folder of
// 100,000 files is measured in a moment.
constexpr std::size_t kMeasured = 64;

const char* const kFitterName = "ColumnFitter";

// The `count` longest texts of `rows` by character count.
std::vector<const QString*>
longestTexts(const std::vector<FileRow>& rows, const QString& (*textOf)(const FileRow&), std::size_t count)
{
    std::vector<const QString*> texts;
    texts.reserve(rows.size());
    for (const FileRow& row : rows)
        texts.push_back(&textOf(row));
    const std::size_t measured = std::min(count, texts.size());
    std::nth_element(texts.begin(),
                     texts.begin() + static_cast<std::ptrdiff_t>(measured),
                     texts.end(),
                     [](const QString* a, const QString* b) { return a->size() > b->size(); });
    texts.resize(measured);
    return texts;
}

} // namespace

ColumnFitter::ColumnFitter(QTreeView* view, FileListModel* model, int minimumNameWidth)
    : QObject(view), m_view(view), m_model(model), m_minimumNameWidth(minimumNameWidth)
{
    setObjectName(QLatin1String(kFitterName));
    m_refit.setSingleShot(true);
    m_refit.setInterval(0);
    connect(&m_refit, &QTimer::timeout, this, &ColumnFitter::fit);

    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    for (int column = 0; column < 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    connect(header, &QHeaderView::sectionResized, this, &ColumnFitter::sectionResized);
    header->viewport()->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    m_headerViewport = header->viewport();
    m_viewport = view->viewport();
    view->installEventFilter(this);

    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::contentsChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::contentsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::contentsChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::contentsChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { m_refit.start(); });
    fit();
}

ColumnFitter* ColumnFitter::of(const QTreeView* view)
{
    return view->findChild<ColumnFitter*>(QLatin1String(kFitterName), Qt::FindDirectChildrenOnly);
}

QList<int> ColumnFitter::userWidths() const
{
    return {m_userWidths.begin(), m_userWidths.end()};
}

void ColumnFitter::setUserWidths(const QList<int>& widths)
{
    for (int column = 0; column < 3; ++column) {
        const int width = widths.value(column);
        m_userWidths[column] = width > 0 ? std::max(width, m_view->header()->minimumSectionSize()) : 0;
    }
    fit();
}

int ColumnFitter::neededWidth(const QString& text) const
{
    // A cell shows its text between two margins of the focus frame's width plus one pixel each
    // (the item view style's text margin); one pixel more keeps the last character clear of it.
    const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    return QFontMetrics(m_view->font()).horizontalAdvance(text) + 2 * margin + 1;
}

int ColumnFitter::longestTextWidth(int column) const
{
    const auto sizeOf = [](const FileRow& row) -> const QString& { return row.sizeText; };
    const auto dateOf = [](const FileRow& row) -> const QString& { return row.dateText; };
    const std::vector<const QString*> texts =
        longestTexts(m_model->rows(), column == FileListModel::SizeColumn ? +sizeOf : +dateOf, kMeasured);
    int width = m_view->header()->sectionSizeHint(column);
    for (const QString* text : texts)
        width = std::max(width, neededWidth(*text));
    return width;
}

void ColumnFitter::contentsChanged()
{
    m_measured = false;
    m_refit.start();
}

void ColumnFitter::fit()
{
    if (!m_measured) {
        m_needed[FileListModel::SizeColumn] = longestTextWidth(FileListModel::SizeColumn);
        m_needed[FileListModel::DateColumn] = longestTextWidth(FileListModel::DateColumn);
        m_measured = true;
    }
    std::array<int, 3> widths{};
    for (int column : {FileListModel::SizeColumn, FileListModel::DateColumn}) {
        widths[column] =
            m_userWidths[column] > 0 ? m_userWidths[column] : std::max(kLayoutWidths[column], m_needed[column]);
    }
    const int left =
        m_view->viewport()->width() - widths[FileListModel::SizeColumn] - widths[FileListModel::DateColumn];
    widths[FileListModel::NameColumn] = m_userWidths[FileListModel::NameColumn] > 0
                                            ? m_userWidths[FileListModel::NameColumn]
                                            : std::max(m_minimumNameWidth, left);

    QHeaderView* header = m_view->header();
    m_fitting = true;
    for (int column = 0; column < 3; ++column) {
        if (header->sectionSize(column) != widths[column])
            header->resizeSection(column, widths[column]);
    }
    m_fitting = false;
}

void ColumnFitter::sectionResized(int column, int /*oldWidth*/, int newWidth)
{
    if (m_fitting || !m_headerPressed || column < 0 || column >= 3)
        return;
    // The user dragged this column's edge (or double-clicked it): keep that width; Name, unless it
    // was dragged too, takes what is left.
    m_userWidths[column] = std::max(newWidth, 1);
    if (column != FileListModel::NameColumn && m_userWidths[FileListModel::NameColumn] == 0)
        m_refit.start();
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event)
{
    // Only pointers are compared here: events also come while the view is being destroyed, when
    // it must not be asked anything.
    if (watched == m_headerViewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_headerPressed = true;
            break;
        case QEvent::MouseButtonRelease:
            m_headerPressed = false;
            break;
        default:
            break;
        }
        return false;
    }
    if (event->type() == QEvent::Resize && watched == m_viewport) {
        fit();
    } else if (watched == m_view && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        m_measured = false;
        m_refit.start();
    }
    return false;
}

} // namespace larkspan
