// The user's ~/.ssh/config (session/sshconfig.h): which lines apply to an alias (Host and Match
// host patterns, negation, first value wins, case, "=", quotes), Include (relative to ~/.ssh,
// globs, its depth bound, a file others may write to), the tokens of IdentityFile, ProxyJump
// chains, and what typed values win over.

#include "session/sshconfig.h"
#include "session/sshfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace larkspan;

namespace
{

// Table-driven Qt tests that hand OpenSSH client configuration text to the parser and compare what
// comes back. Two helpers serve the comparisons: one writes configuration files to disk, the other
// flattens a parsed configuration into one line of text. Data slots fill a table and the slot of
// the same name without "_data" runs once per row; two further slots go through typed values and
// Include step by step. The Include test needs real files, so it points HOME at a temporary
// folder, which changes the environment of the whole process while it runs.
bool writeText(const QString& path, const QByteArray& text)
{
    // The file is closed when this local object goes out of scope, so the text is flushed to disk
    // before the caller starts a parse that reads it.
    QFile file(path);
    // The order matters: the parent folder must exist before the open, and && stops at the first
    // failure. A short write also counts as a failure, because the number of bytes written is
    // compared with the size of the text.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size();
}

/// The values of a configuration as one line, for comparing table rows.
QByteArray summaryOf(const SshHostConfig& c)
{
    // Parts are appended in a fixed order, not in the order of the configuration text, so expected
    // strings must follow it: hostname, port, user, identity, only, alive, alivemax, jump,
    // unreadable, command. A field without a value adds nothing, so a configuration with none of
    // these gives an empty line.
    QList<QByteArray> parts;
    if (!c.hostName.isEmpty())
        parts.append("hostname=" + c.hostName);
    // Tests whether a port is present, not whether it is nonzero; the optional numbers below work
    // the same way, so a ServerAliveInterval of 0 would show as "alive=0" and not vanish.
    if (c.port)
        parts.append("port=" + QByteArray::number(*c.port));
    if (!c.user.isEmpty())
        parts.append("user=" + c.user);
    // Joined with '|' because a path may hold blanks, as "~/my keys/id_web" does in the table
    // below.
    if (!c.identityFiles.isEmpty())
        parts.append("identity=" + c.identityFiles.join('|'));
    if (c.identitiesOnly)
        parts.append(QByteArray("only=") + (*c.identitiesOnly ? "yes" : "no"));
    if (c.serverAliveInterval)
        parts.append("alive=" + QByteArray::number(*c.serverAliveInterval));
    if (c.serverAliveCountMax)
        parts.append("alivemax=" + QByteArray::number(*c.serverAliveCountMax));
    // Three states are kept apart: no ProxyJump at all adds nothing, a present but empty list
    // prints "jump=none", and hops print one after the other, as in "jump=a|b".
    if (c.proxyJump) {
        QList<QByteArray> hops;
        for (const SshJumpHop& hop : *c.proxyJump)
            hops.append(jumpHopText(hop));
        parts.append("jump=" + (hops.isEmpty() ? QByteArray("none") : hops.join('|')));
    }
    // Added next to "jump=none", so that a value that could not be read differs from an explicit
    // "none".
    if (c.proxyJumpUnreadable)
        parts.append("unreadable");
    if (!c.proxyCommand.isEmpty())
        parts.append("command=" + c.proxyCommand);
    return parts.join(' ');
}

/// Points HOME at a folder while it lives.
class HomeScope
{
public:
    // The old value is saved in the initializer list, before the body overwrites the variable.
    explicit HomeScope(const QString& home) : m_old(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(home));
    }
    ~HomeScope()
    {
        qputenv("HOME", m_old);
    }
    // A copy would put the old HOME back when it is destroyed, while the first object still relies
    // on the new one.
    HomeScope(const HomeScope&) = delete;
    HomeScope& operator=(const HomeScope&) = delete;

private:
    QByteArray m_old;
};

} // namespace

