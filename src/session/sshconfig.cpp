#include "session/sshconfig.h"

#include "session/sshfiles.h"
#include "session/sshpattern.h"

#include <QFile>
#include <QSysInfo>

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

// OpenSSH's own bound on Include depth.
constexpr int kMaxIncludeDepth = 16;
// Bounds no real configuration comes near; they keep a hostile or looping set of files small.
constexpr qint64 kMaxFileSize = 1024 * 1024;
constexpr int kMaxFiles = 256;
constexpr int kMaxIdentityFiles = 100;

/// The words of a line's value: blanks separate them, double or single quotes hold blanks, a
/// backslash keeps the next quote, backslash or blank as it is. Nothing for an open quote.
std::optional<QList<QByteArray>> splitWords(QByteArrayView text)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;
    char quote = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == quote || text[i + 1] == '\\'))
                word += text[++i];
            else
                word += c;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size() &&
                   (text[i + 1] == '"' || text[i + 1] == '\'' || text[i + 1] == '\\' || text[i + 1] == ' ')) {
            word += text[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0)
        return std::nullopt;
    if (inWord)
        words.append(word);
    return words;
}

std::optional<std::uint16_t> portValue(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

std::optional<bool> yesNo(const QByteArray& text)
{
    const QByteArray lower = text.toLower();
    if (lower == "yes" || lower == "true")
        return true;
    if (lower == "no" || lower == "false")
        return false;
    return std::nullopt;
}

/// `%h` and `%%` in a HostName, as OpenSSH expands them there.
std::optional<QByteArray> expandHostName(const QByteArray& value, const QByteArray& alias)
{
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 1 >= value.size())
            return std::nullopt;
        const char token = value[++i];
        if (token == '%')
            out += '%';
        else if (token == 'h')
            out += alias;
        else
            return std::nullopt;
    }
    return out;
}

/// `path` with the characters glob(3) would read as a pattern escaped.
QByteArray globEscaped(const QByteArray& path)
{
    QByteArray out;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

/// One reading of the configuration for one alias.
class Reader
{
public:
    Reader(SshHostConfig& config, bool includes) : m_config(config), m_includes(includes)
    {
    }

    void readText(const QByteArray& text, const QString& file, int depth);
    void readFile(const QString& path, int depth);

private:
    void include(const QList<QByteArray>& words, const QString& file, int number, int depth);
    bool hostLine(const QList<QByteArray>& words, QString* problem) const;
    bool matchLine(const QList<QByteArray>& words, QString* problem) const;
    void apply(const QByteArray& keyword, const QList<QByteArray>& words, QString* problem);
    void note(const QString& file, int number, const QString& what);

    SshHostConfig& m_config;
    bool m_includes;
    bool m_active = true;
    int m_filesRead = 0;
};

void Reader::note(const QString& file, int number, const QString& what)
{
    if (m_config.problems.size() < 100)
        m_config.problems.append(QStringLiteral("%1, line %2: %3").arg(file).arg(number).arg(what));
}

void Reader::readText(const QByteArray& text, const QString& file, int depth)
{
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        qsizetype pos = 0;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos == line.size() || line[pos] == '#')
            continue;
        qsizetype end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '=')
            ++end;
        const QByteArray keyword = line.mid(pos, end - pos).toLower();
        // "keyword value", "keyword=value" or "keyword = value": one "=" at most between them.
        while (end < line.size() && (line[end] == ' ' || line[end] == '\t'))
            ++end;
        if (end < line.size() && line[end] == '=')
            ++end;
        const std::optional<QList<QByteArray>> words = splitWords(QByteArrayView(line).sliced(end));
        if (!words) {
            note(file, number, QStringLiteral("a quote is not closed"));
            continue;
        }
        QString problem;
        if (keyword == "host" || keyword == "match") {
            m_active = keyword == "host" ? hostLine(*words, &problem) : matchLine(*words, &problem);
        } else if (keyword == "include") {
            if (m_active)
                include(*words, file, number, depth);
        } else if (m_active) {
            apply(keyword, *words, &problem);
        }
        if (!problem.isEmpty())
            note(file, number, problem);
    }
}

bool Reader::hostLine(const QList<QByteArray>& words, QString* problem) const
{
    if (words.isEmpty()) {
        *problem = QStringLiteral("Host without patterns");
        return false;
    }
    QList<QByteArray> patterns;
    for (const QByteArray& word : words)
        patterns.append(word.toLower());
    return sshPatternsMatch(patterns, m_config.alias) == SshPatternMatch::Matched;
}

