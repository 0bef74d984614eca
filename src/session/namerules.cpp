/*
 * Decides whether a text may serve as a file, folder or site name, and words the refusal.
 * nameFault() stops at the first fault it meets, nameFaultMessage() turns that fault into a
 * sentence for the given use, and nameProblem() chains the two, an empty string meaning that the
 * name is accepted. The checks on raw bytes at the end answer yes or no and work without the
 * others.
 */
#include "session/namerules.h"

#include <algorithm>

namespace larkspan
{

namespace
{

bool isDotName(QStringView name)
{
    return name == u"." || name == u"..";
}

} // namespace

NameFault nameFault(const QString& name, NameUse use)
{
    if (name.isEmpty())
        return NameFault::Empty;
    if (isDotName(name))
        return NameFault::DotName;
    const bool remote = use == NameUse::RemoteFile || use == NameUse::RemoteFolder;
    for (const QChar c : name) {
        if (c == u'/')
            return NameFault::Slash;
        if (c == QChar(0))
            return NameFault::Nul;
        // Tested before the control characters, so a site name "a\nb" gives LineBreak rather than
        // ControlCharacter. A local file name passes with a line break in it.
        if ((remote || use == NameUse::SiteName) && (c == u'\r' || c == u'\n'))
            return NameFault::LineBreak;
        if (use == NameUse::SiteName && (c.unicode() < 0x20 || c.unicode() == 0x7F))
            return NameFault::ControlCharacter;
    }
    // Reached when no character was at fault: ".a/b" is reported as Slash, ".ab" as LeadingDot.
    if (use == NameUse::SiteName && name.startsWith(u'.'))
        return NameFault::LeadingDot;
    return NameFault::None;
}

QString nameFaultMessage(const QString& name, NameUse use, NameFault fault)
{
    if (fault == NameFault::None)
        return QString();
    switch (use) {
    case NameUse::RemoteFolder:
        return QStringLiteral("The folder name can not contain \"/\" or a line break, and can not be \".\" or \"..\"!");
    case NameUse::SiteName:
        if (fault == NameFault::LeadingDot)
            return QStringLiteral("The site name \"%1\" cannot name a profile file: a site name must not start with "
                                  "\".\", as such a file is hidden and never listed. Nothing was saved.")
                .arg(name);
        return QStringLiteral("The site name \"%1\" cannot name a profile file: a site name must not be \".\" or "
                              "\"..\" nor hold \"/\" or control characters. Nothing was saved.")
            .arg(name);
    case NameUse::RemoteFile:
        if (fault == NameFault::LineBreak) {
            QString shown = name;
            // Each break becomes a space to keep the message on one line; "a\r\nb" is shown with
            // two spaces.
            shown.replace(u'\r', u' ').replace(u'\n', u' ');
            return QStringLiteral("The name \"%1\" can't be used: a name may not hold a line break.").arg(shown);
        }
        break;
    case NameUse::LocalFile:
        break;
    }
    // Shared by local files and the other faults of remote files; an empty name also ends here and
    // is shown as "".
    return QStringLiteral("The name \"%1\" can't be used: a name may not hold \"/\" nor be \".\" or \"..\".").arg(name);
}

QString nameProblem(const QString& name, NameUse use)
{
    return nameFaultMessage(name, use, nameFault(name, use));
}

bool isDeliverableName(QByteArrayView name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    return std::none_of(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\0' || c == '\r' || c == '\n'; });
}

bool fitsInOneCommand(QByteArrayView text)
{
    // Unlike isDeliverableName(), this accepts "/", the dot names and an empty text, since it
    // judges a piece of a command rather than a single name.
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

} // namespace larkspan
