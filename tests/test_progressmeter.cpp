// The progress meter's arithmetic with an injected millisecond clock: the worked example of a
// 10 KiB file in ten blocks, a run total of 0, a zero-length file, blocks within one tick, the
// carry of whole seconds between files, and runs beyond 4 GiB.

#include "browse/presentation.h"
#include "transfer/progressmeter.h"

#include <QTest>

#include <cmath>

using namespace larkspan;

class TestProgressMeter : public QObject
{
    Q_OBJECT

private:
    std::int64_t m_now = 0;

    static QString kb(double kilobytes)
    {
        return FormatWithPattern(kilobytes, QStringLiteral("### ### ###.##")) + QStringLiteral(" Kb");
    }

    static QString seconds(double value)
    {
        return FormatWithPattern(value, QStringLiteral("### ###")) + QStringLiteral(" s");
    }

    ProgressMeter meter()
    {
        return ProgressMeter([this] { return m_now; });
    }

private slots:
    void init()
    {
        QLocale::setDefault(QLocale::c());
        m_now = 1'000'000;
    }

    void workedExample()
    {
        ProgressMeter m = meter();
        m.runStart(10240);
        MeterTexts t = m.texts();
        QCOMPARE(t.left, QStringLiteral("10"));
        QCOMPARE(t.total, kb(10));
        QVERIFY(t.sent.isEmpty());
        QVERIFY(t.elapsed.isEmpty());

        m.fileTimingStart();
        m_now += 100;
        m.block(1024);
        QCOMPARE(m.runBytes(), 1024);
        QCOMPARE(m.speed(), 5.12f);
        QCOMPARE(m.elapsedSeconds(), 0.1);
        QVERIFY(std::abs(m.timeLeftSeconds() - 9 / 5.12) < 1e-6);
        t = m.texts();
        QCOMPARE(t.sent, kb(1));
        QCOMPARE(t.left, kb(9));
        QCOMPARE(t.speed, QStringLiteral("5.12 Kbps"));
        QCOMPARE(t.elapsed, seconds(0.1));
        QCOMPARE(t.timeLeft, seconds(1.7578125));

        m_now += 100;
        m.block(1024);
        QVERIFY(std::abs(double(m.speed()) - 7.68) < 1e-5);
        QCOMPARE(m.elapsedSeconds(), 0.2);
        QVERIFY(std::abs(m.timeLeftSeconds() - 8 / 7.68) < 1e-4);
        QCOMPARE(m.texts().sent, kb(2));
        QCOMPARE(m.texts().left, kb(8));

        for (int i = 3; i <= 10; ++i) {
            m_now += 100;
            m.block(1024);
        }
        // The last block leaves nothing to move.
        QCOMPARE(m.runBytes(), 10240);
        QCOMPARE(m.texts().left, kb(0));
        QCOMPARE(m.elapsedSeconds(), 1.0);
    }

    void zeroTotalAndZeroLengthFile()
    {
        ProgressMeter m = meter();
        m.runStart(2048);
        // A first file measures 1.5 s; the empty file after it keeps the time figures, and its
        // file end carries the earlier measurement.
        m.fileTimingStart();
        m_now += 1500;
        m.block(2048);
        const MeterTexts before = m.texts();
        m.fileEnd();
        QCOMPARE(m.carriedSeconds(), 2);

        m.fileTimingStart();
        m_now += 700;
        m.block(0); // an empty download: one read of 0 bytes
        QCOMPARE(m.texts().sent, kb(2));
        QCOMPARE(m.texts().elapsed, before.elapsed);
        QCOMPARE(m.texts().speed, before.speed);
        m.fileEnd();
        QCOMPARE(m.carriedSeconds(), 2);

        m.runStart(0);
        QCOMPARE(m.texts().left, QStringLiteral("0"));
        QCOMPARE(m.texts().total, kb(0));
        QVERIFY(!m.hasTimes());
    }

    void blocksWithinOneTick()
    {
        ProgressMeter m = meter();
        m.runStart(4096);
        m.fileTimingStart();
        m.block(1024);
        m.block(1024);
        QVERIFY(!m.hasTimes());
        QCOMPARE(m.elapsedMs(), 0);
        QCOMPARE(double(m.speed()), 0.0);
        QCOMPARE(m.runBytes(), 2048);
        // Once measured, a later block in the same tick as its file's start keeps the figures.
        m_now += 10;
        m.block(1024);
        const double speed = double(m.speed());
        m.fileTimingStart();
        m.block(1024);
        QCOMPARE(double(m.speed()), speed);
        QCOMPARE(m.elapsedSeconds(), 0.01);
    }

    void carryRoundsHalvesToEven_data()
    {
        QTest::addColumn<int>("fileMs");
        QTest::addColumn<int>("carried");
        QTest::addRow("0.4 s") << 400 << 0;
        QTest::addRow("0.5 s to 0") << 500 << 0;
        QTest::addRow("1.5 s to 2") << 1500 << 2;
        QTest::addRow("2.5 s to 2") << 2500 << 2;
        QTest::addRow("2.6 s") << 2600 << 3;
    }

    void carryRoundsHalvesToEven()
    {
        QFETCH(int, fileMs);
        QFETCH(int, carried);
        ProgressMeter m = meter();
        m.runStart(3000);
        m.fileTimingStart();
        m_now += fileMs;
        m.block(1000);
        m.fileEnd();
        QCOMPARE(m.carriedSeconds(), carried);
        // The next file's elapsed figure adds the carry; the carry is set, not added.
        m.fileTimingStart();
        m_now += 1000;
        m.block(1000);
        QCOMPARE(m.elapsedSeconds(), 1.0 + carried);
        m.fileEnd();
        QCOMPARE(m.carriedSeconds(), 1);
    }

    void runBeyondFourGiB()
    {
        const std::int64_t total = 5LL * 1024 * 1024 * 1024 + 512; // 5 GiB and half a Kb
        ProgressMeter m = meter();
        m.runStart(total);
        QCOMPARE(m.texts().left, QStringLiteral("5242880.5"));
        QCOMPARE(m.texts().total, kb(5242880.5));
        m.fileTimingStart();
        std::int64_t moved = 0;
        // Two blocks of 2 GiB each (the engine's blocks are smaller; the sums are what matter).
        for (int i = 0; i < 2; ++i) {
            m_now += 1000;
            m.block(2LL * 1024 * 1024 * 1024);
            moved += 2LL * 1024 * 1024 * 1024;
        }
        QCOMPARE(m.runBytes(), moved);
        QCOMPARE(m.fileBytes(), moved);
        QCOMPARE(m.texts().sent, kb(4194304));
        QCOMPARE(m.texts().left, kb(1048576.5));
        // 4 GiB in 2 s: the file's rate is 2147483.648 thousand bytes per second.
        QVERIFY(std::abs(double(m.speed()) - (4294967.296 / 2 + 2147483.648 / 2) / 2) < 1);
        QVERIFY(m.timeLeftSeconds() > 0);
    }
};

QTEST_GUILESS_MAIN(TestProgressMeter)
#include "test_progressmeter.moc"
