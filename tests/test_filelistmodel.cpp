// The file list model: rows, roles, column-click sorting that flips on every click and stays in
// force for later rows, large listings in one pass, in-place name edits, and the report view set-up.

#include "browse/filelistmodel.h"
#include "browse/imagelists.h"
#include "support/localpanetools.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// The raw name is simply the UTF-8 form of the name; a test that needs other bytes, such as
// rolesAndHeaders(), sets it afterwards. The other columns take ready-made text, and the bytes
// text may be left out.
FileRow makeRow(const QString& name, const QString& size, const QString& date, const QString& bytes = QString())
{
    FileRow row;
    row.name = name;
    row.rawName = name.toUtf8();
    row.icon = 3;
    row.sizeText = size;
    row.dateText = date;
    row.bytesText = bytes;
    return row;
}

/// Three rows whose orders differ by each column, in the order a listing would add them.
std::vector<FileRow> threeRows()
{
    // The values are chosen so that text order and number order disagree. As text "  1.5Kb" < "
    // 12.Kb" < "  9.Kb", since '.' sorts before '2' and '1' before '9'. Likewise "1.2." < "10.1."
    // < "9.1." for the dates, and "12288" < "1536" < "9216" for the bytes.
    return {
        makeRow(QStringLiteral("beta.txt"), QStringLiteral("  12.Kb"), QStringLiteral("9.1.2004 8:00"), "12288"),
        makeRow(QStringLiteral("Alpha.gif"), QStringLiteral("  9.Kb"), QStringLiteral("10.1.2004 8:00"), "9216"),
        makeRow(QStringLiteral("gamma.zip"), QStringLiteral("  1.5Kb"), QStringLiteral("1.2.2004 8:00"), "1536"),
    };
}

} // namespace

// Each test builds its own model, so no sort order or row carries over from one test to the next.
class TestFileListModel : public QObject
{
    Q_OBJECT

private slots:
    void startsUnsortedWithAscendingOrder()
    {
        FileListModel model;
        model.setRows(threeRows());
        // Whether the model is sorted is a state of its own: the key 0 and the ascending order are
        // also what an untouched model reports, and they do not mean sorted by name.
        QVERIFY(!model.isSorted());
        QCOMPARE(model.sortOrder(), Qt::AscendingOrder);
        QCOMPARE(model.sortKey(), 0);
        QCOMPARE(rowNames(model), (QStringList{"beta.txt", "Alpha.gif", "gamma.zip"}));
    }

