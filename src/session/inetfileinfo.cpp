// The transport's file operations beyond open, read and write: offsets, sizes and times, hashes.

#include "session/wininet.h"

#include "session/ineterrors.h"

using namespace larkspan::inet;

HINTERNET FtpOpenFileAtA(HINTERNET connection, const QByteArray& path, DWORD access, DWORD flags, std::int64_t offset)
{
    if (offset == 0)
        return FtpOpenFileA(connection, path, access, flags, 0);
    fail(ERROR_NOT_SUPPORTED);
    return nullptr;
}

bool FtpGetFileInfoA(HINTERNET, const QByteArray&, std::int64_t*, std::int64_t*)
{
    return fail(ERROR_NOT_SUPPORTED);
}

bool FtpSetFileTimeA(HINTERNET, const QByteArray&, std::int64_t)
{
    return fail(ERROR_NOT_SUPPORTED);
}

bool FtpGetFileHashA(HINTERNET, const QByteArray&, QByteArray&, QByteArray&)
{
    return fail(ERROR_NOT_SUPPORTED);
}
