// TLS through SChannel (SSPI) with manual validation: SChannel runs the
// protocol, and we check the server's certificate ourselves against our own
// anchors (cert_check_win32.cpp) before a byte of ours is encrypted.
#include "sys/tls.h"

#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS and TLS_PARAMETERS
#include <windows.h>
#include <subauth.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sys/cert_check_win32.h"
#include "sys/os_string.h"
#include "sys/security_status_win32.h"

namespace vn_sys {
namespace {

struct CredentialsTraits {
  using Value = CredHandle;
  static Value invalid() noexcept {
    CredHandle handle;
    SecInvalidateHandle(&handle);
    return handle;
  }
  static bool is_valid(Value value) noexcept { return SecIsValidHandle(&value); }
  static void close(Value value) noexcept { FreeCredentialsHandle(&value); }
};
using UniqueCredentials = UniqueAny<CredentialsTraits>;

struct ContextTraits {
  using Value = CtxtHandle;
  static Value invalid() noexcept { return CredentialsTraits::invalid(); }
  static bool is_valid(Value value) noexcept { return SecIsValidHandle(&value); }
  static void close(Value value) noexcept { DeleteSecurityContext(&value); }
};
using UniqueContext = UniqueAny<ContextTraits>;

void free_context_buffer(void* buffer) noexcept { FreeContextBuffer(buffer); }
// A buffer that SSPI allocated for us (ISC_REQ_ALLOCATE_MEMORY).
using UniqueContextBuffer = UniqueAny<CryptPointerTraits<void*, free_context_buffer>>;

constexpr DWORD kOlderThanTls12 =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

// No client certificate, ever; the certificate check is ours, without
// revocation.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                                ISC_REQ_USE_SUPPLIED_CREDS;

// TLS 1.3 and 1.2 through the newer credentials structure; where the system
// does not know it (Windows 10 before 1809), TLS 1.2 alone through the older
// one. Either way the protocol is checked again after the handshake: Wine
// takes the newer structure but ignores its protocol limits.
std::expected<UniqueCredentials, std::string> acquire_credentials() {
  UniqueCredentials credentials;
  TimeStamp expiry{};
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = kOlderThanTls12;
  SCH_CREDENTIALS newer{};
  newer.dwVersion = SCH_CREDENTIALS_VERSION;
  newer.dwFlags = kCredentialFlags;
  newer.cTlsParameters = 1;
  newer.pTlsParameters = &parameters;
  SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, &newer, nullptr, nullptr, credentials.put(), &expiry);
  if (status == SEC_E_OK) return credentials;

  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = kCredentialFlags;
  status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                     SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                     credentials.put(), &expiry);
  if (status != SEC_E_OK) {
    return std::unexpected("no TLS client credentials: " + security_status_text(status));
  }
  return credentials;
}

// A server as its sessions are kept: the name its certificate is checked
// for, and the port.
using Endpoint = std::pair<TlsServerName, std::uint16_t>;

// SChannel keeps the process's sessions itself and resumes one only for the
// credentials handle and the target name it was made with. So each server
// (name and port) gets a credentials handle of its own, made when it is
// first met and used by every later connection to it: a session then never
// reaches another port of the same host, nor another server that an IP
// literal (sent with no target name) would share it with, and a server that
// failed starts afresh with a new handle, which has no sessions. SSPI lets
// many contexts and threads use one handle at once, and a handle never
// changes once made.
class SchannelConfig final : public TlsConfig,
                             public std::enable_shared_from_this<SchannelConfig> {
 public:
  explicit SchannelConfig(AnchorChecker checker) : checker_(std::move(checker)) {}

  [[nodiscard]] const AnchorChecker& checker() const { return checker_; }

  // The credentials for `endpoint`: those of the connections before, else new ones.
  [[nodiscard]] std::expected<std::shared_ptr<const UniqueCredentials>, std::string>
  credentials_for(const Endpoint& endpoint) const {
    const std::lock_guard lock(mutex_);
    if (const auto found = credentials_.find(endpoint); found != credentials_.end()) {
      return found->second;
    }
    auto made = acquire_credentials();
    if (!made) return std::unexpected(std::move(made.error()));
    auto shared = std::make_shared<const UniqueCredentials>(std::move(*made));
    credentials_.emplace(endpoint, shared);
    return shared;
  }

  // After a TLS failure with `credentials`: the next connection to
  // `endpoint` gets new ones, so no session of the old ones is offered, and
  // its handshake is a full one with every check. Credentials that a later
  // connection has already replaced stay.
  void forget(const Endpoint& endpoint, const UniqueCredentials* credentials) const {
    const std::lock_guard lock(mutex_);
    const auto found = credentials_.find(endpoint);
    if (found != credentials_.end() && found->second.get() == credentials) {
      credentials_.erase(found);
    }
  }

 private:
  AnchorChecker checker_;
  // Connections on several threads start at once.
  mutable std::mutex mutex_;
  mutable std::map<Endpoint, std::shared_ptr<const UniqueCredentials>> credentials_;
};

