/*
 * Turns the byte counts of a transfer run into speed, elapsed time and time left, and formats them
 * on request. block() does the arithmetic and stores the last measured figures; texts() only reads
 * them, so a block that cannot be measured leaves the earlier time figures in place. Per-file
 * timing needs fileTimingStart() before a file's blocks and fileEnd() after them; run timing
 * counts from the tick taken in runStart() and ignores both calls.
 */
#include "transfer/progressmeter.h"

#include "browse/presentation.h"

#include <chrono>
#include <cmath>

namespace larkspan
{

namespace
{

const QString kBytesPattern = QStringLiteral("### ### ###.##");
const QString kSecondsPattern = QStringLiteral("### ###");
const QString kSpeedPattern = QStringLiteral("#.##");

QString kilobytesText(std::int64_t bytes)
{
    return FormatWithPattern(double(bytes) / 1024, kBytesPattern) + QStringLiteral(" Kb");
}

} // namespace

std::int64_t GetTickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString plainKilobytes(std::int64_t bytes)
{
    return QString::number(double(bytes) / 1024, 'g', 15);
}

ProgressMeter::ProgressMeter(TickSource ticks) : m_ticks(std::move(ticks))
{
}

void ProgressMeter::setRunTimed(bool runTimed)
{
    m_runTimed = runTimed;
}

void ProgressMeter::runStart(std::int64_t runTotal)
{
    m_runStartTick = m_ticks();
    m_timedBytes = 0;
    m_runTotal = runTotal;
    m_speed = 0;
    m_runBytes = 0;
    m_carriedSeconds = 0;
    m_elapsedMs = 0;
    m_fileBytes = 0;
    // Clearing the flags hides the last run's figures: texts() reads the shown values only once
    // m_hasTimes is set again.
    m_hasBlocks = false;
    m_hasTimes = false;
}

void ProgressMeter::fileTimingStart()
{
    if (m_runTimed)
        return;
    m_fileBytes = 0;
    m_fileStartTick = m_ticks();
}

void ProgressMeter::block(std::int64_t n)
{
    m_runBytes += n;
    m_fileBytes += n;
    m_hasBlocks = true;
    // Run timing is not smoothed: 500000 timed bytes after 2000 ms give 250.
    if (m_runTimed) {
        m_timedBytes += n;
        const std::int64_t elapsed = m_ticks() - m_runStartTick;
        m_elapsedMs = elapsed;
        if (elapsed <= 0 || m_timedBytes == 0)
            return;
        m_speed = float(double(m_timedBytes) / 1000 / (double(elapsed) / 1000));
        m_hasTimes = true;
        m_shownElapsed = double(elapsed) / 1000;
        m_shownSpeed = m_speed;
        m_shownTimeLeft = (double(m_runTotal - m_runBytes) / 1024) / double(m_speed);
        return;
    }
    if (m_fileBytes == 0)
        return;
    const std::int64_t elapsed = m_ticks() - m_fileStartTick;
    m_elapsedMs = elapsed;
    // With no tick passed the division would be by zero; the bytes stay counted for the next
    // block's measurement.
    if (elapsed == 0)
        return;
    // The mean of the file's average rate so far and the previous speed: the first measurement of
    // a run gives half the rate, since the speed starts at 0.
    m_speed = float((double(m_fileBytes) / 1000 / (double(elapsed) / 1000) + double(m_speed)) / 2);
    m_hasTimes = true;
    // After a file of 2500 ms the carry is 2, so 1000 ms into the next file this gives 3.
    m_shownElapsed = double(elapsed) / 1000 + double(m_carriedSeconds);
    m_shownSpeed = m_speed;
    m_shownTimeLeft = (double(m_runTotal - m_runBytes) / 1024) / double(m_speed);
}

void ProgressMeter::skip(std::int64_t n)
{
    // Only the run's count moves, so resumed bytes lower the amount left without raising the
    // speed.
    m_runBytes += n;
}

void ProgressMeter::fileEnd()
{
    if (m_runTimed)
        return;
    // Set, not added: the elapsed figure counts the current file and the one before it.
    m_carriedSeconds = std::int64_t(std::nearbyint(double(m_elapsedMs) / 1000));
}

MeterTexts ProgressMeter::texts() const
{
    MeterTexts t;
    t.total = kilobytesText(m_runTotal);
    if (m_hasBlocks) {
        t.sent = kilobytesText(m_runBytes);
        t.left = kilobytesText(m_runTotal - m_runBytes);
    } else {
        t.left = plainKilobytes(m_runTotal);
    }
    if (m_hasTimes) {
        t.elapsed = FormatWithPattern(m_shownElapsed, kSecondsPattern) + QStringLiteral(" s");
        t.speed = FormatWithPattern(double(m_shownSpeed), kSpeedPattern) + QStringLiteral(" Kbps");
        t.timeLeft = FormatWithPattern(m_shownTimeLeft, kSecondsPattern) + QStringLiteral(" s");
    }
    return t;
}

} // namespace larkspan
