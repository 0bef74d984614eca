/*
 * Tests that write site profiles to files and read them back, checking both the bytes on disk and
 * the values loaded. Each test works in its own temporary folder: init() creates it and points the
 * profile folder and the password key folder into it, and cleanup() takes both settings back and
 * deletes it. The two folders are process-wide settings, so a test that changes one relies on
 * cleanup() to undo it. The round trip saves, inspects the raw file and then compares the loaded
 * fields; other tests start from hand-written bytes or make a save fail.
 */
#include "session/passprot.h"
#include "session/profile.h"
#include "session/profilefile.h"
#include "support/filetools.h"
#include "support/testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

// Lets a whole SiteProfile be a column of a data table and come back through QFETCH. It has to
// stand outside every namespace and before the first such use.
Q_DECLARE_METATYPE(larkspan::SiteProfile)

namespace
{

// The initializer is positional and takes strings throughout, so a string member added in the
// middle of SiteProfile would shift the values without a compile error. The last two stay empty;
// folderPair() sets its two folders by name.
SiteProfile
site(const QString& name, const QString& server, const QString& user, const QString& pass, const QString& port)
{
    return SiteProfile{name, server, user, pass, port, QString(), QString()};
}

} // namespace

class TestProfile : public QObject
{
    Q_OBJECT

private:
    // Owned here: created in init() and deleted in cleanup(), which also removes the folder from
    // disk. Being a pointer, it can be replaced for each data row, so no row sees the files of
    // another.
    QTemporaryDir* m_dir = nullptr;
    // Named by init() but not created, so a first save has to make it; a test that puts files
    // there itself must create it first, as listing() does.
    QString m_folder;

