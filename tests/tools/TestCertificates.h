#pragma once
// Certificates made on the spot for TLS tests against a scripted peer: a test CA (written to
// a file for SSL_CERT_FILE) and server certificates good and bad in each way a client must
// refuse. Keys are P-256, made fresh for every process.
#include <string>

namespace yunxia::test {

enum class ECertificate {
    Good,      // signed by the test CA, for localhost and 127.0.0.1
    OtherName, // signed by the test CA, for other.test only
    Expired,   // signed by the test CA, ended yesterday
    Untrusted, // for 127.0.0.1, signed by a CA nobody trusts
    CommonNameOnly,  // signed by the test CA, CN=localhost and no subjectAltName
    PartialWildcard, // signed by the test CA, for a*.example.test
};

struct SServerIdentity {
    std::string certificatePem; // the server's certificate
    std::string keyPem;
};

// The identity of one kind, made once per process.
const SServerIdentity& ServerIdentity(ECertificate kind);
// The test CA's certificate file (in a temporary folder that lives as long as the process).
const std::string& TestCaFile();

// Sets SSL_CERT_FILE to the test CA and the mail TLS mode to required (g_settings and, for the
// sessions that still read it there, YUNXIA_MAIL_TLS) for its lifetime.
class CTrustTestCa {
public:
    CTrustTestCa();
    ~CTrustTestCa();
    CTrustTestCa(const CTrustTestCa&) = delete;
    CTrustTestCa& operator=(const CTrustTestCa&) = delete;

private:
    std::string m_oldCertFile;
    std::string m_oldMailTls;
    bool m_hadCertFile = false;
    bool m_hadMailTls = false;
    bool m_bOldTlsRequired = true;
};

} // namespace yunxia::test