bool Reader::matchLine(const QList<QByteArray>& words, QString* problem) const
{
    if (words.isEmpty()) {
        *problem = QStringLiteral("Match without criteria");
        return false;
    }
    bool all = true;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QByteArray criterion = words.at(i).toLower();
        const bool negated = criterion.startsWith('!');
        if (negated)
            criterion.remove(0, 1);
        bool result = false;
        if (criterion == "all") {
            result = true;
        } else if (criterion == "canonical" || criterion == "final") {
            // This program makes neither the canonical nor the final pass: the line does not match.
            return false;
        } else if (i + 1 >= words.size()) {
            *problem = QStringLiteral("Match %1 without a value").arg(QString::fromLatin1(criterion));
            return false;
        } else if (criterion == "host" || criterion == "originalhost") {
            const QByteArray name = criterion == "host" ? m_config.host() : m_config.alias;
            result = sshPatternListMatch(words.at(++i).toLower(), name) == SshPatternMatch::Matched;
        } else {
            // user, localuser, exec, localnetwork, tagged: not judged by this program, so the line
            // does not match (negated or not).
            return false;
        }
        all = all && (result != negated);
    }
    return all;
}

void Reader::include(const QList<QByteArray>& words, const QString& file, int number, int depth)
{
    if (!m_includes)
        return;
    if (depth >= kMaxIncludeDepth) {
        note(file, number, QStringLiteral("Include nested too deep"));
        return;
    }
    const QByteArray home = globEscaped(QFile::encodeName(sshHomeFolder()));
    for (const QByteArray& word : words) {
        QByteArray pattern = word;
        if (pattern == "~" || pattern.startsWith("~/"))
            pattern = home + pattern.mid(1);
        else if (!pattern.startsWith('/'))
            pattern = home + "/.ssh/" + pattern;
        glob_t found{};
        const int result = ::glob(pattern.constData(), 0, nullptr, &found);
        if (result == 0) {
            for (std::size_t k = 0; k < found.gl_pathc; ++k)
                readFile(QFile::decodeName(found.gl_pathv[k]), depth + 1);
        }
        ::globfree(&found);
    }
}

void Reader::readFile(const QString& path, int depth)
{
    if (++m_filesRead > kMaxFiles) {
        if (m_filesRead == kMaxFiles + 1)
            m_config.problems.append(QStringLiteral("%1: too many files included").arg(path));
        return;
    }
    const std::optional<SshFileText> file = readSshFile(path, kMaxFileSize);
    if (!file)
        return;
    if (!sshFileIsPrivate(*file)) {
        m_config.problems.append(QStringLiteral("%1: not read, others may write to it").arg(path));
        return;
    }
    if (!m_config.files.contains(path))
        m_config.files.append(path);
    // Lines of an included file start active; after it, the block it stood in goes on.
    const bool active = m_active;
    m_active = true;
    readText(file->text, path, depth);
    m_active = active;
}

void Reader::apply(const QByteArray& keyword, const QList<QByteArray>& words, QString* problem)
{
    SshHostConfig& c = m_config;
    const QByteArray first = words.value(0);
    if (first.isEmpty()) {
        if (keyword == "hostname" || keyword == "port" || keyword == "user" || keyword == "identityfile" ||
            keyword == "identitiesonly" || keyword == "serveraliveinterval" || keyword == "serveralivecountmax" ||
            keyword == "proxyjump" || keyword == "proxycommand")
            *problem = QStringLiteral("%1 without a value").arg(QString::fromLatin1(keyword));
        return;
    }
    if (keyword == "hostname") {
        if (!c.hostName.isEmpty())
            return;
        const std::optional<QByteArray> name = expandHostName(first, c.alias);
        if (name && !name->isEmpty())
            c.hostName = name->toLower();
        else
            *problem = QStringLiteral("HostName with a token other than %h");
    } else if (keyword == "port") {
        if (c.port)
            return;
        c.port = portValue(first);
        if (!c.port)
            *problem = QStringLiteral("Port is not a number from 1 to 65535");
    } else if (keyword == "user") {
        if (c.user.isEmpty())
            c.user = first;
    } else if (keyword == "identityfile") {
        if (c.identityFiles.size() < kMaxIdentityFiles && !c.identityFiles.contains(first))
            c.identityFiles.append(first);
    } else if (keyword == "identitiesonly") {
        if (c.identitiesOnly)
            return;
        c.identitiesOnly = yesNo(first);
        if (!c.identitiesOnly)
            *problem = QStringLiteral("IdentitiesOnly is neither yes nor no");
    } else if (keyword == "serveraliveinterval") {
        if (c.serverAliveInterval)
            return;
        bool ok = false;
        const int seconds = first.toInt(&ok);
        if (ok && seconds >= 0 && seconds <= 86400 && !first.startsWith('+'))
            c.serverAliveInterval = seconds;
        else
            *problem = QStringLiteral("ServerAliveInterval is not a number of seconds");
    } else if (keyword == "serveralivecountmax") {
        if (c.serverAliveCountMax)
            return;
        bool ok = false;
        const int count = first.toInt(&ok);
        if (ok && count >= 1 && count <= 1000 && !first.startsWith('+'))
            c.serverAliveCountMax = count;
        else
            *problem = QStringLiteral("ServerAliveCountMax is not a count from 1");
    } else if (keyword == "proxyjump" || keyword == "proxycommand") {
        // Whichever of the two comes first counts.
        if (c.proxyJump || !c.proxyCommand.isEmpty())
            return;
        if (keyword == "proxycommand") {
            if (first.toLower() != "none")
                c.proxyCommand = words.join(' ');
            else
                c.proxyJump = QList<SshJumpHop>{};
            return;
        }
        c.proxyJumpText = first;
        c.proxyJump = parseProxyJump(first);
        if (!c.proxyJump) {
            // Still set: a connect must not go straight to the host instead.
            c.proxyJump = QList<SshJumpHop>{};
            c.proxyJumpUnreadable = true;
            *problem = QStringLiteral("ProxyJump cannot be read");
        }
    }
}

