// cmake --install puts the program, its desktop entry and its icon in their usual places under the
// prefix, and the desktop entry passes desktop-file-validate and declares the URL schemes the
// program opens.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

class TestInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_prefix;

    // Runs `program` with `arguments` (at most two minutes); its exit code, -1 when it did not end.
    static int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
    {
        QProcess process;
        // Standard error joins standard output, so one buffer holds whatever a failed command
        // printed.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // This is false for a program that could not be started as well as for one that ran too
        // long, and both give -1 with `output` untouched. Killing and waiting keeps the QProcess
        // from being destroyed over a running child.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (output != nullptr)
            *output = process.readAll();
        // The exit code means nothing after a crash, so that too becomes -1, which cannot pass for
        // the 0 the tests ask for.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString installed(const QString& relative) const
    {
        return m_prefix.filePath(relative);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        QByteArray output;
        // Both macros must expand to string literals, as QStringLiteral takes nothing else.
        const int status = run(QStringLiteral(LARKSPAN_CMAKE),
                               {QStringLiteral("--install"),
                                QStringLiteral(LARKSPAN_BUILD_DIR),
                                QStringLiteral("--prefix"),
                                m_prefix.path()},
                               &output);
        QVERIFY2(status == 0, output.constData());
    }

    void programIsInstalled()
    {
        const QFileInfo program(installed(QStringLiteral("bin/larkspan")));
        QVERIFY(program.isFile());
        QVERIFY(program.isExecutable());
        QVERIFY(program.size() > 0);
    }

    void iconIsInstalled()
    {
        const QString icon = installed(QStringLiteral("share/icons/hicolor/scalable/apps/larkspan.svg"));
        QVERIFY(QFileInfo(icon).isFile());
        // A file of the right name is not enough: the renderer must be able to parse it as SVG.
        QSvgRenderer renderer(icon);
        QVERIFY(renderer.isValid());
    }

    void desktopEntryNamesTheProgramAndIcon()
    {
        const QString entry = installed(QStringLiteral("share/applications/larkspan.desktop"));
        QVERIFY(QFileInfo(entry).isFile());
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(desktop.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QCOMPARE(desktop.value(QStringLiteral("Name")).toString(), QStringLiteral("Larkspan"));
        // Exec names the installed program, Icon the installed icon's name.
        QCOMPARE(desktop.value(QStringLiteral("Exec")).toString(), QStringLiteral("larkspan %U"));
        QCOMPARE(desktop.value(QStringLiteral("Icon")).toString(), QStringLiteral("larkspan"));
        // Links to FTP and SFTP servers (a browser's, a file manager's "Connect to server") open in it.
        // (QSettings takes ";" for the start of a comment: the line is read as it stands.)
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList types;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("MimeType="))
                types = QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
        }
        for (const char* scheme : {"ftp", "ftps", "sftp"})
            QVERIFY2(types.contains(QStringLiteral("x-scheme-handler/") + QLatin1String(scheme)), scheme);
    }

    void desktopEntryIsValid()
    {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty())
            QSKIP("desktop-file-validate (package desktop-file-utils) is not installed");
        QByteArray output;
        const int status = run(validator, {installed(QStringLiteral("share/applications/larkspan.desktop"))}, &output);
        QVERIFY2(status == 0, output.constData());
        // It reports hints and warnings without failing: there must be none.
        QVERIFY2(output.trimmed().isEmpty(), output.constData());
    }
};

QTEST_MAIN(TestInstall)
#include "test_install.moc"
