// The main window as it grows: the first size is the layout's and the smallest; at larger sizes
// (and, run a second time by CTest, at a screen scale of 2) no control overlaps another or is cut,
// the lists grow, the connection panel keeps its size, the port box shows a whole port and the
// remote list's columns show their longest texts. Then the state kept between runs: splitters,
// dragged column widths, the window's size, the file's round trip and damaged files.

#include "browse/columnfitter.h"
#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "session/frmconnect.h"
#include "session/profile.h"
#include "shell/frmmain.h"
#include "shell/windowlayout.h"
#include "shell/windowstate.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QWindow>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Every control of the window that must stand clear of the others.
const QStringList kControls{"lblServer",
                            "txtserver",
                            "lblUser",
                            "txtuser",
                            "lblPass",
                            "txtpass",
                            "lblPortCaption",
                            "txtport",
                            "cmdConnect",
                            "Drive1",
                            "Dir1",
                            "ListView1",
                            "StatusBox",
                            "TView1",
                            "ListView2",
                            "txtInfo"};

// Place of a control in the window's client area (below the menu bar).
QRect clientRect(const MainWindow& window, const QWidget* control)
{
    const QPoint topLeft = control->mapTo(&window, QPoint(0, 0)) - QPoint(0, window.menuBar()->height());
    return {topLeft, control->size()};
}

// Resizes the window so that its client area below the menu bar is `client`.
void resizeClient(MainWindow& window, QSize client)
{
    window.resize(client.width(), client.height() + window.menuBar()->height());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// True when `box` shows `text` whole: with the cursor after the last character, the text still
// starts where a one-character text starts, so the box did not scroll it.
bool showsWhole(QLineEdit* box, const QString& text)
{
    const QString before = box->text();
    box->setText(QStringLiteral("1"));
    box->setCursorPosition(0);
    const int start = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    box->setText(text);
    box->setCursorPosition(int(text.size()));
    const int end = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    box->setText(before);
    return end - QFontMetrics(box->font()).horizontalAdvance(text) >= start && end < box->width();
}

// The width the cells of `column` want (QTreeView's own measure, of the rows it shows).
int contentWidth(const QTreeView* view, int column)
{
    return static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column);
}

FileRow fileRow(const QString& name, const QString& size, const QString& date)
{
    FileRow row;
    row.name = name;
    row.rawName = name.toUtf8();
    row.sizeText = size;
    row.dateText = date;
    row.bytesText = QStringLiteral("1");
    return row;
}

std::vector<FileRow> sampleRows()
{
    std::vector<FileRow> rows;
    rows.push_back(fileRow(QStringLiteral("a.txt"), QStringLiteral("  1.54 Kb"), QStringLiteral("5.3.2004 01:02:03")));
    rows.push_back(fileRow(QStringLiteral("a-rather-long-name-of-a-file-on-the-server.tar.gz"),
                           QStringLiteral("1 234 567.89 Kb"),
                           QStringLiteral("28.12.2004 23:59:59")));
    for (int i = 0; i < 50; ++i)
        rows.push_back(fileRow(QStringLiteral("file%1").arg(i), QStringLiteral("  12 Kb"), QStringLiteral("1.1.2001")));
    return rows;
}

// Presses the left button on `widget` at `from`, moves it by `by` in four steps and releases it,
// through the window as the windowing system delivers the mouse.
void dragOn(QWidget* widget, QPoint from, QPoint by)
{
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    const auto at = [&](QPoint point) { return widget->mapTo(top, point); };
    QTest::mousePress(window, Qt::LeftButton, {}, at(from));
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(window, at(from + by * step / 4));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(from + by));
}

