#pragma once

#include <cstring>

#include <QFile>

// What the benchmarks share: timing the command line tools they compare with, and keeping the
// best of several runs.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace larkspan::bench
{

inline double mbPerSecond(qint64 bytes, qint64 ns)
{
    return ns > 0 ? double(bytes) / 1e6 / (double(ns) / 1e9) : 0.0;
}

/// Nanoseconds a command line tool took (stdout discarded); -1 when it failed.
inline qint64 runTool(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return -1;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(900000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    const qint64 ns = timer.nsecsElapsed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? ns : -1;
}

/// An lftp -c script that logs in to 127.0.0.1 in passive mode and runs `command`.
inline QString lftpScript(quint16 port, const QByteArray& user, const QByteArray& password, const QString& command)
{
    return QStringLiteral("set ftp:passive-mode on; set ftp:ssl-allow no; set net:max-retries 1; "
                          "set cmd:fail-exit yes; set xfer:clobber yes; open -u %1,%2 -p %3 127.0.0.1; %4")
        .arg(QString::fromUtf8(user), QString::fromUtf8(password))
        .arg(port)
        .arg(command);
}

/// The fastest of several runs.
struct Best
{
    qint64 ns = -1;
    void add(qint64 value)
    {
        if (value > 0 && (ns < 0 || value < ns))
            ns = value;
    }
    double mbps(qint64 bytes) const
    {
        return ns > 0 ? mbPerSecond(bytes, ns) : 0.0;
    }
    /// Items per second for `count` items.
    double rate(int count) const
    {
        return ns > 0 ? double(count) / (double(ns) / 1e9) : 0.0;
    }
};

// Resident memory figures of this process, in KiB: "VmRSS" (now) or "VmHWM" (peak).
inline qint64 statusKiB(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak for VmHWM.
inline void resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

} // namespace larkspan::bench
