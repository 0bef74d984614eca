// The SFTP engine's packets: requests as the protocol lays them out, and a server's packets read
// field by field, with every way a packet can lie (a length past its end, bytes left over, a
// count it cannot hold, a packet above the bound, a type no reply has) refused with a reason.

#include "sftp/sftpcodec.h"

#include <QTest>

#include <cstdint>

using namespace larkspan::sftp;

namespace
{

// These builders do not go through Writer, so a wrong byte order or length in the codec shows up
// as a mismatch with the expected bytes.
QByteArray u32(std::uint32_t v)
{
    // Most significant byte first: 0x01020304 becomes 01 02 03 04. The explicit length in the
    // return keeps zero bytes, which would otherwise end the string.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray u64(std::uint64_t v)
{
    // The high half goes first, so 1 << 33 becomes u32(2) followed by u32(0).
    return u32(std::uint32_t(v >> 32)) + u32(std::uint32_t(v));
}

QByteArray str(const QByteArray& s)
{
    return u32(std::uint32_t(s.size())) + s;
}

/// A packet body (type byte first) with its length in front.
QByteArray framed(const QByteArray& body)
{
    // The length does not count its own four bytes, which is why framing() compares against
    // mid(4).
    return u32(std::uint32_t(body.size())) + body;
}

QByteArray fullAttrs()
{
    // The protocol fixes the field order: size, uid, gid, permissions, access time, modification
    // time. A size of 5000000000 does not fit in 32 bits, so a truncated read would give
    // 705032704.
    return u32(ATTR_SIZE | ATTR_UIDGID | ATTR_PERMISSIONS | ATTR_ACMODTIME) + u64(5000000000ull) + u32(1000) +
           u32(1001) + u32(0100644) + u32(1600000000) + u32(1700000000);
}

} // namespace

// Qt Test runs each private slot as a test, except that lyingRepliesRefused_data() supplies the
// rows for lyingRepliesRefused(). The tests share no members, so none depends on another having
// run.
class TestSftpCodec : public QObject
{
    Q_OBJECT

private slots:
    void requestsAsTheProtocolLaysThemOut()
    {
        Attrs a;
        a.flags = ATTR_ACMODTIME;
        a.atime = 1;
        a.mtime = 2;
        // INIT has no request id: the 99 given to Writer must not appear, and the version follows
        // the type byte directly.
        QCOMPARE(Writer(FXP_INIT, 99).u32(3).finish(), framed(QByteArray(1, char(FXP_INIT)) + u32(3)));
        QCOMPARE(Writer(FXP_READ, 7).string("h1").u64(1ull << 33).u32(32768).finish(),
                 framed(QByteArray(1, char(FXP_READ)) + u32(7) + str("h1") + u64(1ull << 33) + u32(32768)));
        // Only the fields named in the flags are sent, so the flags word is followed by the two
        // times and nothing for size, owner or permissions.
        QCOMPARE(Writer(FXP_SETSTAT, 8).string("/a b").attrs(a).finish(),
                 framed(QByteArray(1, char(FXP_SETSTAT)) + u32(8) + str("/a b") + u32(ATTR_ACMODTIME) + u32(1) + u32(2)));
        // A name is sent as its bytes, whatever they are.
        const QByteArray odd("/x\"\\\xff");
        // The five bytes include 0xff, which is not valid UTF-8; a detour through decoded text
        // would change it.
        QCOMPARE(Writer(FXP_REMOVE, 9).string(odd).finish(), framed(QByteArray(1, char(FXP_REMOVE)) + u32(9) + str(odd)));
    }

