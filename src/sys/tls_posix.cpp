#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <utility>

#include "sys/error.h"
#include "sys/openssl_error_posix.h"
#include "sys/tls.h"

namespace vn_sys {
namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct X509Free {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* session) const noexcept { SSL_SESSION_free(session); }
};
// One reference to a session.
using UniqueSession = std::unique_ptr<SSL_SESSION, SslSessionFree>;

// A server as its sessions are kept: the name its certificate was checked
// for, and the port.
using Endpoint = std::pair<TlsServerName, std::uint16_t>;

// The context, and the last good session of each server met, which every
// new connection to that server offers. OpenSSL's own client cache is not
// used: it has no lookup by server, and a session must never reach another
// name or port. A session is kept only after its certificate passed the
// checks, so a resumed connection (which the server accepts only with the
// secret of that session) talks to a server that passed them.
//
// The sessions kept here belong to no connection: each connection offers a
// copy, and a new session is kept as a copy. OpenSSL marks the session of a
// connection as spent at the end of every TLS 1.3 handshake (tickets for
// one use), and when a connection ends without a close notification; on
// the one shared object that would turn away the connections that start at
// the same time as another, as a download pool starts them. A server that
// wants each ticket used once refuses the second use, and that connection
// makes a full handshake.
class OpenSslConfig final : public TlsConfig,
                            public std::enable_shared_from_this<OpenSslConfig> {
 public:
  explicit OpenSslConfig(std::unique_ptr<SSL_CTX, SslCtxFree> context)
      : context_(std::move(context)) {}
  [[nodiscard]] SSL_CTX* context() const { return context_.get(); }

  // A copy of the session to offer to `endpoint`, or null.
  [[nodiscard]] UniqueSession session_for(const Endpoint& endpoint) const {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(endpoint);
    if (found == sessions_.end()) return nullptr;
    return UniqueSession(SSL_SESSION_dup(found->second.get()));
  }

  // Keeps a copy of `session` for `endpoint`, in place of the one before.
  void keep(const Endpoint& endpoint, const SSL_SESSION* session) const {
    UniqueSession copy(SSL_SESSION_dup(session));
    if (!copy || SSL_SESSION_is_resumable(copy.get()) != 1) return;
    const std::lock_guard lock(mutex_);
    sessions_.insert_or_assign(endpoint, std::move(copy));
  }

  // After a connection to `endpoint` failed its TLS: the next one starts
  // afresh with a full handshake.
  void forget(const Endpoint& endpoint) const {
    const std::lock_guard lock(mutex_);
    sessions_.erase(endpoint);
  }

 private:
  std::unique_ptr<SSL_CTX, SslCtxFree> context_;
  // Connections on several threads keep and take sessions at once.
  mutable std::mutex mutex_;
  mutable std::map<Endpoint, UniqueSession> sessions_;
};

// The socket under OpenSSL. A BIO of our own rather than OpenSSL's socket
// BIO, which writes with write(2) and so raises SIGPIPE when the server has
// gone; this one sends with MSG_NOSIGNAL and keeps the errno of its last
// failure, which OpenSSL's own calls may overwrite before we look.
struct Wire {
  int fd = -1;
  int error = 0;     // errno of the last failed send or recv of this call
  bool eof = false;  // recv saw the end of the stream
};

bool is_retry_error(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int wire_write(BIO* bio, const char* data, int size) {
  auto* wire = static_cast<Wire*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(wire->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  wire->error = errno;
  if (is_retry_error(wire->error)) BIO_set_retry_write(bio);
  return -1;
}

int wire_read(BIO* bio, char* data, int size) {
  auto* wire = static_cast<Wire*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t received = ::recv(wire->fd, data, static_cast<std::size_t>(size), 0);
  if (received > 0) return static_cast<int>(received);
  if (received == 0) {
    wire->eof = true;
    return 0;
  }
  wire->error = errno;
  if (is_retry_error(wire->error)) BIO_set_retry_read(bio);
  return -1;
}

long wire_ctrl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:  // lets OpenSSL tell an unexpected end from a failed read
      return static_cast<Wire*>(BIO_get_data(bio))->eof ? 1 : 0;
    default:
      return 0;
  }
}

int wire_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* wire_method() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "varnel socket");
    if (made == nullptr || BIO_meth_set_write(made, wire_write) != 1 ||
        BIO_meth_set_read(made, wire_read) != 1 || BIO_meth_set_ctrl(made, wire_ctrl) != 1 ||
        BIO_meth_set_create(made, wire_create) != 1) {
      BIO_meth_free(made);
      return static_cast<BIO_METHOD*>(nullptr);
    }
    return made;
  }();
  return method;
}

