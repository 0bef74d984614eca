// The user's OpenSSH known hosts (session/knownhosts.h): which lines name a host and port (plain,
// hashed as ssh-keygen -H writes them, "[host]:port", patterns, negation, lists), what a key
// found there means (trusted, changed, revoked, unknown), lines that do not read, and the files
// read under $HOME in their order.

#include "session/inetsftp.h"
#include "session/knownhosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace larkspan;

namespace
{

// Two ed25519 keys and an ECDSA key made with ssh-keygen for these tests.
const QByteArray kKey1 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILYiqrJkaiH8qoPwWvNSOmgrBLhL/PHu/eXYae7dESet";
// The key that is on file when the server presents kKey1. matching compares the stored key of each
// changed verdict with this one, so rows expecting a change must store it.
const QByteArray kKey2 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOFuudY65C2aAc94BtOn8PX33qWEA7lWL/Xb4cC8K9uG";
// A key of another type, for rows where the host is known but nothing can be said about its
// ed25519 key.
const QByteArray kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBALlrEaOryj0KFso1actJ7n4"
    "iXu2QmjArMAlMnE4oFvR4pXjmH3b+D9pJwnVaMC89jX9gJ+/ugiyfFR9zCB1lzc=";
// ssh-keygen -lf of kKey2.
const QByteArray kKey2Fingerprint = "SHA256:Kp3WpD/RmTwRJPEiK3bCHV9IGtPCOudQGT0VEBPaKww";
// ssh-keygen -H of "example.org <kKey1>" and "[127.0.0.1]:2222 <kKey1>".
const QByteArray kHashedExample = "|1|qXqBv6BEHaPjagN2SwCrACj6fb0=|cB+DWnMr7XiUYze3gK7oQA4oPSY=";
const QByteArray kHashedLoopback2222 = "|1|aqtUHNwqOJVLK1M8ubgXxve3jic=|/cR7loSK9V7AglJqgXwjxZk114o=";

// Decodes the second field of "type base64". The fields must be parted by one space; if there is
// no second field, the result is empty.
QByteArray blobOf(const QByteArray& line)
{
    return QByteArray::fromBase64(line.split(' ').value(1));
}

// Creates the folder if needed and replaces the file's content; true only when all bytes were
// taken. The file is closed on return, so a check that follows reads the new text.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size();
}

} // namespace

