// The activity log: insertion at the caret, over a selection, line shapes and the time text.

#include "shell/activitylog.h"
#include "shell/logformat.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextCursor>

using namespace larkspan;

// The log functions are free functions that find their widget through the pointer given to
// setActivityLog. That pointer is shared state, so each test gets a new widget in init and leaves
// none registered after cleanup.
class TestActivityLog : public QObject
{
    Q_OBJECT

private:
    QPlainTextEdit* m_log = nullptr;

private slots:
    void init()
    {
        m_log = new QPlainTextEdit;
        m_log->setReadOnly(true);
        setActivityLog(m_log);
    }

    void cleanup()
    {
        // Unregistered before the delete, so the log functions are never left with a pointer to a
        // destroyed widget.
        setActivityLog(nullptr);
        delete m_log;
        m_log = nullptr;
    }

    void writesAccumulateInOrderAtTheEnd()
    {
        LogAppend(QStringLiteral("first\r\n"));
        LogAppend(QStringLiteral("second\r\nthird\r\n"));
        LogAppend(QStringLiteral("bare"));
        QCOMPARE(LogLines(), QStringList({"first", "second", "third", "bare"}));
        QCOMPARE(LogText(), QStringLiteral("first\r\nsecond\r\nthird\r\nbare"));
        // characterCount includes the separator that ends the last block, so the last caret
        // position is one less. Here 20 characters and 3 breaks make 23 positions, and the count
        // is 24.
        QCOMPARE(m_log->textCursor().position(), m_log->document()->characterCount() - 1);
        // One line per entry on screen: one block each, none empty in between.
        QCOMPARE(m_log->document()->blockCount(), 4);
    }

    // A line end closes its line and does not open an empty one, so two ended entries give two
    // lines. CR LF counts as one end, and only a second end directly after it yields an empty
    // line.
    void lineEndsBecomeOneLineEach_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("CR LF") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::addRow("LF") << "a\nb\n" << QStringList{"a", "b"};
        QTest::addRow("lone CR") << "a\rb\r" << QStringList{"a", "b"};
        QTest::addRow("empty line") << "a\r\n\r\nb\r\n" << QStringList{"a", "", "b"};
        QTest::addRow("no line end") << "abc" << QStringList{"abc"};
    }

    void lineEndsBecomeOneLineEach()
    {
        QFETCH(QString, written);
        QFETCH(QStringList, lines);
        LogAppend(written);
        QCOMPARE(LogLines(), lines);
    }

    void insertsAtTheCaretInTheMiddle()
    {
        LogAppend(QStringLiteral("one\r\nthree\r\n"));
        QTextCursor cursor = m_log->textCursor();
        // "one" fills positions 0 to 2 and its block break takes position 3.
        cursor.setPosition(4); // start of "three"
        m_log->setTextCursor(cursor);
        // The CR LF becomes a single block break, so this entry takes four positions and moves the
        // caret from 4 to 8.
        LogAppend(QStringLiteral("two\r\n"));
        QCOMPARE(LogLines(), QStringList({"one", "two", "three"}));
        // The caret stands directly after the inserted text, so the next entry follows it.
        QCOMPARE(m_log->textCursor().position(), 8);
        LogAppend(QStringLiteral("two and a half\r\n"));
        QCOMPARE(LogLines(), QStringList({"one", "two", "two and a half", "three"}));
    }

    void replacesTheSelection()
    {
        LogAppend(QStringLiteral("keep\r\nDROP ME\r\nkeep too\r\n"));
        QTextCursor cursor = m_log->textCursor();
        // "keep" and its break take positions 0 to 4, so the second line starts at 5 and its seven
        // characters end at 12.
        cursor.setPosition(5);
        cursor.setPosition(12, QTextCursor::KeepAnchor); // "DROP ME"
        m_log->setTextCursor(cursor);
        QCOMPARE(m_log->textCursor().selectedText(), QStringLiteral("DROP ME"));
        // Written without a line end: the break after the selection was not selected, and it still
        // separates the new text from "keep too". The caret ends at 5 + 3 = 8.
        LogAppend(QStringLiteral("new"));
        QCOMPARE(LogLines(), QStringList({"keep", "new", "keep too"}));
        QVERIFY(!m_log->textCursor().hasSelection());
        QCOMPARE(m_log->textCursor().position(), 8);
    }

    void logLineIsTimeMessageAndLineEnd()
    {
        // The second may turn over during the call, so the logged time may equal the reading taken
        // before it or the one after.
        const QTime before = QTime::currentTime();
        LogLine(QStringLiteral(" > Server disconnected."));
        const QTime after = QTime::currentTime();
        const QString text = LogText();
        QVERIFY2(text.endsWith(QStringLiteral(" > Server disconnected.\r\n")), qPrintable(text));
        const QString time = text.left(text.indexOf(QStringLiteral(" > ")));
        QVERIFY2(time == TimeText(before) || time == TimeText(after), qPrintable(time));
        QCOMPARE(LogLines().size(), 1);
    }

    void logClearEmptiesTheLog()
    {
        LogLine(QStringLiteral(" > a"));
        LogLine(QStringLiteral(" > b"));
        LogClear();
        QCOMPARE(m_log->toPlainText(), QString());
        // An emptied document still holds one empty block, which must not be reported as a line.
        QCOMPARE(LogLines(), QStringList());
        LogLine(QStringLiteral(" > c"));
        QCOMPARE(LogLines().size(), 1);
    }

    void longSessionKeepsEveryLine()
    {
        // Fails if the log drops its oldest entries at a limit below 5,000 lines.
        for (int i = 0; i < 5000; ++i)
            LogLine(QStringLiteral(" > line %1").arg(i));
        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), 5000);
        QVERIFY(lines.first().endsWith(QStringLiteral(" > line 0")));
        QVERIFY(lines.last().endsWith(QStringLiteral(" > line 4999")));
    }

    void withoutARegisteredLogNothingHappens()
    {
        // The widget stays alive, only unregistered, so the last check can show that nothing was
        // written to it.
        setActivityLog(nullptr);
        LogLine(QStringLiteral(" > nowhere"));
        LogAppend(QStringLiteral("nowhere"));
        LogClear();
        QCOMPARE(LogText(), QString());
        QCOMPARE(m_log->toPlainText(), QString());
    }

    void timeTextHasNoZone_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::addRow("C") << "C"
                           << "14:05:09";
        QTest::addRow("German") << "de_DE"
                                << "14:05:09";
        // The hour follows the locale's own clock: 14 becomes 2 PM here and stays 14 in the other
        // rows.
        QTest::addRow("US English") << "en_US"
                                    << "2:05:09 PM";
        QTest::addRow("Chinese, zone first") << "zh_CN"
                                             << "14:05:09";
    }

    void timeTextHasNoZone()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const QString text = TimeText(QTime(14, 5, 9));
        // The default locale belongs to the whole process. It is restored before the comparison
        // because a failing QCOMPARE returns at once and would leave later tests running in the
        // wrong locale.
        QLocale::setDefault(saved);
        QCOMPARE(text, expected);
    }

    void dateTextIsTheShortDate()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        const QString text = DateText(QDate(2004, 3, 5));
        QLocale::setDefault(saved);
        QCOMPARE(text, QStringLiteral("05.03.04"));
    }
};

QTEST_MAIN(TestActivityLog)
#include "test_activitylog.moc"
