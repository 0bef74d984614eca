/*
 * Tests reading and changing INI-like profile files: sections, key=value lines, mixed line ends,
 * and text in UTF-8 or Windows-1252. Qt Test drives the slots. A function ending in _data fills a
 * table, and the function of the same name without the ending runs once per row, with init() and
 * cleanup() around each run. Read tests use fixture files in place, while tests that write do so
 * in a temporary folder that lasts for one row. Write tests mostly compare whole files byte for
 * byte, so a change to an unrelated line or line end fails too. The last groups feed in refused
 * entries, unwritable places, odd file types, 10 MB of garbage and malformed UTF-8.
 */
#include "session/profilefile.h"
#include "support/filetools.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Fixtures are shared by many rows, so tests only read them; a test that needs to change one first
// copies its bytes into the temporary folder.
QString fixture(const QString& name)
{
    return test::testsDir() + QStringLiteral("/fixtures/profiles/") + name;
}

// A fixture that can't be opened gives a marker text instead of an empty array, so it can't be
// mistaken for a fixture that is empty.
QByteArray fixtureBytes(const QString& name)
{
    QFile file(fixture(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing fixture>");
    return file.readAll();
}

// 10 MB of one kind of garbage, deterministic.
QByteArray garbageOfKind(const QByteArray& kind)
{
    // Has to stay below kMaxProfileFileBytes with some room for the tail that garbage() appends,
    // because a file over that limit is refused and would read as the default.
    constexpr qsizetype size = 10 * 1024 * 1024;
    if (kind == "random") {
        // The bytes may start uninitialized because fillRange overwrites them all: 10485760 / 4 =
        // 2621440 whole 32-bit words, with no rest. A size not divisible by 4 would leave up to
        // three undefined bytes at the end.
        QByteArray bytes(size, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator generator(20240611);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    }
    if (kind == "one long line")
        return QByteArray(size, 'a');
    // Brings its own section and an sname ahead of the tail added by garbage(), so the huge value
    // is the one that gets read.
    if (kind == "long value")
        return "[PROFIL]\nsname=" + QByteArray(size, 'v') + '\n';
    // Any other kind is itself the text to repeat. It must not be empty, or the loop below would
    // never reach the size.
    QByteArray unit = kind;
    QByteArray bytes;
    // The last unit may run past the size, so room for one more is reserved to avoid reallocating.
    // With the 9 bytes of "[PROFIL]\n" the loop stops after 1165085 units, at 10485765 bytes.
    bytes.reserve(size + unit.size());
    while (bytes.size() < size)
        bytes += unit;
    return bytes;
}

} // namespace

// The private slots are found by name through the meta-object, so renaming a test means renaming
// its _data function as well. Otherwise the test runs without its table and QFETCH fails.
class TestProfileFile : public QObject
{
    Q_OBJECT

private:
    // Owned here: created by init(), deleted by cleanup(), and null in between.
    QTemporaryDir* m_dir = nullptr;

    // Valid only between init() and cleanup(), since it uses m_dir unchecked. The _data functions
    // run before init(), so they must not call it; they use fixtures or literal bytes instead.
    QString path(const QString& name) const
    {
        return m_dir->filePath(name);
    }

private slots:
    // Runs before each table row, so files left by one row can't affect the next. If the folder
    // can't be made, the failed check keeps the test function from running.
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        // Deleting the object also removes the folder and what is in it, which needs write
        // permission on any subfolder that still holds files.
        delete m_dir;
        m_dir = nullptr;
    }

    // Each row names a fixture, what to ask for, the limit in characters, and the result. The
    // default is a text no fixture value is expected to give, which tells "not found" apart from
    // "found but empty".
    void read_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("expected");

        const QString d = QStringLiteral("dflt");
        // Fixes the section and the default, which most rows share; rows that need another section
        // or default call addRow themselves. The name goes through "%s" because addRow takes a
        // printf format.
        auto row = [&](const char* name, const char* file, const char* key, int maxChars, const QString& expected) {
            QTest::addRow("%s", name) << QString::fromUtf8(file) << QStringLiteral("PROFIL") << QString::fromUtf8(key)
                                      << maxChars << d << expected;
        };
        // As the Windows program writes them: CR LF, no blanks.
        row("windows sname", "windows.ftp", "sname", 49, QStringLiteral("Mirror"));
        row("windows adresa", "windows.ftp", "adresa", 74, QStringLiteral("ftp.example.org"));
        row("windows ID", "windows.ftp", "ID", 49, QStringLiteral("anonymous"));
        // The key is there with nothing after '=', so the result is empty. QCOMPARE treats a null
        // and an empty QString as equal, so QString() serves for both.
        row("windows empty pass is empty, not the default", "windows.ftp", "pass", 49, QString());
        row("windows port", "windows.ftp", "port", 49, QStringLiteral("21"));
        row("windows missing key", "windows.ftp", "nothere", 49, d);
        // Edited by hand: blanks, quotes, other letter cases, duplicates, comments.
        row("section and key in other case, double quotes keep inner blanks",
            "hand-edited.ftp",
            "sname",
            49,
            QStringLiteral("  Quoted Name  "));
        // The line in the fixture is "Adresa<tab>=<tab>'ftp.example.net'": the key matches in
        // another letter case, the tabs are trimmed, then the quotes are taken off.
        row("tabs around '=', single quotes", "hand-edited.ftp", "adresa", 74, QStringLiteral("ftp.example.net"));
        row("first of two equal keys wins, blanks trimmed", "hand-edited.ftp", "ID", 49, QStringLiteral("user one"));
        // Quotes go only as a matching pair at both ends. A single one, or a pair of different
        // kinds as in the next row, is part of the value.
        row("unbalanced quote kept", "hand-edited.ftp", "pass", 49, QStringLiteral("\"unbalanced"));
        row("mismatched quote pair kept", "hand-edited.ftp", "port", 49, QStringLiteral("'21\""));
        row("empty quotes read empty", "hand-edited.ftp", "passprot", kWholeValue, QString());
        row("key with nothing after '='", "hand-edited.ftp", "empty", 49, QString());
        row("line without '=' is no key", "hand-edited.ftp", "noequals line", 49, d);
        // The first '=' splits key from value, so "equals=a=b=c" gives "a=b=c".
        row("value keeps later '='", "hand-edited.ftp", "equals", 49, QStringLiteral("a=b=c"));
        // The same key exists under PROFIL with another value, so this row shows that the search
        // stays inside the section asked for.
        QTest::addRow("other section of the same file")
            << QStringLiteral("hand-edited.ftp") << QStringLiteral("OTHER") << QStringLiteral("SNAME") << 49 << d
            << QStringLiteral("Wrong section");
        // Windows-1252 (the ANSI code page), including 0x80-0x9F.
        row("cp1252 e acute and euro", "cp1252.ftp", "sname", 49, QStringLiteral("Café € ŠŸ"));
        // The bytes 0x93 and 0x94 decode to curly quotes, which are not stripped like ' and ".
        row("cp1252 curly quotes are not quotes", "cp1252.ftp", "adresa", 74, QStringLiteral("“quoted”"));
        row("cp1252 i diaeresis", "cp1252.ftp", "ID", 49, QStringLiteral("naïve"));
        // Windows-1252 leaves these five byte values unassigned. They map to the control
        // characters of the same number, so no byte is lost or turned into a replacement
        // character.
        row("cp1252 unassigned bytes as C1 controls",
            "cp1252.ftp",
            "port",
            49,
            QStringLiteral("\u0081\u008d\u008f\u0090\u009d"));
        row("cp1252 rest of 0x80-0x9F, nbsp and y diaeresis",
            "cp1252.ftp",
            "pass",
            kWholeValue,
            QStringLiteral("‚ƒ„…†‡ˆ‰‹Œ\u017d‘’•–—˜™š›œ\u017e\u00a0ÿ"));
        // UTF-8 with a byte order mark and LF line ends.
        row("utf-8 after byte order mark", "utf8-bom-lf.ftp", "sname", 49, QStringLiteral("Zürich ✓"));
        row("utf-8 lf", "utf8-bom-lf.ftp", "adresa", 74, QStringLiteral("ftp.zürich.example"));
        // Read limits, counted in characters.
        row("sname cut to 49", "long.ftp", "sname", 49, QString(49, QLatin1Char('N')));
        QString server;
        // The cycling alphabet shows which part was kept. The 74 letters are two full rounds and
        // 22 more, so the expected text ends in 'v'; a cut at the front or off by one would
        // differ.
        for (int i = 0; i < 74; ++i)
            server += QLatin1Char(char('a' + i % 26));
        row("80-character server cut to 74", "long.ftp", "adresa", 74, server);
        // The 49 characters expected here take 98 bytes in UTF-8, so a limit applied to bytes
        // would stop after 24 of them and split the next.
        row("two-byte characters counted as characters", "long.ftp", "ID", 49, QString(49, QChar(0xE9)));
        row("whole passprot", "long.ftp", "passprot", kWholeValue, QString(200, QLatin1Char('P')));
        // The key exists, so a limit of zero gives an empty text and not the default.
        row("zero characters", "long.ftp", "passprot", 0, QString());
        QString emoji;
        // Each emoji takes two UTF-16 units, so 49 of them have a QString size of 98. The limit
        // therefore counts code points; cutting with left(49) would end in half a pair.
        for (int i = 0; i < 49; ++i)
            emoji += QStringLiteral("😀");
        row("surrogate pairs never split", "long.ftp", "port", 49, emoji);
        // Missing things read as the default.
        row("missing file", "no-such-file.ftp", "sname", 49, d);
        row("empty file", "empty.ftp", "sname", 49, d);
        row("missing section", "other-section.ftp", "sname", 49, d);
        row("keys before any section belong to none", "orphan-keys.ftp", "sname", 49, d);
        row("keys after the first section line", "orphan-keys.ftp", "adresa", 74, QStringLiteral("a"));
        // Its keys don't belong to PROFIL, so a line that only resembles a header must not be
        // accepted as one.
        row("header without ']' starts no section", "broken-header.ftp", "sname", 49, d);
        row("header name runs to the last ']'", "broken-header.ftp", "port", 49, d);
        // With a limit of 3 the default "abcdef" comes back as "abc", so callers get no more than
        // the limit whether or not the key was found.
        QTest::addRow("default is cut too")
            << QStringLiteral("no-such-file.ftp") << QStringLiteral("PROFIL") << QStringLiteral("sname") << 3
            << QStringLiteral("abcdef") << QStringLiteral("abc");
        // Several sections of one name, line ends.
        row("first section of a name wins", "duplicates.ftp", "sname", 49, QStringLiteral("first"));
        // The file holds [PROFIL], [X] and [profil]. The search goes on past the first section
        // when the key isn't there, skips "port=no" under [X], and finds 2121 in the third.
        row("key only in a later section of the name", "duplicates.ftp", "port", 49, QStringLiteral("2121"));
        // The lone CR stands after the header. If it didn't end the line, "[PROFIL]" and the sname
        // entry would run together.
        row("lone CR ends a line", "line-ends.ftp", "sname", 49, QStringLiteral("cr"));
        row("CR LF ends a line", "line-ends.ftp", "adresa", 74, QStringLiteral("crlf"));
        row("last line without line end", "line-ends.ftp", "ID", 49, QStringLiteral("lf"));
    }

    // Checks each row twice, once by path and once on bytes already loaded, so the two ways of
    // reading can't drift apart.
    void read()
    {
        QFETCH(QString, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(int, maxChars);
        QFETCH(QString, defaultValue);
        QFETCH(QString, expected);
        QCOMPARE(GetPrivateProfileStringA(section, key, defaultValue, maxChars, fixture(file)), expected);
        // The in-memory form reads the same.
        QCOMPARE(profileString(readProfileBytes(fixture(file)), section, key, defaultValue, maxChars), expected);
    }

    // The "after" column is the complete file expected, byte for byte. The "exists" column is
    // needed because an empty "before" can mean an empty file or no file.
    void writeInPlace_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        const QByteArray windows = fixtureBytes(QStringLiteral("windows.ftp"));
        // QByteArray::replace changes the array itself, so a copy is made for the expected bytes;
        // "windows" is used again as the starting content here and in a later row.
        QTest::addRow("replace keeps CR LF and every other line")
            << true << windows << QStringLiteral("adresa") << QStringLiteral("ftp.new.example")
            << QByteArray(windows).replace("adresa=ftp.example.org", "adresa=ftp.new.example");
        const QByteArray edited = fixtureBytes(QStringLiteral("hand-edited.ftp"));
        // The line is rewritten as a whole: the key takes the caller's spelling, and the tabs and
        // quotes of the old line go.
        QTest::addRow("key in other case replaced, comments and other section kept")
            << true << edited << QStringLiteral("adresa") << QStringLiteral("x")
            << QByteArray(edited).replace("Adresa\t=\t'ftp.example.net'", "adresa=x");
        QTest::addRow("first of two equal keys replaced")
            << true << edited << QStringLiteral("ID") << QStringLiteral("new")
            << QByteArray(edited).replace("id = user one ", "ID=new");
        const QByteArray cp1252 = fixtureBytes(QStringLiteral("cp1252.ftp"));
        // Leaves one file with two encodings, so a reader has to choose the encoding piece by
        // piece. Decoding the whole file as Windows-1252 because of its other lines would turn the
        // new value into "CafÃ©".
        QTest::addRow("Windows-1252 lines kept as bytes, new line in UTF-8")
            << true << cp1252 << QStringLiteral("adresa") << QStringLiteral("Café")
            << QByteArray(cp1252).replace("adresa=\x93quoted\x94", "adresa=Caf\xc3\xa9");
        QTest::addRow("lone CR and missing last line end kept")
            << true << fixtureBytes(QStringLiteral("line-ends.ftp")) << QStringLiteral("sname") << QStringLiteral("new")
            << QByteArray("[PROFIL]\rsname=new\r\nadresa=crlf\nID=lf");
        QTest::addRow("byte order mark kept")
            << true << fixtureBytes(QStringLiteral("utf8-bom-lf.ftp")) << QStringLiteral("SNAME")
            << QStringLiteral("Bern")
            << QByteArray("\xef\xbb\xbf[PROFIL]\nSNAME=Bern\nadresa=ftp.z\xc3\xbcrich.example\n");
        // The key is replaced where it already exists, in the second section of that name. Adding
        // it to the first section would leave two, and "port=no" under [X] must stay untouched.
        QTest::addRow("key in a later section of the same name")
            << true << fixtureBytes(QStringLiteral("duplicates.ftp")) << QStringLiteral("port") << QStringLiteral("21")
            << QByteArray("[PROFIL]\nsname=first\n[X]\nport=no\n[profil]\nsname=second\nport=21\n");
        // The new line goes directly after "sname=a", ahead of the blank line and the comment,
        // which visually belong to the next section. It also takes over CR LF.
        QTest::addRow("new key after the section's last entry")
            << true << QByteArray("[PROFIL]\r\nsname=a\r\n\r\n; next\r\n[B]\r\nk=v\r\n") << QStringLiteral("port")
            << QStringLiteral("21") << QByteArray("[PROFIL]\r\nsname=a\r\nport=21\r\n\r\n; next\r\n[B]\r\nk=v\r\n");
        QTest::addRow("new key in a section without entries")
            << true << QByteArray("[PROFIL]\n[B]\n") << QStringLiteral("port") << QStringLiteral("21")
            << QByteArray("[PROFIL]\nport=21\n[B]\n");
        // The last line has to be ended first, or the result would be "sname=aport=21".
        QTest::addRow("new key after a last line without line end")
            << true << QByteArray("[PROFIL]\nsname=a") << QStringLiteral("port") << QStringLiteral("21")
            << QByteArray("[PROFIL]\nsname=a\nport=21\n");
        // A new section is set off by one blank line, here written as CR LF. The next row already
        // ends in a blank line and gets no second one.
        QTest::addRow("new section after a blank line, in the file's line ends")
            << true << QByteArray("[OTHER]\r\nk=v\r\n") << QStringLiteral("port") << QStringLiteral("21")
            << QByteArray("[OTHER]\r\nk=v\r\n\r\n[PROFIL]\r\nport=21\r\n");
        QTest::addRow("new section after an existing blank line")
            << true << QByteArray("[OTHER]\nk=v\n\n") << QStringLiteral("port") << QStringLiteral("21")
            << QByteArray("[OTHER]\nk=v\n\n[PROFIL]\nport=21\n");
        // Two line ends are added before the header: one finishes "k=v", the other makes the blank
        // line.
        QTest::addRow("new section after a last line without line end")
            << true << QByteArray("[OTHER]\nk=v") << QStringLiteral("port") << QStringLiteral("21")
            << QByteArray("[OTHER]\nk=v\n\n[PROFIL]\nport=21\n");
        // With nothing before it, the section starts at the first byte without a blank line, and
        // line ends are LF. An existing empty file gives the same bytes.
        QTest::addRow("new file") << false << QByteArray() << QStringLiteral("port") << QStringLiteral("21")
                                  << QByteArray("[PROFIL]\nport=21\n");
        QTest::addRow("empty file") << true << QByteArray() << QStringLiteral("port") << QStringLiteral("21")
                                    << QByteArray("[PROFIL]\nport=21\n");
        QTest::addRow("empty value") << true << windows << QStringLiteral("sname") << QString()
                                     << QByteArray(windows).replace("sname=Mirror", "sname=");
        // Reading trims blanks at the ends, so such a value must be quoted to come back unchanged.
        QTest::addRow("value with end blanks written in quotes")
            << true << QByteArray("[PROFIL]\n") << QStringLiteral("ID") << QStringLiteral(" padded\t")
            << QByteArray("[PROFIL]\nID=\" padded\t\"\n");
        // Reading takes off one matching pair of quotes, so without the added outer pair 'x' would
        // come back as x.
        QTest::addRow("value in quotes written in more quotes")
            << true << QByteArray("[PROFIL]\n") << QStringLiteral("ID") << QStringLiteral("'x'")
            << QByteArray("[PROFIL]\nID=\"'x'\"\n");
        // The value starts with 'a' and ends with 'c', so neither trimming nor unquoting touches
        // it and no quotes are added.
        QTest::addRow("inner quotes and blanks as they are")
            << true << QByteArray("[PROFIL]\n") << QStringLiteral("ID") << QStringLiteral("a \"b\" c")
            << QByteArray("[PROFIL]\nID=a \"b\" c\n");
    }

    void writeInPlace()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString file = path(QStringLiteral("site.ftp"));
        if (exists)
            QVERIFY(writeBytes(file, before));
        QVERIFY(WritePrivateProfileStringA(QStringLiteral("PROFIL"), key, value, file));
        QCOMPARE(fileBytes(file), after);
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), key, QStringLiteral("dflt"), kWholeValue, file),
                 value);
        // The folder must hold just the target afterwards; hidden entries are listed too, so a
        // leftover helper file would show.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("site.ftp")});
    }

    void writeSeveral()
    {
        // Several keys of one section in one replacement, in order, keeping what else is there.
        const QString file = path(QStringLiteral("site.ftp"));
        QVERIFY(writeBytes(file, "; mine\r\n[PROFIL]\r\nport=2121\r\nextra=kept\r\n"));
        QString error;
        // The existing port is replaced where it stands, although it comes last in the list. The
        // two new keys follow the section's last entry in the order given, so "extra=kept" stays
        // ahead of them.
        QVERIFY(writePrivateProfileStrings(QStringLiteral("PROFIL"),
                                           {{QStringLiteral("sname"), QStringLiteral("S")},
                                            {QStringLiteral("adresa"), QStringLiteral("A")},
                                            {QStringLiteral("port"), QStringLiteral("21")}},
                                           file,
                                           &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(fileBytes(file), QByteArray("; mine\r\n[PROFIL]\r\nport=21\r\nextra=kept\r\nsname=S\r\nadresa=A\r\n"));
    }

    // Values and keys that could be mistaken for syntax or damaged by trimming, unquoting or
    // decoding. Only the value read back counts here, not how it is stored.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString ascii = QStringLiteral("sname");
        QTest::addRow("e acute") << ascii << QStringLiteral("Café");
        QTest::addRow("euro") << ascii << QStringLiteral("€ 100");
        QTest::addRow("cjk") << ascii << QStringLiteral("日本語のサイト");
        QTest::addRow("emoji") << ascii << QStringLiteral("😀 site");
        QTest::addRow("end blanks") << ascii << QStringLiteral("  two sides  ");
        QTest::addRow("double-quoted") << ascii << QStringLiteral("\"quoted\"");
        QTest::addRow("single-quoted") << ascii << QStringLiteral("'single'");
        QTest::addRow("one quote") << ascii << QStringLiteral("\"");
        // Empty quotes in a file read as an empty value, so this one survives only if it is
        // wrapped in another pair.
        QTest::addRow("two quotes") << ascii << QStringLiteral("\"\"");
        QTest::addRow("equals signs") << ascii << QStringLiteral("a=b==c");
        // Harmless as a value because the line starts with "sname="; only a '[' at the start of a
        // line can open a section.
        QTest::addRow("looks like a section") << ascii << QStringLiteral("[PROFIL]");
        QTest::addRow("comment sign") << ascii << QStringLiteral(";not a comment");
        QTest::addRow("inner tab") << ascii << QStringLiteral("a\tb");
        // U+0085 is a line break by Unicode rules, but in a profile only CR and LF end a line.
        QTest::addRow("C1 control") << ascii << QStringLiteral("x\u0085y");
        QTest::addRow("starts with U+FEFF") << ascii << QStringLiteral("\ufeffBOM");
        QTest::addRow("empty") << ascii << QString();
        QTest::addRow("non-ASCII key") << QStringLiteral("clé") << QStringLiteral("valeur");
        // Only a mark at the very start of the file is skipped. If U+FEFF were dropped from this
        // line as well, the entry would turn into a section header.
        QTest::addRow("key starting with U+FEFF then '['") << QStringLiteral("\ufeff[PROFIL]") << QStringLiteral("v");
        QTest::addRow("key with inner blank") << QStringLiteral("my key") << QStringLiteral("v");
    }

    void roundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString file = path(QStringLiteral("rt.ftp"));
        // Into a new file, then over a Windows-1252 file that already has the key.
        QVERIFY(WritePrivateProfileStringA(QStringLiteral("PROFIL"), key, value, file));
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), key, QStringLiteral("dflt"), kWholeValue, file),
                 value);
        // For sname the fixture has an entry already, so the appended one is a duplicate behind
        // it; for other keys the appended line is the one to be replaced.
        QVERIFY(writeBytes(file, fixtureBytes(QStringLiteral("cp1252.ftp")) + key.toUtf8() + "=old\r\n"));
        // Writes under "profil" and reads under "PROFIL". If writing minded the case, it would add
        // a new section at the end and the old value would still be read first.
        QVERIFY(WritePrivateProfileStringA(QStringLiteral("profil"), key, value, file));
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), key, QStringLiteral("dflt"), kWholeValue, file),
                 value);
        // The new line is UTF-8 now, yet this untouched Windows-1252 line must still decode
        // correctly.
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("ID"), QString(), 49, file),
                 QStringLiteral("naïve"));
    }

    // Entries that couldn't be read back as given, or that would change the structure of the file.
    // Each row has one bad part and leaves the others valid, so the refusal can only come from
    // that part.
    void refusedWrite_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString s = QStringLiteral("PROFIL");
        const QString k = QStringLiteral("sname");
        const QString v = QStringLiteral("value");
        QTest::addRow("LF in value (would add a key)") << s << k << QStringLiteral("x\nadresa=evil");
        // A lone CR ends a line when reading, so it would add a key just as LF does.
        QTest::addRow("CR in value") << s << k << QStringLiteral("x\radresa=evil");
        QTest::addRow("NUL in value") << s << k << QStringLiteral("x") + QChar(0) + QStringLiteral("y");
        QTest::addRow("LF in key") << s << QStringLiteral("a\nb") << v;
        // Written out it would be "a=b=value", which reads as key "a" with the value "b=value".
        QTest::addRow("'=' in key") << s << QStringLiteral("a=b") << v;
        QTest::addRow("key starting with '['") << s << QStringLiteral("[a") << v;
        QTest::addRow("empty key") << s << QString() << v;
        // Blanks around a key are trimmed when reading, so the entry could not be found again
        // under this name.
        QTest::addRow("key with end blank") << s << QStringLiteral("sname ") << v;
        QTest::addRow("']' in section") << QStringLiteral("A]B") << k << v;
        QTest::addRow("LF in section") << QStringLiteral("A\nB") << k << v;
        QTest::addRow("empty section") << QString() << k << v;
        QTest::addRow("section with end blank") << QStringLiteral(" PROFIL") << k << v;
        // Half a surrogate pair has no UTF-8 form, so the value can't be stored without changing
        // it.
        QTest::addRow("lone surrogate") << s << k << QString(QChar(0xD800));
    }

    // The check on its own and both ways of writing must agree on refusing. An existing file keeps
    // its bytes, and a missing one isn't created.
    void refusedWrite()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QVERIFY(!canWriteProfileEntry(section, key, value));
        const QString existing = path(QStringLiteral("existing.ftp"));
        const QByteArray before = fixtureBytes(QStringLiteral("windows.ftp"));
        QVERIFY(writeBytes(existing, before));
        QVERIFY(!WritePrivateProfileStringA(section, key, value, existing));
        QCOMPARE(fileBytes(existing), before);
        const QString fresh = path(QStringLiteral("fresh.ftp"));
        QString error;
        QVERIFY(!writePrivateProfileStrings(section, {{key, value}}, fresh, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(fresh));
        // All or none: a bad entry after good ones writes nothing either.
        QVERIFY(!writePrivateProfileStrings(
            section, {{QStringLiteral("port"), QStringLiteral("1")}, {key, value}}, existing, &error));
        QCOMPARE(fileBytes(existing), before);
    }

    void permissions()
    {
        const QString fresh = path(QStringLiteral("fresh.ftp"));
        QVERIFY(WritePrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("k"), QStringLiteral("v"), fresh));
        // A new file is readable and writable by its owner only. The cast gives QCOMPARE two
        // operands of one type.
        QCOMPARE(modeOf(fresh), mode_t(0600));

        const QString shared = path(QStringLiteral("shared.ftp"));
        QVERIFY(writeBytes(shared, "[PROFIL]\nk=old\n"));
        // Sets the mode explicitly so that the umask doesn't matter. 0644 differs from the 0600 of
        // a new file, which shows that the existing mode is kept.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0644) == 0);
        QVERIFY(WritePrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("k"), QStringLiteral("v"), shared));
        QCOMPARE(modeOf(shared), mode_t(0644));

        // A symbolic link stays a link; the file it names is updated.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("real")));
        const QString target = path(QStringLiteral("real/target.ftp"));
        QVERIFY(writeBytes(target, "[PROFIL]\nk=old\n"));
        const QString link = path(QStringLiteral("link.ftp"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(WritePrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("k"), QStringLiteral("new"), link));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(fileBytes(target), QByteArray("[PROFIL]\nk=new\n"));

        // No temporary file is left behind.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({QStringLiteral("fresh.ftp"), QStringLiteral("link.ftp"), QStringLiteral("shared.ftp")}));
        QCOMPARE(QDir(path(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("target.ftp")});
    }

    void failedWrite_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder is a file") << QStringLiteral("folder is a file");
        QTest::newRow("target is a folder") << QStringLiteral("target is a folder");
        QTest::newRow("file too large to be a profile") << QStringLiteral("too large");
        QTest::newRow("unreadable file") << QStringLiteral("unreadable");
        QTest::newRow("read-only folder") << QStringLiteral("read-only folder");
    }

    void failedWrite()
    {
        // Nothing is written and the result says so; what was there stays as it was.
        QFETCH(QString, kind);
        QString file;
        QByteArray before;
        if (kind == QLatin1String("folder is a file")) {
            QVERIFY(writeBytes(path(QStringLiteral("plain")), "x"));
            // The path runs through a plain file, so nothing can be created there.
            file = path(QStringLiteral("plain/site.ftp"));
        } else if (kind == QLatin1String("target is a folder")) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("site.ftp")));
            file = path(QStringLiteral("site.ftp"));
        } else if (kind == QLatin1String("too large")) {
            file = path(QStringLiteral("big.ftp"));
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.write("[PROFIL]\nsname=x\n") > 0);
            // One byte over the limit is enough for a refusal, although the file starts with a
            // valid section and key.
            QVERIFY(big.resize(kMaxProfileFileBytes + 1)); // sparse, quick
        } else {
            // Both remaining kinds depend on permission bits, which the system doesn't enforce for
            // root.
            if (::geteuid() == 0)
                QSKIP("permission bits do not bind root");
            if (kind == QLatin1String("unreadable")) {
                file = path(QStringLiteral("locked.ftp"));
                QVERIFY(writeBytes(file, "[PROFIL]\nsname=x\n"));
                // Mode 0200 allows writing but not reading. The write must still fail, because the
                // other lines can't be kept if they can't be read.
                QVERIFY(::chmod(QFile::encodeName(file).constData(), 0200) == 0);
            } else {
                QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("ro")));
                file = path(QStringLiteral("ro/site.ftp"));
                QVERIFY(writeBytes(file, "[PROFIL]\nsname=x\n"));
                // The file itself is writable, but no entry can be created or renamed in its
                // folder. The mode is put back at the end of the test so that cleanup() can empty
                // the folder.
                QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("ro"))).constData(), 0555) == 0);
            }
        }
        const QFileInfo info(file);
        // -1 stands for "no regular file", so the later comparison also notices a file appearing
        // where there was none.
        const qint64 sizeBefore = info.isFile() ? info.size() : -1;
        QString error;
        QVERIFY(!writePrivateProfileStrings(
            QStringLiteral("PROFIL"), {{QStringLiteral("sname"), QStringLiteral("y")}}, file, &error));
        QVERIFY2(!error.isEmpty(), "a failed write explains itself");
        QFileInfo after(file);
        after.refresh();
        QCOMPARE(after.isFile() ? after.size() : -1, sizeBefore);
        ::chmod(QFile::encodeName(path(QStringLiteral("ro"))).constData(), 0755);
        ::chmod(QFile::encodeName(path(QStringLiteral("locked.ftp"))).constData(), 0600);
    }

    void oddFilesReadAsDefault_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO (must not block)") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("file too large to be a profile") << QStringLiteral("too large");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }

    // A read falls back to the default for each of these, while readProfileBytes tells through its
    // flag whether the file was merely missing or could not be used.
    void oddFilesReadAsDefault()
    {
        QFETCH(QString, kind);
        const QString file = path(QStringLiteral("odd.ftp"));
        if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading normally waits for a writer. None comes here, so a plain
            // open would hang the test.
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("odd.ftp")));
        } else if (kind == QLatin1String("too large")) {
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.write("[PROFIL]\nsname=x\n") > 0);
            QVERIFY(big.resize(kMaxProfileFileBytes + 1));
        } else {
            QVERIFY(QFile::link(path(QStringLiteral("nowhere.ftp")), file));
        }
        QCOMPARE(
            GetPrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("sname"), QStringLiteral("d"), 49, file),
            QStringLiteral("d"));
        // Starts as true, so the rows expecting false pass only if the call really sets it.
        bool ok = true;
        QVERIFY(readProfileBytes(file, &ok).isEmpty());
        QCOMPARE(ok, kind == QLatin1String("dangling")); // a dangling link is a missing file
    }

    // The kind is either a name known to garbageOfKind() or the bytes to repeat. Most rows expect
    // "found" from the tail; the last two expect a value from the garbage itself, since the first
    // match wins.
    void garbage_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("random bytes") << QByteArray("random") << QStringLiteral("found");
        QTest::newRow("only CRs") << QByteArray("\r") << QStringLiteral("found");
        QTest::newRow("only LFs") << QByteArray("\n") << QStringLiteral("found");
        QTest::newRow("only '['") << QByteArray("[") << QStringLiteral("found");
        QTest::newRow("only '='") << QByteArray("=") << QStringLiteral("found");
        QTest::newRow("only 0xFF") << QByteArray("\xff") << QStringLiteral("found");
        QTest::newRow("truncated UTF-8") << QByteArray("\xe2\x82") << QStringLiteral("found");
        QTest::newRow("one line without end") << QByteArray("one long line") << QStringLiteral("found");
        QTest::newRow("many section headers") << QByteArray("[PROFIL]\n") << QStringLiteral("found");
        QTest::newRow("many entries of the section") << QByteArray("[PROFIL]\nk=v\n") << QStringLiteral("found");
        QTest::newRow("many sname entries, first wins")
            << QByteArray("[profil]\nSNAME=early\n") << QStringLiteral("early");
        QTest::newRow("a 10 MB value cut to 49") << QByteArray("long value") << QString(49, QLatin1Char('v'));
    }

    void garbage()
    {
        // 10 MB of garbage reads and writes in linear time without crashing; the section at its end is found.
        QFETCH(QByteArray, kind);
        QFETCH(QString, expected);
        // The leading LF ends whatever line the garbage stopped in, so the header starts a line of
        // its own.
        const QByteArray content = garbageOfKind(kind) + "\n[PROFIL]\nsname=found\n";
        const QString file = path(QStringLiteral("garbage.ftp"));
        QVERIFY(writeBytes(file, content));
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("sname"), QString(), 49, file),
                 expected);
        // A key that doesn't exist forces the search through to the end of the file, the longest
        // path for a read.
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("nothere"), QString(), 49, file),
                 QString());
        QVERIFY(
            WritePrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("adresa"), QStringLiteral("a"), file));
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("PROFIL"), QStringLiteral("adresa"), QString(), 74, file),
                 QStringLiteral("a"));
        // Allows 11 bytes of growth: 8 for "adresa=a", 2 for line ends and 1 for the literal's
        // closing NUL. More would mean that the garbage had been re-encoded or rewritten.
        QVERIFY(QFileInfo(file).size() - content.size() <= qint64(sizeof("adresa=a\n\n")));
    }

    // The second column says whether the bytes are well-formed UTF-8. If not, the whole array is
    // read as Windows-1252, one character per byte, as the expected texts show.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("text");
        QTest::addRow("ascii") << QByteArray("abc") << true << QStringLiteral("abc");
        QTest::addRow("two-byte") << QByteArray("\xc3\xa9") << true << QStringLiteral("é");
        QTest::addRow("three-byte") << QByteArray("\xe2\x82\xac") << true << QStringLiteral("€");
        QTest::addRow("four-byte") << QByteArray("\xf0\x9f\x98\x80") << true << QStringLiteral("😀");
        // Dropping a byte order mark belongs to reading the file, not to decoding a piece of text;
        // otherwise a value starting with U+FEFF would lose it.
        QTest::addRow("leading U+FEFF kept") << QByteArray("\xef\xbb\xbfx") << true << QStringLiteral("\ufeffx");
        QTest::addRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true << QString::fromUcs4(U"\U0010FFFF");
        QTest::addRow("lone e acute byte") << QByteArray("caf\xe9") << false << QStringLiteral("café");
        QTest::addRow("0x80 euro") << QByteArray("\x80") << false << QStringLiteral("€");
        QTest::addRow("0x9F") << QByteArray("\x9f") << false << QStringLiteral("Ÿ");
        // 0xC0 0xAF would be '/' in two bytes where one is enough. UTF-8 forbids that, so the
        // bytes become the two characters À and ¯.
        QTest::addRow("overlong '/'") << QByteArray("\xc0\xaf") << false << QStringLiteral("À¯");
        QTest::addRow("overlong three-byte") << QByteArray("\xe0\x80\xaf") << false << QStringLiteral("à€¯");
        QTest::addRow("surrogate") << QByteArray("\xed\xa0\x80") << false << QStringLiteral("í\u00a0€");
        QTest::addRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << QStringLiteral("ô\u0090€€");
        // The 'a' is valid by itself, but the unfinished sequence after it sends the whole array
        // to Windows-1252, giving four bytes' worth of nothing extra: 0xE2 is â and 0x82 is ‚.
        QTest::addRow("truncated") << QByteArray("a\xe2\x82") << false << QStringLiteral("aâ‚");
        // The literal is split because a hex escape takes in all hex digits that follow, and "abc"
        // would be read as part of it.
        QTest::addRow("stray continuation") << QByteArray("\x80"
                                                          "abc")
                                            << false << QStringLiteral("€abc");
        QTest::addRow("0xF5") << QByteArray("\xf5\x80\x80\x80") << false << QStringLiteral("õ€€€");
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, text);
        QCOMPARE(isValidUtf8(bytes), utf8);
        QCOMPARE(decodeProfileText(bytes), text);
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a source file,
// so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profilefile.moc"
