/*
 * Creates two CAs and a server certificate for each ECertificate kind on first use, then keeps the
 * PEM texts and the CA file for the rest of the process. Made holds this shared state: it issues
 * through Issue, serialises through Pem, and ServerIdentity and TestCaFile read from it.
 * CTrustTestCa points the environment and g_settings at the test CA and puts the former values
 * back, so nested objects must end in reverse order of creation.
 */
#include "tools/TestCertificates.h"

#include "ops/SessionProfile.h"

#include "tools/TempFolder.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace yunxia::test {
namespace {

// As a unique_ptr deleter this frees the key also when Issue throws halfway.
struct SKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SCertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, SKeyFree>;
using Cert = std::unique_ptr<X509, SCertFree>;

struct SIssued {
    Key key;
    Cert cert;
};

// Parses value in OpenSSL's extension syntax, such as "CA:FALSE", and appends the result (-1 means
// at the end). X509_add_ext stores a copy, so the local extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for cn, valid from..until seconds from now, signed by issuer (itself when null).
// altNames null: a CA; empty: a server certificate without a subjectAltName.
SIssued Issue(const char* cn, const SIssued* issuer, const char* altNames, long from, long until)
{
    // Serials start at 2 because of the pre-increment, and no two certificates share one. The
    // counter has no lock: the calls come from the initialiser in Made, which runs on one thread
    // at a time.
    static long serial = 1;
    SIssued made { Key(EVP_EC_gen("P-256")), Cert(X509_new()) };
    X509* cert = made.cert.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), until);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject name must be set before it is
    // copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (altNames == nullptr) {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
        // An empty string still makes a server certificate but leaves the name extension out,
        // which CommonNameOnly relies on.
        if (*altNames != '\0')
            AddExtension(cert, signer, NID_subject_alt_name, altNames);
        AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it.
    EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();
    if (X509_sign(cert, signingKey, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a test certificate");
    return made;
}

// Writes either the private key, unencrypted because no cipher is given, or the certificate.
std::string Pem(const SIssued& issued, bool key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (key)
        PEM_write_bio_PrivateKey(bio, issued.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_X509(bio, issued.cert.get());
    char* data = nullptr;
    // data points into the buffer owned by the BIO, so the text must be copied before BIO_free.
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

// The folder member keeps the directory of caFile on disk; destroying this object removes both.
struct SMade {
    CTempFolder folder;
    std::string caFile;
    std::map<ECertificate, SServerIdentity> identities;
};

SMade& Made()
{
    // The language runs this initialiser once even when several threads call at the same time. If
    // it throws, the next call tries again.
    static const std::unique_ptr<SMade> made = [] {
        auto result = std::make_unique<SMade>();
        constexpr long kDay = 24 * 3600;
        SIssued ca = Issue("yunxia scripted-peer CA", nullptr, nullptr, -kDay, kDay);
        // This CA is never written to a file, so a client that trusts only caFile cannot build a
        // chain to it.
        SIssued stranger = Issue("nobody's CA", nullptr, nullptr, -kDay, kDay);
        const char* local = "DNS:localhost,IP:127.0.0.1";
        auto identity = [](const SIssued& issued) { return SServerIdentity { Pem(issued, false), Pem(issued, true) }; };
        result->identities[ECertificate::Good] = identity(Issue("localhost", &ca, local, -kDay, kDay));
        result->identities[ECertificate::OtherName] = identity(Issue("other.test", &ca, "DNS:other.test", -kDay, kDay));
        // Valid from 48 hours ago until 24 hours ago; apart from serial and key, only the dates
        // differ from Good.
        result->identities[ECertificate::Expired] = identity(Issue("localhost", &ca, local, -2 * kDay, -kDay));
        result->identities[ECertificate::Untrusted] = identity(Issue("localhost", &stranger, local, -kDay, kDay));
        result->identities[ECertificate::CommonNameOnly] = identity(Issue("localhost", &ca, "", -kDay, kDay));
        result->identities[ECertificate::PartialWildcard] =
            identity(Issue("a*.example.test", &ca, "DNS:a*.example.test", -kDay, kDay));
        // Only the CA's certificate goes to disk; its key is dropped when the initialiser returns.
        result->caFile = result->folder.WriteFile("ca.pem", Pem(ca, false));
        return result;
    }();
    return *made;
}

// had tells an unset variable from one set to an empty string, so that Restore can bring back
// either state.
std::string Env(const char* name, bool& had)
{
    const char* value = std::getenv(name);
    had = value != nullptr;
    return had ? value : "";
}

void Restore(const char* name, bool had, const std::string& value)
{
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

// The map has an entry for each of the six kinds; at would throw for a value outside them.
const SServerIdentity& ServerIdentity(ECertificate kind) { return Made().identities.at(kind); }

const std::string& TestCaFile() { return Made().caFile; }

CTrustTestCa::CTrustTestCa()
{
    // The old values must be read before setenv replaces them.
    m_oldCertFile = Env("SSL_CERT_FILE", m_hadCertFile);
    m_oldMailTls = Env("YUNXIA_MAIL_TLS", m_hadMailTls);
    ::setenv("SSL_CERT_FILE", TestCaFile().c_str(), 1);
    ::setenv("YUNXIA_MAIL_TLS", "required", 1);
    m_bOldTlsRequired = g_settings.m_bMailTlsRequired;
    g_settings.m_bMailTlsRequired = true;
}

CTrustTestCa::~CTrustTestCa()
{
    Restore("SSL_CERT_FILE", m_hadCertFile, m_oldCertFile);
    Restore("YUNXIA_MAIL_TLS", m_hadMailTls, m_oldMailTls);
    g_settings.m_bMailTlsRequired = m_bOldTlsRequired;
}

} // namespace yunxia::test
