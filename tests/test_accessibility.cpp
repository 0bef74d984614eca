// What assistive technology is told while the remote folder is listed: the changes the program's
// views report for one listing must not grow with the number of rows (with an accessibility bridge
// on, a change per row kept the bus busy for many seconds on 5,000 files). Every model change of a
// view becomes an accessibility event of that view, so the model signals of the remote tree and
// list are counted; where an accessibility bridge is active (a desktop session), the events
// themselves are counted too, through QAccessible's update handler.

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

QHash<QString, int> g_events;

QString eventName(const QAccessibleEvent* event)
{
    QString name = QString::number(int(event->type()), 16);
    if (event->type() == QAccessible::TableModelChanged)
        name += QStringLiteral("/model%1")
                    .arg(int(static_cast<const QAccessibleTableModelChangeEvent*>(event)->modelChangeType()));
    const QObject* object = event->object();
    return name + QLatin1Char(' ') + (object != nullptr ? object->objectName() : QString());
}

void countEvent(QAccessibleEvent* event)
{
    ++g_events[eventName(event)];
}

// Counts the change signals of `model` into g_events under `name`.
void countModelChanges(QAbstractItemModel* model, const QString& name, QObject* context)
{
    const auto count = [name](const char* signal) {
        return [key = name + QLatin1Char(' ') + QLatin1String(signal)] { ++g_events[key]; };
    };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, context, count("rowsInserted"));
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, context, count("rowsRemoved"));
    QObject::connect(model, &QAbstractItemModel::rowsMoved, context, count("rowsMoved"));
    QObject::connect(model, &QAbstractItemModel::modelReset, context, count("modelReset"));
    QObject::connect(model, &QAbstractItemModel::layoutChanged, context, count("layoutChanged"));
    QObject::connect(model, &QAbstractItemModel::dataChanged, context, count("dataChanged"));
}

int total(const QHash<QString, int>& events)
{
    int sum = 0;
    for (const int count : events)
        sum += count;
    return sum;
}

// An MLSD listing of `files` files and `folders` sub-folders.
QByteArray listing(int files, int folders)
{
    QByteArray lines;
    for (int i = 0; i < folders; ++i)
        lines += "type=dir;modify=20040305090700; folder" + QByteArray::number(i) + "\r\n";
    for (int i = 0; i < files; ++i)
        lines += "type=file;size=" + QByteArray::number(i) + ";modify=20040305090700; file" + QByteArray::number(i) +
                 ".txt\r\n";
    return lines;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;

    // The events of one remote Refresh of a folder holding `files` files and `folders` folders.
    QHash<QString, int> eventsOfListing(int files, int folders)
    {
        QTemporaryDir scratch;
        const QString listFile = scratch.filePath(QStringLiteral("listing.txt"));
        if (!writeFile(listFile, listing(files, folders)))
            return {};
        PyFtpServer server;
        PyFtpServer::Options options;
        options.rawListFile = listFile;
        if (!server.start(options))
            return {};
        connectWindow(*m_window, loopbackRequest(server.user(), server.password(), server.port()));
        if (m_window->remoteFiles()->rowCount() != files) {
            qWarning("listed %d files of %d", m_window->remoteFiles()->rowCount(), files);
            return {};
        }
        // One refresh as assistive technology gets it (timed), then one counted.
        QElapsedTimer clock;
        clock.start();
        m_window->ToolbarButtonClick(QStringLiteral("Reload2"));
        qInfo("refresh of %d files and %d folders: %lld ms (accessibility %s)",
              files,
              folders,
              clock.elapsed(),
              QAccessible::isActive() ? "on" : "off");
        g_events.clear();
        QObject context;
        countModelChanges(m_window->TView1()->model(), QStringLiteral("tree"), &context);
        countModelChanges(m_window->remoteFiles(), QStringLiteral("list"), &context);
        if (QAccessible::isActive())
            QAccessible::installUpdateHandler(&countEvent);
        m_window->ToolbarButtonClick(QStringLiteral("Reload2"));
        QAccessible::installUpdateHandler(nullptr);
        const QHash<QString, int> events = g_events;
        server.stop();
        return events;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        QAccessible::installUpdateHandler(nullptr);
        QCOMPARE(closeMainWindow(m_window, m_prompt), 0);
    }

    // The same events for 1,000 rows as for 2,000: one change per view, none per row.
    void oneChangePerListing_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addRow("files only") << 0;
        QTest::addRow("files and folders") << 1;
    }

    void oneChangePerListing()
    {
        QFETCH(int, folders);
        // LARKSPAN_A11Y_ROWS sets the larger count for a measuring run (default 2,000).
        const int rows = qEnvironmentVariableIntValue("LARKSPAN_A11Y_ROWS") > 1000
                             ? qEnvironmentVariableIntValue("LARKSPAN_A11Y_ROWS")
                             : 2000;
        const QHash<QString, int> fewer = eventsOfListing(1000, folders * 1000);
        const QHash<QString, int> large = eventsOfListing(rows, folders * rows);
        QVERIFY(!fewer.isEmpty());
        qInfo("events of a listing of 1,000 rows: %d; of %d rows: %d", total(fewer), rows, total(large));
        for (auto it = large.cbegin(); it != large.cend(); ++it)
            qInfo("  %s: %d (1,000 rows: %d)", qPrintable(it.key()), it.value(), fewer.value(it.key()));
        QCOMPARE(large, fewer);
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