// The content type of a TLS record (its first byte, sent in the clear).
constexpr std::uint8_t k_alert_record = 21;

// Where each whole record of `bytes` (which begin at a record) ends, with
// its content type.
struct RecordMark {
  std::size_t end;
  std::uint8_t type;
};
std::vector<RecordMark> record_marks(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t k_record_header = 5;
  std::vector<RecordMark> marks;
  std::size_t at = 0;
  while (bytes.size() - at >= k_record_header) {
    const std::size_t end =
        at + k_record_header + (std::size_t{bytes[at + 3]} << 8 | std::size_t{bytes[at + 4]});
    if (end > bytes.size()) break;
    marks.push_back({end, bytes[at]});
    at = end;
  }
  return marks;
}

// The type of the last whole record among the first `used` bytes, 0 when
// there is none.
std::uint8_t last_record_type(const std::vector<RecordMark>& marks, std::size_t used) {
  std::uint8_t type = 0;
  for (const RecordMark& mark : marks) {
    if (mark.end > used) break;
    type = mark.type;
  }
  return type;
}

[[nodiscard]] std::string protocol_name(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3) return "TLSv1.3";
  if (protocol & SP_PROT_TLS1_2) return "TLSv1.2";
  if (protocol & SP_PROT_TLS1_1) return "TLSv1.1";
  if (protocol & SP_PROT_TLS1_0) return "TLSv1";
  if (protocol & SP_PROT_SSL3) return "SSLv3";
  return "an unknown protocol (" + std::to_string(protocol) + ")";
}

// The stream works through three queues: ciphertext read but not yet used
// (`incoming_`), plaintext decrypted but not yet delivered (`plain_`), and
// bytes for the server not yet sent (`outgoing_`: handshake messages or one
// encrypted record).
//
// Writes: a record is encrypted from at most one record's worth of the
// caller's bytes and sent before those bytes count as taken. When the socket
// would block partway, the call says WouldBlock (nothing taken) and keeps the
// rest of the record; the caller offers the same bytes again, and the next
// call finishes sending that record and reports its bytes as taken, without
// encrypting them a second time.
class SchannelStream final : public TlsStream {
 public:
  SchannelStream(std::shared_ptr<const SchannelConfig> config,
                 std::shared_ptr<const UniqueCredentials> credentials, Socket socket,
                 Endpoint endpoint, std::vector<std::uint8_t> address)
      : config_(std::move(config)),
        credentials_(std::move(credentials)),
        credentials_handle_(credentials_->get()),
        socket_(std::move(socket)),
        endpoint_(std::move(endpoint)),
        address_(std::move(address)),
        target_(endpoint_.first.is_ip ? std::wstring() : from_utf8(endpoint_.first.text)) {}

  // Makes the client's first handshake message; nothing is sent yet.
  [[nodiscard]] std::expected<void, std::string> begin() {
    if (const auto failure = step_handshake(); failure) return std::unexpected(failure->text);
    return {};
  }

  // The socket knows which way its last call would have blocked.
  void wait_until_ready(std::chrono::milliseconds most) override { socket_.wait_until_ready(most); }

