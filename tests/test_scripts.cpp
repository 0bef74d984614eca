// scripts/run.sh and scripts/test.sh, run from a copy of scripts/ in a temporary tree where
// deps.sh, cmake, ctest, the demo server and the program are stand-ins that write down what they
// were asked: run.sh looks for a display before it installs or builds anything, both scripts
// configure the one release build with the same options, and run.sh leaves a "Demo" site profile
// for its demo server where the site manager reads profiles, its password protected.

#include "session/passprot.h"
#include "session/profile.h"
#include "session/profilefile.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

bool writeScript(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A loopback port nothing listens on at this moment.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Stand-ins: each writes a line "<name> <arguments>" to $STUB_LOG.
const QByteArray kCmake = R"(#!/bin/sh
echo "cmake $*" >> "$STUB_LOG"
if [ "$1" = --build ]; then
    # What a build leaves: the program (a stand-in) and the real profile helper.
    mkdir -p "$2/src"
    cp "$LARKSPAN_SAVEPROFILE" "$2/src/larkspan-saveprofile"
    printf '#!/bin/sh\necho "larkspan $*" >> "$STUB_LOG"\n' > "$2/src/larkspan"
    chmod +x "$2/src/larkspan"
fi
)";
const QByteArray kCtest = "#!/bin/sh\necho \"ctest $*\" >> \"$STUB_LOG\"\n";
const QByteArray kDeps = "#!/bin/sh\necho \"deps $*\" >> \"$STUB_LOG\"\n";
// The demo server says it is ready and waits (at most a minute) to be stopped.
const QByteArray kDemoServer = R"(import sys, time
print("READY stand-in", flush=True)
time.sleep(60)
)";

} // namespace

class TestScripts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    quint16 m_port = 0;

    QString path(const QString& relative) const
    {
        return m_dir->path() + QLatin1Char('/') + relative;
    }

    QStringList log() const
    {
        QFile file(path(QStringLiteral("stub.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs scripts/`script` of the copy; `display` sets DISPLAY (none at all otherwise).
    int runScript(const QString& script, bool display, QByteArray* errors = nullptr)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display)
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        env.insert(QStringLiteral("PATH"),
                   path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("STUB_LOG"), path(QStringLiteral("stub.log")));
        env.insert(QStringLiteral("LARKSPAN_SAVEPROFILE"), QStringLiteral(LARKSPAN_SAVEPROFILE));
        env.insert(QStringLiteral("LARKSPAN_DEMO_PORT"), QString::number(m_port));
        env.insert(QStringLiteral("LARKSPAN_FUZZ_SECONDS"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir->path());
        process.start(QStringLiteral("/bin/bash"), {path(QStringLiteral("tree/scripts/")) + script});
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (errors != nullptr)
            *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The configure line of the release build in the log.
    QString releaseConfigure() const
    {
        for (const QString& line : log()) {
            if (line.startsWith(QLatin1String("cmake -S . -B build/release ")))
                return line;
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_port = freePort();
        QVERIFY(m_port != 0);
        const QString source = testsDir() + QStringLiteral("/../scripts/");
        QVERIFY(QDir().mkpath(path(QStringLiteral("tree/scripts"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("home"))));
        for (const char* name : {"run.sh", "test.sh", "release-build.sh"})
            QVERIFY(
                QFile::copy(source + QLatin1String(name), path(QStringLiteral("tree/scripts/")) + QLatin1String(name)));
        QVERIFY(writeScript(path(QStringLiteral("tree/scripts/deps.sh")), kDeps));
        QVERIFY(writeScript(path(QStringLiteral("tree/scripts/demo-server.py")), kDemoServer));
        QVERIFY(writeScript(path(QStringLiteral("bin/cmake")), kCmake));
        QVERIFY(writeScript(path(QStringLiteral("bin/ctest")), kCtest));
    }

    void cleanup()
    {
        setPasswordKeyFolder(QString());
        m_dir.reset();
    }

    // Without a display run.sh says so and stops before installing or building anything.
    void runWithoutADisplayStopsFirst()
    {
        QByteArray errors;
        QCOMPARE(runScript(QStringLiteral("run.sh"), false, &errors), 1);
        QVERIFY2(errors.contains("needs a graphical display"), errors.constData());
        QCOMPARE(log(), QStringList());
    }

    // With one, it installs, builds the release build, writes the "Demo" profile and starts the
    // program; test.sh configures the same build folder with the same options.
    void runAndTestShareTheReleaseBuild()
    {
        QByteArray errors;
        QCOMPARE(runScript(QStringLiteral("run.sh"), true, &errors), 0);
        QStringList lines = log();
        QVERIFY2(!lines.isEmpty(), errors.constData());
        QCOMPARE(lines.first(), QStringLiteral("deps run"));
        const QString runConfigure = releaseConfigure();
        QVERIFY(!runConfigure.isEmpty());
        QVERIFY(lines.contains(QStringLiteral("cmake --build build/release --target larkspan larkspan-saveprofile")));
        QVERIFY(lines.last().startsWith(QLatin1String("larkspan")));

        QVERIFY(QFile::remove(path(QStringLiteral("stub.log"))));
        QCOMPARE(runScript(QStringLiteral("test.sh"), false, &errors), 0);
        lines = log();
        QCOMPARE(lines.first(), QStringLiteral("deps test"));
        QCOMPARE(releaseConfigure(), runConfigure);
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
            return line.startsWith(QLatin1String("ctest --test-dir build/release "));
        }));
    }

    // The "Demo" profile: in the folder the site manager reads (next to the program, which may be
    // written in here), with the demo server's values and its password protected with this user's key.
    void runWritesTheDemoProfile()
    {
        QCOMPARE(runScript(QStringLiteral("run.sh"), true), 0);
        const QString folder = path(QStringLiteral("tree/build/release/src"));
        QCOMPARE(defaultProfileFolder(folder), folder);
        QCOMPARE(listProfiles(folder), QStringList{QStringLiteral("Demo.ftp")});
        const QString file = profileFilePath(folder, QStringLiteral("Demo"));

        const QByteArray content = readProfileBytes(file);
        QCOMPARE(profileString(content, kProfileSection, QStringLiteral("pass"), QString(), kWholeValue), QString());
        const QString stored =
            profileString(content, kProfileSection, QStringLiteral("passprot"), QString(), kWholeValue);
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(QLatin1String("demo")));

        setPasswordKeyFolder(path(QStringLiteral("data/larkspan")));
        QVERIFY(QFile::exists(path(QStringLiteral("data/larkspan/")) + kPasswordKeyFileName));
        const SiteProfile profile = loadProfile(file);
        QCOMPARE(profile.siteName, QStringLiteral("Demo"));
        QCOMPARE(profile.server, QStringLiteral("127.0.0.1"));
        QCOMPARE(profile.port, QString::number(m_port));
        QCOMPARE(profile.user, QStringLiteral("demo"));
        QCOMPARE(profile.password, QStringLiteral("demo"));

        // A second run writes it afresh (here for another port) rather than leaving an old one.
        m_port = freePort();
        QCOMPARE(runScript(QStringLiteral("run.sh"), true), 0);
        QCOMPARE(loadProfile(file).port, QString::number(m_port));
        QCOMPARE(loadProfile(file).password, QStringLiteral("demo"));
    }
};

QTEST_MAIN(TestScripts)
#include "test_scripts.moc"