class OpenSslStream final : public TlsStream {
 public:
  // The socket is declared before OpenSSL's objects, so that it closes after
  // OpenSSL has let go.
  OpenSslStream(std::shared_ptr<const OpenSslConfig> config, Endpoint endpoint, Socket socket,
                std::unique_ptr<SSL, SslFree> ssl, std::unique_ptr<Wire> wire)
      : config_(std::move(config)),
        endpoint_(std::move(endpoint)),
        socket_(std::move(socket)),
        wire_(std::move(wire)),
        ssl_(std::move(ssl)) {
    SSL_set_app_data(ssl_.get(), this);  // for keep_new_session
  }

  OpenSslStream(const OpenSslStream&) = delete;
  OpenSslStream& operator=(const OpenSslStream&) = delete;

  // No close notification on the way out: it could not be sent without
  // waiting when the socket is full, and the server gains nothing from it.
  // (OpenSSL then takes the connection's own session for spent; the copy kept in the configuration
  // stays, as since TLS 1.1 a missing close notification no longer forbids
  // resuming.)

  // OpenSSL's new-session callback: a session to offer to this server next
  // time, after a full TLS 1.2 handshake, or with each ticket of TLS 1.3,
  // which come after the handshake and so arrive inside later reads. Runs
  // on the thread that calls into this stream; keeps a copy and leaves the
  // session to OpenSSL (returns 0).
  static int keep_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* stream = static_cast<OpenSslStream*>(SSL_get_app_data(ssl));
    // Only a session whose certificate passed; a failed check ends the
    // handshake before any session is made, this is the belt to that.
    if (stream != nullptr && !stream->tls_failed_ && SSL_get_verify_result(ssl) == X509_V_OK) {
      stream->config_->keep(stream->endpoint_, session);
    }
    return 0;
  }

  IoResult read(std::span<std::uint8_t> buffer) override {
    begin_call();
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    const int result = SSL_read(ssl_.get(), buffer.data(), size);
    if (result > 0) return IoResult::moved(static_cast<std::size_t>(result));
    return outcome(result);
  }

  // OpenSSL's rule: a write that would block must be repeated with the same
  // bytes (or more); OpenSSL may already have encrypted some of them into a
  // record that it has yet to send. A would-block result reports no bytes
  // taken, so the caller offers them again; the moving-buffer mode lets them
  // sit at another address then, and partial writes let a result count the
  // bytes of the records that went out.
  IoResult write(std::span<const std::uint8_t> bytes) override {
    begin_call();
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int result = SSL_write(ssl_.get(), bytes.data(), size);
    if (result > 0) return IoResult::moved(static_cast<std::size_t>(result));
    return outcome(result);
  }

  // TLS may need to write while the caller reads (and the other way round
  // during the handshake): wait the way OpenSSL asked for.
  void wait_until_ready(std::chrono::milliseconds most) override { socket_.wait(most, wants_write_); }

  std::string protocol() const override {
    if (!SSL_is_init_finished(ssl_.get())) return {};
    return SSL_get_version(ssl_.get());
  }

  bool resumed() const override {
    return SSL_is_init_finished(ssl_.get()) && SSL_session_reused(ssl_.get()) == 1;
  }

 private:
  // Errors left in the thread's queue by someone else must not end up in
  // this call's text.
  void begin_call() {
    ERR_clear_error();
    wire_->error = 0;
  }

  IoResult outcome(int result) {
    switch (SSL_get_error(ssl_.get(), result)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        wants_write_ = SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_WRITE;
        ERR_clear_error();
        return IoResult::of(wire_->error == EINTR ? IoResult::Kind::Interrupted
                                                  : IoResult::Kind::WouldBlock);
      case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        return IoResult::of(IoResult::Kind::Ended);
      case SSL_ERROR_SYSCALL:
        return system_outcome();
      case SSL_ERROR_SSL:
        return tls_outcome();
      default:
        return tls_failure(take_openssl_error("the TLS layer gave an unexpected result"));
    }
  }

  // A TLS failure also drops the session kept for this server, whether or
  // not this connection offered it: the next connection there goes through
  // the full handshake and its checks.
  IoResult tls_failure(std::string text) {
    tls_failed_ = true;
    config_->forget(endpoint_);
    return IoResult::of(IoResult::Kind::TlsFailure, std::move(text));
  }

  IoResult system_outcome() {
    const int error = wire_->error;
    ERR_clear_error();
    if (error == 0) return IoResult::of(IoResult::Kind::CutShort, "the connection was closed");
    if (error == ETIMEDOUT) return IoResult::of(IoResult::Kind::TimedOut);
    return IoResult::of(IoResult::Kind::Failed, SysError::from_code(error).text());
  }

  IoResult tls_outcome() {
    const unsigned long code = ERR_peek_error();
    if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return IoResult::of(IoResult::Kind::CutShort, "the connection was closed");
    }
    std::string text = take_openssl_error("the TLS layer failed without saying why");
    if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      const long verdict = SSL_get_verify_result(ssl_.get());
      text += ": ";
      text += X509_verify_cert_error_string(verdict);
      if (verdict == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || verdict == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
          verdict == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || verdict == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        text += k_inspected_hint;
      }
    }
    return tls_failure(std::move(text));
  }

  std::shared_ptr<const OpenSslConfig> config_;
  Endpoint endpoint_;
  bool tls_failed_ = false;
  Socket socket_;
  bool wants_write_ = false;
  std::unique_ptr<Wire> wire_;  // fixed address: the BIO points at it
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

