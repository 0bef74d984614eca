// Time to parse a 100,000-line folder listing in each form: the reply split into lines as
// views, each line parsed into one record, and every delivered record kept in a vector as a
// listing caller would. Prints the best and the median of several runs, in wall-clock time
// and in the thread's CPU time (steadier on a machine busy with other work).

#include "session/ftplisting.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

// Builds three listing texts in memory, in Unix, DOS and MLSD form, then times how fast each is
// turned into records. Each text is made once, before the clock starts, and parsed kRuns times by
// parseOnce, which walks it line by line and picks the parser by Form. measure gathers the times
// and prints one row. The generated values depend only on the line index, so every run sees the
// same input.
constexpr int kLines = 100000;
constexpr int kRuns = 7;

/// printf into a QByteArray (lines here are short).
QByteArray format(const char* pattern, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, or a negative value on error.
    // Clamping turns a result of 600 into the 511 characters really stored, and an error into an
    // empty array.
    return QByteArray(buffer, std::clamp(n, 0, int(sizeof buffer) - 1));
}

QByteArray unixListing()
{
    static const char* const months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QByteArray text = "total 400000\r\n";
    for (int i = 0; i < kLines; ++i) {
        // Every tenth entry is a folder, and two in three carry a year instead of a time, so both
        // date forms get parsed. Index 3 gives a file of 23757 bytes dated Apr 4, 09:07.
        const bool folder = i % 10 == 0;
        const bool recent = i % 3 == 0;
        text += format("%s   1 owner    group   %12lld %s %2d %s some file name %d.dat\r\n",
                       folder ? "drwxr-xr-x" : "-rw-r--r--",
                       static_cast<long long>(i) * 7919,
                       months[i % 12],
                       1 + i % 28,
                       recent ? "09:07" : " 2003",
                       i);
    }
    return text;
}

QByteArray dosListing()
{
    QByteArray text;
    for (int i = 0; i < kLines; ++i) {
        if (i % 10 == 0)
            text += format("%02d-%02d-04  09:07AM       <DIR>          folder %d\r\n", 1 + i % 12, 1 + i % 28, i);
        else
            text += format("%02d-%02d-04  02:30PM  %16lld some file %d.txt\r\n", 1 + i % 12, 1 + i % 28, i * 7919LL, i);
    }
    return text;
}

QByteArray mlsdListing()
{
    QByteArray text;
    for (int i = 0; i < kLines; ++i) {
        text += format("type=%s;size=%lld;perm=r;modify=2004%02d%02d090700;unix.mode=0644;unique=803U%d; "
                       "some file name %d.dat\r\n",
                       i % 10 == 0 ? "dir" : "file",
                       i * 7919LL,
                       1 + i % 12,
                       1 + i % 28,
                       i,
                       i);
    }
    return text;
}

enum class Form
{
    List,
    Mlsd,
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;
};

/// The time to parse `text` once; `delivered` receives the number of entries.
Timing parseOnce(const QByteArray& text, Form form, qsizetype& delivered)
{
    // A fixed date keeps the input the same on whatever day the benchmark is run, as lines with a
    // time but no year need a date to refer to.
    const QDate today(2024, 6, 15);
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpuMs();
    // Nothing is reserved, so the cost of growing the vector is part of the measured time.
    std::vector<WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA entry;
    const QByteArrayView view(text);
    qsizetype start = 0;
    while (start < view.size()) {
        qsizetype end = view.indexOf('\n', start);
        // Each line keeps its line end, and a last line without one runs to the end of the text.
        end = end < 0 ? view.size() : end + 1;
        const QByteArrayView line = view.sliced(start, end - start);
        start = end;
        const bool ok =
            form == Form::Mlsd ? larkspan::parseMlsdLine(line, entry) : larkspan::parseListLine(line, today, entry);
        if (ok)
            entries.push_back(entry);
    }
    delivered = qsizetype(entries.size());
    return Timing{double(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart};
}

void measure(const char* label, const QByteArray& text, Form form)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    qsizetype delivered = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Timing timing = parseOnce(text, form, delivered);
        wall.push_back(timing.wallMs);
        cpu.push_back(timing.cpuMs);
    }
    // The two lists are sorted apart, so the best wall time and the best CPU time may come from
    // different runs. With seven runs the median is element 3.
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-6s %7d lines, %7lld entries, %5.1f MB: wall best %6.2f ms, median %6.2f ms; "
                "cpu best %6.2f ms, median %6.2f ms\n",
                label,
                kLines,
                static_cast<long long>(delivered),
                double(text.size()) / 1e6,
                wall.front(),
                wall[wall.size() / 2],
                cpu.front(),
                cpu[cpu.size() / 2]);
}

} // namespace

int main()
{
    measure("unix", unixListing(), Form::List);
    measure("dos", dosListing(), Form::List);
    measure("mlsd", mlsdListing(), Form::Mlsd);
    return 0;
}
