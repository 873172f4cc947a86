/*
 * Makes short-lived certificates with OpenSSL and runs an HTTPS server that presents one of them.
 * An authority keeps its key and self-signed certificate in memory and signs each issued
 * certificate with them, while clients and servers are given PEM paths. A certificate is filled in
 * first, then gets its issuer and extensions, and is signed last, because the signature covers all
 * of that. The server binds its port on construction, so its URL is known before Start launches
 * the listening thread. Request records are written on server threads and read by the test, so
 * they sit behind an atomic and a mutex.
 */
#include "https/test_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace httpstest {

namespace {

// Lets unique_ptr release the OpenSSL object, also when check throws halfway through building a
// certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Callers reduce the result to a bool themselves, because OpenSSL's conventions differ: many calls
// return 1 for success, while X509_sign returns the signature's length.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE", and is the error text
// if it does not parse. X509_add_ext stores a copy, so the extension is freed here before the
// outcome is checked.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, value);
    int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(added == 1, "X509_add_ext");
}

// A certificate for `key` named `commonName`, valid between the two day offsets from now.
// Signed later, by whoever issues it.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, long fromDays, long toDays) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    unsigned char serial[8];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    serial[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())), "serial");
    BN_free(number);
    // Offsets are turned into seconds from now, and negative ones lie in the past: -30 days
    // becomes -2592000.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400L) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * 86400L) != nullptr, "notAfter");
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    // Points into the certificate, which keeps ownership, so entries are added in place and the
    // name is not freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orvane test"), -1,
                                     -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject");
    return cert;
}

// Writes the certificate if there is one, otherwise the key, so callers pass null for the other.
// The key is stored without a passphrase.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "fopen");
    bool ok = cert ? PEM_write_X509(file, cert) == 1
                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first so that the file is closed even if writing failed; its result also
    // reveals errors in flushing the buffer.
    check(std::fclose(file) == 0 && ok, "PEM write");
}

}  // namespace

struct Authority::Keys {
    KeyPtr key;
    CertPtr cert;
};

Authority::Authority(const std::filesystem::path& dir, const std::string& name)
    : dir_(dir), keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->cert = newCertificate(keys_->key.get(), name + " test authority", -1, 365);
    X509* cert = keys_->cert.get();
    // Subject and issuer are the same name, as a self-signed root needs.
    check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must precede the authority key identifier, which copies this value from the issuer, here the
    // certificate itself.
    addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "X509_sign");
    files_ = {(dir_ / (name + "-ca.pem")).string(), (dir_ / (name + "-ca.key")).string()};
    writePem(files_.certificatePath, cert, nullptr);
    writePem(files_.keyPath, nullptr, keys_->key.get());
}

// Defined here, where Keys is complete, because unique_ptr needs the full type to delete it.
Authority::~Authority() = default;

// Each call makes a new key. Issuing the same name twice overwrites the earlier files.
KeyPair Authority::Issue(const std::string& name, const Subject& subject) const {
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), name, subject.validFromDays, subject.validToDays);
    // Clients find the issuer by this name, so it must equal the authority's subject exactly.
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get())) == 1, "issuer");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, keys_->cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
    addExtension(cert.get(), &ctx, NID_subject_alt_name, subject.altNames.c_str());
    // Signed with the authority's key, not the new one; that is what links it to the trusted file.
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "X509_sign");
    KeyPair files{(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string()};
    writePem(files.certificatePath, cert.get(), nullptr);
    writePem(files.keyPath, nullptr, key.get());
    return files;
}

TlsServer::TlsServer(const KeyPair& keys) : https(keys.certificatePath.c_str(), keys.keyPath.c_str()) {
    if (!https.is_valid()) throw std::runtime_error("TLS server: cannot load " + keys.certificatePath);
    https.set_tcp_nodelay(true);  // the answer's parts are not held back for the client's delayed ack
    port_ = https.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("TLS server: cannot bind 127.0.0.1");
    // A low limit would make the server close a connection after that many requests, and later
    // ones would arrive from a new client port.
    https.set_keep_alive_max_count(1000);
    // Runs before a route is chosen, so redirects count as well. Returning Unhandled lets the
    // normal routing continue.
    https.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        ++requests_;
        std::lock_guard lock(mutex_);
        clientPorts_.push_back(req.remote_port);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// The thread uses this object's members, so it must end before they are destroyed. If Start was
// never called there is nothing to join.
TlsServer::~TlsServer() {
    if (thread_.joinable()) {
        https.stop();
        thread_.join();
    }
}

// Returns once the server is running, so callers can connect at once. Call it once: assigning over
// a running thread would terminate the process.
void TlsServer::Start() {
    thread_ = std::thread([this] { https.listen_after_bind(); });
    while (!https.is_running()) std::this_thread::yield();
}

std::string TlsServer::URL(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<int> TlsServer::ClientPorts() const {
    std::lock_guard lock(mutex_);
    return clientPorts_;
}

}  // namespace httpstest