/// One hop: "[ssh://][user@]host[:port]", IPv6 in brackets.
std::optional<SshJumpHop> parseHop(QByteArray text)
{
    SshJumpHop hop;
    const bool uri = text.startsWith("ssh://");
    if (uri) {
        text = text.mid(6);
        if (text.endsWith('/'))
            text.chop(1);
    }
    const qsizetype at = text.lastIndexOf('@');
    if (at >= 0) {
        hop.user = text.left(at);
        text = text.mid(at + 1);
        if (hop.user.isEmpty())
            return std::nullopt;
    }
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        hop.host = text.mid(1, close - 1);
        text = text.mid(close + 1);
        if (!text.isEmpty() && !text.startsWith(':'))
            return std::nullopt;
    } else {
        const qsizetype colon = text.indexOf(':');
        hop.host = colon < 0 ? text : text.left(colon);
        text = colon < 0 ? QByteArray() : text.mid(colon);
    }
    if (!text.isEmpty()) {
        const std::optional<std::uint16_t> port = portValue(QByteArrayView(text).sliced(1));
        if (!port)
            return std::nullopt;
        hop.port = *port;
    }
    if (hop.host.isEmpty() || hop.host.contains('/') || hop.host.contains('@'))
        return std::nullopt;
    for (char c : hop.host + hop.user) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return std::nullopt;
    }
    return hop;
}

} // namespace

QByteArray SshHostConfig::host() const
{
    return hostName.isEmpty() ? alias : hostName;
}

bool SshHostConfig::givesAnything() const
{
    return !hostName.isEmpty() || port || !user.isEmpty() || !identityFiles.isEmpty() || identitiesOnly ||
           serverAliveInterval || serverAliveCountMax || proxyJump || !proxyCommand.isEmpty();
}

SshHostConfig sshConfigFor(const QByteArray& alias)
{
    SshHostConfig config;
    config.alias = alias.toLower();
    const QString home = sshHomeFolder();
    if (home.isEmpty())
        return config;
    Reader reader(config, true);
    reader.readFile(home + QStringLiteral("/.ssh/config"), 0);
    return config;
}

SshHostConfig sshConfigForText(const QByteArray& text, const QByteArray& alias, const QString& file, bool includes)
{
    SshHostConfig config;
    config.alias = alias.toLower();
    Reader reader(config, includes);
    reader.readText(text, file, 0);
    return config;
}

std::optional<QList<SshJumpHop>> parseProxyJump(QByteArrayView text)
{
    if (text.compare("none", Qt::CaseInsensitive) == 0)
        return QList<SshJumpHop>{};
    QList<SshJumpHop> hops;
    for (const QByteArray& part : text.toByteArray().split(',')) {
        const std::optional<SshJumpHop> hop = parseHop(part);
        if (!hop || hops.size() >= 32)
            return std::nullopt;
        hops.append(*hop);
    }
    return hops;
}

QByteArray jumpHopText(const SshJumpHop& hop)
{
    QByteArray text;
    if (!hop.user.isEmpty())
        text += hop.user + '@';
    text += hop.host.contains(':') ? '[' + hop.host + ']' : hop.host;
    if (hop.port != 0)
        text += ':' + QByteArray::number(hop.port);
    return text;
}