    void repliesRead()
    {
        Reply r;
        QByteArray why;
        // True means the packet is well formed, not that the server reported success: an FX_EOF
        // status parses too.
        QVERIFY(parseReply(QByteArray(1, char(FXP_STATUS)) + u32(5) + u32(FX_EOF) + str("End") + str("en"), r, why));
        QCOMPARE(r.id, 5u);
        QCOMPARE(r.status, std::uint32_t(FX_EOF));
        QCOMPARE(r.message, QByteArray("End"));
        // Some servers end a status after its code.
        QVERIFY(parseReply(QByteArray(1, char(FXP_STATUS)) + u32(6) + u32(FX_OK), r, why));

        QVERIFY(parseReply(QByteArray(1, char(FXP_DATA)) + u32(7) + str(QByteArray(3, 'x')), r, why));
        QCOMPARE(r.data, QByteArray("xxx"));

        // Entries have no length of their own, so the second is found only if the first one's
        // name, long name and attributes were consumed exactly.
        const QByteArray name = QByteArray(1, char(FXP_NAME)) + u32(8) + u32(2) + str("a.txt") +
                                str("-rw-r--r-- 1 u g 5000000000 Jan 1 12:00 a.txt") + fullAttrs() + str("sub") + str("") +
                                u32(ATTR_PERMISSIONS) + u32(040755);
        QVERIFY2(parseReply(name, r, why), why.constData());
        QCOMPARE(r.names.size(), std::size_t(2));
        QCOMPARE(r.names[0].attrs.size, 5000000000ull);
        QCOMPARE(r.names[0].attrs.mtime, 1700000000u);
        QVERIFY(!r.names[0].attrs.isFolder());
        // The second entry's long name is empty, so its kind has to come from the permission bits:
        // 040755 is a directory, 0100644 a regular file.
        QVERIFY(r.names[1].attrs.isFolder());

        // Extended attributes are read past.
        QVERIFY(parseReply(QByteArray(1, char(FXP_ATTRS)) + u32(9) + u32(ATTR_SIZE | ATTR_EXTENDED) + u64(3) + u32(1) +
                               str("x@y") + str("z"),
                           r,
                           why));
        QCOMPARE(r.attrs.size, 3ull);

        ServerVersion v;
        // Extensions are name and value pairs up to the packet's end. An unknown one is passed
        // over, and limits stays false because it was not announced.
        QVERIFY(parseVersion(QByteArray(1, char(FXP_VERSION)) + u32(3) + str("posix-rename@openssh.com") + str("1") +
                                 str("fsync@openssh.com") + str("1") + str("other@x") + str("2"),
                             v,
                             why));
        QVERIFY(v.posixRename && v.fsync && !v.limits);
        Limits l;
        QVERIFY(parseLimits(u64(262144) + u64(261120) + u64(261120) + u64(0), l, why));
        QCOMPARE(l.maxRead, 261120ull);
        // All four numbers are required; three make 24 bytes instead of 32.
        QVERIFY(!parseLimits(u64(1) + u64(2) + u64(3), l, why));
    }

    void lyingRepliesRefused_data()
    {
        QTest::addColumn<QByteArray>("packet");
        // A valid start (type and id), so the rows built on it fail for what follows.
        const QByteArray status = QByteArray(1, char(FXP_STATUS)) + u32(1);
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("no id") << QByteArray(1, char(FXP_STATUS)) + QByteArray(2, '\0');
        QTest::addRow("status without code") << status;
        QTest::addRow("status message past the end") << status + u32(0) + u32(100) + "abc";
        QTest::addRow("bytes after the fields") << status + u32(0) + str("") + str("") + "x";
        // The length is the largest signed 32-bit value, so adding a position to it in that type
        // would overflow.
        QTest::addRow("data past the end") << QByteArray(1, char(FXP_DATA)) + u32(1) + u32(0x7fffffff) + "ab";
        QTest::addRow("empty handle") << QByteArray(1, char(FXP_HANDLE)) + u32(1) + str("");
        QTest::addRow("handle of 300 bytes") << QByteArray(1, char(FXP_HANDLE)) + u32(1) + str(QByteArray(300, 'h'));
        // A million entries are claimed with only five bytes behind the count.
        QTest::addRow("names the packet cannot hold") << QByteArray(1, char(FXP_NAME)) + u32(1) + u32(1000000) + str("a");
        // The size needs eight bytes, but four are left.
        QTest::addRow("a name cut short") << QByteArray(1, char(FXP_NAME)) + u32(1) + u32(1) + str("a") + str("b") +
                                                 u32(ATTR_SIZE) + u32(0);
        QTest::addRow("attributes cut short") << QByteArray(1, char(FXP_ATTRS)) + u32(1) + u32(ATTR_ACMODTIME) + u32(5);
        QTest::addRow("extended attributes beyond the packet")
            << QByteArray(1, char(FXP_ATTRS)) + u32(1) + u32(ATTR_EXTENDED) + u32(0x10000000);
        // The fields are complete for a READ request, so the type alone is the reason to refuse.
        QTest::addRow("a request's type") << QByteArray(1, char(FXP_READ)) + u32(1) + str("h") + u64(0) + u32(1);
        QTest::addRow("a version where a reply belongs") << QByteArray(1, char(FXP_VERSION)) + u32(3);
    }

