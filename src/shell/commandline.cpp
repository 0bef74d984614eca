/*
 * Turns the argument list into one LaunchArguments value and builds the texts the program prints
 * about itself. parseLaunchArguments scans the arguments from left to right, leaves the window
 * system's options alone and collects the rest as addresses. Only after the scan does it check how
 * many there are and whether the one address is usable, with parseServerAddress doing the parsing.
 * Nothing is printed here: failures come back as an Error action with a message, and the functions
 * keep no state between calls.
 */
#include "shell/commandline.h"

#include "session/connecttarget.h"
#include "shell/appinfo.h"

namespace larkspan
{

namespace
{

// The window system's options that take a value in the next argument (Qt's QGuiApplication and
// QApplication read them): the value is not an address.
bool takesValue(const QString& option)
{
    // Matched whole, so "-style fusion" skips two arguments, while "-style=fusion" equals no entry
    // and skips only itself.
    static const char* const kOptions[] = {"-platform",
                                           "-platformpluginpath",
                                           "-platformtheme",
                                           "-plugin",
                                           "-qwindowgeometry",
                                           "-qwindowicon",
                                           "-qwindowtitle",
                                           "-display",
                                           "-geometry",
                                           "-style",
                                           "-stylesheet",
                                           "-session",
                                           "-name",
                                           "-title"};
    for (const char* known : kOptions) {
        if (option == QLatin1String(known))
            return true;
    }
    return false;
}

// The address stays empty in an Error result, even when one had already been read.
LaunchArguments error(const QString& message)
{
    LaunchArguments result;
    result.action = LaunchArguments::Action::Error;
    result.message = message;
    return result;
}

} // namespace

// The first --help, --version or unknown "--" option met ends the scan at once. So "--help
// --bogus" gives Help, but "--bogus --help" gives Error.
LaunchArguments parseLaunchArguments(const QStringList& arguments)
{
    LaunchArguments result;
    QStringList addresses;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return LaunchArguments{LaunchArguments::Action::Help, {}, {}};
        if (argument == QLatin1String("--version"))
            return LaunchArguments{LaunchArguments::Action::Version, {}, {}};
        // Tested before the single dash, which would match these too and pass them over silently.
        if (argument.startsWith(QLatin1String("--")))
            return error(QStringLiteral("unknown option \"%1\"").arg(argument));
        if (argument.startsWith(u'-')) {
            // Steps over the value as well, whatever it looks like: in "-title --help" the second
            // word is not read as an option. If the option comes last, the index just runs past
            // the end and the loop stops.
            if (takesValue(argument))
                ++i;
            continue; // the window system's own option
        }
        addresses.append(argument);
    }
    // Counted after the loop, so --help still answers when several addresses precede it.
    if (addresses.size() > 1)
        return error(QStringLiteral("one address at a time, %1 were given").arg(addresses.size()));
    if (addresses.isEmpty())
        return result;
    const AddressCheck check = parseServerAddress(addresses.first());
    // Comes before the check of the problem, so a bare "ftp.example.org" gets the message about
    // the missing scheme whatever else is wrong with it.
    if (!addresses.first().contains(QLatin1String("://")) || !check.address.schemeGiven) {
        return error(QStringLiteral("the address must start with ftp://, ftpes://, ftps:// or sftp://, as in "
                                    "ftp://user@ftp.example.org:2121/pub"));
    }
    if (check.problem != AddressProblem::None) {
        QString message = addressProblemMessage(check);
        if (check.problem == AddressProblem::TooShort)
            message = QStringLiteral("the host name is too short to be one (7 characters at least)");
        return error(QStringLiteral("cannot open that address: ") + message);
    }
    // Handed on as typed, not in its parsed form; the action is still the default Run.
    result.address = addresses.first();
    return result;
}

QString usageLine()
{
    return QStringLiteral("Usage: larkspan [--help] [--version] [URL]");
}

QString helpText()
{
    return usageLine() + QStringLiteral(
                             "\n\n"
                             "Larkspan moves files between this computer and FTP, FTP over TLS and SFTP servers.\n"
                             "Given a URL, it connects at start and opens the URL's folder:\n"
                             "\n"
                             "  ftp://[user[:password]@]host[:port][/folder]   FTP\n"
                             "  ftpes://...                                     FTP with explicit TLS\n"
                             "  ftps://...                                      FTP with implicit TLS\n"
                             "  sftp://...                                      SSH file transfer\n"
                             "\n"
                             "An IPv6 address stands in brackets: ftp://[2001:db8::1]:2121/pub. When the URL names\n"
                             "a user but no password, the program asks for it; without a user, FTP logs in as\n"
                             "anonymous and SFTP as the local user.\n"
                             "\n"
                             "Options:\n"
                             "  -h, --help     show this text and end\n"
                             "      --version  show the version and end\n"
                             "\n"
                             "A URL the program cannot read ends it with exit status 2.\n");
}

QString versionText()
{
    // The arg calls apply to the literal alone, before the title is joined in front, so the
    // title's text is never searched for placeholders.
    return kAppTitle + QStringLiteral(" %1.%2.%3\n")
                           .arg(LARKSPAN_VERSION_MAJOR)
                           .arg(LARKSPAN_VERSION_MINOR)
                           .arg(LARKSPAN_VERSION_PATCH);
}

} // namespace larkspan
