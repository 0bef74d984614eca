// Reading the server text of a connect (blanks, scheme, IDN host), the port a scheme means, and
// the plain-words reason for a failed connect.

#include "session/connecttarget.h"
#include "session/wininet.h"

#include <QTest>

using namespace larkspan;

// Lets the enums serve as columns of test data, which Qt Test stores by metatype. The macro has to
// stand outside any namespace, hence the qualified names.
Q_DECLARE_METATYPE(larkspan::Scheme)
Q_DECLARE_METATYPE(larkspan::AddressProblem)

class TestConnectTarget : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AddressProblem>("problem");
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<bool>("schemeGiven");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("lookup");

        const auto ok = AddressProblem::None;
        QTest::addRow("bare host") << "127.0.0.1" << ok << Scheme::Ftp << false << "127.0.0.1"
                                   << QByteArray("127.0.0.1");
        QTest::addRow("blanks around") << "  ftp.example.org\t " << ok << Scheme::Ftp << false << "ftp.example.org"
                                       << QByteArray("ftp.example.org");
        QTest::addRow("ftp:// and blanks")
            << " ftp://127.0.0.1 " << ok << Scheme::Ftp << true << "127.0.0.1" << QByteArray("127.0.0.1");
        QTest::addRow("scheme in capitals")
            << "FTPES://localhost" << ok << Scheme::Ftpes << true << "localhost" << QByteArray("localhost");
        QTest::addRow("ftps") << "ftps://localhost/" << ok << Scheme::Ftps << true << "localhost"
                              << QByteArray("localhost");
        QTest::addRow("sftp") << "sftp://files.example.org//" << ok << Scheme::Sftp << true << "files.example.org"
                              << QByteArray("files.example.org");
        QTest::addRow("IDN host") << QString::fromUtf8("ftp://bücher.example") << ok << Scheme::Ftp << true
                                  << QString::fromUtf8("bücher.example") << QByteArray("xn--bcher-kva.example");
        // An address is never too short: the length check counts host names alone.
        QTest::addRow("IPv6 in brackets")
            << "sftp://[::1]" << ok << Scheme::Sftp << true << "[::1]" << QByteArray("::1");
        QTest::addRow("bare IPv6") << "::1" << ok << Scheme::Ftp << false << "[::1]" << QByteArray("::1");
        QTest::addRow("long IPv6 in brackets")
            << "ftpes://[fe80::1:2:3]" << ok << Scheme::Ftpes << true << "[fe80::1:2:3]" << QByteArray("fe80::1:2:3");
        // The length check counts the host alone.
        QTest::addRow("6 characters after the scheme")
            << "ftp://ftp.ab" << AddressProblem::TooShort << Scheme::Ftp << true << "" << QByteArray();
        QTest::addRow("7 characters after the scheme")
            << "sftp://127.0.1" << ok << Scheme::Sftp << true << "127.0.1" << QByteArray("127.0.1");
        QTest::addRow("scheme with no host")
            << "sftp://" << AddressProblem::TooShort << Scheme::Sftp << true << "" << QByteArray();
        QTest::addRow("scheme and blanks only")
            << "ftpes://    " << AddressProblem::TooShort << Scheme::Ftpes << true << "" << QByteArray();
        QTest::addRow("unknown scheme") << "http://example.org" << AddressProblem::UnknownScheme << Scheme::Ftp << false
                                        << "" << QByteArray();
        QTest::addRow("empty scheme") << "://example.org" << AddressProblem::UnknownScheme << Scheme::Ftp << false << ""
                                      << QByteArray();
        QTest::addRow("a folder") << "ftp://example.org/pub" << ok << Scheme::Ftp << true << "example.org"
                                  << QByteArray("example.org");
        QTest::addRow("a login") << "ftp://me@example.org" << ok << Scheme::Ftp << true << "example.org"
                                 << QByteArray("example.org");
        QTest::addRow("a port") << "example.org:2121" << ok << Scheme::Ftp << false << "example.org"
                                << QByteArray("example.org");
        QTest::addRow("short host before a port")
            << "ftp.ab:2121" << AddressProblem::TooShort << Scheme::Ftp << false << "" << QByteArray();
        QTest::addRow("short host with a folder climbing up")
            << "sftp://box/../x" << AddressProblem::BadFolder << Scheme::Sftp << true << "" << QByteArray();
        QTest::addRow("unclosed bracket, with a password")
            << "ftp://me:secret@[::1:2121" << AddressProblem::BadHost << Scheme::Ftp << true << "" << QByteArray();
        QTest::addRow("text after the bracket")
            << "[::1]x21" << AddressProblem::BadHost << Scheme::Ftp << false << "" << QByteArray();
        QTest::addRow("letters in brackets")
            << "[ftp.example.org]" << AddressProblem::BadHost << Scheme::Ftp << false << "" << QByteArray();
        QTest::addRow("port 0") << "example.org:0" << AddressProblem::BadPort << Scheme::Ftp << false << ""
                                << QByteArray();
        QTest::addRow("port beyond 16 bits")
            << "ftp://127.0.0.1:65536" << AddressProblem::BadPort << Scheme::Ftp << true << "" << QByteArray();
        QTest::addRow("port of letters, with a password")
            << "ftp://me:secret@example.org:ftp" << AddressProblem::BadPort << Scheme::Ftp << true << "" << QByteArray();
        QTest::addRow("empty port") << "example.org:" << AddressProblem::BadPort << Scheme::Ftp << false << ""
                                    << QByteArray();
        QTest::addRow("IPv6 port of letters")
            << "[::1]:x" << AddressProblem::BadPort << Scheme::Ftp << false << "" << QByteArray();
        QTest::addRow("folder climbing up") << "ftp://example.org/pub/../etc" << AddressProblem::BadFolder
                                            << Scheme::Ftp << true << "" << QByteArray();
        QTest::addRow("folder with an encoded line break")
            << "ftp://example.org/pub%0D%0ADELE%20x" << AddressProblem::BadFolder << Scheme::Ftp << true << ""
            << QByteArray();
        QTest::addRow("folder with an encoded NUL")
            << "example.org/a%00b" << AddressProblem::BadFolder << Scheme::Ftp << false << "" << QByteArray();
        QTest::addRow("inner blank") << "example .org" << AddressProblem::BadHost << Scheme::Ftp << false
                                     << "example .org" << QByteArray();
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(AddressProblem, problem);
        QFETCH(Scheme, scheme);
        QFETCH(bool, schemeGiven);
        QFETCH(QString, host);
        QFETCH(QByteArray, lookup);
        const AddressCheck check = parseServerAddress(text);
        QCOMPARE(check.problem, problem);
        if (problem == AddressProblem::UnknownScheme) {
            QCOMPARE(addressProblemMessage(check),
                     QStringLiteral("Unknown scheme \"%1://\". An address may start with ftp://, ftpes://, ftps:// or "
                                    "sftp://.")
                         .arg(text.left(text.indexOf(QStringLiteral("://")))));
            return;
        }
        QCOMPARE(check.address.scheme, scheme);
        QCOMPARE(check.address.schemeGiven, schemeGiven);
        if (problem == AddressProblem::None) {
            QCOMPARE(check.address.host, host);
            QCOMPARE(check.address.lookupHost, lookup);
            return;
        }
        // "Wrong adress!" stays for a short host; the others say what the box takes, and
        // none repeats the text.
        const QString message = addressProblemMessage(check);
        if (problem == AddressProblem::TooShort) {
            QCOMPARE(message, QStringLiteral("Wrong adress!"));
            // The rest is read all the same, for a short SFTP alias.
            const QString typedHost = text.trimmed().section(QStringLiteral("://"), -1).section(u'/', 0, 0);
            QCOMPARE(check.address.host, typedHost.section(u':', 0, 0));
        } else {
            QVERIFY(message != QStringLiteral("Wrong adress!"));
            QVERIFY(!message.contains(QLatin1String("secret")));
            const char* expected = problem == AddressProblem::BadPort     ? "from 1 to 65535"
                                   : problem == AddressProblem::BadFolder ? "from the server root"
                                                                          : "[2001:db8::1]:2121";
            QVERIFY2(message.contains(QLatin1String(expected)), qPrintable(message));
        }
    }

    // What a pasted address gives besides its host: the port, the login and the folder to open.
    void parts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: none given
        QTest::addColumn<QString>("user");     // "-": none given
        QTest::addColumn<QString>("password"); // "-": none given
        QTest::addColumn<QByteArray>("folder");
        QTest::addRow("host and port") << "127.0.0.1:2121"
                                       << "127.0.0.1" << 2121 << "-"
                                       << "-" << QByteArray();
        QTest::addRow("URL with port and folder") << "ftp://127.0.0.1:2121/pub/linux"
                                                  << "127.0.0.1" << 2121 << "-"
                                                  << "-" << QByteArray("/pub/linux/");
        QTest::addRow("sftp with login and folder") << "sftp://joe@files.example.org/home/joe/"
                                                    << "files.example.org" << 0 << "joe"
                                                    << "-" << QByteArray("/home/joe/");
        QTest::addRow("IPv6 with port") << "[::1]:2121"
                                        << "[::1]" << 2121 << "-"
                                        << "-" << QByteArray();
        QTest::addRow("IPv6 URL with everything") << "ftpes://me:s%40cret@[fe80::1]:990/a%20b//c"
                                                  << "[fe80::1]" << 990 << "me"
                                                  << "s@cret" << QByteArray("/a b/c/");
        QTest::addRow("login holding an @") << "ftp://me@mail.example@ftp.example.org"
                                            << "ftp.example.org" << 0 << "me@mail.example"
                                            << "-" << QByteArray();
        QTest::addRow("empty password") << "ftp://me:@ftp.example.org"
                                        << "ftp.example.org" << 0 << "me"
                                        << "" << QByteArray();
        QTest::addRow("root folder only") << "ftp://ftp.example.org:21/"
                                          << "ftp.example.org" << 21 << "-"
                                          << "-" << QByteArray();
        QTest::addRow("folder without scheme") << "ftp.example.org/pub"
                                               << "ftp.example.org" << 0 << "-"
                                               << "-" << QByteArray("/pub/");
        QTest::addRow("non-ASCII folder") << QString::fromUtf8("ftp://ftp.example.org/B%C3%BCcher")
                                          << "ftp.example.org" << 0 << "-"
                                          << "-" << QByteArray("/B\xc3\xbc" "cher/");
    }

    void parts()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, folder);
        const AddressCheck check = parseServerAddress(text);
        QCOMPARE(check.problem, AddressProblem::None);
        QCOMPARE(check.address.host, host);
        QCOMPARE(int(check.address.port.value_or(0)), port);
        QCOMPARE(check.address.user.value_or(QStringLiteral("-")), user);
        QCOMPARE(check.address.password.value_or(QStringLiteral("-")), password);
        QCOMPARE(check.address.folder, folder);
    }

    void ports_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<int>("port");
        QTest::addRow("bare host, 21") << "localhost"
                                       << "21" << 21;
        QTest::addRow("ftp://, 21") << "ftp://localhost"
                                    << "21" << 21;
        QTest::addRow("ftpes://, 21") << "ftpes://localhost"
                                      << "21" << 21;
        QTest::addRow("ftps://, 21") << "ftps://localhost"
                                     << "21" << 990;
        QTest::addRow("sftp://, 21") << "sftp://localhost"
                                     << "21" << 22;
        QTest::addRow("sftp://, 21 with blanks") << "sftp://localhost"
                                                 << " 21 " << 22;
        QTest::addRow("sftp://, 021") << "sftp://localhost"
                                      << "021" << 21;
        QTest::addRow("sftp://, 2222") << "sftp://localhost"
                                       << "2222" << 2222;
        QTest::addRow("ftps://, 2121") << "ftps://localhost"
                                       << "2121" << 2121;
        QTest::addRow("port in the text wins") << "sftp://localhost:2222"
                                               << "21" << 2222;
        QTest::addRow("port in the text over a typed one") << "localhost:2121"
                                                           << "4000" << 2121;
    }

    void ports()
    {
        QFETCH(QString, text);
        QFETCH(QString, portText);
        QFETCH(int, port);
        const AddressCheck check = parseServerAddress(text);
        QCOMPARE(check.problem, AddressProblem::None);
        // The conversion loses blanks and leading zeros: " 21 " and "021" both become 21. That is
        // why connectPort is given the text along with the number.
        const std::uint16_t typed = std::uint16_t(portText.trimmed().toUInt());
        QCOMPARE(int(connectPort(check.address, typed, portText)), port);
    }

    // Plain ftp is left out of the shown address even when it was typed. Other schemes are shown
    // in small letters, and blanks and the closing slash are gone.
    void displayAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addRow("bare") << " 127.0.0.1"
                              << "127.0.0.1";
        QTest::addRow("ftp://") << "ftp://127.0.0.1"
                                << "127.0.0.1";
        QTest::addRow("ftpes://") << "FTPES://127.0.0.1/"
                                  << "ftpes://127.0.0.1";
        QTest::addRow("sftp://") << "sftp://localhost"
                                 << "sftp://localhost";
    }

    void displayAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The qualification is needed: inside the class, the slot of the same name hides the free
        // function.
        QCOMPARE(larkspan::displayAddress(parseServerAddress(text).address), shown);
    }

    void withoutPassword_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addRow("URL") << "ftp://joe:secret@host.example:2121/pub"
                             << "ftp://joe@host.example:2121/pub";
        QTest::addRow("no scheme") << "joe:s:e@c@host.example"
                                   << "joe@host.example";
        QTest::addRow("no password") << "sftp://joe@host.example/a:b@c"
                                     << "sftp://joe@host.example/a:b@c";
        QTest::addRow("empty password") << "ftp://joe:@host.example"
                                        << "ftp://joe@host.example";
        QTest::addRow("port, no login") << "host.example:21/x@y"
                                        << "host.example:21/x@y";
        QTest::addRow("IPv6, no login") << "[::1]:21"
                                        << "[::1]:21";
        QTest::addRow("a folder alone") << "/a:b@c"
                                        << "/a:b@c";
    }

    void withoutPassword()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(larkspan::withoutPassword(text), shown);
    }

    void reasons_data()
    {
        QTest::addColumn<DWORD>("error");
        QTest::addColumn<QString>("reason");
        QTest::addRow("login") << ERROR_INTERNET_LOGIN_FAILURE << "login refused";
        QTest::addRow("timeout") << ERROR_INTERNET_TIMEOUT << "no answer in time";
        QTest::addRow("refused") << ERROR_INTERNET_CANNOT_CONNECT << "connection refused";
        QTest::addRow("unknown host") << ERROR_INTERNET_NAME_NOT_RESOLVED << "unknown host";
        QTest::addRow("TLS") << ERROR_INTERNET_SECURITY_CHANNEL_ERROR << "TLS refused";
        QTest::addRow("no TLS") << ERROR_INTERNET_TLS_NOT_OFFERED << "the server offers no encryption";
        // A code without wording of its own falls back to its number. The cast matters because a
        // row value must have exactly the type of its column, and a bare 4242 is an int.
        QTest::addRow("unexpected") << DWORD(4242) << "error 4242";
    }

    void reasons()
    {
        QFETCH(DWORD, error);
        QFETCH(QString, reason);
        QCOMPARE(connectFailureReason(error), reason);
    }
};

// Parsing and wording need no windows, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestConnectTarget)
#include "test_connecttarget.moc"
