// A TLS handshake with the broker, made only to name why its own failed.
#include "mqtt_tls_probe.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace {
// Opens a connection of its own to the configured broker, attempts a TLS handshake and puts the
// outcome into one sentence, or an empty string when there is nothing to say. tlsFailureCause()
// gets its socket from connectTo(), lets OpenSSL check the certificate chain and name, and has
// certificateFault() word a failed check. Without tls_ca the only question is whether the port
// answers in TLS. No MQTT is spoken.
constexpr int probeTimeoutS = 2;

// Tries the resolved addresses, IPv4 or IPv6, in order until one connects. Returns -1 when the
// name does not resolve or no address takes the connection; otherwise the caller must close the
// descriptor.
int connectTo(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        // A broker that takes the connection and says nothing holds the
        // link thread this long at most.
        timeval timeout{probeTimeoutS, 0};
        // Both are set before connect(), because on Linux the send timeout also limits the connect
        // itself.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Codes that call for the same remedy share a sentence; the rest fall back to OpenSSL's own text.
std::string certificateFault(long result, const std::string& host) {
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "the broker's certificate is not signed by the CA in tls_ca (unknown CA)";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the broker's certificate is not valid yet (is the clock right?)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the broker's certificate is not made out to " + host + " (wrong name)";
    default:
        return std::string("the broker's certificate was refused: ") +
               X509_verify_cert_error_string(result);
    }
}

bool isIpAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}
}  // namespace

std::string tlsFailureCause(const MqttConfig& config) {
    bool tls = !config.tlsCa.empty();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    if (!context)
        return {};
    if (tls) {
        if (SSL_CTX_load_verify_locations(context.get(), config.tlsCa.c_str(), nullptr) != 1)
            return "tls_ca " + config.tlsCa + " holds no certificate that OpenSSL can read";
        // Makes the handshake fail on a bad certificate. Without tls_ca the client default stays,
        // which carries on whatever the check finds.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    }
    int fd = connectTo(config.host, config.port);
    if (fd < 0)
        return {};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    std::string cause;
    if (ssl) {
        // The expected name must be set before the handshake, which compares it with the
        // certificate. A numeric host is matched against the certificate's IP entries, not its DNS
        // names.
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl.get());
        if (isIpAddress(config.host))
            X509_VERIFY_PARAM_set1_ip_asc(check, config.host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(check, config.host.c_str(), 0);
        SSL_set_fd(ssl.get(), fd);
        // The error queue belongs to the thread, so an older entry could pass for this handshake's
        // in ERR_peek_last_error().
        ERR_clear_error();
        bool shook = SSL_connect(ssl.get()) == 1;
        // This is X509_V_OK also when no certificate arrived. A plain MQTT port therefore gives no
        // handshake but X509_V_OK, and ends in the last branch below.
        long verified = SSL_get_verify_result(ssl.get());
        if (!tls) {
            // A failed check counts as well: a certificate must have come, so the port speaks TLS.
            if (shook || verified != X509_V_OK)
                cause = "the port speaks TLS: set tls_ca in [mqtt] (and the port, 8883 by default)";
        } else if (verified != X509_V_OK) {
            cause = certificateFault(verified, config.host);
        } else if (!shook) {
            unsigned long error = ERR_peek_last_error();
            const char* reason = error ? ERR_reason_error_string(error) : nullptr;
            cause = std::string("no TLS handshake with the broker (") +
                    (reason ? reason : "it closed the connection") +
                    "): is the port its TLS listener?";
        }
        // OpenSSL allows a shutdown only after a completed handshake.
        if (shook)
            SSL_shutdown(ssl.get());
    }
    // SSL_set_fd() leaves the descriptor with the caller, so SSL_free() does not close it.
    close(fd);
    ERR_clear_error();
    return cause;
}