std::optional<QByteArray> expandSshTokens(QByteArrayView value, const SshTokens& tokens)
{
    QByteArray out;
    qsizetype i = 0;
    if (value == "~" || value.startsWith("~/")) {
        out = tokens.home;
        i = 1;
    } else if (value.startsWith('~')) {
        return std::nullopt; // another user's home folder
    }
    for (; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 1 >= value.size())
            return std::nullopt;
        switch (value[++i]) {
        case '%':
            out += '%';
            break;
        case 'd':
            out += tokens.home;
            break;
        case 'h':
            out += tokens.host;
            break;
        case 'i':
            out += QByteArray::number(::getuid());
            break;
        case 'l':
        case 'L':
            out += QSysInfo::machineHostName().toUtf8();
            break;
        case 'n':
            out += tokens.alias;
            break;
        case 'p':
            out += QByteArray::number(tokens.port);
            break;
        case 'r':
            out += tokens.remoteUser;
            break;
        case 'u':
            out += tokens.localUser;
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

QList<QByteArray> sshIdentityFiles(const SshHostConfig& config, const SshTokens& tokens, QStringList* problems)
{
    QList<QByteArray> files;
    for (const QByteArray& written : config.identityFiles) {
        std::optional<QByteArray> path = expandSshTokens(written, tokens);
        if (!path || path->isEmpty()) {
            if (problems)
                problems->append(QStringLiteral("IdentityFile %1: a token this program cannot expand")
                                     .arg(QString::fromUtf8(written)));
            continue;
        }
        if (!path->startsWith('/'))
            path = tokens.home + '/' + *path;
        if (!files.contains(*path))
            files.append(*path);
    }
    return files;
}

int sshServerAliveSeconds(const SshHostConfig& config, int fallback)
{
    return config.serverAliveInterval ? *config.serverAliveInterval : fallback;
}

int sshServerAliveCountMax(const SshHostConfig& config)
{
    return config.serverAliveCountMax.value_or(3);
}

bool SshRoute::indirect() const
{
    return !jumps.isEmpty() || config.proxyJumpUnreadable || !config.proxyCommand.isEmpty();
}

SshRoute sshRouteFor(const QByteArray& alias, const QByteArray& typedUser, std::uint16_t typedPort)
{
    return sshRouteFrom(sshConfigFor(alias), typedUser, typedPort);
}

SshRoute sshRouteFrom(const SshHostConfig& config, const QByteArray& typedUser, std::uint16_t typedPort)
{
    SshRoute route;
    route.config = config;
    route.host = config.host();
    route.port = typedPort != 0 && typedPort != 22 ? typedPort : config.port.value_or(22);
    const QByteArray localUser = sshLocalUser();
    route.user = !typedUser.isEmpty() ? typedUser : !config.user.isEmpty() ? config.user : localUser;
    SshTokens tokens;
    tokens.home = QFile::encodeName(sshHomeFolder());
    tokens.host = route.host;
    tokens.alias = config.alias;
    tokens.port = route.port;
    tokens.remoteUser = route.user;
    tokens.localUser = localUser;
    route.problems = config.problems;
    route.identityFiles = sshIdentityFiles(config, tokens, &route.problems);
    route.identitiesOnly = config.identitiesOnly.value_or(false);
    if (config.proxyJump)
        route.jumps = *config.proxyJump;
    return route;
}

QString sshRouteSummary(const SshRoute& route)
{
    const SshHostConfig& c = route.config;
    QStringList parts;
    if (!c.hostName.isEmpty())
        parts.append(QStringLiteral("host ") + QString::fromUtf8(c.hostName));
    if (c.port && route.port == *c.port)
        parts.append(QStringLiteral("port %1").arg(*c.port));
    if (!c.user.isEmpty() && route.user == c.user)
        parts.append(QStringLiteral("user ") + QString::fromUtf8(c.user));
    if (!route.identityFiles.isEmpty()) {
        QStringList files;
        for (const QByteArray& file : route.identityFiles)
            files.append(QFile::decodeName(file));
        parts.append((files.size() == 1 ? QStringLiteral("key file ") : QStringLiteral("key files ")) +
                     files.join(QStringLiteral(", ")));
    }
    if (route.identitiesOnly)
        parts.append(QStringLiteral("those keys only"));
    if (c.serverAliveInterval)
        parts.append(QStringLiteral("keep-alive every %1 s").arg(*c.serverAliveInterval));
    if (c.serverAliveCountMax)
        parts.append(QStringLiteral("%1 keep-alives unanswered end it").arg(*c.serverAliveCountMax));
    if (!route.jumps.isEmpty()) {
        QStringList hops;
        for (const SshJumpHop& hop : route.jumps)
            hops.append(QString::fromUtf8(jumpHopText(hop)));
        parts.append(QStringLiteral("through ") + hops.join(QStringLiteral(", ")));
    }
    if (c.proxyJumpUnreadable)
        parts.append(QStringLiteral("through ") + QString::fromUtf8(c.proxyJumpText));
    if (!c.proxyCommand.isEmpty())
        parts.append(QStringLiteral("through a ProxyCommand"));
    if (parts.isEmpty())
        return {};
    return QString::fromUtf8(c.alias) + QStringLiteral(" is ") + parts.join(QStringLiteral(", "));
}

} // namespace larkspan