  IoResult read(std::span<std::uint8_t> buffer) override {
    while (true) {
      if (plain_offset_ < plain_.size()) {
        const std::size_t count = std::min(buffer.size(), plain_.size() - plain_offset_);
        std::memcpy(buffer.data(), plain_.data() + plain_offset_, count);
        plain_offset_ += count;
        if (plain_offset_ == plain_.size()) {
          plain_.clear();
          plain_offset_ = 0;
        }
        return IoResult::moved(count);
      }
      if (failure_) return *failure_;
      if (ended_) return IoResult::of(IoResult::Kind::Ended);
      if (auto stop = handshake()) return *stop;
      if (auto stop = flush()) return *stop;
      if (need_input_) {
        if (auto stop = receive()) return *stop;
      }
      if (auto stop = decrypt()) return *stop;
    }
  }

  IoResult write(std::span<const std::uint8_t> bytes) override {
    if (failure_) return *failure_;
    if (ended_) {
      return IoResult::of(IoResult::Kind::CutShort, "the server has closed the TLS connection");
    }
    if (auto stop = handshake()) return *stop;
    if (pending_taken_ == 0) {
      if (auto stop = flush()) return *stop;  // what the handshake left
      if (auto stop = encrypt(bytes.first(std::min<std::size_t>(bytes.size(),
                                                                 sizes_.cbMaximumMessage)))) {
        return *stop;
      }
    }
    if (auto stop = flush()) return *stop;
    return IoResult::moved(std::exchange(pending_taken_, 0));
  }

  std::string protocol() const override { return protocol_; }
  bool resumed() const override { return resumed_; }

 private:
  // Each step below gives nothing when the caller may go on, or the result
  // to hand up (would-block included).

  // A TLS failure also drops this server's credentials, and with them the
  // sessions SChannel keeps for it.
  IoResult fail(std::string text) {
    if (!failure_) config_->forget(endpoint_, credentials_.get());
    failure_ = IoResult::of(IoResult::Kind::TlsFailure, std::move(text));
    return *failure_;
  }

  // Runs the (re)handshake as far as the socket allows.
  std::optional<IoResult> handshake() {
    while (in_handshake_) {
      if (auto stop = flush()) return stop;
      if (need_input_) {
        if (auto stop = receive()) return stop;
      }
      if (auto stop = step_handshake()) return stop;
    }
    return std::nullopt;
  }

  // One InitializeSecurityContextW call over what has arrived.
  std::optional<IoResult> step_handshake() {
    SecBuffer in[2] = {{static_cast<ULONG>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    const bool first = !context_.valid();
    CtxtHandle context = context_.get();
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials_handle_, first ? nullptr : &context,
        target_.empty() ? nullptr : const_cast<wchar_t*>(target_.c_str()), kContextFlags, 0, 0,
        first ? nullptr : &in_desc, 0, first ? context_.put() : &context, &out_desc, &attributes,
        nullptr);
    const UniqueContextBuffer token(out[0].pvBuffer);

    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_input_ = true;
      return std::nullopt;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED &&
        status != SEC_I_INCOMPLETE_CREDENTIALS) {
      return fail("handshake failed: " + security_status_text(status));
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asked for a client certificate: we go on without one, with
      // the same input, once.
      if (asked_for_certificate_) return fail("handshake failed: " + security_status_text(status));
      asked_for_certificate_ = true;
      need_input_ = false;
      return std::nullopt;
    }
    if (token && out[0].cbBuffer > 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(token.get());
      outgoing_.insert(outgoing_.end(), bytes, bytes + out[0].cbBuffer);
    }
    keep_extra(in[1]);
    if (status == SEC_I_CONTINUE_NEEDED) {
      need_input_ = incoming_.empty();
      return std::nullopt;
    }
    // SEC_E_OK: check the server before anything of ours is sent under this
    // key (the last handshake message included).
    if (auto failure = finish_handshake()) {
      outgoing_.clear();
      return fail(std::move(*failure));
    }
    in_handshake_ = false;
    need_input_ = incoming_.empty();
    return std::nullopt;
  }

