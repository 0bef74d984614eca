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
    // Rows give the host as it is shown and the form used for lookup. Not every column counts in
    // each row: an unknown scheme is checked by problem and message alone, a host that is too
    // short leaves the host column unread, and the lookup column is read only when there is no
    // problem.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AddressProblem>("problem");
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<bool>("schemeGiven");
        QTest::addColumn<QString>("host");
        // A plain literal streamed into a row is stored as a QString, so the values of this column
        // have to be wrapped in QByteArray.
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
        // Slashes at the very end are dropped, two as well as one.
        QTest::addRow("sftp") << "sftp://files.example.org//" << ok << Scheme::Sftp << true << "files.example.org"
                              << QByteArray("files.example.org");
        // The shown host keeps its umlaut, while the lookup host is the ASCII form that DNS can
        // carry.
        QTest::addRow("IDN host") << QString::fromUtf8("ftp://bücher.example") << ok << Scheme::Ftp << true
                                  << QString::fromUtf8("bücher.example") << QByteArray("xn--bcher-kva.example");
        // Five characters even with the brackets, so this falls under the minimum of seven.
        QTest::addRow("IPv6 in brackets")
            << "sftp://[::1]" << AddressProblem::TooShort << Scheme::Sftp << true << "" << QByteArray();
        // The brackets stay in the shown host and are taken off for the lookup.
        QTest::addRow("long IPv6 in brackets")
            << "ftpes://[fe80::1:2:3]" << ok << Scheme::Ftpes << true << "[fe80::1:2:3]" << QByteArray("fe80::1:2:3");
        // The length check counts the host alone.
        QTest::addRow("6 characters after the scheme")
            << "ftp://ftp.ab" << AddressProblem::TooShort << Scheme::Ftp << true << "" << QByteArray();
        // Exactly seven characters once the scheme is taken off, the shortest host that passes;
        // the row above has six.
        QTest::addRow("7 characters after the scheme")
            << "sftp://127.0.1" << ok << Scheme::Sftp << true << "127.0.1" << QByteArray("127.0.1");
        QTest::addRow("scheme with no host")
            << "sftp://" << AddressProblem::TooShort << Scheme::Sftp << true << "" << QByteArray();
        QTest::addRow("scheme and blanks only")
            << "ftpes://    " << AddressProblem::TooShort << Scheme::Ftpes << true << "" << QByteArray();
        QTest::addRow("unknown scheme") << "http://example.org" << AddressProblem::UnknownScheme << Scheme::Ftp << false
                                        << "" << QByteArray();
        // An empty name before "://" still counts as a scheme that is not known, rather than as
        // part of a host.
        QTest::addRow("empty scheme") << "://example.org" << AddressProblem::UnknownScheme << Scheme::Ftp << false << ""
                                      << QByteArray();
        // Unlike a slash at the end, one with text after it makes the host bad. The rejected text
        // is kept in the host field, which parse() compares for this problem too.
        QTest::addRow("a path") << "ftp://example.org/pub" << AddressProblem::BadHost << Scheme::Ftp << true
                                << "example.org/pub" << QByteArray();
        QTest::addRow("a login") << "ftp://me@example.org" << AddressProblem::BadHost << Scheme::Ftp << true
                                 << "me@example.org" << QByteArray();
        // A port is not accepted inside the address; connectPort takes it from a text of its own.
        QTest::addRow("a port") << "example.org:2121" << AddressProblem::BadHost << Scheme::Ftp << false
                                << "example.org:2121" << QByteArray();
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
        if (problem == AddressProblem::None || problem == AddressProblem::BadHost)
            QCOMPARE(check.address.host, host);
        if (problem == AddressProblem::None)
            QCOMPARE(check.address.lookupHost, lookup);
        else
            QCOMPARE(addressProblemMessage(check), QStringLiteral("Wrong adress!"));
    }

    // A typed 21 is read as the FTP default rather than as a choice, so a scheme with a port of
    // its own replaces it: 990 for ftps, 22 for sftp. Any other number is used as typed.
    void ports_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<int>("port");
        QTest::addRow("bare host, 21") << "localhost"
                                       << "21" << 21;
        QTest::addRow("ftp://, 21") << "ftp://localhost"
                                    << "21" << 21;
        // Explicit TLS begins on the ordinary FTP control connection, so the port stays 21.
        QTest::addRow("ftpes://, 21") << "ftpes://localhost"
                                      << "21" << 21;
        QTest::addRow("ftps://, 21") << "ftps://localhost"
                                     << "21" << 990;
        QTest::addRow("sftp://, 21") << "sftp://localhost"
                                     << "21" << 22;
        QTest::addRow("sftp://, 21 with blanks") << "sftp://localhost"
                                                 << " 21 " << 22;
        // Same number as "21" but not the same text, so it counts as a deliberate choice and is
        // kept.
        QTest::addRow("sftp://, 021") << "sftp://localhost"
                                      << "021" << 21;
        QTest::addRow("sftp://, 2222") << "sftp://localhost"
                                       << "2222" << 2222;
        QTest::addRow("ftps://, 2121") << "ftps://localhost"
                                       << "2121" << 2121;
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