    // The fallback <missing> keeps an absent key apart from an empty one. saveAndLoad() needs
    // this, since it expects pass to be present with no value.
    QString read(const QString& file, const char* key) const
    {
        return GetPrivateProfileStringA(
            kProfileSection, QString::fromLatin1(key), QStringLiteral("<missing>"), kWholeValue, file);
    }

private slots:
    // Test mode moves the writable locations of QStandardPaths away from the user's own settings,
    // which matters to folders(), where the default folder is worked out.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        setPasswordKeyFolder(m_dir->filePath(QStringLiteral("keys")));
        m_folder = m_dir->filePath(QStringLiteral("profiles"));
        setProfileFolder(m_folder);
    }

    // Qt Test calls this after a failed check too, so a test that returns early does not leave its
    // folders set for the next one. An empty profile folder brings back the default.
    void cleanup()
    {
        setPasswordKeyFolder(QString());
        setProfileFolder(QString());
        delete m_dir;
        m_dir = nullptr;
    }

    // protectedStored says whether passprot must hold something after the save, and loadedPassword
    // what loading then gives. Both depend on savePassword and on the password: with an empty
    // password passprot stays empty even when saving is on, and with saving off the password is
    // gone after loading.
    void saveAndLoad_data()
    {
        QTest::addColumn<SiteProfile>("profile");
        QTest::addColumn<bool>("savePassword");
        QTest::addColumn<bool>("protectedStored");
        QTest::addColumn<QString>("loadedPassword");

        const SiteProfile mirror = site(QStringLiteral("Mirror"),
                                        QStringLiteral("ftp.example.org"),
                                        QStringLiteral("joe"),
                                        QStringLiteral("s3cret pass"),
                                        QStringLiteral("21"));
        QTest::addRow("password saved") << mirror << true << true << mirror.password;
        QTest::addRow("password not saved") << mirror << false << false << QString();
        QTest::addRow("save ticked, empty password")
            << site(QStringLiteral("Mirror"), QStringLiteral("h"), QStringLiteral("u"), QString(), QStringLiteral("21"))
            << true << false << QString();
        QTest::addRow("anonymous with an e-mail password") << site(QStringLiteral("Pub"),
                                                                   QStringLiteral("ftp.pub.example"),
                                                                   QStringLiteral("anonymous"),
                                                                   QStringLiteral("guest@example.org"),
                                                                   QStringLiteral("21"))
                                                           << true << true << QStringLiteral("guest@example.org");
        QTest::addRow("non-ASCII fields") << site(QStringLiteral("Café €"),
                                                  QStringLiteral("ftp.zürich.example"),
                                                  QStringLiteral("jürgen"),
                                                  QStringLiteral("pässwörd"),
                                                  QStringLiteral("2121"))
                                          << true << true << QStringLiteral("pässwörd");
        // Reading drops blanks around a value and a pair of quotes, as the load row with PASS =
        // "clear 2" shows, so values that begin or end with these must be written in a way that
        // survives it. The quoted user name has to come back with its quotes.
        QTest::addRow("blanks and quotes kept") << site(QStringLiteral(" spaced "),
                                                        QStringLiteral("'host'"),
                                                        QStringLiteral("\"u\""),
                                                        QStringLiteral(" p "),
                                                        QString())
                                                << true << true << QStringLiteral(" p ");
        // The protocol travels inside the address; the file format is unchanged.
        for (const char* scheme : {"ftp", "ftpes", "ftps", "sftp"}) {
            const SiteProfile secure = site(QStringLiteral("Secure"),
                                            QString::fromLatin1(scheme) + QStringLiteral("://files.example.org"),
                                            QStringLiteral("joe"),
                                            QStringLiteral("pw"),
                                            QStringLiteral("21"));
            QTest::addRow("address with %s://", scheme) << secure << true << true << secure.password;
        }
        QTest::addRow("empty port written empty")
            << site(QStringLiteral("NoPort"), QStringLiteral("h"), QString(), QString(), QString()) << false << false
            << QString();
    }

    void saveAndLoad()
    {
        QFETCH(SiteProfile, profile);
        QFETCH(bool, savePassword);
        QFETCH(bool, protectedStored);
        QFETCH(QString, loadedPassword);

        const QString file = profileFilePath(profileFolder(), profile.siteName);
        QString error;
        QVERIFY2(saveProfile(file, profile, savePassword, &error), qPrintable(error));
        QVERIFY(QFileInfo(m_folder).isDir()); // made on first save

        // The six keys, in order, "pass" always empty.
        const QByteArray bytes = fileBytes(file);
        QStringList keys;
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.contains('='))
                keys << QString::fromUtf8(line.left(line.indexOf('=')));
        }
        QCOMPARE(keys,
                 QStringList({QStringLiteral("sname"),
                              QStringLiteral("adresa"),
                              QStringLiteral("ID"),
                              QStringLiteral("pass"),
                              QStringLiteral("passprot"),
                              QStringLiteral("port")}));
        QVERIFY(bytes.startsWith("[PROFIL]\n"));
        QCOMPARE(read(file, "pass"), QString());
        QCOMPARE(read(file, "passprot").isEmpty(), !protectedStored);
        // Short passwords are left out because they turn up by chance: p, the trimmed form of the
        // password with blanks, is already in pass= and port=. Those rows still check the loaded
        // password.
        if (profile.password.trimmed().size() >= 4)
            QVERIFY2(!bytes.contains(profile.password.trimmed().toUtf8()), "no clear password in the file");

        const SiteProfile loaded = loadProfile(file);
        QCOMPARE(loaded.siteName, profile.siteName);
        QCOMPARE(loaded.server, profile.server);
        QCOMPARE(loaded.user, profile.user);
        QCOMPARE(loaded.password, loadedPassword);
        QCOMPARE(loaded.port, profile.port);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<SiteProfile>("expected");

        QTest::addRow("as the Windows program writes it")
            << QByteArray("[PROFIL]\r\nsname=Mirror\r\nadresa=ftp.example.org\r\nID=anonymous\r\npass=\r\npassprot=\r\n"
                          "port=21\r\n")
            << site(QStringLiteral("Mirror"),
                    QStringLiteral("ftp.example.org"),
                    QStringLiteral("anonymous"),
                    QString(),
                    QStringLiteral("21"));
        // An empty passprot counts as none, so the clear password in pass is used. The next row
        // has no passprot at all and gives its password the same way; it also shows that section
        // and key names ignore case and that blanks and quotes around a value fall away.
        QTest::addRow("clear password in pass, passprot empty")
            << QByteArray("[PROFIL]\r\nsname=Old\r\nadresa=h\r\nID=u\r\npass=clear1\r\npassprot=\r\nport=21\r\n")
            << site(QStringLiteral("Old"),
                    QStringLiteral("h"),
                    QStringLiteral("u"),
                    QStringLiteral("clear1"),
                    QStringLiteral("21"));
        QTest::addRow("clear password in pass, passprot missing")
            << QByteArray("[profil]\nSNAME = Old\nPASS = \"clear 2\"\n")
            << site(QStringLiteral("Old"), QString(), QString(), QStringLiteral("clear 2"), QString());
        // The 60 bytes are proper Base64 but were not made by protectPassword(), so they do not
        // open. The result is an empty password: once passprot has a value, pass is no longer
        // consulted.
        QTest::addRow("passprot that does not open gives empty, not pass")
            << QByteArray("[PROFIL]\nsname=X\npass=clear\npassprot=" + QByteArray(60, 'x').toBase64() + "\n")
            << site(QStringLiteral("X"), QString(), QString(), QString(), QString());
        QTest::addRow("missing section") << QByteArray("[OTHER]\nsname=X\n") << SiteProfile{};
        // Each value is cut, not refused: 80 characters in adresa come back as 74, and 60 in sname
        // or 50 in the other keys as 49.
        QTest::addRow("read limits: 49 and 74 characters")
            << (QByteArray("[PROFIL]\nsname=") + QByteArray(60, 'n') + "\nadresa=" + QByteArray(80, 's') + "\nID=" +
                QByteArray(50, 'u') + "\npass=" + QByteArray(50, 'p') + "\nport=" + QByteArray(50, '9') + "\n")
            << site(QString(49, QLatin1Char('n')),
                    QString(74, QLatin1Char('s')),
                    QString(49, QLatin1Char('u')),
                    QString(49, QLatin1Char('p')),
                    QString(49, QLatin1Char('9')));
        // E9 and 80 are é and € in Windows-1252. Neither byte is valid UTF-8 here, and Latin-1
        // would turn 80 into a control character.
        QTest::addRow("Windows-1252 name")
            << QByteArray("[PROFIL]\r\nsname=Caf\xe9 \x80\r\n")
            << site(QStringLiteral("Café €"), QString(), QString(), QString(), QString());
    }

    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(SiteProfile, expected);
        const QString file = m_dir->filePath(QStringLiteral("site.ftp"));
        QVERIFY(writeBytes(file, content));
        const SiteProfile loaded = loadProfile(file);
        QCOMPARE(loaded.siteName, expected.siteName);
        QCOMPARE(loaded.server, expected.server);
        QCOMPARE(loaded.user, expected.user);
        QCOMPARE(loaded.password, expected.password);
        QCOMPARE(loaded.port, expected.port);
    }

    void loadMissingFile()
    {
        const SiteProfile loaded = loadProfile(m_dir->filePath(QStringLiteral("nothing.ftp")));
        QVERIFY(loaded.siteName.isEmpty() && loaded.server.isEmpty() && loaded.user.isEmpty() &&
                loaded.password.isEmpty() && loaded.port.isEmpty());
    }

    void protectedPasswordWinsOverClear()
    {
        const QString file = m_dir->filePath(QStringLiteral("site.ftp"));
        const QString prot = protectPassword(QStringLiteral("from passprot"));
        QVERIFY(writeBytes(file, "[PROFIL]\npass=from pass\npassprot=" + prot.toLatin1() + "\n"));
        QCOMPARE(loadProfile(file).password, QStringLiteral("from passprot"));
    }

    void saveKeepsTheRest()
    {
        // Saving over a profile replaces its keys in place and keeps everything else.
        const QString file = m_dir->filePath(QStringLiteral("site.ftp"));
        // The old file holds a clear password. Even with savePassword false the save must empty
        // pass, and passprot stays empty although the new profile carries pw. The line ends remain
        // CRLF, while a file made from nothing uses plain LF.
        QVERIFY(writeBytes(file,
                           "; my notes\r\n[PROFIL]\r\nsname=Old\r\nadresa=old.example\r\nID=u\r\npass=clear\r\n"
                           "passprot=\r\nport=21\r\ncomment=kept\r\n\r\n[Extra]\r\nx=y\r\n"));
        QString error;
        QVERIFY(saveProfile(file,
                            site(QStringLiteral("New"),
                                 QStringLiteral("new.example"),
                                 QStringLiteral("v"),
                                 QStringLiteral("pw"),
                                 QStringLiteral("2121")),
                            false,
                            &error));
        QCOMPARE(fileBytes(file),
                 QByteArray("; my notes\r\n[PROFIL]\r\nsname=New\r\nadresa=new.example\r\nID=v\r\npass=\r\n"
                            "passprot=\r\nport=2121\r\ncomment=kept\r\n\r\n[Extra]\r\nx=y\r\n"));
    }

    // The pair of folders browsed in step: two keys after "port", written only when set or there to
    // clear; a file without them (every older one) reads without a pair.
    void folderPair()
    {
        const QString file = m_dir->filePath(QStringLiteral("site.ftp"));
        const QByteArray old("[PROFIL]\r\nsname=Web\r\nadresa=h\r\nID=u\r\npass=\r\npassprot=\r\nport=21\r\n");
        QVERIFY(writeBytes(file, old));
        SiteProfile profile = loadProfile(file);
        QVERIFY(profile.syncLocal.isEmpty() && profile.syncRemote.isEmpty());
        QString error;
        QVERIFY(saveProfile(file, profile, false, &error));
        QCOMPARE(fileBytes(file), old);

        profile.syncLocal = QStringLiteral("/home/jürgen/my site");
        profile.syncRemote = QStringLiteral("/www/");
        QVERIFY(saveProfile(file, profile, false, &error));
        QCOMPARE(fileBytes(file), old + "synclocal=/home/jürgen/my site\r\nsyncremote=/www/\r\n");
        const SiteProfile loaded = loadProfile(file);
        QCOMPARE(loaded.syncLocal, profile.syncLocal);
        QCOMPARE(loaded.syncRemote, profile.syncRemote);
        QCOMPARE(loaded.siteName, QStringLiteral("Web"));

        // Cleared: both keys stay, empty, and read as no pair.
        profile.syncLocal.clear();
        profile.syncRemote.clear();
        QVERIFY(saveProfile(file, profile, false, &error));
        QCOMPARE(fileBytes(file), old + "synclocal=\r\nsyncremote=\r\n");
        QVERIFY(loadProfile(file).syncLocal.isEmpty());
    }

    void saveFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("line break in the server (would add a key)") << QStringLiteral("line break");
        QTest::newRow("folder cannot be made") << QStringLiteral("folder");
        QTest::newRow("password cannot be protected") << QStringLiteral("key");
    }

    // savePassword is true in each case, since the key case depends on a password being protected.
    // The error text must not repeat that password, and the target file must not exist afterwards,
    // not even in part.
    void saveFailure()
    {
        // A failed save says why and writes nothing.
        QFETCH(QString, kind);
        SiteProfile profile = site(QStringLiteral("S"),
                                   QStringLiteral("h"),
                                   QStringLiteral("u"),
                                   QStringLiteral("Sesame-77"),
                                   QStringLiteral("21"));
        QString file = m_dir->filePath(QStringLiteral("S.ftp"));
        if (kind == QLatin1String("line break")) {
            // Written as it stands, the part after the line break would become an adresa line of
            // its own, so the save must refuse the value.
            profile.server = QStringLiteral("h\nadresa=evil.example");
        } else if (kind == QLatin1String("folder")) {
            // A plain file stands where a folder is needed. This fails for every user, whereas a
            // folder without write permission would not stop root.
            QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("plain")), "x"));
            file = m_dir->filePath(QStringLiteral("plain/sub/S.ftp"));
        } else {
            QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("plain")), "x"));
            setPasswordKeyFolder(m_dir->filePath(QStringLiteral("plain/larkspan")));
        }
        QString error;
        QVERIFY(!saveProfile(file, profile, true, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(QStringLiteral("Sesame-77")));
        QVERIFY(!QFileInfo::exists(file));
    }

    void folders()
    {
        QCOMPARE(profileFolder(), m_folder);
        QCOMPARE(profileFilePath(m_folder, QStringLiteral("Mirror")), m_folder + QStringLiteral("/Mirror.ftp"));
        QCOMPARE(profileFilePath(QStringLiteral("/"), QStringLiteral("Mirror")), QStringLiteral("/Mirror.ftp"));

        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/larkspan");
        // A folder is accepted when it exists, is a folder and can be written to; a missing path,
        // a plain file, an empty path and a read-only folder lead to the configuration folder
        // instead.
        QCOMPARE(defaultProfileFolder(m_dir->path()), m_dir->path());
        QCOMPARE(defaultProfileFolder(m_dir->filePath(QStringLiteral("missing"))), config);
        QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("plain")), "x"));
        QCOMPARE(defaultProfileFolder(m_dir->filePath(QStringLiteral("plain"))), config);
        QCOMPARE(defaultProfileFolder(QString()), config);
        // Permission bits do not hold root back, so as root the read-only folder would count as
        // writable and the check would fail.
        if (::geteuid() != 0) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("ro")));
            QVERIFY(::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("ro"))).constData(), 0555) == 0);
            QCOMPARE(defaultProfileFolder(m_dir->filePath(QStringLiteral("ro"))), config);
            ::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("ro"))).constData(), 0755);
        }

        setProfileFolder(QString());
        QCOMPARE(profileFolder(), defaultProfileFolder(QCoreApplication::applicationDirPath()));
    }

    void listing()
    {
        QVERIFY(QDir().mkpath(m_folder));
        // A.ftp and a.ftp need a file system that tells case apart. The list takes names ending in
        // .ftp in either case; the hidden file, the other endings and the directory folder.ftp are
        // left out.
        const QStringList files = {QStringLiteral("b.ftp"),
                                   QStringLiteral("A.ftp"),
                                   QStringLiteral("a.ftp"),
                                   QStringLiteral("c.FTP"),
                                   QStringLiteral("Zeta.ftp"),
                                   QStringLiteral("éclair.ftp"),
                                   QStringLiteral(".hidden.ftp"),
                                   QStringLiteral("notes.txt"),
                                   QStringLiteral("x.ftp.bak"),
                                   QStringLiteral("noext")};
        for (const QString& name : files)
            QVERIFY(writeBytes(m_folder + QLatin1Char('/') + name, "[PROFIL]\n"));
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("folder.ftp")));
        // A name that is not UTF-8 is read as Windows-1252 and keeps its bytes.
        const QByteArray latin = QFile::encodeName(m_folder) + "/d\xe9j\xe0 \x80.ftp";
        QVERIFY(writeRawFile(latin, "[PROFIL]\n"));
        // The order ignores case first and then puts the capital before the small letter, so A
        // comes before a, and Zeta after d. éclair follows Zeta, as its code point does, and does
        // not stand beside e as in a dictionary.
        QCOMPARE(listProfiles(m_folder),
                 QStringList({QStringLiteral("A.ftp"),
                              QStringLiteral("a.ftp"),
                              QStringLiteral("b.ftp"),
                              QStringLiteral("c.FTP"),
                              QString::fromUtf8("déjà €.ftp"),
                              QStringLiteral("Zeta.ftp"),
                              QStringLiteral("éclair.ftp")}));
        const QList<ProfileFile> listed = listProfileFiles(m_folder);
        QCOMPARE(listed.size(), 7);
        // rawName keeps the bytes found on disk. The shown name cannot stand in for them, because
        // encoding it as UTF-8 would give the path of a different file.
        QCOMPARE(listed.at(4).rawName, QByteArray("d\xe9j\xe0 \x80.ftp"));
        QCOMPARE(listed.at(0).rawName, QByteArray("A.ftp"));
        QCOMPARE(listProfiles(m_dir->filePath(QStringLiteral("missing"))), QStringList());
    }

    void saveThenList()
    {
        // Saving a site named Mirror makes Mirror.ftp in the profile folder.
        QVERIFY(
            saveProfile(profileFilePath(profileFolder(), QStringLiteral("Mirror")),
                        site(QStringLiteral("Mirror"), QStringLiteral("h"), QString(), QString(), QStringLiteral("21")),
                        false));
        QCOMPARE(listProfiles(profileFolder()), QStringList{QStringLiteral("Mirror.ftp")});
    }
};

QTEST_GUILESS_MAIN(TestProfile)
#include "test_profile.moc"
