/*
 * Runs protectPassword() and unprotectPassword() against a key file in a temporary folder. The
 * first protection creates the key, later calls read it, and text that can't be opened gives an
 * empty string. The key folder is set through setPasswordKeyFolder() and stays in force between
 * calls, so each test starts by pointing it at a new place and ends by resetting it. Besides the
 * round trip, the tests cover damaged text, a wrong, missing or unusable key, file modes and
 * several threads making the first key at once.
 */
#include "session/passprot.h"
#include "support/filetools.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Restores the process umask when a test ends.
struct UmaskGuard
{
    // umask() sets the new mask and returns the old one in the same call, so the old value is kept
    // here for the destructor. The mask belongs to the whole process, not just this thread.
    explicit UmaskGuard(mode_t mask) : previous(::umask(mask))
    {
    }
    ~UmaskGuard()
    {
        ::umask(previous);
    }
    mode_t previous;
};

// The bytes stored on top of the password: a 24-byte nonce and a 16-byte tag, 40 in all. The
// one-character password "x" therefore decodes to 41 bytes.
constexpr qsizetype kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

} // namespace

class TestPassProt : public QObject
{
    Q_OBJECT

private:
    // Owned by the fixture: init() creates it and cleanup() deletes it, which also removes the
    // folder and the keys inside.
    QTemporaryDir* m_dir = nullptr;
    QString m_keys;

    QString keyFile() const
    {
        return m_keys + QLatin1Char('/') + kPasswordKeyFileName;
    }

private slots:
    void initTestCase()
    {
        // Sends the standard locations to test folders, so the default key folder is not the
        // user's real one.
        QStandardPaths::setTestModeEnabled(true);
    }