  // Keeps the bytes that SSPI did not use (a SECBUFFER_EXTRA at the end of
  // the input), drops the rest.
  void keep_extra(const SecBuffer& buffer) {
    if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
      incoming_.erase(incoming_.begin(), incoming_.end() - buffer.cbBuffer);
    } else {
      incoming_.clear();
    }
  }

  std::optional<std::string> finish_handshake() {
    CtxtHandle context = context_.get();
    SecPkgContext_ConnectionInfo info{};
    SECURITY_STATUS status = QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) return "no connection information: " + security_status_text(status);
    if ((info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
      return "the server chose " + protocol_name(info.dwProtocol) + ", older than TLS 1.2";
    }

    UniqueCertContext server_cert;
    status = QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, server_cert.put());
    if (status != SEC_E_OK || !server_cert) {
      return "the server sent no certificate: " + security_status_text(status);
    }
    // Also on a resumed session, whose certificate SChannel gives as it was
    // in the full handshake: every connection passes the same checks.
    if (auto checked = config_->checker().check(server_cert.get(), endpoint_.first, address_);
        !checked) {
      return std::move(checked.error());
    }

    status = QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return "no record sizes: " + security_status_text(status);
    protocol_ = protocol_name(info.dwProtocol);
    // A system that cannot say (Wine does not know the question) resumed
    // nothing as far as we can tell.
    SecPkgContext_SessionInfo session{};
    resumed_ = QueryContextAttributesW(&context, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
               (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
    return std::nullopt;
  }

  // Sends what is queued for the server.
  std::optional<IoResult> flush() {
    while (sent_ < outgoing_.size()) {
      const IoResult result = socket_.write(std::span(outgoing_).subspan(sent_));
      if (result.kind != IoResult::Kind::Moved) return result;
      if (result.count == 0) {
        return IoResult::of(IoResult::Kind::CutShort, "the connection was closed");
      }
      sent_ += result.count;
    }
    outgoing_.clear();
    sent_ = 0;
    return std::nullopt;
  }

  // Reads more ciphertext onto the end of `incoming_`.
  std::optional<IoResult> receive() {
    // One TLS record at most, with its header and overhead.
    constexpr std::size_t kChunk = 16384 + 2048;
    const std::size_t old_size = incoming_.size();
    incoming_.resize(old_size + kChunk);
    const IoResult result = socket_.read(std::span(incoming_).subspan(old_size));
    incoming_.resize(old_size + (result.kind == IoResult::Kind::Moved ? result.count : 0));
    if (result.kind == IoResult::Kind::Ended) {
      return IoResult::of(IoResult::Kind::CutShort,
                          in_handshake_ ? "the server closed the connection during the handshake"
                                        : "the server closed the connection without ending TLS");
    }
    if (result.kind != IoResult::Kind::Moved) return result;
    need_input_ = false;
    return std::nullopt;
  }

  // Decrypts the first record of `incoming_` into `plain_`.
  std::optional<IoResult> decrypt() {
    // The records' headers are in the clear: note them before DecryptMessage
    // works on the bytes in place.
    const std::vector<RecordMark> marks = record_marks(incoming_);
    const std::size_t offered = incoming_.size();
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    CtxtHandle context = context_.get();
    const SECURITY_STATUS status = DecryptMessage(&context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_input_ = true;
      return std::nullopt;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      return fail("bad data from the server: " + security_status_text(status));
    }
    // The plaintext lies inside `incoming_` (decrypted in place): take it
    // before the extra bytes move to the front.
    std::size_t plain_bytes = 0;
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.pvBuffer);
        plain_.insert(plain_.end(), bytes, bytes + buffer.cbBuffer);
        plain_bytes += buffer.cbBuffer;
      } else if (buffer.BufferType == SECBUFFER_EXTRA) {
        extra = &buffer;
      }
    }
    static const SecBuffer kNoExtra{0, SECBUFFER_EMPTY, nullptr};
    const std::size_t used =
        offered - (extra != nullptr && extra->BufferType == SECBUFFER_EXTRA ? extra->cbBuffer : 0);
    keep_extra(extra != nullptr ? *extra : kNoExtra);
    need_input_ = incoming_.empty();

    if (status == SEC_I_CONTEXT_EXPIRED) {
      ended_ = true;  // the server's close notification (Windows)
    } else if (status == SEC_I_RENEGOTIATE) {
      // Handshake messages after the handshake (TLS 1.3 tickets and key
      // updates, a TLS 1.2 renegotiation): SSPI wants them through
      // InitializeSecurityContextW, starting with what DecryptMessage left.
      in_handshake_ = true;
      need_input_ = false;
    } else if (plain_bytes == 0 && last_record_type(marks, used) == k_alert_record) {
      // Wine reports the server's close notification as SEC_E_OK without
      // data. So does an empty record of data, which TLS allows and which is
      // no end: the type of the last record used tells them apart (an alert
      // that is not the close notification fails DecryptMessage).
      ended_ = true;
    }
    return std::nullopt;
  }

  // Queues one record holding `bytes` and notes them as taken once it is
  // sent.
  std::optional<IoResult> encrypt(std::span<const std::uint8_t> bytes) {
    const std::size_t header = sizes_.cbHeader;
    outgoing_.resize(header + bytes.size() + sizes_.cbTrailer);
    std::memcpy(outgoing_.data() + header, bytes.data(), bytes.size());
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(header), SECBUFFER_STREAM_HEADER, outgoing_.data()},
        {static_cast<ULONG>(bytes.size()), SECBUFFER_DATA, outgoing_.data() + header},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, outgoing_.data() + header + bytes.size()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    CtxtHandle context = context_.get();
    const SECURITY_STATUS status = EncryptMessage(&context, 0, &desc, 0);
    if (status != SEC_E_OK) {
      outgoing_.clear();
      return fail("could not encrypt: " + security_status_text(status));
    }
    outgoing_.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    pending_taken_ = bytes.size();
    return std::nullopt;
  }

  std::shared_ptr<const SchannelConfig> config_;
  std::shared_ptr<const UniqueCredentials> credentials_;  // this server's
  // A copy of the handle's value: SSPI takes it through a non-const pointer
  // but does not change it.
  CredHandle credentials_handle_;
  Socket socket_;
  Endpoint endpoint_;  // the server name to check, and the port
  std::vector<std::uint8_t> address_;  // of an IP literal, else empty
  // The name for SNI and SChannel's session cache; empty for an IP literal,
  // which SNI must not carry (its sessions are then found by the handle of
  // its own alone, where the system finds them at all).
  std::wstring target_;
  UniqueContext context_;
  SecPkgContext_StreamSizes sizes_{};
  std::string protocol_;
  bool resumed_ = false;

  std::vector<std::uint8_t> incoming_;
  std::vector<std::uint8_t> plain_;
  std::size_t plain_offset_ = 0;
  std::vector<std::uint8_t> outgoing_;
  std::size_t sent_ = 0;
  std::size_t pending_taken_ = 0;  // caller's bytes in the record being sent

  bool in_handshake_ = true;
  bool need_input_ = false;  // SSPI needs more bytes than `incoming_` holds
  bool asked_for_certificate_ = false;
  bool ended_ = false;
  std::optional<IoResult> failure_;  // a TLS failure ends the stream for good
};

}  // namespace