// QTest finds the private slots through the meta-object, which is why the class needs Q_OBJECT and
// the moc file included at the end. A "_data" slot is not a test of its own but supplies the rows
// of its namesake.
class TestSshConfig : public QObject
{
    Q_OBJECT

private slots:
    // The column names and types here must match the QFETCH lines of parsing(). The last column is
    // the number of problems reported, so a row also shows whether a line is skipped silently (0)
    // or complained about.
    void parsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("alias");
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<int>("problems");

        QTest::addRow("an alias") << QByteArray("Host web\n  HostName 10.0.0.5\n  Port 2222\n  User alice\n")
                                  << QByteArray("web") << QByteArray("hostname=10.0.0.5 port=2222 user=alice") << 0;
        QTest::addRow("another alias gets nothing")
            << QByteArray("Host web\n  HostName 10.0.0.5\n") << QByteArray("db") << QByteArray() << 0;
        QTest::addRow("lines before any Host apply to all")
            << QByteArray("User bob\nHost web\n User alice\n") << QByteArray("web") << QByteArray("user=bob") << 0;
        // First value wins per keyword, not per block: Port 2222 stands against the later 22, but
        // User was still open and is taken from "Host *".
        QTest::addRow("first value wins") << QByteArray("Host web\n Port 2222\nHost *\n Port 22\n User everyone\n")
                                          << QByteArray("web") << QByteArray("port=2222 user=everyone") << 0;
        QTest::addRow("keywords without case, = and blanks")
            << QByteArray("HOST web\n\tHOSTNAME=10.0.0.5\n  port = 2222\n  uSeR\t=\talice\n") << QByteArray("web")
            << QByteArray("hostname=10.0.0.5 port=2222 user=alice") << 0;
        QTest::addRow("host names compared without case")
            << QByteArray("Host WEB\n User alice\n") << QByteArray("Web") << QByteArray("user=alice") << 0;
        QTest::addRow("several patterns")
            << QByteArray("Host db web\n User alice\n") << QByteArray("web") << QByteArray("user=alice") << 0;
        QTest::addRow("wildcards") << QByteArray("Host *.lan web?\n User alice\n") << QByteArray("nas.lan")
                                   << QByteArray("user=alice") << 0;
        // "web?" covers exactly four characters, and "web12" has five.
        QTest::addRow("? is one character")
            << QByteArray("Host web?\n User alice\n") << QByteArray("web12") << QByteArray() << 0;
        // The alias does match "*.lan", but a negated pattern that matches rules out the whole
        // Host line, whatever else matched.
        QTest::addRow("negation excludes")
            << QByteArray("Host *.lan !printer.lan\n User alice\n") << QByteArray("printer.lan") << QByteArray() << 0;
        QTest::addRow("negation of another name") << QByteArray("Host *.lan !printer.lan\n User alice\n")
                                                  << QByteArray("nas.lan") << QByteArray("user=alice") << 0;
        // "nas" is not "printer", yet the block stays inactive: a Host line needs at least one
        // plain pattern that matches.
        QTest::addRow("negation alone matches nothing")
            << QByteArray("Host !printer\n User alice\n") << QByteArray("nas") << QByteArray() << 0;
        // Either kind of quote keeps blanks within a value. The "~" comes back as written, since
        // expansion is a later step, tested in tokens().
        QTest::addRow("quoted values") << QByteArray("Host web\n IdentityFile \"~/my keys/id_web\"\n User 'al ice'\n")
                                       << QByteArray("web") << QByteArray("user=al ice identity=~/my keys/id_web") << 0;
        // Only the line with the open quote is lost, with one problem; the Port line after it is
        // still read.
        QTest::addRow("open quote") << QByteArray("Host web\n User \"alice\n Port 2\n") << QByteArray("web")
                                    << QByteArray("port=2") << 1;
        QTest::addRow("comments and blank lines")
            << QByteArray("# Host web\n\n   # User x\nHost web\r\n User alice\r\n") << QByteArray("web")
            << QByteArray("user=alice") << 0;
        // IdentityFile is the exception to "first value wins": values from all matching blocks are
        // collected in order of first appearance, and the second "~/.ssh/a" is dropped.
        QTest::addRow("identity files add up, once each")
            << QByteArray("Host web\n IdentityFile ~/.ssh/a\nHost *\n IdentityFile ~/.ssh/b\n IdentityFile ~/.ssh/a\n")
            << QByteArray("web") << QByteArray("identity=~/.ssh/a|~/.ssh/b") << 0;
        QTest::addRow("IdentitiesOnly, ServerAliveInterval, ServerAliveCountMax")
            << QByteArray("Host web\n IdentitiesOnly yes\n ServerAliveInterval 15\n ServerAliveCountMax 5\n"
                          " ServerAliveCountMax 7\n")
            << QByteArray("web") << QByteArray("only=yes alive=15 alivemax=5") << 0;
        // Both 0 and "+2" are refused, one problem each, and the value stays unset.
        QTest::addRow("ServerAliveCountMax not a count") << QByteArray("Host web\n ServerAliveCountMax 0\n"
                                                                       " ServerAliveCountMax +2\n")
                                                         << QByteArray("web") << QByteArray() << 2;
        // newRow takes the name literally, while addRow treats it as a printf format, in which
        // "%h" would be read as a conversion. Names with a percent sign in the tables below use
        // newRow for the same reason.
        QTest::newRow("HostName with %h") << QByteArray("Host *.int\n HostName %h.example.org\n")
                                          << QByteArray("db.int") << QByteArray("hostname=db.int.example.org") << 0;
        QTest::addRow("HostName with another token")
            << QByteArray("Host web\n HostName %r.example\n") << QByteArray("web") << QByteArray() << 1;
        // A refused value does not use up the keyword: 70000 is above the highest port, 65535, so
        // the later Port 2200 still counts. The three problems are the port, "maybe" and "-5".
        QTest::addRow("bad values") << QByteArray("Host web\n Port 70000\n IdentitiesOnly maybe\n ServerAliveInterval "
                                                  "-5\n Port 2200\n")
                                    << QByteArray("web") << QByteArray("port=2200") << 3;
        QTest::addRow("Match host against HostName")
            << QByteArray("Host web\n HostName 10.0.0.5\nMatch host 10.0.0.*\n User inner\n") << QByteArray("web")
            << QByteArray("hostname=10.0.0.5 user=inner") << 0;
        QTest::addRow("Match host list with negation") << QByteArray("Match host *.lan,!printer.lan\n User inner\n")
                                                       << QByteArray("printer.lan") << QByteArray() << 0;
        QTest::addRow("Match originalhost")
            << QByteArray("Host web\n HostName 10.0.0.5\nMatch originalhost web\n Port 3\n") << QByteArray("web")
            << QByteArray("hostname=10.0.0.5 port=3") << 0;
        QTest::addRow("Match !host") << QByteArray("Match !host web\n User other\n") << QByteArray("db")
                                     << QByteArray("user=other") << 0;
        QTest::addRow("Match all") << QByteArray("Match all\n User everyone\n") << QByteArray("db")
                                   << QByteArray("user=everyone") << 0;
        // One criterion that is not evaluated makes the whole block inactive, even though "host
        // web" alone would match, and no problem is reported.
        QTest::addRow("Match user is not judged")
            << QByteArray("Match host web user alice\n Port 3\n") << QByteArray("web") << QByteArray() << 0;
        // If the block were taken, Port 3 would come first and win; 4 shows that it was passed
        // over.
        QTest::addRow("Match exec is not run") << QByteArray("Match exec \"true\"\n Port 3\nHost *\n Port 4\n")
                                               << QByteArray("web") << QByteArray("port=4") << 0;
        QTest::addRow("Match final is not made")
            << QByteArray("Match final\n Port 3\n") << QByteArray("web") << QByteArray() << 0;
        QTest::addRow("ProxyJump chain") << QByteArray(
                                                "Host inner\n ProxyJump jump@bastion:2222,ssh://alice@[::1]:23,relay\n")
                                         << QByteArray("inner")
                                         << QByteArray("jump=jump@bastion:2222|alice@[::1]:23|relay") << 0;
        // "none" is a value like any other, so it settles the keyword and the "relay" of the later
        // block is ignored.
        QTest::addRow("ProxyJump none") << QByteArray("Host inner\n ProxyJump none\nHost *\n ProxyJump relay\n")
                                        << QByteArray("inner") << QByteArray("jump=none") << 0;
        // The two keywords compete and the earlier one wins; no "jump=" appears in the result. The
        // tokens in the command are left unexpanded.
        QTest::addRow("ProxyCommand before ProxyJump")
            << QByteArray("Host inner\n ProxyCommand ssh -W %h:%p relay\n ProxyJump relay\n") << QByteArray("inner")
            << QByteArray("command=ssh -W %h:%p relay") << 0;
        // There is no host between "@" and ":". The setting is still marked as present, with an
        // empty list and the unreadable flag, so a caller can tell it from a host that needs no
        // jump.
        QTest::addRow("ProxyJump that does not read still counts")
            << QByteArray("Host inner\n ProxyJump user@:22\n") << QByteArray("inner")
            << QByteArray("jump=none unreadable") << 1;
        QTest::addRow("Include left out here") << QByteArray("Include other\nHost web\n User alice\n")
                                               << QByteArray("web") << QByteArray("user=alice") << 0;
        QTest::addRow("keywords this program does not use")
            << QByteArray("Host web\n ForwardAgent yes\n Compression yes\n User alice\n") << QByteArray("web")
            << QByteArray("user=alice") << 0;
    }

    void parsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, alias);
        QFETCH(QByteArray, values);
        QFETCH(int, problems);
        const SshHostConfig config = sshConfigForText(text, alias, QStringLiteral("config"), false);
        QCOMPARE(summaryOf(config), values);
        QVERIFY2(config.problems.size() == problems, qPrintable(config.problems.join(u'\n')));
        // The alias comes back in lower case: the row that asks for "Web" gets "web".
        QCOMPARE(config.alias, alias.toLower());
    }

    void proxyJump_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        // A port of 0 means that none was written. This is unambiguous because an explicit ":0" is
        // refused in a row below.
        QTest::addRow("host") << QByteArray("bastion") << true << QByteArray() << QByteArray("bastion") << 0;
        QTest::addRow("user, host, port")
            << QByteArray("me@bastion:2222") << true << QByteArray("me") << QByteArray("bastion") << 2222;
        QTest::addRow("URI") << QByteArray("ssh://me@bastion:2222") << true << QByteArray("me") << QByteArray("bastion")
                             << 2222;
        // The brackets only separate the address from the port; the host is stored without them.
        QTest::addRow("IPv6") << QByteArray("[fe80::1]:22") << true << QByteArray() << QByteArray("fe80::1") << 22;
        QTest::addRow("port 0") << QByteArray("bastion:0") << false << QByteArray() << QByteArray() << 0;
        QTest::addRow("port not a number") << QByteArray("bastion:ssh") << false << QByteArray() << QByteArray() << 0;
        QTest::addRow("no host") << QByteArray("me@") << false << QByteArray() << QByteArray() << 0;
        QTest::addRow("open bracket") << QByteArray("[fe80::1") << false << QByteArray() << QByteArray() << 0;
        // One bad hop spoils the whole value: no shorter list of "a" and "b" is returned.
        QTest::addRow("empty hop") << QByteArray("a,,b") << false << QByteArray() << QByteArray() << 0;
    }

    void proxyJump()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reads);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        const std::optional<QList<SshJumpHop>> hops = parseProxyJump(text);
        // Has to come before the list is used: a failed QCOMPARE returns from the function, so an
        // empty optional is never dereferenced below. Rows that must not read end here, and their
        // user, host and port are mere fillers.
        QCOMPARE(hops.has_value(), reads);
        if (!reads)
            return;
        QCOMPARE(hops->size(), 1);
        // The extra parentheses keep the commas within the braces from being taken as separate
        // macro arguments.
        QCOMPARE(hops->first(), (SshJumpHop{user, host, std::uint16_t(port)}));
    }

    void tokens_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expanded"); // "-": not expanded
        QTest::addRow("~/") << QByteArray("~/.ssh/id_web") << QByteArray("/home/me/.ssh/id_web");
        QTest::newRow("%d %h %p %r") << QByteArray("%d/.ssh/%h-%p-%r")
                                     << QByteArray("/home/me/.ssh/10.0.0.5-2222-alice");
        QTest::newRow("%n %u %%") << QByteArray("/keys/%n_%u_100%%") << QByteArray("/keys/web_me_100%");
        QTest::addRow("~ in the middle stays") << QByteArray("/keys/~x") << QByteArray("/keys/~x");
        QTest::addRow("another user's home") << QByteArray("~root/.ssh/id") << QByteArray("-");
        // One unknown token refuses the whole value, although its "~/" part could be expanded; no
        // half-expanded path is returned.
        QTest::newRow("%C is not known here") << QByteArray("~/.ssh/%C") << QByteArray("-");
        QTest::newRow("% at the end") << QByteArray("~/.ssh/id%") << QByteArray("-");
    }

    void tokens()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expanded);
        SshTokens tokens;
        tokens.home = "/home/me";
        tokens.host = "10.0.0.5";
        tokens.alias = "web";
        tokens.port = 2222;
        tokens.remoteUser = "alice";
        tokens.localUser = "me";
        const std::optional<QByteArray> result = expandSshTokens(value, tokens);
        QCOMPARE(result.value_or("-"), expanded);
    }

    // What the user typed wins over the configuration: a user name, a port other than 22.
    void typedValuesWin()
    {
        const SshHostConfig config = sshConfigForText("Host web\n HostName 10.0.0.5\n Port 2222\n User alice\n "
                                                      "IdentityFile ~/.ssh/id_%r_%p\n ServerAliveInterval 0\n",
                                                      "web");
        // An empty user name and port 22 count as not typed, so the configuration supplies alice
        // and 2222.
        SshRoute route = sshRouteFrom(config, QByteArray(), 22);
        QCOMPARE(route.host, QByteArray("10.0.0.5"));
        QCOMPARE(route.port, 2222);
        QCOMPARE(route.user, QByteArray("alice"));
        // Tokens are expanded with the final values of the route, so %r and %p give "alice_2222"
        // here and "bob_2200" after the second call. The home folder is asked for, not fixed, so
        // the check holds for any account.
        QCOMPARE(route.identityFiles, QList<QByteArray>{QFile::encodeName(sshHomeFolder()) + "/.ssh/id_alice_2222"});
        QVERIFY(!route.indirect());
        QCOMPARE(sshRouteSummary(route),
                 QStringLiteral("web is host 10.0.0.5, port 2222, user alice, key file ") + sshHomeFolder() +
                     QStringLiteral("/.ssh/id_alice_2222, keep-alive every 0 s"));
        // An interval of 0 is a given value and beats the fallback of 60; further down, with no
        // interval configured, the same fallback is returned.
        QCOMPARE(sshServerAliveSeconds(config, 60), 0);
        route = sshRouteFrom(config, "bob", 2200);
        QCOMPARE(route.port, 2200);
        QCOMPARE(route.user, QByteArray("bob"));
        // value(0) yields an empty entry if the list is empty, so a missing key file shows as a
        // failed comparison and not as an access out of range.
        QCOMPARE(route.identityFiles.value(0), QFile::encodeName(sshHomeFolder()) + "/.ssh/id_bob_2200");
        // Nothing given: the alias is the host, port 22, the local user.
        const SshRoute plain = sshRouteFrom(sshConfigForText(QByteArray(), "files.example.org"), QByteArray(), 0);
        QCOMPARE(plain.host, QByteArray("files.example.org"));
        QCOMPARE(plain.port, 22);
        QCOMPARE(plain.user, sshLocalUser());
        // The summary tells only what the configuration contributed, so it is empty here although
        // the route has a host, a port and a user.
        QCOMPARE(sshRouteSummary(plain), QString());
        QCOMPARE(sshServerAliveSeconds(plain.config, 60), 60);
        QCOMPARE(sshServerAliveCountMax(plain.config), 3);
        QCOMPARE(sshServerAliveCountMax(sshConfigForText("Host *\n ServerAliveCountMax 1\n", "web")), 1);
    }

    // ~/.ssh/config with Include: relative to ~/.ssh, glob patterns in order, "~", an included
    // file's Host blocks, the block it stands in resuming after it, and its depth bound.
    void includes()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Declared after the temporary folder and so destroyed before it: HOME is put back first,
        // then the folder is removed. This also happens when a failed check returns early.
        const HomeScope scope(home.path());
        const QString ssh = home.path() + QStringLiteral("/.ssh");
        QVERIFY(writeText(ssh + QStringLiteral("/config"),
                          "Include conf.d/*.conf\n"
                          "Host web\n"
                          "  Include ~/.ssh/web-extra\n"
                          "  Port 2222\n"
                          "Host *\n"
                          "  User fallback\n"
                          "  Include loop\n"));
        QVERIFY(writeText(ssh + QStringLiteral("/conf.d/10-web.conf"), "Host web\n  HostName 10.0.0.5\n"));
        // Read after 10-web.conf, so its HostName comes too late, but its IdentityFile is new and
        // is taken.
        QVERIFY(writeText(ssh + QStringLiteral("/conf.d/20-web.conf"),
                          "Host web\n  HostName 10.9.9.9\n  IdentityFile ~/.ssh/id_web\n"));
        // Does not match "*.conf". Had it been read, its "User wrong" would have come before "User
        // fallback" and won.
        QVERIFY(writeText(ssh + QStringLiteral("/conf.d/ignored.txt"), "Host *\n  User wrong\n"));
        // Lines of an included file start active whatever its Host lines before; after it, the
        // Host web block goes on (Port).
        QVERIFY(writeText(ssh + QStringLiteral("/web-extra"), "IdentitiesOnly yes\nHost other\n  Port 1\n"));
        QVERIFY(writeText(ssh + QStringLiteral("/loop"), "Include loop\n"));

        const SshHostConfig config = sshConfigFor("web");
        QCOMPARE(summaryOf(config),
                 QByteArray("hostname=10.0.0.5 port=2222 user=fallback identity=~/.ssh/id_web only=yes"));
        QCOMPARE(config.files.value(0), ssh + QStringLiteral("/config"));
        QCOMPARE(config.files.value(1), ssh + QStringLiteral("/conf.d/10-web.conf"));
        QCOMPARE(config.files.value(2), ssh + QStringLiteral("/conf.d/20-web.conf"));
        QCOMPARE(config.files.value(3), ssh + QStringLiteral("/web-extra"));
        QVERIFY(!config.files.contains(ssh + QStringLiteral("/conf.d/ignored.txt")));
        // The file that includes itself is read as deep as the bound allows, and said so.
        QCOMPARE(config.files.count(ssh + QStringLiteral("/loop")), 1);
        // The main file, the two from conf.d, web-extra and loop; a file read repeatedly is listed
        // once.
        QCOMPARE(config.files.size(), 5);
        QCOMPARE(config.problems.size(), 1);
        QVERIFY2(config.problems.first().contains(QStringLiteral("Include nested too deep")),
                 qPrintable(config.problems.first()));

        // A file others may write to is not read.
        QVERIFY(QFile::setPermissions(ssh + QStringLiteral("/conf.d/10-web.conf"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther));
        const SshHostConfig guarded = sshConfigFor("web");
        // With 10-web.conf skipped, the HostName of 20-web.conf becomes the first one seen.
        QCOMPARE(guarded.hostName, QByteArray("10.9.9.9"));
        // This problem comes first because the conf.d Include is on the first line, ahead of the
        // loop that also reports one.
        QVERIFY(guarded.problems.first().contains(QStringLiteral("not read, others may write to it")));
        // No config at all: nothing given, nothing wrong.
        QVERIFY(QFile::remove(ssh + QStringLiteral("/config")));
        const SshHostConfig none = sshConfigFor("web");
        QVERIFY(!none.givesAnything());
        QVERIFY(none.files.isEmpty() && none.problems.isEmpty());
    }
};

int main(int argc, char** argv)
{
    // The tests need no window system, so a core application is enough. The arguments go on to
    // qExec, which lets a single test or row be chosen on the command line, and its result becomes
    // the exit status.
    QCoreApplication app(argc, argv);
    TestSshConfig test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_sshconfig.moc"
