/*
 * Turns a password into encrypted Base64 text and back, with a key that both directions load from
 * the same file. Each direction checks that libsodium is ready, then calls loadKey; only
 * protection lets it go on to create a missing key. The key is read from disk again for each call
 * that needs it, so the state the calls share is the folder override, under its mutex, and
 * libsodium's one-time start. A failed step gives an empty string with no reason attached.
 */
#include "session/passprot.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

// The key file is the raw key, so a different size here would make existing files unusable; the
// assertion stops such a build.
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
static_assert(kKeyBytes == 32);

std::mutex folderMutex;
QString folderOverride; // guarded by folderMutex

// sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs it
// once, even with several threads, and a failure stays for the life of the process.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The key in memory, wiped when it goes out of scope.
struct Key
{
    unsigned char bytes[kKeyBytes] = {};
    Key() = default;
    // No copies, so each set of key bytes has one owner that wipes it; pass a Key by reference.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        // Unlike a plain memset of a dying object, this call is not optimised away.
        sodium_memzero(bytes, sizeof bytes);
    }
};

// Only Missing may lead to a new key, so every other obstacle has to be reported as Unusable.
enum class KeyRead
{
    Ok,
    Missing,
    Unusable
};

// One read may return less than asked: after 20 of 32 bytes the next asks for 12 more. A file that
// ends early counts as failure.
bool readExactly(int fd, unsigned char* into, size_t count)
{
    size_t have = 0;
    while (have < count) {
        const ssize_t got = ::read(fd, into + have, count - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

bool writeExactly(int fd, const unsigned char* from, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, from + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is a failure too, or the loop could spin forever.
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// On Unusable the key may be partly filled, so its bytes count only after Ok.
KeyRead readKey(const QByteArray& path, Key& key)
{
    // O_NOFOLLOW refuses a link under the key's name, even a dangling one, as Unusable and not
    // Missing. O_NONBLOCK keeps a FIFO there from hanging the open.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? KeyRead::Missing : KeyRead::Unusable;
    struct stat st = {};
    // The checks use the open descriptor, so they concern the very file that is read. A file of 31
    // or 33 bytes is refused.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyBytes) &&
                    readExactly(fd, key.bytes, kKeyBytes);
    ::close(fd);
    return ok ? KeyRead::Ok : KeyRead::Unusable;
}

// Makes a new directory entry survive a crash. Failure is ignored, because the key is already in
// place and usable.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Creates the key folder (mode 0700) and its parents when missing.
bool makeKeyFolder(const QString& folder)
{
    // Only the parents come from mkpath; the last folder is left to mkdir, so it is private from
    // the start.
    const QFileInfo info(folder);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0)
        return ::chmod(native.constData(), 0700) == 0; // whatever the umask
    struct stat st = {};
    // errno still belongs to mkdir here and must be tested before stat can change it.
    return errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a new key file, or reads the one another process made first. The key is written to a
// private temporary file and hard-linked to its name, so the name only ever shows a whole key and
// the first of several racing creators wins.
bool createKey(const QString& folder, const QByteArray& path, Key& key)
{
    if (!makeKeyFolder(folder))
        return false;
    Key fresh;
    randombytes_buf(fresh.bytes, kKeyBytes);

    // mkostemp writes the real name over the X's, so temp must be its own buffer. Staying in the
    // key's folder keeps the link within one file system.
    QByteArray temp =
        QFile::encodeName(folder + QStringLiteral("/.") + kPasswordKeyFileName + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // O_CREAT | O_EXCL, mode 0600
    if (fd < 0)
        return false;
    // Synced before linking, so that a crash cannot leave the final name on a key whose bytes were
    // lost.
    const bool written = ::fchmod(fd, 0600) == 0 && writeExactly(fd, fresh.bytes, kKeyBytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        return false;
    }
    const int linked = ::link(temp.constData(), path.constData());
    // Saved at once, since unlink may overwrite errno.
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        syncFolder(QFile::encodeName(folder));
        memcpy(key.bytes, fresh.bytes, kKeyBytes);
        return true;
    }
    // The winner's key replaces ours: text sealed with the fresh one could not be opened from the
    // file.
    if (linkError == EEXIST)
        return readKey(path, key) == KeyRead::Ok;

    // A file system without hard links: create the name itself, exclusively.
    const int direct = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (direct < 0)
        return errno == EEXIST && readKey(path, key) == KeyRead::Ok;
    const bool done = writeExactly(direct, fresh.bytes, kKeyBytes) && ::fsync(direct) == 0;
    ::close(direct);
    // A partial file left behind would read as Unusable from then on and block any new key.
    if (!done) {
        ::unlink(path.constData());
        return false;
    }
    memcpy(key.bytes, fresh.bytes, kKeyBytes);
    return true;
}

// Unprotection passes false for `create`, because a new key could not open text sealed earlier.
bool loadKey(Key& key, bool create)
{
    const QString folder = passwordKeyFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + kPasswordKeyFileName);
    switch (readKey(path, key)) {
    case KeyRead::Ok:
        return true;
    case KeyRead::Missing:
        return create && createKey(folder, path, key);
    case KeyRead::Unusable:
        break;
    }
    // A damaged key file is left alone: replacing it would make every saved password unreadable
    // for good, where the user may still restore the file.
    return false;
}

} // namespace

QString passwordKeyFolder()
{
    {
        // The lock covers only the override, which is copied out while it is held.
        const std::lock_guard<std::mutex> lock(folderMutex);
        if (!folderOverride.isEmpty())
            return folderOverride;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/larkspan");
}

void setPasswordKeyFolder(const QString& folder)
{
    const std::lock_guard<std::mutex> lock(folderMutex);
    folderOverride = folder;
}

QString protectPassword(const QString& password)
{
    if (!sodiumReady())
        return {};
    Key key;
    if (!loadKey(key, true))
        return {};
    QByteArray plain = password.toUtf8();
    const auto plainSize = static_cast<size_t>(plain.size());
    // Layout: nonce, tag, ciphertext. An 8-byte password takes 24 + 16 + 8 = 48 bytes, or 64
    // Base64 characters.
    QByteArray box(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plainSize),
                   Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    const int sealed = crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                                             reinterpret_cast<const unsigned char*>(plain.constData()),
                                             plainSize,
                                             nonce,
                                             key.bytes);
    // Wiped before the result is tested, so the failure path clears it too.
    sodium_memzero(plain.data(), plainSize);
    if (sealed != 0)
        return {};
    return QString::fromLatin1(box.toBase64());
}

// The text is checked before the key file is touched. An empty password also comes back empty, so
// the result alone does not tell it from a failure.
QString unprotectPassword(const QString& stored)
{
    if (stored.isEmpty() || !sodiumReady())
        return {};
    for (const QChar c : stored) {
        if (c.unicode() > 0x7F)
            return {};
    }
    // Without the abort option Qt skips invalid characters, and damaged text would get past this
    // step.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QByteArray& box = *decoded;
    // Keeps the unsigned subtractions below from wrapping. Exactly 40 bytes is valid: an empty
    // password.
    if (static_cast<size_t>(box.size()) < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};
    Key key;
    if (!loadKey(key, false))
        return {};
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const size_t sealedSize = static_cast<size_t>(box.size()) - crypto_secretbox_NONCEBYTES;
    QByteArray plain(static_cast<qsizetype>(sealedSize - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // The tag is verified first, so a wrong key or a changed byte ends here without any plaintext.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   sealedSize,
                                   nonce,
                                   key.bytes) != 0)
        return {};
    QString password = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return password;
}

} // namespace larkspan