std::expected<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::make(
    std::span<const DerCertificate> anchors) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return std::unexpected(take_openssl_error("no TLS context could be made"));
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    return std::unexpected(take_openssl_error("TLS 1.2 could not be made the oldest protocol"));
  }
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // New sessions go to OpenSslStream::keep_new_session, which keeps them
  // per server in the configuration; none in OpenSSL's own cache.
  SSL_CTX_set_session_cache_mode(context.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context.get(), OpenSslStream::keep_new_session);

  // A fresh context's store is empty; nothing here loads the system's
  // certificates or the paths the environment names.
  X509_STORE* store = SSL_CTX_get_cert_store(context.get());
  for (std::size_t index = 0; index < anchors.size(); ++index) {
    const unsigned char* cursor = anchors[index].data();
    std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(anchors[index].size())));
    if (!certificate || cursor != anchors[index].data() + anchors[index].size()) {
      return std::unexpected("trust anchor " + std::to_string(index) + " is not a certificate: " +
                             take_openssl_error("bytes after its end"));
    }
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      return std::unexpected("trust anchor " + std::to_string(index) +
                             " could not be added: " + take_openssl_error("no reason given"));
    }
  }
  return std::make_shared<const OpenSslConfig>(std::move(context));
}

std::expected<std::unique_ptr<TlsStream>, std::string> start_tls(
    const TlsConfig& config, Socket socket, const TlsServerName& server_name,
    std::uint16_t port) {
  ERR_clear_error();
  // The only configuration this build makes.
  const auto& openssl_config = static_cast<const OpenSslConfig&>(config);
  Endpoint endpoint{server_name, port};
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(openssl_config.context()));
  if (!ssl) return std::unexpected(take_openssl_error("no TLS client could be made"));

  const BIO_METHOD* method = wire_method();
  if (method == nullptr) return std::unexpected(take_openssl_error("no socket BIO could be made"));
  auto wire = std::make_unique<Wire>();
  wire->fd = static_cast<int>(socket.native());
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return std::unexpected(take_openssl_error("no socket BIO could be made"));
  BIO_set_data(bio, wire.get());
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO now

  const char* name = server_name.text.c_str();
  X509_VERIFY_PARAM* checks = SSL_get0_param(ssl.get());
  if (server_name.is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(checks, name) != 1) {
      return std::unexpected(take_openssl_error("not an IP address"));
    }
  } else {
    // "*.example.com" matches, "w*.example.com" does not.
    X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(checks, name, 0) != 1 ||
        SSL_set_tlsext_host_name(ssl.get(), name) != 1) {
      return std::unexpected(take_openssl_error("not a DNS name"));
    }
  }
  // The server's last session, if it had one. OpenSSL offers it in the
  // hello, and when the server does not take it up, the handshake is a full
  // one with every check above.
  if (const UniqueSession session = openssl_config.session_for(endpoint)) {
    if (SSL_set_session(ssl.get(), session.get()) != 1) ERR_clear_error();  // then none is offered
  }
  SSL_set_connect_state(ssl.get());
  return std::make_unique<OpenSslStream>(openssl_config.shared_from_this(), std::move(endpoint),
                                         std::move(socket), std::move(ssl), std::move(wire));
}

}  // namespace vn_sys
