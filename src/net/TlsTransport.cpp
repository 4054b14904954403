/*
 * Runs a TLS client over a socket that someone else opened and will close. Start builds the
 * context, the session and a custom BIO, switches the descriptor to non-blocking and drives the
 * handshake; Send and Receive work only after it succeeded. All three follow one pattern: try the
 * OpenSSL call, and if it wants the socket readable or writable, wait in WaitFor for what is left
 * of a single deadline, then try again. Stop frees everything and is also the way out of a failed
 * Start.
 */
#include "net/TlsTransport.h"

#include "net/MailServer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

namespace yunxia::net {
namespace {

using Clock = std::chrono::steady_clock;

// Large reads: one call takes every record that is already there.
constexpr long kReadAheadBytes = 256 * 1024;

// The codes grouped under "not trusted" share one cause for the user, an issuer absent from the
// trust store, so they share one hint. Codes without a case fall back to OpenSSL's own English
// text.
std::string VerifyFailureText(long result)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "服务器证书已过期";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "服务器证书尚未生效";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "服务器证书与服务器名称不符";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "服务器证书不受信任（私有 CA 签发的证书，可用 SSL_CERT_FILE 指定该 CA 的证书文件）";
    case X509_V_ERR_CERT_REVOKED:
        return "服务器证书已被吊销";
    default:
        return std::string("服务器证书验证失败：") + X509_verify_cert_error_string(result);
    }
}

std::string LibraryErrorText()
{
    // Takes the newest entry and then empties the thread's queue, because SSL_get_error also looks
    // at that queue and a leftover would make a later call look failed. Empty text means that
    // OpenSSL recorded nothing.
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "unknown";
}

// OpenSSL's own socket BIO writes with write(2): a peer that closed would kill the process
// with SIGPIPE. This one sends with MSG_NOSIGNAL.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int BioWrite(BIO* bio, const char* data, int length)
{
    // The retry flag is what lets SSL_get_error tell "wait for the socket" from a real failure, so
    // a flag left from an earlier call has to go first. BioRead follows the same rule.
    BIO_clear_retry_flags(bio);
    ssize_t sent = ::send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t got = ::recv(SocketOf(bio), buffer, static_cast<size_t>(size), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as failure. Nothing is buffered here,
// so a flush has succeeded at once.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO* NewSocketBio(int fd)
{
    // Built once, on first use, and shared by all connections; initialisation of a function-local
    // static is thread-safe.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "yunxia socket");
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_ctrl(made, BioControl);
        BIO_meth_set_create(made, [](BIO* bio) {
            // Without the init mark OpenSSL refuses to read or write through the BIO.
            BIO_set_init(bio, 1);
            return 1;
        });
        return made;
    }();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    // The descriptor number itself is stored in the data pointer. No destroy callback is set, so
    // freeing the BIO leaves the socket open for its owner.
    if (bio != nullptr)
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return bio;
}

unsigned MsLeft(Clock::time_point deadline)
{
    // Clamped at 0, because poll takes a negative time-out as "wait for ever". With 0 it still
    // checks once whether the socket is ready.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned>(left) : 0;
}

} // namespace

CTlsTransport::~CTlsTransport() { Stop(); }

void CTlsTransport::Stop()
{
    // Frees the BIO as well, since SSL_set_bio gave it away. m_strReason and m_nError are left
    // alone, so a failed Start can still be explained afterwards.
    if (m_pSsl != nullptr)
        SSL_free(m_pSsl);
    if (m_pContext != nullptr)
        SSL_CTX_free(m_pContext);
    m_pSsl = nullptr;
    m_pContext = nullptr;
    m_hSocket = -1;
}

long CTlsTransport::Failed(int code)
{
    m_nError = code;
    return -1;
}

bool CTlsTransport::WaitFor(int sslError, unsigned timeoutMs)
{
    // The direction follows OpenSSL, not the caller: a send may have to wait for input, and a
    // receive for room to write.
    pollfd entry { m_hSocket, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0 };
    for (;;) {
        int ready = ::poll(&entry, 1, static_cast<int>(timeoutMs));
        if (ready > 0)
            return true;
        if (ready == 0) {
            m_nError = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            m_nError = errno;
            return false;
        }
    }
}

