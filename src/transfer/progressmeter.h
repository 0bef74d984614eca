#pragma once

// The progress meter of a transfer run: the figures the transfer dialog shows (total, moved,
// left, elapsed time, speed, time left) and their arithmetic. Both engines drive it in the same
// order: runStart once, then for each file fileTimingStart, block after every block and fileEnd.
//
// Byte counts are 64-bit, so files and runs above 2 GiB show true figures. The figures are
// computed at every block; the dialog turns them into texts only when it paints (texts()), so the
// arithmetic never waits on painting.

#include <QString>

#include <cstdint>
#include <functional>

namespace larkspan
{

/// A millisecond tick counter (monotonic); the meter's only clock.
using TickSource = std::function<std::int64_t()>;
/// The program's tick counter: milliseconds of a monotonic clock.
std::int64_t GetTickCount();

/// The texts of the dialog's figures at one moment. A time figure is empty until the run has
/// measured a time; once set it keeps its text until it is measured again.
struct MeterTexts
{
    QString total;    ///< lbCelkem: "### ### ###.##" Kb
    QString sent;     ///< lbFar: "### ### ###.##" Kb (empty before the first block)
    QString left;     ///< lbLeft: plain decimal at run start, then "### ### ###.##" Kb
    QString elapsed;  ///< lbTime: "### ###" s
    QString speed;    ///< lbSpeed: "#.##" Kbps
    QString timeLeft; ///< lbTimeLeft: "### ###" s
};

class ProgressMeter
{
public:
    explicit ProgressMeter(TickSource ticks = &GetTickCount);

    /// Several files at once: the time figures measure the whole run (elapsed since its start,
    /// the bytes of every file over that time) instead of file by file. Kept across runStart.
    void setRunTimed(bool runTimed);
    bool runTimed() const
    {
        return m_runTimed;
    }
    /// Run start: takes the run total; speed, moved bytes, carried seconds and elapsed time to 0.
    void runStart(std::int64_t runTotal);
    /// After a file's transfer handle is open: the file's bytes to 0, its start tick read.
    void fileTimingStart();
    /// After a block of `n` bytes (0 for a download's final read) has been moved.
    void block(std::int64_t n);
    /// After the file's data is written, before its handle closes: carries the file's elapsed
    /// seconds (rounded, halves to even) into the elapsed figure of the next file.
    void fileEnd();
    /// Bytes counted as moved without being timed: what a resumed file already had (negative to
    /// take back what a file that starts over had counted).
    void skip(std::int64_t n);
    /// Entries joined the run in progress: their bytes are added to its total.
    void growTotal(std::int64_t n)
    {
        m_runTotal += n;
    }

    std::int64_t runTotal() const
    {
        return m_runTotal;
    }
    std::int64_t runBytes() const
    {
        return m_runBytes;
    }
    std::int64_t fileBytes() const
    {
        return m_fileBytes;
    }
    std::int64_t elapsedMs() const
    {
        return m_elapsedMs;
    }
    /// Smoothed speed in thousands of bytes per second (single precision, as shown).
    float speed() const
    {
        return m_speed;
    }
    std::int64_t carriedSeconds() const
    {
        return m_carriedSeconds;
    }
    /// Whether any block has been moved in this run (the sent and left figures are then set).
    bool hasBlocks() const
    {
        return m_hasBlocks;
    }
    /// Whether the time figures have been measured in this run.
    bool hasTimes() const
    {
        return m_hasTimes;
    }
    /// Values behind the time figures, as last measured: elapsed seconds (with the carry) and the
    /// time left in seconds.
    double elapsedSeconds() const
    {
        return m_shownElapsed;
    }
    double timeLeftSeconds() const
    {
        return m_shownTimeLeft;
    }

    /// The figures as the dialog shows them now.
    MeterTexts texts() const;

private:
    TickSource m_ticks;
    std::int64_t m_runTotal = 0;
    std::int64_t m_runBytes = 0;
    std::int64_t m_fileBytes = 0;
    std::int64_t m_fileStartTick = 0;
    bool m_runTimed = false;
    std::int64_t m_runStartTick = 0;
    std::int64_t m_timedBytes = 0; ///< run-timed: the bytes moved since the run started
    std::int64_t m_elapsedMs = 0;
    float m_speed = 0;
    std::int64_t m_carriedSeconds = 0;
    bool m_hasBlocks = false;
    bool m_hasTimes = false;
    double m_shownElapsed = 0;
    float m_shownSpeed = 0;
    double m_shownTimeLeft = 0;
};

/// The total as lbLeft shows it at run start: bytes / 1024 as a plain decimal number (shortest
/// form, up to 15 significant digits, no grouping, no unit).
QString plainKilobytes(std::int64_t bytes);

} // namespace larkspan