    // Qt Test calls this before every test function and again for each data row, so each row
    // begins without a key.
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        // Parents missing on purpose: the first protection makes them.
        m_keys = m_dir->filePath(QStringLiteral("data/larkspan"));
        setPasswordKeyFolder(m_keys);
    }

    void cleanup()
    {
        // Resets the setting before the folder is deleted, so it doesn't go on naming a path that
        // is gone.
        setPasswordKeyFolder(QString());
        delete m_dir;
        m_dir = nullptr;
    }

    void defaultFolder()
    {
        // An empty folder name selects the default: "larkspan" under the generic data location.
        setPasswordKeyFolder(QString());
        QCOMPARE(passwordKeyFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/larkspan"));
        setPasswordKeyFolder(m_keys);
        QCOMPARE(passwordKeyFolder(), m_keys);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addRow("ascii") << QStringLiteral("s3cret!");
        QTest::addRow("one character") << QStringLiteral("x");
        QTest::addRow("blanks and quotes") << QStringLiteral(" \"a b\" 'c' ");
        QTest::addRow("non-ASCII") << QStringLiteral("pässwörd€日本😀");
        QTest::addRow("long") << QString(1000, QLatin1Char('p'));
        // An empty password still gives non-empty text, the 40 bytes of nonce and tag, so it can
        // be told from a failed protection, which returns an empty string.
        QTest::addRow("empty") << QString();
    }

    void roundTrip()
    {
        QFETCH(QString, password);
        const QString stored = protectPassword(password);
        QVERIFY(!stored.isEmpty());
        QCOMPARE(unprotectPassword(stored), password);

        // The stored form is Base64 of nonce, ciphertext and tag, and shows nothing of the password.
        const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decoded);
        // The size is counted in UTF-8 bytes, not characters: "€" is one character but adds three
        // bytes.
        QCOMPARE(decoded.decoded.size(), kOverhead + password.toUtf8().size());
        // Very short passwords are left out, since a single "x" can turn up in random Base64 by
        // chance and an empty string is contained in every text.
        if (password.size() >= 4) {
            QVERIFY(!stored.contains(password));
            QVERIFY(!decoded.decoded.contains(password.toUtf8()));
            QVERIFY(!stored.contains(QString::fromLatin1(password.toUtf8().toBase64())));
        }

        // A fresh nonce each time: the same password never gives the same text twice.
        const QString again = protectPassword(password);
        QVERIFY(again != stored);
        const auto decodedAgain =
            QByteArray::fromBase64Encoding(again.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decodedAgain.decoded.left(crypto_secretbox_NONCEBYTES) !=
                decoded.decoded.left(crypto_secretbox_NONCEBYTES));
        QCOMPARE(unprotectPassword(again), password);
    }

    void damaged_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("one character changed in the ciphertext") << QStringLiteral("flip");
        QTest::newRow("one character changed in the nonce") << QStringLiteral("flip nonce");
        QTest::newRow("truncated") << QStringLiteral("truncate");
        QTest::newRow("bytes appended") << QStringLiteral("append");
        QTest::newRow("shorter than nonce and tag") << QStringLiteral("short");
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("not Base64") << QStringLiteral("not base64");
        QTest::newRow("blank inside") << QStringLiteral("blank");
        QTest::newRow("non-ASCII character") << QStringLiteral("non-ascii");
        QTest::newRow("the clear password") << QStringLiteral("clear");
    }

    void damaged()
    {
        // Anything that does not open reads as an empty password, never as garbage.
        QFETCH(QString, damage);
        const QString password = QStringLiteral("correct horse");
        const QString stored = protectPassword(password);
        QVERIFY(!stored.isEmpty());
        QString text = stored;
        // Puts in "A", or "B" where an "A" already stands. The character always changes and the
        // text stays valid Base64, so the damage has to be caught after decoding.
        auto flipAt = [&](qsizetype at) {
            text[at] = text.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        };
        // The 13-byte password makes 53 bytes, or 72 Base64 characters, of which the first 32 hold
        // the nonce. Index 62 lies past it and index 2 inside it. Chopping four characters removes
        // a whole Base64 group, so the shortened text still decodes. The "short" case decodes to
        // 39 bytes, one less than the smallest possible content.
        if (damage == QLatin1String("flip"))
            flipAt(text.size() - 10);
        else if (damage == QLatin1String("flip nonce"))
            flipAt(2);
        else if (damage == QLatin1String("truncate"))
            text.chop(4);
        else if (damage == QLatin1String("append"))
            text =
                QString::fromLatin1((QByteArray::fromBase64(stored.toLatin1()) + QByteArray("\0\0\0", 3)).toBase64());
        else if (damage == QLatin1String("short"))
            text = QString::fromLatin1(QByteArray(kOverhead - 1, 'z').toBase64());
        else if (damage == QLatin1String("empty"))
            text.clear();
        else if (damage == QLatin1String("not base64"))
            text = QStringLiteral("!!!!") + text.mid(4);
        else if (damage == QLatin1String("blank"))
            text.insert(8, QLatin1Char(' '));
        else if (damage == QLatin1String("non-ascii"))
            text[5] = QChar(0xE9);
        else
            text = password;
        QVERIFY(text != stored || damage == QLatin1String("empty"));
        QCOMPARE(unprotectPassword(text), QString());
        // The key itself is untouched by failed attempts.
        QCOMPARE(unprotectPassword(stored), password);
    }

    void otherKey()
    {
        const QString stored = protectPassword(QStringLiteral("mine"));
        QVERIFY(!stored.isEmpty());

        // Another user's key (another key folder) does not open it.
        const QString other = m_dir->filePath(QStringLiteral("other/larkspan"));
        setPasswordKeyFolder(other);
        // Makes a key in the other folder, so the next check fails because the key differs and not
        // because there is none.
        QVERIFY(!protectPassword(QStringLiteral("theirs")).isEmpty());
        QCOMPARE(unprotectPassword(stored), QString());

        // No key at all: empty, and unprotecting makes no key.
        const QString none = m_dir->filePath(QStringLiteral("none/larkspan"));
        // The folder doesn't exist yet. Only protecting may create a key; reading must leave the
        // disk as it was.
        setPasswordKeyFolder(none);
        QCOMPARE(unprotectPassword(stored), QString());
        QVERIFY(!QFile::exists(none + QLatin1Char('/') + kPasswordKeyFileName));

        // The right key opens it again.
        setPasswordKeyFolder(m_keys);
        QCOMPARE(unprotectPassword(stored), QStringLiteral("mine"));
    }

    void keyFileModes_data()
    {
        QTest::addColumn<int>("umask");
        QTest::newRow("umask 022") << 022;
        // With nothing masked, a file made with default permissions would be open to everybody, so
        // the strict modes must be asked for explicitly.
        QTest::newRow("umask 0 (would allow everyone)") << 0;
    }

    void keyFileModes()
    {
        QFETCH(int, umask);
        // Must be in place before the first protection creates the folder and key. As a local
        // object it restores the mask even when a failed check returns early.
        const UmaskGuard guard(static_cast<mode_t>(umask));
        QVERIFY(!QFile::exists(keyFile()));
        QVERIFY(!protectPassword(QStringLiteral("p")).isEmpty());
        QCOMPARE(modeOf(m_keys), mode_t(0700));
        QCOMPARE(modeOf(keyFile()), mode_t(0600));
        QCOMPARE(QFileInfo(keyFile()).size(), qint64(crypto_secretbox_KEYBYTES));
        // Only the key file: no temporary file left.
        QCOMPARE(QDir(m_keys).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{kPasswordKeyFileName});
        // A second use reads the same key.
        const QByteArray key = [&] {
            QFile f(keyFile());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!protectPassword(QStringLiteral("q")).isEmpty());
        QFile f(keyFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), key);
    }

    void unusableKey_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("folderInstead");
        // A valid key has 32 bytes, so 31 and 33 are the nearest wrong sizes on either side.
        QTest::newRow("key file too short") << QByteArray(31, 'k') << false;
        QTest::newRow("key file too long") << QByteArray(33, 'k') << false;
        QTest::newRow("empty key file") << QByteArray() << false;
        QTest::newRow("folder where the key should be") << QByteArray() << true;
    }

    void unusableKey()
    {
        // A damaged key is never replaced (that would lose every saved password for good).
        QFETCH(QByteArray, content);
        QFETCH(bool, folderInstead);
        // Creates a real key first, so the stored text was once readable. That key is then swapped
        // for the unusable content.
        const QString stored = protectPassword(QStringLiteral("before"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(QFile::remove(keyFile()));
        if (folderInstead) {
            // Something exists at the key's path but can't be read as a file, which must not be
            // mistaken for a missing key.
            QVERIFY(QDir().mkdir(keyFile()));
        } else {
            QFile f(keyFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        // Protecting fails with an empty result and doesn't make a fresh key. Callers have to
        // treat empty text as a failure.
        QCOMPARE(protectPassword(QStringLiteral("after")), QString());
        QCOMPARE(unprotectPassword(stored), QString());
        if (!folderInstead)
            QCOMPARE(QFileInfo(keyFile()).size(), qint64(content.size()));
    }

    void keyFolderCannotBeMade()
    {
        // A plain file blocks the path, so no folder can be made below it. This works even when
        // the tests run as root, where denied permissions would not stop it.
        QFile blocker(m_dir->filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setPasswordKeyFolder(m_dir->filePath(QStringLiteral("file/larkspan")));
        QCOMPARE(protectPassword(QStringLiteral("p")), QString());
    }

    void concurrentFirstUse()
    {
        // Several first uses at once agree on one key: every text opens with the key that stayed.
        constexpr int count = 8;
        // Sized before the threads start, so each one writes only its own element and nothing is
        // reallocated. No lock is needed for the vector.
        std::vector<QString> stored(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&stored, i] { stored[size_t(i)] = protectPassword(QString::number(i)); });
        // The results may be read only after every thread has finished.
        for (std::thread& t : threads)
            t.join();
        // If two threads had each kept a key of their own, the text made with the losing key would
        // come back empty here.
        for (int i = 0; i < count; ++i)
            QCOMPARE(unprotectPassword(stored[size_t(i)]), QString::number(i));
        // Threads that lost the race must also clean up: just the one key file may remain.
        QCOMPARE(QDir(m_keys).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{kPasswordKeyFileName});
    }
};

QTEST_GUILESS_MAIN(TestPassProt)
#include "support/filetools.h"
#include "test_passprot.moc"