std::expected<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::make(
    std::span<const DerCertificate> anchors) {
  auto checker = AnchorChecker::make(anchors);
  if (!checker) return std::unexpected(std::move(checker.error()));
  // Credentials are made per server when it is first met; one made here
  // finds a system that cannot give them before the first connection.
  if (auto trial = acquire_credentials(); !trial) return std::unexpected(std::move(trial.error()));
  return std::make_shared<const SchannelConfig>(std::move(*checker));
}

std::expected<std::unique_ptr<TlsStream>, std::string> start_tls(
    const TlsConfig& config, Socket socket, const TlsServerName& server_name,
    std::uint16_t port) {
  std::vector<std::uint8_t> address;
  if (server_name.is_ip) {
    address = parse_ip_literal(server_name.text);
    if (address.empty()) return std::unexpected(server_name.text + " is not an IP address");
  }
  // The only configuration this build makes.
  const auto& schannel_config = static_cast<const SchannelConfig&>(config);
  Endpoint endpoint{server_name, port};
  auto credentials = schannel_config.credentials_for(endpoint);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  auto stream = std::make_unique<SchannelStream>(
      schannel_config.shared_from_this(), std::move(*credentials), std::move(socket),
      std::move(endpoint), std::move(address));
  if (auto begun = stream->begin(); !begun) return std::unexpected(std::move(begun.error()));
  return stream;
}

}  // namespace vn_sys