    void lyingRepliesRefused()
    {
        QFETCH(QByteArray, packet);
        Reply r;
        QByteArray why;
        QVERIFY(!parseReply(packet, r, why));
        QVERIFY(!why.isEmpty());
    }

    void versionRefusals()
    {
        ServerVersion v;
        QByteArray why;
        QVERIFY(!parseVersion(QByteArray(1, char(FXP_STATUS)) + u32(3), v, why));
        // The extension's value claims nine bytes and none follow.
        QVERIFY(!parseVersion(QByteArray(1, char(FXP_VERSION)) + u32(3) + str("name") + u32(9), v, why));
        QVERIFY(!why.isEmpty());
    }

    // The framer cuts whole packets from pieces of any size and stops at a length beyond the bound.
    void framing()
    {
        const QByteArray a = framed(QByteArray(1, char(FXP_STATUS)) + u32(1) + u32(0));
        const QByteArray b = framed(QByteArray(1, char(FXP_DATA)) + u32(2) + str(QByteArray(70000, 'd')));
        const QByteArray stream = a + b + a;
        // Pieces of 1 and 3 bytes split even the length field; the whole stream at once puts three
        // packets into one append.
        for (const int piece : {1, 3, 4096, int(stream.size())}) {
            Framer f;
            QList<QByteArray> packets;
            QByteArray packet;
            QByteArray why;
            for (qsizetype at = 0; at < stream.size(); at += piece) {
                f.append(stream.constData() + at, std::size_t(std::min<qsizetype>(piece, stream.size() - at)));
                // One append can complete several packets, so next() is called until it has no
                // more to give.
                while (f.next(packet, why) == Framer::Next::Packet)
                    packets.append(packet);
            }
            QCOMPARE(packets, (QList<QByteArray>{a.mid(4), b.mid(4), a.mid(4)}));
            QCOMPARE(f.buffered(), std::size_t(0));
        }
        Framer f;
        QByteArray packet;
        QByteArray why;
        // Only one body byte follows the length, so the fault must come from the length itself,
        // without waiting for the rest.
        const QByteArray huge = u32(kMaxPacket + 1) + QByteArray(1, char(FXP_DATA));
        f.append(huge.constData(), std::size_t(huge.size()));
        QCOMPARE(f.next(packet, why), Framer::Next::Fault);
        QVERIFY(why.contains("bytes"));
        Framer g;
        // A zero length leaves no room for the type byte. The size is passed separately because
        // the data starts with a zero byte.
        g.append("\0\0\0\0", 4);
        QCOMPARE(g.next(packet, why), Framer::Next::Fault);
    }

    void repliesFitTheirRequests()
    {
        QVERIFY(replyFits(FXP_OPEN, FXP_HANDLE));
        QVERIFY(replyFits(FXP_READ, FXP_DATA));
        QVERIFY(replyFits(FXP_WRITE, FXP_STATUS));
        // DATA is a valid reply type, but to READ: a reply is judged together with its request.
        QVERIFY(!replyFits(FXP_STAT, FXP_DATA));
        QVERIFY(!replyFits(FXP_WRITE, FXP_HANDLE));
        QVERIFY(!replyFits(FXP_READDIR, FXP_ATTRS));
    }
};

QTEST_MAIN(TestSftpCodec)
#include "test_sftpcodec.moc"