// Checks the known-hosts code from the inside out. matching passes file text straight to
// checkKnownHostText and compares status, line and stored key; lookupNames, keyTypes and
// keyTypesKnown test the smaller functions for names, key blobs and known types. filesUnderHome
// then goes through real files with setKnownHostsFiles and checkKnownHost. It is the one test that
// changes state of the whole process, the HOME variable and the list of files, and it sets HOME
// back and empties the list itself.
class TestKnownHosts : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the file's text, the host and port asked for and the key the server shows,
    // then the expected status and line. Lines count from 1, and 0 goes with an unknown host.
    void matching_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("key"); // the server's key, as a known_hosts key field
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("line");

        // The status travels through the table as an int, so the enum values are converted once
        // here and compared as ints in matching.
        const int trusted = int(KnownHostStatus::Trusted);
        const int changed = int(KnownHostStatus::Changed);
        const int revoked = int(KnownHostStatus::Revoked);
        const int unknown = int(KnownHostStatus::Unknown);
        QTest::addRow("plain name") << "example.org " + kKey1 + "\n"
                                    << QByteArray("example.org") << 22 << kKey1 << trusted << 1;
        QTest::addRow("names compared without case") << "Example.ORG " + kKey1 + " comment\n"
                                                     << QByteArray("EXAMPLE.org") << 22 << kKey1 << trusted << 1;
        // For port 2222 the name looked up is "[example.org]:2222", which the bare name in the
        // file does not equal.
        QTest::addRow("a port other than 22 needs its brackets")
            << "example.org " + kKey1 + "\n"
            << QByteArray("example.org") << 2222 << kKey1 << unknown << 0;
        // The expected line is 3 because the comment and the blank line are counted too; the
        // number must lead the user to the right place in the file.
        QTest::addRow("[host]:port") << "# mine\n\n[127.0.0.1]:2222 " + kKey1 + "\n"
                                     << QByteArray("127.0.0.1") << 2222 << kKey1 << trusted << 3;
        QTest::addRow("[host]:port is not another port") << "[127.0.0.1]:2222 " + kKey1 + "\n"
                                                         << QByteArray("127.0.0.1") << 2223 << kKey1 << unknown << 0;
        // The reverse of the rule for other ports: port 22 is looked up under the bare name, so an
        // entry with brackets and :22 is never hit.
        QTest::addRow("[host]:22 is not how port 22 is written")
            << "[127.0.0.1]:22 " + kKey1 + "\n"
            << QByteArray("127.0.0.1") << 22 << kKey1 << unknown << 0;
        QTest::addRow("hashed name") << kHashedExample + ' ' + kKey1 + "\n"
                                     << QByteArray("example.org") << 22 << kKey1 << trusted << 1;
        // A hash cannot be compared without case, so the typed name has to be put in lower case
        // before it is hashed.
        QTest::addRow("hashed name, upper case typed") << kHashedExample + ' ' + kKey1 + "\n"
                                                       << QByteArray("EXAMPLE.ORG") << 22 << kKey1 << trusted << 1;
        // The first line is hashed for another host and passed over. The second has no line feed
        // at its end and must still be read.
        QTest::addRow("hashed [host]:port") << kHashedExample + ' ' + kKey1 + "\n" + kHashedLoopback2222 + ' ' + kKey1
                                            << QByteArray("127.0.0.1") << 2222 << kKey1 << trusted << 2;
        QTest::addRow("hashed name of another host") << kHashedExample + ' ' + kKey1 + "\n"
                                                     << QByteArray("example.com") << 22 << kKey1 << unknown << 0;
        QTest::addRow("hashed, changed key") << kHashedLoopback2222 + ' ' + kKey2 + "\n"
                                             << QByteArray("127.0.0.1") << 2222 << kKey1 << changed << 1;
        QTest::addRow("comma list") << "alpha.example,beta.example,10.0.0.1 " + kKey1 << QByteArray("beta.example")
                                    << 22 << kKey1 << trusted << 1;
        QTest::addRow("pattern *") << "*.example.org " + kKey1 << QByteArray("ftp.example.org") << 22 << kKey1
                                   << trusted << 1;
        QTest::addRow("pattern ?") << "host?.example " + kKey1 << QByteArray("host7.example") << 22 << kKey1 << trusted
                                   << 1;
        // A question mark stands for exactly one character; "17" would need two.
        QTest::addRow("pattern ? is one character")
            << "host?.example " + kKey1 << QByteArray("host17.example") << 22 << kKey1 << unknown << 0;
        // The brackets are literal characters, not a set of characters as in shell patterns. The
        // star matches "nas" within "[nas.lan]:2222".
        QTest::addRow("pattern with a port")
            << "[*.lan]:2222 " + kKey1 << QByteArray("nas.lan") << 2222 << kKey1 << trusted << 1;
        // Within one line a negated name that matches outweighs a pattern that matches as well,
        // here *.example.org.
        QTest::addRow("negation excludes") << "*.example.org,!bad.example.org " + kKey1 << QByteArray("bad.example.org")
                                           << 22 << kKey1 << unknown << 0;
        QTest::addRow("negation of another name") << "*.example.org,!bad.example.org " + kKey1
                                                  << QByteArray("good.example.org") << 22 << kKey1 << trusted << 1;
        // A negation only takes hosts away from the other patterns of its line. Without one of
        // those the line names nobody, not everybody else.
        QTest::addRow("negation alone matches nothing")
            << "!bad.example.org " + kKey1 << QByteArray("good.example.org") << 22 << kKey1 << unknown << 0;
        QTest::addRow("changed: same type, other key")
            << "example.org " + kKey2 << QByteArray("example.org") << 22 << kKey1 << changed << 1;
        // A change means another key of the same type. Here the file has an ECDSA key only and the
        // server shows an ed25519 one, so the answer is unknown.
        QTest::addRow("another type known only: unknown")
            << "example.org " + kEcdsa << QByteArray("example.org") << 22 << kKey1 << unknown << 0;
        QTest::addRow("the key on a later line wins over a change")
            << "example.org " + kKey2 + "\nexample.org " + kKey1 << QByteArray("example.org") << 22 << kKey1 << trusted
            << 2;
        QTest::addRow("revoked for every host") << "example.org " + kKey1 + "\n@revoked * " + kKey1
                                                << QByteArray("example.org") << 22 << kKey1 << revoked << 2;
        QTest::addRow("revoked for another host only") << "example.org " + kKey1 + "\n@revoked other.example " + kKey1
                                                       << QByteArray("example.org") << 22 << kKey1 << trusted << 1;
        QTest::addRow("another key revoked") << "@revoked * " + kKey2 + "\nexample.org " + kKey1
                                             << QByteArray("example.org") << 22 << kKey1 << trusted << 2;
        QTest::addRow("cert-authority lines are left out")
            << "@cert-authority *.example.org " + kKey1 << QByteArray("ftp.example.org") << 22 << kKey1 << unknown << 0;
        // The authority's key is of the same type and differs from the one shown. If the line were
        // read as an ordinary one, the result would be changed.
        QTest::addRow("cert-authority key is not a change")
            << "@cert-authority * " + kKey2 << QByteArray("example.org") << 22 << kKey1 << unknown << 0;
        // A line with a marker that is not understood is dropped whole; reading on after the
        // marker would make this host trusted.
        QTest::addRow("unknown marker skipped")
            << "@trusted example.org " + kKey1 << QByteArray("example.org") << 22 << kKey1 << unknown << 0;
        // The blob names its own type, ssh-ed25519, and the line is used only if the field in
        // front of it says the same.
        QTest::addRow("type field not the key's") << "example.org ssh-rsa " + kKey1.split(' ').value(1)
                                                  << QByteArray("example.org") << 22 << kKey1 << unknown << 0;
        // The type field is the right one, but a key that does not decode is no evidence of a
        // change, so the line is skipped.
        QTest::addRow("key not base64") << QByteArray("example.org ssh-ed25519 AAAA!!!!") << QByteArray("example.org")
                                        << 22 << kKey1 << unknown << 0;
        // A tab parts the fields as well as a space does, one may stand before the name, and the
        // carriage return is not taken as part of the key.
        QTest::addRow("tabs and CR LF") << "\texample.org\t" + QByteArray(kKey1).replace(' ', '\t') + "\r\n"
                                        << QByteArray("example.org") << 22 << kKey1 << trusted << 1;
        QTest::addRow("IPv6 with a port")
            << "[::1]:2222 " + kKey1 << QByteArray("::1") << 2222 << kKey1 << trusted << 1;
        QTest::addRow("empty file") << QByteArray() << QByteArray("example.org") << 22 << kKey1 << unknown << 0;
    }

    // Runs one row through checkKnownHostText, with no file involved; "kh" is merely the name the
    // verdict should give back.
    void matching()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(QByteArray, key);
        QFETCH(int, status);
        QFETCH(int, line);
        const QByteArray blob = blobOf(key.replace('\t', ' '));
        // Guards the table itself: a key column that does not decode would turn the row into a
        // test of an empty key.
        QVERIFY(!blob.isEmpty());
        const KnownHostVerdict verdict =
            checkKnownHostText(text, host, std::uint16_t(port), QByteArray(), blob, QStringLiteral("kh"));
        QCOMPARE(int(verdict.status), status);
        QCOMPARE(verdict.line, line);
        // A file is named only when a line in it decided the verdict.
        QCOMPARE(verdict.file, status == int(KnownHostStatus::Unknown) ? QString() : QStringLiteral("kh"));
        // A changed verdict must also show the key on file, raw and as a fingerprint, so that it
        // can be set against the server's key.
        if (status == int(KnownHostStatus::Changed)) {
            QCOMPARE(verdict.storedKey, blobOf(kKey2));
            QCOMPARE(verdict.storedFingerprint, kKey2Fingerprint);
        }
    }

    void lookupNames_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("name");
        QTest::addRow("port 22") << QByteArray("Example.org") << 22 << QByteArray("example.org");
        QTest::addRow("another port") << QByteArray("127.0.0.1") << 2222 << QByteArray("[127.0.0.1]:2222");
        QTest::addRow("IPv6") << QByteArray("fe80::1") << 22 << QByteArray("fe80::1");
        // Shows all the steps at once: letters become lower case, the address gets brackets
        // because the port is not 22, and the port follows.
        QTest::addRow("IPv6, another port") << QByteArray("FE80::1") << 8022 << QByteArray("[fe80::1]:8022");
    }

    void lookupNames()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(QByteArray, name);
        QCOMPARE(knownHostName(host, std::uint16_t(port)), name);
    }

    void keyTypes()
    {
        QCOMPARE(sshKeyBlobType(blobOf(kKey1)), QByteArray("ssh-ed25519"));
        QCOMPARE(sshKeyBlobType(blobOf(kEcdsa)), QByteArray("ecdsa-sha2-nistp256"));
        // The first four bytes announce a text of 0x50 = 80 bytes, but only the 5 of "short"
        // follow. The answer is an empty type; trusting the length would read past the end.
        QCOMPARE(sshKeyBlobType(QByteArray("\x00\x00\x00\x50short", 9)), QByteArray());
        QCOMPARE(sshKeyBlobType(QByteArray()), QByteArray());
        // Compares with the output of ssh-keygen, so an error common to sshFingerprint and the
        // verdict's fingerprint would be noticed.
        QCOMPARE(inet::sshFingerprint(blobOf(kKey2)), kKey2Fingerprint);
    }

    // The types known for a host, for a client to offer first: revoked and authority lines left
    // out, each type once, in the order of the lines.
    void keyTypesKnown()
    {
        // Six lines in order: revoked, authority, ECDSA by pattern, ed25519 by name, ed25519 by
        // hash, and another host. For example.org the third gives the first type, the fourth the
        // second, and the fifth adds nothing new.
        const QByteArray text = "@revoked example.org " + kKey2 + "\n@cert-authority * " + kEcdsa + "\n*.org " +
                                kEcdsa + "\nexample.org " + kKey1 + "\n" + kHashedExample + ' ' + kKey2 +
                                "\nother.example " + kKey1 + "\n";
        QCOMPARE(knownHostKeyTypesText(text, "example.org", 22),
                 (QList<QByteArray>{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
        // No line has the bracketed name for port 2222, and the authority line, whose star would
        // match it, does not count.
        QCOMPARE(knownHostKeyTypesText(text, "example.org", 2222), QList<QByteArray>());
        QCOMPARE(knownHostKeyTypesText(text, "other.example", 22), QList<QByteArray>{"ssh-ed25519"});
    }

    // The user's files come from $HOME, then the system's; a revoked key in any of them wins, then
    // a key found, then the first change. A FIFO in the place of a file is not waited on.
    void filesUnderHome()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        const QStringList files = knownHostsFiles();
        // HOME is put back before the comparison, because a failing QCOMPARE leaves the function
        // at once and later tests would run with a folder that is gone.
        qputenv("HOME", oldHome);
        QCOMPARE(files,
                 (QStringList{home.path() + QStringLiteral("/.ssh/known_hosts"),
                              home.path() + QStringLiteral("/.ssh/known_hosts2"),
                              QStringLiteral("/etc/ssh/ssh_known_hosts"),
                              QStringLiteral("/etc/ssh/ssh_known_hosts2")}));

        const QString first = home.path() + QStringLiteral("/a");
        const QString second = home.path() + QStringLiteral("/b");
        const QString fifo = home.path() + QStringLiteral("/fifo");
        // Nobody writes to this FIFO, so opening it for reading in the usual way would block the
        // test for good.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Puts the FIFO first and a missing file between the two real ones: neither may end the
        // search before the files behind them are read.
        setKnownHostsFiles({fifo, first, home.path() + QStringLiteral("/missing"), second});
        const QByteArray blob = blobOf(kKey1);
        QVERIFY(writeText(first, "example.org " + kKey2 + "\n"));
        QVERIFY(writeText(second, "other.example " + kKey2 + "\nexample.org " + kKey1 + "\n"));
        KnownHostVerdict verdict = checkKnownHost("example.org", 22, QByteArray(), blob);
        QCOMPARE(verdict.status, KnownHostStatus::Trusted);
        QCOMPARE(verdict.file, second);
        QCOMPARE(verdict.line, 2);
        QVERIFY(writeText(second, "example.org " + kKey2 + "\n"));
        // Both files now hold a different key, and the verdict names the first of them.
        verdict = checkKnownHost("example.org", 22, QByteArray(), blob);
        QCOMPARE(verdict.status, KnownHostStatus::Changed);
        QCOMPARE(verdict.file, first);
        QVERIFY(writeText(first, "example.org " + kKey1 + "\n"));
        QVERIFY(writeText(second, "@revoked example.org " + kKey1 + "\n"));
        // The roles are now reversed: the first file trusts the key and the second revokes it,
        // which shows that a match does not end the search either.
        verdict = checkKnownHost("example.org", 22, QByteArray(), blob);
        QCOMPARE(verdict.status, KnownHostStatus::Revoked);
        QCOMPARE(verdict.file, second);
        // Empties the list before `home` goes out of scope and removes the files it names.
        setKnownHostsFiles({});
    }
};

// Written out instead of using a QTEST macro; a QCoreApplication is enough, as nothing here is
// drawn. The exit code is what qExec returns, 0 when no test failed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestKnownHosts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_knownhosts.moc"
