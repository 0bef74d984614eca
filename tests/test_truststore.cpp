// The store of always-trusted server identities (session/truststore.h) on real files: two
// processes storing at once, a FIFO or an oversized file in its place, lines of other versions
// kept, the line format; and the text of the warning about a changed identity.

#include "session/trustprompt.h"
#include "session/truststore.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>

using namespace larkspan;

namespace
{

// Runs the trust store against real files in a temporary folder made anew for each test. The
// executable is also its own helper: `startSelf` launches it again with one of the two switches
// below, and `main` handles that switch before it would hand over to Qt Test. The store's path is
// a setting of the running process, so `init` sets it before every test and a child sets it from
// its own arguments. Tests then compare what look-ups return with the bytes left on disk.
constexpr char kStoreHostsSwitch[] = "--store-hosts";
constexpr char kLookUpSwitch[] = "--look-up";

// Fingerprint and data are derived from the host, so entries for different hosts differ in both.
// `since` is not set here; the valid time found later on a stored entry comes from storing it.
TrustedPeer peer(const QByteArray& host, std::uint16_t port)
{
    TrustedPeer p;
    p.host = host;
    p.port = port;
    p.kind = "tls";
    p.fingerprint = "AB:CD:" + host;
    // The blanks in this text would split it into several fields; as Base64 it stays one field of
    // the line.
    p.data = "certificate of " + host;
    return p;
}

/// Second process: stores `count` hosts named `prefix`N in `store`. Exit status 0 when each stored.
int storeHosts(const QString& store, const QByteArray& prefix, int count)
{
    setTrustStoreFile(store);
    for (int i = 0; i < count; ++i) {
        // The first failure ends the loop, and the parent sees it as exit status 1.
        if (!storeTrustedPeer(peer(prefix + QByteArray::number(i), 21)))
            return 1;
    }
    return 0;
}

// Returns without waiting, so two children can run at once. The child has no parent object: the
// caller owns it and has to wait for it. Its output goes to the test's own output.
QProcess* startSelf(const QStringList& arguments)
{
    auto* child = new QProcess;
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(QCoreApplication::applicationFilePath(), arguments);
    return child;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with content that is not empty.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must exist already. The file is closed on return, so the store's next read sees all
// the bytes.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestTrustStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The `larkspan` folder is not created here. Tests that write the file themselves create
        // it first; the others rely on storing to do so.
        m_store = m_dir->filePath(QStringLiteral("larkspan/known-servers"));
        setTrustStoreFile(m_store);
    }

    void cleanup()
    {
        // The path is taken back before the folder it points into is deleted.
        setTrustStoreFile(QString());
        m_dir.reset();
    }

