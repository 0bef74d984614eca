// The name rules of every use in one table: what a typed name may be locally, on the server and
// as a site name, the warnings given, and which listed names are delivered or fit in a command.

#include "session/namerules.h"

#include <QTest>

using namespace larkspan;

// Makes the enum storable in a QVariant, which is how a test row carries its values from the
// _data() function to QFETCH. The macro has to stand at global scope, hence the qualified name in
// spite of the using directive above.
Q_DECLARE_METATYPE(larkspan::NameFault)
Q_DECLARE_METATYPE(larkspan::NameUse)

namespace
{

// The rows fill %1 with the typed name. The same text is expected for a local file and for a
// remote file, so a change of wording for only one of the two uses breaks a row that relies on
// this constant.
const QString kLocalWarning =
    QStringLiteral("The name \"%1\" can't be used: a name may not hold \"/\" nor be \".\" or \"..\".");

} // namespace

class TestNameRules : public QObject
{
    Q_OBJECT

private slots:
    // One row per name; the fault it has for a local name, a remote name and a site name.
    void faults_data()
    {
        // The column names and types must match the QFETCH lines in faults(), and each row streams
        // its values in this order. One "remote" column is enough because files and folders on the
        // server are held to the same expected fault.
        QTest::addColumn<QString>("name");
        QTest::addColumn<NameFault>("local");
        QTest::addColumn<NameFault>("remote");
        QTest::addColumn<NameFault>("site");
        const NameFault none = NameFault::None;
        QTest::addRow("plain") << QStringLiteral("Mirror") << none << none << none;
        QTest::addRow("blanks and dots") << QStringLiteral("my site .org") << none << none << none;
        QTest::addRow("non-ASCII") << QStringLiteral("Café €") << none << none << none;
        QTest::addRow("backslash") << QStringLiteral("a\\b") << none << none << none;
        // Three dots are an ordinary file name, unlike "." and "..", so both file uses accept
        // them. A site name still fails because its first character is a dot.
        QTest::addRow("three dots") << QStringLiteral("...") << none << none << NameFault::LeadingDot;
        QTest::addRow("leading dot") << QStringLiteral(".site") << none << none << NameFault::LeadingDot;
        QTest::addRow("empty") << QString() << NameFault::Empty << NameFault::Empty << NameFault::Empty;
        // For a site name this text is both a dot name and one with a leading dot. DotName has to
        // win, so the order of the checks matters.
        QTest::addRow("dot") << QStringLiteral(".") << NameFault::DotName << NameFault::DotName << NameFault::DotName;
        QTest::addRow("dot dot") << QStringLiteral("..") << NameFault::DotName << NameFault::DotName
                                 << NameFault::DotName;
        QTest::addRow("slash") << QStringLiteral("a/b") << NameFault::Slash << NameFault::Slash << NameFault::Slash;
        // The name begins with a dot and also holds a slash. Slash is expected even for a site
        // name, so it takes precedence over LeadingDot.
        QTest::addRow("path out of the folder")
            << QStringLiteral("../evil") << NameFault::Slash << NameFault::Slash << NameFault::Slash;
        // NUL is refused for a local name too, while the line breaks below are accepted there. For
        // a site name it has its own fault and isn't lumped in with ControlCharacter.
        QTest::addRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << NameFault::Nul << NameFault::Nul
                             << NameFault::Nul;
        // A line break is refused only for the remote and site uses. LF is a control character as
        // well, but a site name must report the more specific LineBreak.
        QTest::addRow("LF") << QStringLiteral("a\nb") << none << NameFault::LineBreak << NameFault::LineBreak;
        QTest::addRow("CR") << QStringLiteral("a\rb") << none << NameFault::LineBreak << NameFault::LineBreak;
        QTest::addRow("tab") << QStringLiteral("a\tb") << none << none << NameFault::ControlCharacter;
        // The literal is split because a hex escape takes every hex digit that follows: "\x7fb"
        // would be read as one escape, not as DEL and then "b".
        QTest::addRow("DEL") << QStringLiteral("a\x7f"
                                               "b")
                             << none << none << NameFault::ControlCharacter;
    }
    void faults()
    {
        QFETCH(QString, name);
        QFETCH(NameFault, local);
        QFETCH(NameFault, remote);
        QFETCH(NameFault, site);
        // Each name goes through all four uses, so one row covers four results. The loop below
        // then ties nameProblem() to nameFault(): the text is empty for None and filled for every
        // other fault.
        QCOMPARE(nameFault(name, NameUse::LocalFile), local);
        QCOMPARE(nameFault(name, NameUse::RemoteFile), remote);
        QCOMPARE(nameFault(name, NameUse::RemoteFolder), remote);
        QCOMPARE(nameFault(name, NameUse::SiteName), site);
        // A warning exactly when there is a fault.
        for (const NameUse use : {NameUse::LocalFile, NameUse::RemoteFile, NameUse::RemoteFolder, NameUse::SiteName})
            QCOMPARE(nameProblem(name, use).isEmpty(), nameFault(name, use) == NameFault::None);
    }