// Drags the right edge of header section `column` of `view` by `dx` pixels, as a user would.
void dragColumnEdge(QTreeView* view, int column, int dx)
{
    QHeaderView* header = view->header();
    const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    dragOn(header->viewport(), QPoint(edge, header->height() / 2), QPoint(dx, 0));
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;

    void verifyClearOfEachOther(const MainWindow& window)
    {
        const QRect client(QPoint(0, 0), window.centralWidget()->size() + QSize(0, window.Toolbar1()->height()));
        QList<QPair<QString, QRect>> rects;
        for (const QString& name : kControls) {
            const auto* control = window.findChild<QWidget*>(name);
            QVERIFY2(control != nullptr, qPrintable(name));
            QVERIFY2(control->isVisible(), qPrintable(name));
            const QRect rect = clientRect(window, control);
            QVERIFY2(client.contains(rect), qPrintable(name + QStringLiteral(" is cut by the window's edge")));
            for (const auto& [other, otherRect] : rects)
                QVERIFY2(!rect.intersects(otherRect), qPrintable(name + QStringLiteral(" overlaps ") + other));
            rects.append({name, rect});
        }
        // The strip's captions show their whole text.
        for (const char* name : {"lblServer", "lblUser", "lblPass", "lblPortCaption"}) {
            const auto* caption = window.findChild<QLabel*>(QLatin1String(name));
            QVERIFY2(QFontMetrics(caption->font()).horizontalAdvance(caption->text()) <= caption->width(), name);
        }
        QVERIFY(QFontMetrics(window.cmdConnect()->font()).horizontalAdvance(window.cmdConnect()->text()) <
                window.cmdConnect()->width());
        QCOMPARE(window.Toolbar1()->width(), window.width());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            qInfo("screen scale %s", qPrintable(qEnvironmentVariable("QT_SCALE_FACTOR")));
    }

    void init()
    {
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        closeMainWindow(m_window, m_prompt);
    }

    void firstSizeIsTheSmallest()
    {
        MainWindow& w = *m_window;
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QCOMPARE(w.devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        const QSize first(640, w.menuBar()->height() + 456);
        QCOMPARE(w.size(), first);
        QCOMPARE(w.minimumSize(), first);
        QVERIFY(w.windowFlags() & Qt::WindowMaximizeButtonHint);
        w.resize(500, 300);
        QCOMPARE(w.size(), first);
        verifyClearOfEachOther(w);
    }

    void grownWindow_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addRow("first size") << QSize(640, 456);
        QTest::addRow("one pixel wider") << QSize(641, 457);
        QTest::addRow("800 x 600") << QSize(800, 600);
        QTest::addRow("1280 x 960") << QSize(1280, 960);
        QTest::addRow("wide and low") << QSize(1600, 456);
    }

    void grownWindow()
    {
        QFETCH(QSize, client);
        MainWindow& w = *m_window;
        resizeClient(w, client);
        QCOMPARE(w.centralWidget()->size() + QSize(0, w.Toolbar1()->height()), client);
        verifyClearOfEachOther(w);

        const auto rect = [&w](const char* name) { return clientRect(w, w.findChild<QWidget*>(QLatin1String(name))); };
        const QSize extra = client - QSize(640, 456);
        // The connection panel keeps its size and place; Connect and the panes keep to the edges.
        QCOMPARE(rect("StatusBox").size(), QSize(209, 89));
        QCOMPARE(rect("StatusBox").topLeft(), QPoint(0, rect("txtInfo").y()));
        QCOMPARE(rect("txtInfo").x(), 216);
        QCOMPARE(rect("cmdConnect"), QRect(552 + extra.width(), 48, 81, 20));
        QCOMPARE(rect("txtInfo").right(), client.width() - 8);
        QCOMPARE(rect("txtInfo").bottom(), client.height() - 8);
        QCOMPARE(rect("ListView2").right(), client.width() - 8);
        QCOMPARE(rect("Drive1").width(), rect("Dir1").width());
        QCOMPARE(rect("Dir1").width(), rect("ListView1").width());
        QCOMPARE(rect("TView1").width(), rect("ListView2").width());
        // Everything that stretches has grown with the window.
        const std::array<std::pair<const char*, QSize>, 6> firstSizes{{{"txtserver", {169, 19}},
                                                                       {"txtuser", {73, 19}},
                                                                       {"txtpass", {65, 19}},
                                                                       {"Dir1", {209, 102}},
                                                                       {"ListView2", {417, 168}},
                                                                       {"txtInfo", {417, 89}}}};
        for (const auto& [name, size] : firstSizes) {
            QVERIFY2(rect(name).width() >= size.width() && rect(name).height() >= size.height(), name);
            if (extra.width() >= 100)
                QVERIFY2(rect(name).width() > size.width(), name);
        }
        if (extra.height() >= 100) {
            const std::array<std::pair<const char*, int>, 5> firstHeights{
                {{"Dir1", 102}, {"ListView1", 152}, {"TView1", 105}, {"ListView2", 168}, {"txtInfo", 89}}};
            for (const auto& [name, height] : firstHeights)
                QVERIFY2(rect(name).height() > height, name);
        }

        // The port box: four digits at the first size, five once the window is wider.
        QVERIFY(showsWhole(w.txtport(), QStringLiteral("2301")));
        if (extra.width() >= 20)
            QVERIFY(showsWhole(w.txtport(), QStringLiteral("65535")));
    }

    void portBoxTakesItsPixelsFromTheGap()
    {
        // At the first size the port box keeps its place and height; it only widens into the room
        // before the Connect button.
        const QRect port = clientRect(*m_window, m_window->txtport());
        QCOMPARE(port.topLeft(), QPoint(512, 48));
        QCOMPARE(port.height(), 19);
        QVERIFY(port.width() >= 25);
        QVERIFY(port.right() < 552);
    }

    void columnsFitTheirTexts_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addRow("first size") << QSize(640, 456);
        QTest::addRow("1280 x 960") << QSize(1280, 960);
    }

    void columnsFitTheirTexts()
    {
        QFETCH(QSize, client);
        MainWindow& w = *m_window;
        resizeClient(w, client);
        w.remoteFiles()->setRows(sampleRows());
        QTRY_VERIFY(w.ListView2()->columnWidth(2) >= contentWidth(w.ListView2(), 2));
        QTreeView* list = w.ListView2();
        for (int column : {1, 2}) {
            QVERIFY2(list->columnWidth(column) >= contentWidth(list, column), qPrintable(QString::number(column)));
            QVERIFY(list->columnWidth(column) >= 80);
        }
        // Name takes the width left over, never less than its first width.
        const int left = list->viewport()->width() - list->columnWidth(1) - list->columnWidth(2);
        QCOMPARE(list->columnWidth(0), std::max(133, left));
        if (client.width() >= 1000)
            QVERIFY(list->columnWidth(0) >= contentWidth(list, 0));
        QVERIFY(list->isColumnHidden(3));

        // A shorter listing narrows Size and Date again, down to their first widths.
        std::vector<FileRow> shortRows{fileRow(QStringLiteral("b"), QStringLiteral("1 Kb"), QStringLiteral("1.1.01"))};
        w.remoteFiles()->setRows(std::move(shortRows));
        QTRY_COMPARE(list->columnWidth(2), 80);
        QCOMPARE(list->columnWidth(1), 80);
    }

    void draggedColumnWidthIsKept()
    {
        MainWindow& w = *m_window;
        resizeClient(w, QSize(1000, 600));
        QTreeView* list = w.ListView2();
        w.remoteFiles()->setRows(sampleRows());
        QTRY_VERIFY(list->columnWidth(2) >= contentWidth(list, 2));
        const int date = list->columnWidth(2);
        dragColumnEdge(list, 2, -30);
        QTRY_COMPARE(list->columnWidth(2), date - 30);
        ColumnFitter* fitter = ColumnFitter::of(list);
        QVERIFY(fitter != nullptr);
        QCOMPARE(fitter->userWidths(), QList<int>({0, 0, date - 30}));

        // It stays through a new listing and a larger window; Name still takes what is left.
        w.remoteFiles()->setRows({fileRow(QStringLiteral("x"), QStringLiteral("1 Kb"), QStringLiteral("1.1.01"))});
        resizeClient(w, QSize(1000, 700));
        QTRY_COMPARE(list->columnWidth(0), list->viewport()->width() - list->columnWidth(1) - list->columnWidth(2));
        QCOMPARE(list->columnWidth(2), date - 30);

        // A column the program resizes itself is not taken for a user's drag.
        w.remoteFiles()->setRows(sampleRows());
        QTRY_VERIFY(list->columnWidth(1) >= contentWidth(list, 1));
        QCOMPARE(fitter->userWidths().at(1), 0);
    }

    void splittersShareTheSpace()
    {
        MainWindow& w = *m_window;
        resizeClient(w, QSize(1280, 960));
        QSplitter* sides = windowSplitter(w, kSplitSides);
        QSplitter* remote = windowSplitter(w, kSplitRemote);
        QVERIFY(sides != nullptr && remote != nullptr);
        QVERIFY(windowSplitter(w, kSplitLocal) != nullptr && windowSplitter(w, kSplitBody) != nullptr);
        // The user drags the handle between the sides to the left.
        QSplitterHandle* handle = sides->handle(1);
        const int before = w.ListView1()->width();
        // The handle follows the mouse: each event is placed by where the mouse is on the screen.
        const QPoint from = handle->mapToGlobal(handle->rect().center());
        const auto send = [handle](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(
                type, QPointF(handle->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, from - QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, from - QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from - QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(w.ListView1()->width(), before - 60);
        // ... and the one between the remote tree and list down.
        const int tree = w.TView1()->height();
        remote->setSizes({tree + 50, remote->sizes().at(1) - 50});
        QCOMPARE(w.TView1()->height(), tree + 50);
        verifyClearOfEachOther(w);
        // Back at the smallest size everything is still clear of everything else.
        resizeClient(w, QSize(640, 456));
        verifyClearOfEachOther(w);
    }

    void treesShowWholeNames()
    {
        // A long name in a folder tree (the remote tree here; the site manager's is the same kind)
        // widens the tree's column: it can be scrolled to.
        NodeTree* tree = m_window->TView1();
        tree->addNode({}, "/", QStringLiteral(".."), 11);
        const QString name = QStringLiteral("a-folder-name-far-longer-than-the-tree-is-wide-%1").arg(QString(40, u'x'));
        tree->addNode("/", "/long/", name, 12);
        tree->expandAll();
        QCoreApplication::processEvents();
        QTRY_VERIFY(tree->columnWidth(0) >= QFontMetrics(tree->font()).horizontalAdvance(name));
        QVERIFY(tree->header()->length() > tree->viewport()->width());
    }

    // The local list's Size and Date columns are as wide as their longest texts, as the remote
    // list's are.
    void localListShowsWholeSizesAndDates()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& name : {QStringLiteral("small.txt"), QStringLiteral("a file name far longer than the list is wide.tar.gz")}) {
            QFile file(pathIn(dir, name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(123456, 'x'));
        }
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(dir.path())));
        QTreeView* list = m_window->ListView1();
        QCoreApplication::processEvents();
        ColumnFitter* fitter = ColumnFitter::of(list);
        QVERIFY(fitter != nullptr);
        fitter->fit();
        for (int row = 0; row < m_window->localFiles()->rowCount(); ++row) {
            for (const int column : {int(FileListModel::SizeColumn), int(FileListModel::DateColumn)}) {
                const QString text = m_window->localFiles()->index(row, column).data().toString();
                QVERIFY2(list->columnWidth(column) >= fitter->neededWidth(text), qPrintable(text));
            }
        }
    }

    void siteManagerShowsWholeProfileNames()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QStringLiteral("Office server in the building across the river, second floor.ftp");
        QFile profile(pathIn(dir, name));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write("[PROFIL]\r\nsname=Office\r\n");
        profile.close();
        setProfileFolder(dir.path());
        auto* dialog = new FrmConnect(*m_window);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        NodeTree* tree = dialog->TView1();
        QTreeWidgetItem* root = tree->findNode(FrmConnect::kRootKey);
        QVERIFY(root != nullptr && root->childCount() == 1);
        QCOMPARE(root->child(0)->text(0), name);
        // The column shows the whole name; the tree scrolls sideways to it.
        QTRY_VERIFY(tree->columnWidth(0) >= contentWidth(tree, 0));
        QVERIFY(tree->visualItemRect(root->child(0)).width() >= QFontMetrics(tree->font()).horizontalAdvance(name));
        QTRY_VERIFY(tree->horizontalScrollBar()->maximum() > 0);
        delete dialog;
        setProfileFolder(QString());
    }

    void stateRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = pathIn(dir, QStringLiteral("state/larkspan"));
        MainWindow& w = *m_window;
        resizeClient(w, QSize(900, 700));
        // 900 wide: the sides share 886 pixels (the edge and the handle take 7 each).
        windowSplitter(w, kSplitSides)->setSizes({300, 586});
        windowSplitter(w, kSplitRemote)->setSizes({200, 305});
        QCOMPARE(windowSplitter(w, kSplitSides)->sizes(), QList<int>({300, 586}));
        w.remoteFiles()->setRows(sampleRows());
        QTRY_VERIFY(w.ListView2()->columnWidth(2) >= contentWidth(w.ListView2(), 2));
        dragColumnEdge(w.ListView2(), 1, 30);
        const int sizeColumn = w.ListView2()->columnWidth(1);
        const WindowState captured = captureWindowState(w);
        QVERIFY(saveWindowState(w, path));
        QCOMPARE(readWindowStateFile(path), std::optional<WindowState>(captured));
        QCOMPARE(captured.columnWidths, QList<int>({0, sizeColumn, 0}));
        const QList<int> local = windowSplitter(w, kSplitLocal)->sizes();
        const QList<int> body = windowSplitter(w, kSplitBody)->sizes();
        const QSize size = w.size();

        // The next start: a new window takes the state before it is shown.
        closeMainWindow(m_window, m_prompt);
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_window = std::make_unique<MainWindow>();
        restoreWindowState(*m_window, path);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        MainWindow& again = *m_window;
        QCOMPARE(again.size(), size);
        for (const char* name : {kSplitSides, kSplitRemote, kSplitLocal, kSplitBody})
            QCOMPARE(windowSplitter(again, name)->sizes(), captured.splitters.at(QLatin1String(name)));
        QCOMPARE(windowSplitter(again, kSplitLocal)->sizes(), local);
        QCOMPARE(windowSplitter(again, kSplitBody)->sizes(), body);
        QCOMPARE(again.ListView2()->columnWidth(1), sizeColumn);
        QCOMPARE(ColumnFitter::of(again.ListView2())->userWidths(), QList<int>({0, sizeColumn, 0}));
    }

    // The window comes back where it was left, its frame's corner on the same pixel, also at the
    // screen's top edge, and stays there however often it is closed and opened again. Run under a
    // real X server too (xvfb-run, with QT_QPA_PLATFORM=xcb), with and without a window manager.
    void stateKeepsThePlace_data()
    {
        QTest::addColumn<QPoint>("place");
        QTest::addRow("top left corner of the screen") << QPoint(0, 0);
        QTest::addRow("top edge of the screen") << QPoint(50, 0);
        QTest::addRow("inside the screen") << QPoint(40, 30);
    }

    void stateKeepsThePlace()
    {
        QFETCH(QPoint, place);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = pathIn(dir, QStringLiteral("larkspan"));
        const QPoint origin = m_window->screen()->availableGeometry().topLeft();
        m_window->resize(700, 560);
        m_window->move(origin + place);
        QTRY_COMPARE(m_window->frameGeometry().topLeft(), origin + place);
        const QSize size = m_window->size();
        for (int run = 1; run <= 3; ++run) {
            QVERIFY(saveWindowState(*m_window, path));
            closeMainWindow(m_window, m_prompt);
            m_prompt = std::make_unique<ScriptedPrompt>();
            m_window = std::make_unique<MainWindow>();
            restoreWindowState(*m_window, path);
            m_window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
            QTRY_COMPARE(m_window->frameGeometry().topLeft(), origin + place);
            QCOMPARE(m_window->size(), size);
        }
    }

    void damagedOrMissingStateMeansFirstSize_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<none>": no file at all
        const QByteArray good = serializeWindowState(WindowState{{}, {{QStringLiteral("splitSides"), {400, 226}}}, {}});
        QTest::addRow("missing") << QByteArray("<none>");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("binary") << QByteArray("\x00\xff\xfe garbage\n", 12);
        QTest::addRow("no version") << QByteArray("splitter.splitSides=400,226\n");
        QTest::addRow("other version") << QByteArray("larkspan-window-state 2\nsplitter.splitSides=400,226\n");
        QTest::addRow("unknown key") << good + "colour=blue\n";
        QTest::addRow("negative size") << QByteArray("larkspan-window-state 1\nsplitter.splitSides=-400,226\n");
        QTest::addRow("not a number") << QByteArray("larkspan-window-state 1\nsplitter.splitSides=4x0,226\n");
        QTest::addRow("huge number") << QByteArray("larkspan-window-state 1\nsplitter.splitSides=99999999999,1\n");
        QTest::addRow("empty number") << QByteArray("larkspan-window-state 1\nsplitter.splitSides=,226\n");
        QTest::addRow("twice") << good + "splitter.splitSides=1,2\n";
        QTest::addRow("bad geometry") << good + "geometry=!!notbase64!!\n";
        QTest::addRow("cut line") << good + "columns";
        QTest::addRow("unknown replace answer") << good + "replace-download=always\n";
        QTest::addRow("empty replace answer") << good + "replace-upload=\n";
        QTest::addRow("replace answer in capitals") << good + "replace-upload=Skip\n";
        QTest::addRow("replace answer twice") << good + "replace-download=skip\n";
        QTest::addRow("no transfers at once") << good + "transfers-at-once=0\n";
        QTest::addRow("too many transfers at once") << good + "transfers-at-once=9\n";
        QTest::addRow("transfers at once not a number") << good + "transfers-at-once=four\n";
        QTest::addRow("negative keep-alive") << good + "ssh-keepalive=-1\n";
        QTest::addRow("keep-alive over an hour") << good + "ssh-keepalive=3601\n";
        QTest::addRow("keep-alive twice") << good + "ssh-keepalive=30\n";
        QTest::addRow("too large") << good + QByteArray(70000, '#');
    }

    void damagedOrMissingStateMeansFirstSize()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = pathIn(dir, QStringLiteral("larkspan"));
        if (content != "<none>") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QCOMPARE(readWindowStateFile(path), std::nullopt);

        closeMainWindow(m_window, m_prompt);
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_window = std::make_unique<MainWindow>();
        restoreWindowState(*m_window, path);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_window->size(), QSize(640, m_window->menuBar()->height() + 456));
        QCOMPARE(windowSplitter(*m_window, kSplitSides)->sizes(), QList<int>({209, 417}));
        QCOMPARE(clientRect(*m_window, m_window->ListView2()), QRect(216, 184, 417, 168));
    }

    void stateTextRoundTrip()
    {
        WindowState state;
        state.geometry = QByteArray("\x01\x02geometry\xff", 11);
        state.splitters[QStringLiteral("splitSides")] = {300, 593};
        state.splitters[QStringLiteral("splitBody")] = {0, 89};
        state.columnWidths = {0, 120, 0};
        const QByteArray text = serializeWindowState(state);
        QVERIFY(text.startsWith("larkspan-window-state 1\n"));
        QVERIFY(text.contains("\nsplitter.splitSides=300,593\n"));
        QVERIFY(text.contains("\ncolumns=0,120,0\n"));
        QCOMPARE(parseWindowState(text), std::optional<WindowState>(state));
        QCOMPARE(parseWindowState(serializeWindowState(WindowState{})), std::optional<WindowState>(WindowState{}));
    }

    void stateFilePath_data()
    {
        QTest::addColumn<QByteArray>("stateHome"); // "<unset>": not set
        QTest::addColumn<QString>("expected");     // relative to the home folder when not absolute
        QTest::addRow("XDG_STATE_HOME") << QByteArray("/tmp/somewhere/state") << "/tmp/somewhere/state/larkspan/window";
        QTest::addRow("trailing slash") << QByteArray("/tmp/st/") << "/tmp/st/larkspan/window";
        QTest::addRow("unset") << QByteArray("<unset>") << ".local/state/larkspan/window";
        QTest::addRow("empty") << QByteArray("") << ".local/state/larkspan/window";
        QTest::addRow("relative is ignored") << QByteArray("state") << ".local/state/larkspan/window";
    }

    void stateFilePath()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        if (stateHome == "<unset>")
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        const QString path = windowStateFilePath();
        if (wasSet)
            qputenv("XDG_STATE_HOME", saved);
        else
            qunsetenv("XDG_STATE_HOME");
        QCOMPARE(path, expected.startsWith(u'/') ? expected : QDir::homePath() + u'/' + expected);
    }

    void stateWriteIsAtomic()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = pathIn(dir, QStringLiteral("deeper/larkspan"));
        WindowState state;
        state.columnWidths = {0, 0, 150};
        QVERIFY(writeWindowStateFile(path, state));
        state.columnWidths = {0, 0, 160};
        QVERIFY(writeWindowStateFile(path, state));
        QCOMPARE(readWindowStateFile(path), std::optional<WindowState>(state));
        // Nothing but the file itself is left in its folder.
        QCOMPARE(QDir(pathIn(dir, QStringLiteral("deeper"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({"larkspan"}));
        // A path that cannot be written leaves the old file alone and says so.
        QFile blocker(pathIn(dir, QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!writeWindowStateFile(pathIn(dir, QStringLiteral("file/larkspan")), state));
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_windowlayout.moc"