    void parseLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("since"); // -1: not known
        QTest::addColumn<bool>("tlsMax12");
        // Five fields separated by single blanks: host, port, kind, fingerprint, data. "cert"
        // encodes to `Y2VydA==`, which the rows below spell out.
        const QByteArray base = "example.org 990 tls AB:CD " + QByteArray("cert").toBase64();
        QTest::addRow("older version, five fields") << base << true << qint64(-1) << false;
        QTest::addRow("with the time stored") << base + " since=1700000000" << true << qint64(1700000000) << false;
        // Splitting a file at LF leaves the CR at the end of the line, so the parser has to drop
        // it.
        QTest::addRow("CR LF line end") << base + " since=5\r" << true << qint64(5) << false;
        // An unknown extra field makes the whole line unreadable rather than being skipped, so the
        // entry is never used with part of its meaning missing.
        QTest::addRow("a field of a later version") << base + " colour=blue" << false << qint64(-1) << false;
        QTest::addRow("time twice") << base + " since=1 since=2" << false << qint64(-1) << false;
        QTest::addRow("time not a number") << base + " since=-5" << false << qint64(-1) << false;
        // The year 9999 ends at second 253402300799; this value lies far beyond it.
        QTest::addRow("time past the year 9999") << base + " since=999999999999" << false << qint64(-1) << false;
        // `*` is outside the Base64 alphabet. A lenient decoder would skip it and return other
        // bytes, so decoding has to be strict.
        QTest::addRow("data not Base64") << QByteArray("example.org 990 tls AB:CD Y2V*dA==") << false << qint64(-1) << false;
        QTest::addRow("four fields") << QByteArray("example.org 990 tls AB:CD") << false << qint64(-1) << false;
        QTest::addRow("port 0") << QByteArray("example.org 0 tls AB:CD Y2VydA==") << false << qint64(-1) << false;
        // One more than 16 bits hold: narrowed without a check, 65536 would become port 0.
        QTest::addRow("port too large") << QByteArray("example.org 65536 tls AB:CD Y2VydA==") << false << qint64(-1) << false;
        QTest::addRow("port with a sign") << QByteArray("example.org +21 tls AB:CD Y2VydA==") << false << qint64(-1) << false;
        // Two blanks enclose an empty field, so the port's place is empty and there are six fields
        // instead of five.
        QTest::addRow("two blanks") << QByteArray("example.org  21 tls AB:CD Y2VydA==") << false << qint64(-1) << false;
        QTest::addRow("empty") << QByteArray() << false << qint64(-1) << false;
        QTest::addRow("TLS 1.2 at most") << base + " since=7 tls-max=1.2" << true << qint64(7) << true;
        // The two extra fields are independent: the limit may stand without the time.
        QTest::addRow("TLS 1.2 at most, no time") << base + " tls-max=1.2" << true << qint64(-1) << true;
        QTest::addRow("TLS limit twice") << base + " tls-max=1.2 tls-max=1.2" << false << qint64(-1) << false;
        QTest::addRow("another TLS limit") << base + " tls-max=1.1" << false << qint64(-1) << false;
    }

    void parseLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, readable);
        QFETCH(qint64, since);
        QFETCH(bool, tlsMax12);
        const std::optional<TrustedPeer> p = parseTrustLine(line);
        QCOMPARE(p.has_value(), readable);
        // Rows that must not parse end here, since the checks below read the entry.
        if (!p)
            return;
        QCOMPARE(p->host, QByteArray("example.org"));
        QCOMPARE(p->port, std::uint16_t(990));
        QCOMPARE(p->data, QByteArray("cert"));
        QCOMPARE(p->since.isValid() ? p->since.toSecsSinceEpoch() : qint64(-1), since);
        QCOMPARE(p->tlsMax12, tlsMax12);
        // What is written reads back the same.
        QCOMPARE(parseTrustLine(trustLine(*p)), p);
    }

    void twoProcessesKeepEachOthersEntries()
    {
        // Each process stores 100 hosts, one rewrite of the whole file each, at the same time.
        std::unique_ptr<QProcess> a(startSelf({QString::fromLatin1(kStoreHostsSwitch), m_store, QStringLiteral("a")}));
        // Started before either child is waited for, so that their rewrites overlap.
        std::unique_ptr<QProcess> b(startSelf({QString::fromLatin1(kStoreHostsSwitch), m_store, QStringLiteral("b")}));
        QVERIFY(a->waitForFinished(120000) && b->waitForFinished(120000));
        QCOMPARE(a->exitCode(), 0);
        QCOMPARE(b->exitCode(), 0);
        // The prefixes keep the names apart, so 2 x 100 entries must remain. If one process wrote
        // back a list it had read before the other's last store, that entry would be lost and the
        // count would fall below 200.
        QCOMPARE(trustedPeers().size(), 200);
        QVERIFY(findTrustedPeer("a0", 21, "tls").has_value());
        QVERIFY(findTrustedPeer("b99", 21, "tls").has_value());
    }

    void fifoInPlaceIsRefusedAtOnce()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_store).absolutePath()));
        // Opening a FIFO for reading normally blocks until a writer opens it, which is how a plain
        // look-up could hang.
        QCOMPARE(::mkfifo(QFile::encodeName(m_store).constData(), 0600), 0);
        // In a process of its own, so that a look-up that hangs fails the test instead of hanging it.
        std::unique_ptr<QProcess> child(startSelf({QString::fromLatin1(kLookUpSwitch), m_store}));
        const bool ended = child->waitForFinished(20000);
        if (!ended)
            child->kill();
        QVERIFY(ended);
        // The child ignores what the look-up finds, so status 0 says only that it returned.
        QCOMPARE(child->exitCode(), 0);
        QVERIFY(!storeTrustedPeer(peer("example.org", 21)));
        QVERIFY(QFileInfo(m_store).isSymLink() || !QFileInfo(m_store).isFile()); // still the FIFO
    }

    void oversizedFileIsNeitherReadNorReplaced()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_store).absolutePath()));
        // A readable entry comes first, so the failed look-up below is due to the file's size and
        // not to its format.
        QByteArray big = trustLine(peer("example.org", 21)) + '\n';
        big += QByteArray(5 * 1024 * 1024, '#') + '\n';
        QVERIFY(writeBytes(m_store, big));
        QVERIFY(!findTrustedPeer("example.org", 21, "tls").has_value());
        QVERIFY(!storeTrustedPeer(peer("other.org", 21)));
        QCOMPARE(fileBytes(m_store), big);
    }

    void linesOfOtherVersionsAreKept()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_store).absolutePath()));
        const QByteArray later = "later.org 21 tls AB:CD Y2VydA== since=1 colour=blue";
        const QByteArray junk = "# a note the user wrote";
        const QByteArray older = "older.org 21 ssh SHA256:xyz a2V5";
        const QByteArray cut = "cut.org 21 tls AB:C";
        QVERIFY(writeBytes(m_store, later + '\n' + junk + '\n' + older + '\n' + cut + '\n'));
        // Adding a host rewrites the file while all four lines above are in it, including those
        // the parser refuses.
        QVERIFY(storeTrustedPeer(peer("new.org", 2121)));
        // A damaged line of the host stored is replaced; every other line stays byte for byte.
        QVERIFY(storeTrustedPeer(peer("cut.org", 21)));
        const QList<QByteArray> lines = fileBytes(m_store).split('\n');
        QVERIFY(lines.contains(later));
        QVERIFY(lines.contains(junk));
        QVERIFY(lines.contains(older));
        QVERIFY(!lines.contains(cut));
        const std::optional<TrustedPeer> old = findTrustedPeer("older.org", 21, "ssh");
        // A five-field line has no time, and storing other hosts must not give it one.
        QVERIFY(old && !old->since.isValid());
        const std::optional<TrustedPeer> added = findTrustedPeer("new.org", 2121, "tls");
        QVERIFY(added && added->since.isValid());
        QVERIFY(qAbs(added->since.secsTo(QDateTime::currentDateTimeUtc())) < 24 * 3600);
        QVERIFY(!findTrustedPeer("cut.org", 21, "tls")->damaged);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(m_store).constData(), &st), 0);
        // The mask removes the file type from `st_mode` and leaves the permission bits: read and
        // write for the owner alone. `writeBytes` asked for no mode.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    void damagedLineFoundAsDamaged()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_store).absolutePath()));
        // Cut after the fingerprint (a line cut inside the data may still read: the login then
        // finds that the data is not the certificate the fingerprint names).
        QVERIFY(writeBytes(m_store, "Example.org 21 tls AB:CD\n"));
        // `parseTrustLine` refuses four fields, yet the look-up still matches host, port and kind
        // and returns the entry marked as damaged. A damaged entry is thus told apart from an
        // unknown host. The match ignores the case of the host name.
        const std::optional<TrustedPeer> p = findTrustedPeer("example.org", 21, "tls");
        QVERIFY(p && p->damaged);
        QCOMPARE(p->fingerprint, QByteArray("AB:CD"));
        QVERIFY(!findTrustedPeer("example.org", 22, "tls").has_value());
    }

    void remove()
    {
        QVERIFY(storeTrustedPeer(peer("a.org", 21)));
        QVERIFY(storeTrustedPeer(peer("b.org", 21)));
        // Removal ignores case too: `A.org` removes the entry stored as `a.org`.
        QVERIFY(removeTrustedPeer("A.org", 21, "tls"));
        QVERIFY(!findTrustedPeer("a.org", 21, "tls").has_value());
        QVERIFY(findTrustedPeer("b.org", 21, "tls").has_value());
        QVERIFY(removeTrustedPeer("a.org", 21, "tls")); // nothing left to remove
    }

    void changeWarningSaysWhatTheButtonsDo_data()
    {
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<bool>("unreadable");
        QTest::addRow("certificate") << true << false;
        QTest::addRow("host key") << false << false;
        QTest::addRow("damaged entry") << true << true;
    }

    void changeWarningSaysWhatTheButtonsDo()
    {
        QFETCH(bool, certificate);
        QFETCH(bool, unreadable);
        InternetPeerIdentity identity;
        identity.kind = certificate ? InternetPeerIdentity::Kind::TlsCertificate : InternetPeerIdentity::Kind::SshHostKey;
        identity.situation = InternetPeerIdentity::Situation::Changed;
        identity.host = "example.org";
        identity.port = 21;
        identity.fingerprint = "NEW";
        identity.storedFingerprint = "OLD";
        identity.storedUnreadable = unreadable;
        const QString text = trustQuestion(identity);
        const QStringList choices = trustChoices(identity);
        // A button's position in this list is the number `trustAnswer` takes, so the order
        // matters: 0 must stay the refusal.
        QCOMPARE(choices.first(), QStringLiteral("Do not connect"));
        QCOMPARE(trustAnswer(identity, 0), InternetTrust::Not);
        QCOMPARE(trustAnswer(identity, 1), InternetTrust::Always);
        // The text names both buttons and says that the second one connects; it never claims the
        // connection was already refused.
        QVERIFY2(!text.contains(QStringLiteral("refused")), qPrintable(text));
        for (const QString& choice : choices)
            QVERIFY2(text.contains(choice), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("connects")));
        QVERIFY(text.contains(QStringLiteral("OLD")) && text.contains(QStringLiteral("NEW")));
        // Checked both ways: the phrase appears for a damaged entry and is absent otherwise.
        QCOMPARE(text.contains(QStringLiteral("cannot be read")), unreadable);
    }
};

// The application object comes first because `startSelf` needs it for the program's path. The
// switches are handled before `qExec`, which would take them for its own options.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Four arguments: program, switch, store path, host prefix. The count of 100 is the one the
    // test's total relies on.
    if (argc == 4 && qstrcmp(argv[1], kStoreHostsSwitch) == 0)
        return storeHosts(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]), 100);
    if (argc == 3 && qstrcmp(argv[1], kLookUpSwitch) == 0) {
        setTrustStoreFile(QString::fromLocal8Bit(argv[2]));
        findTrustedPeer("example.org", 21, "tls");
        return 0;
    }
    TestTrustStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_truststore.moc"
