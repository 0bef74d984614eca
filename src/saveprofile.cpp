// larkspan-saveprofile: writes one site profile where Larkspan's site manager finds it, with the
// password in the program's own protected form (never in clear text). scripts/run.sh uses it to
// put the "Demo" profile of the demo server in place.
//
// Usage: larkspan-saveprofile SITE SERVER PORT USER
// The password is the first line of standard input (so it never shows in a list of processes).
// The profile goes to SITE.ftp in the folder the site manager reads: the folder of this program,
// which is built next to larkspan, when it may be written in, otherwise $XDG_CONFIG_HOME/larkspan.
// Prints the profile file's path. Exit status 0 when written, 1 when it could not be, 2 for wrong
// arguments.

#include "session/namerules.h"
#include "session/profile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace
{

int usage()
{
    std::fputs("usage: larkspan-saveprofile SITE SERVER PORT USER  (the password on standard input)\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 4)
        return usage();

    larkspan::SiteProfile profile;
    profile.siteName = arguments.at(0);
    profile.server = arguments.at(1);
    profile.port = arguments.at(2);
    profile.user = arguments.at(3);
    if (larkspan::nameFault(profile.siteName, larkspan::NameUse::SiteName) != larkspan::NameFault::None ||
        profile.server.isEmpty()) {
        std::fputs("larkspan-saveprofile: the site name or the server cannot be used\n", stderr);
        return usage();
    }

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        std::fputs("larkspan-saveprofile: cannot read the password from standard input\n", stderr);
        return 1;
    }
    QByteArray line = input.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    profile.password = QString::fromUtf8(line);

    const QString file = larkspan::profileFilePath(larkspan::profileFolder(), profile.siteName);
    QString error;
    if (!larkspan::saveProfile(file, profile, true, &error)) {
        std::fprintf(stderr, "larkspan-saveprofile: %s\n", qPrintable(error.isEmpty() ? file : error));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