    void warnings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<NameUse>("use");
        QTest::addColumn<QString>("warning");
        QTest::addRow("local slash") << QStringLiteral("a/b") << NameUse::LocalFile
                                     << kLocalWarning.arg(QStringLiteral("a/b"));
        QTest::addRow("remote dot dot") << QStringLiteral("..") << NameUse::RemoteFile
                                        << kLocalWarning.arg(QStringLiteral(".."));
        // CR and LF each become one blank, so "x\r\nDELE y" is shown with two blanks between "x"
        // and "DELE". The warning stays on one line whatever was typed.
        QTest::addRow("remote line break shown as a blank")
            << QStringLiteral("x\r\nDELE y") << NameUse::RemoteFile
            << QStringLiteral("The name \"x  DELE y\" can't be used: a name may not hold a line break.");
        // A folder on the server has its own wording. It lists the rules together and doesn't
        // quote the typed name, unlike the file warnings above.
        QTest::addRow("remote folder")
            << QStringLiteral("a\nb") << NameUse::RemoteFolder
            << QStringLiteral("The folder name can not contain \"/\" or a line break, and can not be \".\" or \"..\"!");
        QTest::addRow("site slash") << QStringLiteral("sub/site") << NameUse::SiteName
                                    << QStringLiteral("The site name \"sub/site\" cannot name a profile file: a site "
                                                      "name must not be \".\" or \"..\" nor hold \"/\" or control "
                                                      "characters. Nothing was saved.");
        // The leading dot has a separate text from the slash row, since it is refused for another
        // reason: the file would be hidden and not listed.
        QTest::addRow("site leading dot") << QStringLiteral(".site") << NameUse::SiteName
                                          << QStringLiteral("The site name \".site\" cannot name a profile file: a "
                                                            "site name must not start with \".\", as such a file is "
                                                            "hidden and never listed. Nothing was saved.");
    }
    void warnings()
    {
        QFETCH(QString, name);
        QFETCH(NameUse, use);
        QFETCH(QString, warning);
        QCOMPARE(nameProblem(name, use), warning);
    }

    // Covers names as raw bytes with two separate answers. No row is deliverable without also
    // fitting in a command, but the reverse occurs: "a/b" fits and still may not be delivered.
    void listedNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("deliverable");
        QTest::addColumn<bool>("fits");
        QTest::newRow("plain") << QByteArray("file.txt") << true << true;
        QTest::newRow("hidden") << QByteArray(".profile") << true << true;
        QTest::newRow("three dots") << QByteArray("...") << true << true;
        QTest::newRow("dot dot prefix") << QByteArray("..x") << true << true;
        QTest::newRow("blank") << QByteArray(" ") << true << true;
        QTest::newRow("tab") << QByteArray("a\tb") << true << true;
        // These two bytes are not valid UTF-8. They must pass, so a check that decodes the name
        // first and rejects bad text would break this row.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << true << true;
        QTest::newRow("backslash") << QByteArray("a\\b") << true << true;
        QTest::newRow("10,000 bytes") << QByteArray(10000, 'n') << true << true;
        // The three bytes are U+2028 in UTF-8, a Unicode line separator. Only the bytes CR and LF
        // count as line breaks here, so it passes both checks.
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8"
                                                      "b")
                                        << true << true;
        QTest::newRow("empty") << QByteArray() << false << true;
        QTest::newRow("dot") << QByteArray(".") << false << true;
        QTest::newRow("dot dot") << QByteArray("..") << false << true;
        QTest::newRow("slash") << QByteArray("a/b") << false << true;
        QTest::newRow("trailing slash") << QByteArray("dir/") << false << true;
        // The explicit length is needed: without it the constructor stops at the NUL and the row
        // would test just "a".
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false << false;
        QTest::newRow("CR") << QByteArray("a\r") << false << false;
        QTest::newRow("LF") << QByteArray("\nb") << false << false;
    }
    void listedNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, deliverable);
        QFETCH(bool, fits);
        QCOMPARE(isDeliverableName(name), deliverable);
        QCOMPARE(fitsInOneCommand(name), fits);
    }
};

QTEST_GUILESS_MAIN(TestNameRules)
#include "test_namerules.moc"
