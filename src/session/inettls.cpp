/*
 * Reads the server's certificate in the middle of the OpenSSL handshake and lets a pinned one
 * replace the usual chain check. captureTls() leaves a TlsCapture pointer with libcurl,
 * onSslContext() hangs it on the SSL_CTX, and onVerify() finds it there, fills it and gives the
 * verdict. pinCertificate() sets the libcurl side of a pin; the byte comparison itself is in
 * onVerify(), so both calls are needed. The capture must outlive the handle's transfers.
 */
#include "session/inettls.h"

#include <QDateTime>
#include <QString>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace larkspan::inet
{

namespace
{

struct BioDeleter
{
    void operator()(BIO* b) const
    {
        BIO_free(b);
    }
};
struct X509Deleter
{
    void operator()(X509* x) const
    {
        X509_free(x);
    }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

int captureIndex()
{
    // One index for the whole process, allocated on first use: onSslContext() and onVerify() must
    // use the same one, and a static local is initialised once even with several threads.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

int onVerify(int preverified, X509_STORE_CTX* store) noexcept
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl)
        return preverified;
    auto* capture = static_cast<TlsCapture*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), captureIndex()));
    // This is the server's own certificate even when OpenSSL calls back about another one of the
    // chain; a repeated call records the same bytes again.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!capture || !leaf)
        return preverified;
    try {
        QByteArray der;
        const int size = i2d_X509(leaf, nullptr);
        if (size > 0) {
            der.resize(size);
            auto* p = reinterpret_cast<unsigned char*>(der.data());
            i2d_X509(leaf, &p);
        }
        capture->certificate = der;
        const QByteArray version(SSL_get_version(ssl)); // "TLSv1.3"
        // "TLSv1.3" loses its first four characters and becomes "TLS 1.3", the spelling
        // limitToTls12() compares with.
        capture->version = version.startsWith("TLSv") ? "TLS " + version.mid(4) : version;
        if (!capture->pinned.isEmpty()) {
            // The certificate the user chose is that server, whatever its dates say; any other
            // certificate is refused even if it chains to the pinned one.
            if (der.isEmpty() || der != capture->pinned)
                return 0;
            // Returning 1 lets the handshake go on but would leave an earlier error, such as an
            // expired date, as the final verify result; hence the reset.
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
    } catch (...) {
        // Nothing recorded: the certificate is then refused as unknown.
        return 0;
    }
    return preverified;
}

CURLcode onSslContext(CURL*, void* sslContext, void* user) noexcept
{
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_ex_data(ctx, captureIndex(), user);
    // Keep libcurl's choice of whether to verify; the callback records the certificate, and decides
    // alone when one is pinned.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &onVerify);
    return CURLE_OK;
}

QString nameText(const X509_NAME* name)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !name)
        return {};
    // With ESC_MSB taken out, letters beyond ASCII stay UTF-8 bytes, as fromUtf8() expects,
    // instead of turning into backslash escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(bioText(bio.get()));
}

QString timeText(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    // A tm counts years from 1900 and months from 0: 125 and 0 give January 2025.
    const QDateTime t(
        QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

} // namespace

void captureTls(CURL* easy, TlsCapture* capture)
{
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, capture);
}

void pinCertificate(CURL* easy, const QByteArray& certificate)
{
    const auto* p = reinterpret_cast<const unsigned char*>(certificate.constData());
    X509Ptr x(d2i_X509(nullptr, &p, long(certificate.size())));
    Bio bio(BIO_new(BIO_s_mem()));
    QByteArray pem;
    if (x && bio && PEM_write_bio_X509(bio.get(), x.get()) == 1)
        pem = bioText(bio.get());
    curl_blob blob{};
    blob.data = pem.data();
    blob.len = std::size_t(pem.size());
    blob.flags = CURL_BLOB_COPY;
    // An empty blob trusts nothing, so a certificate that cannot be read is refused.
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    // Both are cleared so that no default bundle or folder of authorities is trusted beside the
    // blob.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    // Has to be on: onSslContext() keeps this mode, and without peer verification the handshake
    // would continue even after onVerify() returns 0.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
}

bool describeCertificate(const QByteArray& certificate, InternetPeerIdentity& identity)
{
    const auto* p = reinterpret_cast<const unsigned char*>(certificate.constData());
    X509Ptr x(d2i_X509(nullptr, &p, long(certificate.size())));
    if (!x)
        return false;
    identity.subject = nameText(X509_get_subject_name(x.get()));
    identity.issuer = nameText(X509_get_issuer_name(x.get()));
    identity.validFrom = timeText(X509_get0_notBefore(x.get()));
    identity.validUntil = timeText(X509_get0_notAfter(x.get()));
    identity.fingerprint = certificateFingerprint(certificate);
    return !identity.fingerprint.isEmpty();
}

QByteArray certificateFingerprint(const QByteArray& certificate)
{
    const auto* p = reinterpret_cast<const unsigned char*>(certificate.constData());
    X509Ptr x(d2i_X509(nullptr, &p, long(certificate.size())));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!x || X509_digest(x.get(), EVP_sha256(), digest, &length) != 1)
        return {};
    // The 32 digest bytes give 64 hex digits and 31 colons, 95 characters. tlsLogin() compares
    // this text with the stored fingerprint, so a change of form would make stored entries count
    // as unreadable.
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper();
}

} // namespace larkspan::inet