    // Clicks name columns from 1 and the sort key counts from 0, so click 2 gives key 1. The order
    // starts as ascending and flips on every click, whichever column is hit: clicks 1, 1, 3 run
    // descending, ascending, descending.
    void columnClicks_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first click sorts descending")
            << QList<int>{1} << 0 << Qt::DescendingOrder << QStringList{"gamma.zip", "beta.txt", "Alpha.gif"};
        QTest::newRow("second click on the same column: ascending")
            << QList<int>{1, 1} << 0 << Qt::AscendingOrder << QStringList{"Alpha.gif", "beta.txt", "gamma.zip"};
        // The first click made the order descending, so the second makes it ascending although
        // Size was not clicked before.
        QTest::newRow("Size after Name: ascending, sizes compared as text")
            << QList<int>{1, 2} << 1 << Qt::AscendingOrder << QStringList{"gamma.zip", "beta.txt", "Alpha.gif"};
        // The third click in all, so descending again: "9.1.", "10.1.", "1.2.".
        QTest::newRow("name twice, then date: descending")
            << QList<int>{1, 1, 3} << 2 << Qt::DescendingOrder << QStringList{"beta.txt", "Alpha.gif", "gamma.zip"};
        QTest::newRow("date twice: ascending, dates compared as text")
            << QList<int>{3, 3} << 2 << Qt::AscendingOrder << QStringList{"gamma.zip", "Alpha.gif", "beta.txt"};
        QTest::newRow("size once: descending")
            << QList<int>{2} << 1 << Qt::DescendingOrder << QStringList{"Alpha.gif", "beta.txt", "gamma.zip"};
        // By number gamma.zip with 1536 would come first; as text "12288" leads, because '2' sorts
        // before '5'.
        QTest::newRow("bytes column, as text")
            << QList<int>{4, 4} << 3 << Qt::AscendingOrder << QStringList{"beta.txt", "gamma.zip", "Alpha.gif"};
    }
    void columnClicks()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(int, key);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, expected);
        FileListModel model;
        model.setRows(threeRows());
        for (int click : clicks)
            model.columnClicked(click);
        QVERIFY(model.isSorted());
        QCOMPARE(model.sortKey(), key);
        QCOMPARE(model.sortOrder(), order);
        QCOMPARE(rowNames(model), expected);
    }

    void invalidColumnIsIgnored()
    {
        FileListModel model;
        model.setRows(threeRows());
        // 0 and 5 lie just outside the valid columns 1 to 4. An ignored click must not flip the
        // order either, or the next real click would sort the wrong way round.
        model.columnClicked(0);
        model.columnClicked(5);
        QVERIFY(!model.isSorted());
        QCOMPARE(model.sortOrder(), Qt::AscendingOrder);
        QCOMPARE(rowNames(model), (QStringList{"beta.txt", "Alpha.gif", "gamma.zip"}));
    }

    void textComparison_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("sizes are text: 12 before 9")
            << QStringList{"  9.Kb", "  12.Kb"} << QStringList{"  12.Kb", "  9.Kb"};
        QTest::newRow("dates are text: 10.1. before 9.1.")
            << QStringList{"9.1.2004 8:00", "10.1.2004 8:00"} << QStringList{"10.1.2004 8:00", "9.1.2004 8:00"};
        // Ignoring case, "A" equals "a". The tie is then settled by character code, where capitals
        // come first: 'A' is 65 and 'a' is 97.
        QTest::newRow("letter case ignored, exact case breaks ties")
            << QStringList{"b", "B", "a", "A"} << QStringList{"A", "a", "B", "b"};
        // Characters are compared by code and not by the rules of a language: 'ä' (U+00E4) lies
        // after 'z' (U+007A), so Äpfel follows Zebra instead of standing beside apfel.
        QTest::newRow("non-ASCII")
            << QStringList{QString::fromUtf8("Äpfel"), QStringLiteral("Zebra"), QStringLiteral("apfel")}
            << QStringList{QStringLiteral("apfel"), QStringLiteral("Zebra"), QString::fromUtf8("Äpfel")};
    }
    void textComparison()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, ascending);
        FileListModel model;
        std::vector<FileRow> rows;
        for (const QString& text : texts)
            rows.push_back(makeRow(text, text, text));
        model.setRows(std::move(rows));
        // Two clicks, because the first one always gives descending order. Size stands for the
        // other text columns here.
        model.columnClicked(2);
        model.columnClicked(2);
        QCOMPARE(model.sortOrder(), Qt::AscendingOrder);
        QStringList sizes;
        for (int i = 0; i < model.rowCount(); ++i)
            sizes << model.rowAt(i).sizeText;
        QCOMPARE(sizes, ascending);
    }

    // Equal rows keep their listing order in both directions. Descending is therefore not
    // ascending read backwards, which would put "second" before "first".
    void equalTextsKeepListingOrder()
    {
        FileListModel model;
        model.setRows(
            {makeRow("first", "  1.Kb", "d"), makeRow("second", "  1.Kb", "d"), makeRow("third", "  2.Kb", "d")});
        model.columnClicked(2); // descending
        QCOMPARE(rowNames(model), (QStringList{"third", "first", "second"}));
        model.columnClicked(2); // ascending
        QCOMPARE(rowNames(model), (QStringList{"first", "second", "third"}));
    }

    void laterRowsStaySorted()
    {
        FileListModel model;
        model.setRows(threeRows());
        model.columnClicked(1); // names descending

        model.appendRows(
            {makeRow("delta.doc", "  2.Kb", "2.2.2004 8:00"), makeRow("Epsilon", "  3.Kb", "3.2.2004 8:00")});
        // Both new rows go to their places among the old ones. "Epsilon" stands between
        // "gamma.zip" and "delta.doc" because case is ignored; by character code its capital E
        // would put it behind "beta.txt".
        QCOMPARE(rowNames(model), (QStringList{"gamma.zip", "Epsilon", "delta.doc", "beta.txt", "Alpha.gif"}));

        // The three single rows test the ends and the middle: zeta goes to the front, aardvark to
        // the very end, since "aa" sorts before "al", and carp between delta.doc and beta.txt.
        model.appendRow(makeRow("zeta", "  4.Kb", "4.2.2004 8:00"));
        model.appendRow(makeRow("aardvark", "  5.Kb", "5.2.2004 8:00"));
        model.appendRow(makeRow("carp", "  6.Kb", "6.2.2004 8:00"));
        QCOMPARE(
            rowNames(model),
            (QStringList{"zeta", "gamma.zip", "Epsilon", "delta.doc", "carp", "beta.txt", "Alpha.gif", "aardvark"}));

        // A new listing replaces the rows and keeps the order in force.
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // clear() drops the rows but not the sort state, so the next listing comes up in the order
        // the user chose.
        QVERIFY(model.isSorted());
        model.setRows(threeRows());
        QCOMPARE(rowNames(model), (QStringList{"gamma.zip", "beta.txt", "Alpha.gif"}));
        model.clear();
        // Appending to an emptied model must sort just as setRows() does.
        model.appendRows(threeRows());
        QCOMPARE(rowNames(model), (QStringList{"gamma.zip", "beta.txt", "Alpha.gif"}));
    }

    void unsortedRowsKeepListingOrder()
    {
        FileListModel model;
        model.appendRows(threeRows());
        // No column was clicked, so rows land at the end in the order given, whether they come
        // singly or in a batch.
        model.appendRow(makeRow("aardvark", "  5.Kb", "5.2.2004 8:00"));
        model.appendRows({makeRow("Zulu", "", "")});
        QCOMPARE(rowNames(model), (QStringList{"beta.txt", "Alpha.gif", "gamma.zip", "aardvark", "Zulu"}));
    }

    void hundredThousandRowsInOnePass()
    {
        FileListModel model;
        // A click counts even while the model is empty, so the rows set below arrive under an
        // order already in force.
        model.columnClicked(1); // sorted, descending by name
        std::vector<FileRow> rows;
        rows.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // 7919 shares no factor with 100000, so each number from 0 to 99999 comes up exactly
            // once: i = 1 gives 7919 and i = 13 gives 2947. The largest product is 791892081,
            // which still fits an int.
            const int n = (i * 7919) % 100000; // a scrambled listing order
            // The number is padded to six digits, so that text order and number order agree and
            // the expected first and last names are easy to state.
            rows.push_back(makeRow(QStringLiteral("file%1.dat").arg(n, 6, 10, QLatin1Char('0')),
                                   QStringLiteral("  %1.Kb").arg(n % 977),
                                   QStringLiteral("1.1.2004 8:00"),
                                   QString::number(n)));
        }
        // Spies record only what is emitted after they are made, so they must exist before
        // setRows().
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        model.setRows(std::move(rows));
        // The whole listing arrives as one reset with the rows already in order. A signal for each
        // row, or a separate layout change, would make an attached view do its work again.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(layouts.count(), 0);
        QCOMPARE(model.rowCount(), 100000);
        QCOMPARE(model.rowAt(0).name, QStringLiteral("file099999.dat"));
        QCOMPARE(model.rowAt(99999).name, QStringLiteral("file000000.dat"));
        // Neighbours must be strictly descending. Because the names are all different, an equal
        // pair would mean a duplicated row, and the comparison catches that too.
        for (int i = 1; i < model.rowCount(); ++i) {
            if (model.rowAt(i - 1).name <= model.rowAt(i).name)
                QFAIL(qPrintable(QStringLiteral("rows %1 and %2 out of order").arg(i - 1).arg(i)));
        }

        // Another 100,000 after them: one insertion, one re-sort.
        std::vector<FileRow> more;
        more.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            more.push_back(makeRow(QStringLiteral("more%1").arg(i), QString(), QString()));
        model.appendRows(std::move(more));
        // The spies count from the first setRows(), which added nothing to these two, so 1 is what
        // appendRows() alone caused.
        QCOMPARE(inserts.count(), 1);
        QCOMPARE(layouts.count(), 1);
        QCOMPARE(model.rowCount(), 200000);
        // These names are not padded, and as text "more99999" is the greatest: it goes on where
        // "more9999" ends. All of them stand before the file rows, since 'm' sorts after 'f' and
        // the order is descending.
        QCOMPARE(model.rowAt(0).name, QStringLiteral("more99999"));
        QCOMPARE(model.rowAt(199999).name, QStringLiteral("file000000.dat"));
    }

    void rolesAndHeaders()
    {
        FileListModel model;
        FileRow row = makeRow(QString::fromLatin1("\xe9t\xe9.jpg"), "  1.5Kb", "5.3.2004 9:07", "1536");
        // The Latin-1 bytes as a server might send them. makeRow() had stored the UTF-8 form, in
        // which each é takes two bytes, so this shows that the raw name is kept apart from the
        // displayed one.
        row.rawName = QByteArray("\xe9t\xe9.jpg");
        row.icon = 1;
        model.setRows({row});
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.data(model.index(0, 0)).toString(), row.name);
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("  1.5Kb"));
        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("5.3.2004 9:07"));
        QCOMPARE(model.data(model.index(0, 3)).toString(), QStringLiteral("1536"));
        // Asked through column 2 on purpose: the raw name belongs to the row and not to the name
        // column.
        QCOMPARE(model.data(model.index(0, 2), FileListModel::RawNameRole).toByteArray(), QByteArray("\xe9t\xe9.jpg"));
        QCOMPARE(model.data(model.index(0, 0), FileListModel::IconIndexRole).toInt(), 1);
        QCOMPARE(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        // An invalid value leaves the alignment to the view's default; only a column that differs
        // from it needs an answer.
        QVERIFY(!model.data(model.index(0, 0), Qt::TextAlignmentRole).isValid());

        const QIcon small = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
        QVERIFY(!small.isNull());
        QCOMPARE(small.availableSizes().value(0), QSize(16, 16));
        const QIcon large = model.data(model.index(0, 0), FileListModel::LargeIconRole).value<QIcon>();
        QCOMPARE(large.availableSizes().value(0), QSize(32, 32));
        // Just the name column carries a picture, or the view would draw one in every cell.
        QVERIFY(!model.data(model.index(0, 1), Qt::DecorationRole).isValid());

        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Date"));
        // The bytes column has no title; the report view hides it.
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString());
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
        // There is one row, so index(1, 0) is an invalid index, and data() answers it with an
        // invalid value.
        QVERIFY(!model.data(model.index(1, 0)).isValid());
        // No edit handler is set, so even the name cannot be edited; labelEdit() shows the other
        // case.
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
    }

    void everyPictureIsDrawn()
    {
        // The small pictures are numbered from 1 to 13 and the large ones from 1 to 10.
        for (int i = 1; i <= 13; ++i) {
            const QImage image = imageList1(i).pixmap(16, 16).toImage();
            QCOMPARE(image.size(), QSize(16, 16));
            // Two points are probed, since a picture may well be transparent at its exact centre.
            QVERIFY2(image.pixelColor(8, 8).alpha() > 0 || image.pixelColor(8, 12).alpha() > 0,
                     qPrintable(QStringLiteral("picture %1 is blank").arg(i)));
        }
        for (int i = 1; i <= 10; ++i) {
            const QImage image = imageList4(i).pixmap(32, 32).toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            QVERIFY(image.pixelColor(16, 24).alpha() > 0);
        }
        // Distinct types look different.
        QVERIFY(imageList1(1).pixmap(16, 16).toImage() != imageList1(10).pixmap(16, 16).toImage());
        QVERIFY(imageList1(12).pixmap(16, 16).toImage() != imageList1(13).pixmap(16, 16).toImage());
        // A number outside the range gives a null icon: 0 and 14 for the small list, 11 for the
        // large one.
        QVERIFY(imageList1(0).isNull());
        QVERIFY(imageList1(14).isNull());
        QVERIFY(imageList4(11).isNull());
        // Equal cache keys mean that the second call handed out the same icon and did not draw a
        // new one.
        QCOMPARE(imageList1(5).cacheKey(), imageList1(5).cacheKey());
    }

    void labelEdit_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("shown");
        QTest::newRow("accepted: the typed name stands") << true << "renamed.txt";
        QTest::newRow("cancelled: the old name stays") << false << "beta.txt";
    }
    void labelEdit()
    {
        QFETCH(bool, accept);
        QFETCH(QString, shown);
        FileListModel model;
        model.setRows(threeRows());
        int calls = 0;
        QString oldNameDuringHandler;
        // The handler decides whether the edit stands, and it runs before the model changes
        // anything: it can still read the old name from the row, for example to ask a server for
        // the rename.
        model.setLabelEditHandler([&](int row, const QString& typed) {
            ++calls;
            oldNameDuringHandler = model.rowAt(row).name;
            return typed == QStringLiteral("renamed.txt") && accept;
        });
        // Setting a handler is what makes the name column editable; the other columns stay
        // read-only.
        QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
        // setData() passes on the handler's answer, so a view learns whether the edit was taken.
        QCOMPARE(model.setData(model.index(0, 0), QStringLiteral("renamed.txt")), accept);
        QCOMPARE(calls, 1);
        QCOMPARE(oldNameDuringHandler, QStringLiteral("beta.txt"));
        QCOMPARE(model.rowAt(0).name, shown);
        // The raw name must change together with the shown one, or later work on the file would
        // still use the old name.
        QCOMPARE(model.rowAt(0).rawName, shown.toUtf8());
        // An edit of another column fails without asking the handler, so the count of calls stays
        // at 1.
        QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("x")));
        QCOMPARE(calls, 1);
    }

    // A handler may load a fresh listing before it returns. The row number that setData() was
    // given is then out of date and must not be used blindly.
    void labelEditHandlerMayReload()
    {
        FileListModel model;
        model.setRows(threeRows());
        model.setLabelEditHandler([&](int, const QString&) {
            model.setRows({makeRow("fresh", "  1.Kb", "d")});
            return true;
        });
        // Row 2 is edited, but only row 0 exists once the handler returns. The typed name must
        // neither be written past the end nor replace "fresh".
        QVERIFY(model.setData(model.index(2, 0), QStringLiteral("typed")));
        QCOMPARE(rowNames(model), QStringList{"fresh"});
    }

    void selectionFollowsRowsWhenSorting()
    {
        FileListModel model;
        model.setRows(threeRows());
        QItemSelectionModel selection(&model);
        selection.select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); // beta.txt
        // The current row differs from the selected one, so both can be followed separately.
        // NoUpdate moves the current index without touching the selection.
        selection.setCurrentIndex(model.index(2, 0), QItemSelectionModel::NoUpdate);                  // gamma.zip
        model.columnClicked(1); // gamma, beta, Alpha
        QCOMPARE(selection.selectedRows().size(), 1);
        // beta.txt went from row 0 to row 1, and gamma.zip, the current one, from row 2 to row 0.
        // Selection models hold persistent indexes, which the model has to move along when it
        // sorts.
        QCOMPARE(selection.selectedRows().value(0).row(), 1);
        QCOMPARE(selection.currentIndex().row(), 0);
        model.appendRows({makeRow("delta", "", "")}); // gamma, delta, beta, Alpha
        // delta lands at row 1 and pushes beta.txt down to 2, while gamma.zip stays on top.
        QCOMPARE(selection.selectedRows().value(0).row(), 2);
        QCOMPARE(selection.currentIndex().row(), 0);
        model.clear();
        // With the rows gone, nothing may remain selected or current.
        QVERIFY(!selection.hasSelection());
        QVERIFY(!selection.currentIndex().isValid());
    }

    void reportViewHeaderClicks()
    {
        FileListModel model;
        model.setRows(threeRows());
        QTreeView view;
        configureFileListView(&view, &model);
        QCOMPARE(view.columnWidth(0), 133);
        QCOMPARE(view.columnWidth(1), 80);
        QCOMPARE(view.columnWidth(2), 80);
        // The bytes text stays in the model, but the user does not see its column.
        QVERIFY(view.isColumnHidden(3));
        QCOMPARE(view.selectionMode(), QAbstractItemView::ExtendedSelection);
        // The view may take one row's height for all of them and need not measure each, which
        // counts with listings of 100,000 rows.
        QVERIFY(view.uniformRowHeights());
        QVERIFY(!view.rootIsDecorated());
        // No click or key opens the editor by itself; a rename begins only when the program asks
        // for it.
        QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);

        view.resize(400, 200);
        view.show();
        // The header has its final section positions only once the view is shown, and the clicks
        // below are computed from them.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHeaderView* header = view.header();
        // Header sections count from 0. The click goes to the middle of the section, because near
        // its edges the header would take the press as the start of a resize.
        const auto clickSection = [header](int section) {
            const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        };

        clickSection(0);
        // Section 0 sorts by key 0, the same result as columnClicked(1) in the tests above.
        QCOMPARE(model.sortKey(), 0);
        QCOMPARE(model.sortOrder(), Qt::DescendingOrder);
        QCOMPARE(rowNames(model), (QStringList{"gamma.zip", "beta.txt", "Alpha.gif"}));
        QVERIFY(header->isSortIndicatorShown());
        // The arrow in the header has to follow the model's own order, which flips by its own
        // rule.
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

        clickSection(0);
        QCOMPARE(model.sortOrder(), Qt::AscendingOrder);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

        clickSection(1);
        QCOMPARE(model.sortKey(), 1);
        // The third click in all, so descending, although it is the first one on Size.
        QCOMPARE(model.sortOrder(), Qt::DescendingOrder);
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(rowNames(model), (QStringList{"Alpha.gif", "beta.txt", "gamma.zip"}));
        // The view shows the model's order.
        QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("Alpha.gif"));
    }

    void namesOnlyView()
    {
        FileListModel model;
        model.setRows(threeRows());
        QListView view;
        configureNameListView(&view, &model);
        // The view shows a single column, so sizes and dates do not appear.
        QCOMPARE(view.modelColumn(), 0);
        QCOMPARE(view.selectionMode(), QAbstractItemView::ExtendedSelection);
        // Names flow in columns, each as wide as its own longest name (not one width for all).
        QCOMPARE(view.viewMode(), QListView::ListMode);
        QCOMPARE(view.flow(), QListView::TopToBottom);
        QVERIFY(view.isWrapping());
        // With uniform sizes the view would give every name the same width.
        QVERIFY(!view.uniformItemSizes());
        QCOMPARE(view.model(), &model);
    }
};

// Views and pixmaps need a full QApplication, so unlike a GUI-less test this one needs a platform
// plugin to run on.
QTEST_MAIN(TestFileListModel)
#include "test_filelistmodel.moc"
