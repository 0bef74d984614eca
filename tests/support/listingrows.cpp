#include "support/listingrows.h"

#include <QTest>

namespace larkspan::test
{

/// The record's calendar fields as "YYYY-MM-DD hh:mm:ss" ("0000-00-00 00:00:00" when unknown).
QString timeText(const SYSTEMTIME& t)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

/// A record filled with values no parser produces, to see that a refused line leaves it alone.
WIN32_FIND_DATAA sentinelEntry()
{
    WIN32_FIND_DATAA entry;
    entry.dwFileAttributes = 0xDEAD;
    entry.ftLastWriteTime.wYear = -7;
    entry.nFileSize = -42;
    entry.cFileName = "sentinel";
    entry.cSizeDigits = "7";
    return entry;
}

void addListingColumns()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("time");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QByteArray>("digits");
}

/// A line that gives an entry with these fields.
void entryRow(const char* tag,
              const QByteArray& line,
              bool folder,
              const char* time,
              qint64 size,
              const QByteArray& name,
              QDate today)
{
    QTest::newRow(tag) << line << today << true << folder << QString::fromLatin1(time) << size << name << false
                       << QByteArray();
}

/// A line that gives a symbolic link's entry with these fields.
void linkRow(const char* tag,
             const QByteArray& line,
             bool folder,
             const char* time,
             qint64 size,
             const QByteArray& name,
             QDate today)
{
    QTest::newRow(tag) << line << today << true << folder << QString::fromLatin1(time) << size << name << true
                       << QByteArray();
}

/// A line that gives a file whose size is beyond 64 bits: nFileSize 0, the digits kept.
void hugeRow(const char* tag, const QByteArray& line, const char* time, const QByteArray& digits, const QByteArray& name)
{
    QTest::newRow(tag) << line << kListingToday << true << false << QString::fromLatin1(time) << qint64(0) << name << false
                       << digits;
}

/// A line that gives no entry.
void skipRow(const char* tag, const QByteArray& line, QDate today)
{
    QTest::newRow(tag) << line << today << false << false << QString() << qint64(0) << QByteArray() << false
                       << QByteArray();
}

/// Checks the parser's result and every field of the record against the current row.
void checkResult(bool result, const WIN32_FIND_DATAA& entry)
{
    QFETCH(bool, ok);
    QCOMPARE(result, ok);
    if (!ok) {
        const WIN32_FIND_DATAA untouched = sentinelEntry();
        QCOMPARE(entry.dwFileAttributes, untouched.dwFileAttributes);
        QCOMPARE(timeText(entry.ftLastWriteTime), timeText(untouched.ftLastWriteTime));
        QCOMPARE(entry.nFileSize, untouched.nFileSize);
        QCOMPARE(entry.cFileName, untouched.cFileName);
        QCOMPARE(entry.cSizeDigits, untouched.cSizeDigits);
        return;
    }
    QFETCH(bool, folder);
    QFETCH(QString, time);
    QFETCH(qint64, size);
    QFETCH(QByteArray, name);
    QFETCH(bool, link);
    QFETCH(QByteArray, digits);
    QCOMPARE(entry.dwFileAttributes,
             (folder ? FILE_ATTRIBUTE_DIRECTORY : DWORD(0)) | (link ? FILE_ATTRIBUTE_REPARSE_POINT : DWORD(0)));
    QCOMPARE(timeText(entry.ftLastWriteTime), time);
    QCOMPARE(entry.nFileSize, size);
    QCOMPARE(entry.cFileName, name);
    QCOMPARE(entry.cSizeDigits, digits);
    QVERIFY(isDeliverableName(entry.cFileName));
}

} // namespace larkspan::test
