#include "session/ineterrors.h"

#include "session/inetdriver.h"

namespace larkspan::inet
{

namespace
{

DWORD g_lastError = ERROR_SUCCESS;

} // namespace

bool fail(DWORD error)
{
    g_lastError = error;
    return false;
}

std::nullptr_t failNull(DWORD error)
{
    g_lastError = error;
    return nullptr;
}

bool succeed()
{
    g_lastError = ERROR_SUCCESS;
    return true;
}

DWORD lastError()
{
    return g_lastError;
}

/// The reason code for a finished operation that failed.
DWORD errorOf(const Operation& op)
{
    if (op.cancelled)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (op.callbackFailed)
        return ERROR_INTERNET_INTERNAL_ERROR;
    if (op.listingTooLong)
        return ERROR_INTERNET_LISTING_TOO_LONG;
    // Once the server accepted a transfer (125/150), any failure but a timeout means it broke off
    // (in active mode curl reports a server that connected, sent and aborted before curl
    // accepted as a failed accept).
    if (op.started && op.result != CURLE_OK && op.result != CURLE_OPERATION_TIMEDOUT)
        return ERROR_INTERNET_CONNECTION_ABORTED;
    switch (op.result) {
    case CURLE_OK:
        return op.responseCode >= 400 ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_SUCCESS;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_USE_SSL_FAILED:
        return ERROR_INTERNET_TLS_NOT_OFFERED;
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PARTIAL_FILE:
    case CURLE_SSH:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME: // an offset past the end of the remote file
        return ERROR_INTERNET_EXTENDED_ERROR;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

bool commandResult(const Operation& op, long code)
{
    if (code == 0)
        return fail(errorOf(op));
    if (code < 200 || code > 299)
        return fail(ERROR_INTERNET_EXTENDED_ERROR);
    return succeed();
}

} // namespace larkspan::inet