bool CTlsTransport::Start(int fd, const std::string& host, unsigned timeoutMs)
{
    Stop();
    ERR_clear_error();
    m_strReason.clear();
    m_hSocket = fd;
    // Callers build the text before Stop runs, so it may still draw on the live session and the
    // error queue.
    auto fail = [&](std::string reason) {
        m_strReason = std::move(reason);
        Stop();
        return false;
    };
    m_pContext = SSL_CTX_new(TLS_client_method());
    if (m_pContext == nullptr)
        return fail("无法建立 TLS：" + LibraryErrorText());
    SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_pContext) != 1)
        return fail("无法读取受信任的证书：" + LibraryErrorText());
    // Our replies end by their terminator, so a close without close_notify is just a close.
    SSL_CTX_set_options(m_pContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_read_ahead(m_pContext, 1);
    SSL_CTX_set_default_read_buffer_len(m_pContext, kReadAheadBytes);
    // Partial writes let Send return after a part of the data, with the count telling the caller
    // where to go on. The moving buffer mode allows a repeated write from another address,
    // provided the bytes are the same.
    SSL_CTX_set_mode(m_pContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    m_pSsl = SSL_new(m_pContext);
    BIO* bio = m_pSsl != nullptr ? NewSocketBio(fd) : nullptr;
    if (bio == nullptr)
        return fail("无法建立 TLS：" + LibraryErrorText());
    // One BIO serves both directions; passing it twice hands over a single reference, so it is
    // freed once.
    SSL_set_bio(m_pSsl, bio, bio); // the SSL owns it now
    // Names only from the subjectAltName (never the subject's CN), and a wildcard only as a whole
    // leftmost label.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(m_pSsl),
        X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is compared with the certificate's IP entries and sent without SNI, which carries
    // host names only. A name needs both calls: one tells the server which certificate to present,
    // the other makes verification compare it.
    if (IsAddressLiteral(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), host.c_str()) != 1)
            return fail("无法检查服务器地址 " + host);
    } else {
        if (SSL_set_tlsext_host_name(m_pSsl, host.c_str()) != 1 || SSL_set1_host(m_pSsl, host.c_str()) != 1)
            return fail("无法检查服务器名称 " + host);
    }
    // The handshake and every later call wait in poll with a time-out, never in the socket.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("无法建立 TLS：" + std::string(std::strerror(errno)));

    // One deadline covers all round trips. With 30000 ms allowed and 1200 ms already used, the
    // next wait lasts at most 28800 ms, so a server answering in small steps cannot stretch the
    // handshake.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int result = SSL_connect(m_pSsl);
        if (result == 1)
            return true;
        int error = SSL_get_error(m_pSsl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(error, MsLeft(deadline)))
                return fail(m_nError == ETIMEDOUT ? "服务器没有完成 TLS 握手（超时）" : "TLS 握手失败：" + std::string(std::strerror(m_nError)));
            continue;
        }
        // Asked before the error queue, because a rejected certificate also shows up there as a
        // general handshake failure, which would tell the user less.
        long verified = SSL_get_verify_result(m_pSsl);
        if (verified != X509_V_OK)
            return fail(VerifyFailureText(verified));
        std::string library = LibraryErrorText();
        if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
            return fail(library.empty() ? "TLS 握手时服务器关闭了连接" : "TLS 握手失败：" + library);
        return fail("TLS 握手失败：" + (library.empty() ? std::string("unknown") : library));
    }
}

long CTlsTransport::Send(const char* data, std::size_t size, unsigned timeoutMs)
{
    if (m_pSsl == nullptr)
        return Failed(ENOTCONN);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t written = 0;
        int result = SSL_write_ex(m_pSsl, data, size, &written);
        if (result == 1)
            return static_cast<long>(written);
        int error = SSL_get_error(m_pSsl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(error, MsLeft(deadline)))
                return -1;
            continue;
        }
        ERR_clear_error();
        return Failed(error == SSL_ERROR_SYSCALL && errno != 0 ? errno : EPIPE);
    }
}

long CTlsTransport::Receive(char* buffer, std::size_t size, unsigned timeoutMs)
{
    if (m_pSsl == nullptr)
        return Failed(ENOTCONN);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Collects what can be had without waiting. With room for 65536 bytes and two records of 16384
    // ready, the third read wants more input and 32768 is returned at once; poll is reached only
    // while total is 0.
    size_t total = 0;
    for (;;) {
        size_t got = 0;
        int result = SSL_read_ex(m_pSsl, buffer + total, size - total, &got);
        if (result == 1) {
            total += got;
            if (total == size)
                return static_cast<long>(total);
            continue; // take what else is already there
        }
        int error = SSL_get_error(m_pSsl, result);
        if (total > 0)
            return static_cast<long>(total); // the rest, or the failure, comes with the next call
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(error, MsLeft(deadline)))
                return -1;
            continue;
        }
        // The peer ended the stream, with close_notify or, through the option set in Start,
        // without it.
        if (error == SSL_ERROR_ZERO_RETURN)
            return 0;
        ERR_clear_error();
        // A peer that closes without close_notify has still closed.
        if (error == SSL_ERROR_SYSCALL && errno == 0)
            return 0;
        return Failed(error == SSL_ERROR_SYSCALL && errno != 0 ? errno : ECONNRESET);
    }
}

} // namespace yunxia::net
