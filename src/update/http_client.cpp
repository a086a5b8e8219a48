/*
 * Issues blocking HTTPS GET and HEAD requests through libcurl's easy interface, using a fresh
 * handle for each request. Both methods go through common_options, which sets the URL, the
 * https-only rule for requests and redirects, certificate and host checks and the connect timeout.
 * get also adds a write callback that fills a Sink, a time limit, a stall limit, a size cap and an
 * optional abort flag. libcurl results become HttpFailure kinds, and get tells its own size
 * refusal and an abort apart before the generic mapping.
 */
#include "update/http_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/os_text.hpp"

namespace vorpex::update {
namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// curl_global_init must run once, before the first handle; call_once keeps that true when requests
// start on several threads. A failed curl_easy_init leaves the pointer empty, and both callers
// check for that.
Easy new_handle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Easy(curl_easy_init());
}

// What the write callback needs: where the bytes go and when to stop taking them.
struct Sink {
  CURL* handle;
  const HttpLimits* limits;
  const ChunkCallback* on_chunk;
  Bytes body;
  bool too_large = false;
};

// Returns nothing when libcurl reports -1 because no Content-Length was sent, or when the query
// fails.
std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Checks the running total before copying. With max_body 1,048,576 and 1,048,000 bytes held, a
// 1,000-byte chunk gives 1,049,000 and is refused; so is any chunk that passes the announced
// length. Returning a count other than n makes libcurl stop with a write error, which get
// recognises through too_large.
std::size_t take_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const auto total = announced_length(sink.handle);
  const std::uint64_t after = sink.body.size() + n;
  if (after > sink.limits->max_body || (total && after > *total)) {
    sink.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  sink.body.insert(sink.body.end(), data, data + n);
  if (*sink.on_chunk) (*sink.on_chunk)(n, total);
  return n;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort->load() ? 1 : 0;
}

HttpFailure::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Kind::timeout;
    case CURLE_BAD_CONTENT_ENCODING: return HttpFailure::Kind::decode;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return HttpFailure::Kind::tls;
    // common_options allows only https, so a plain-http URL, or a redirect to one, ends with this
    // code.
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpFailure::Kind::insecure;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_URL_MALFORMAT: return HttpFailure::Kind::connect;
    default: return HttpFailure::Kind::other;
  }
}

// Uses libcurl's specific message from the error buffer when it wrote one, and the generic text
// for the code when the buffer is still empty.
HttpFailure failure_of(CURLcode code, const char* detail) {
  std::string text = *detail != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  return {kind_of(code), std::move(text)};
}

void common_options(CURL* h, const std::string& url, const std::optional<std::filesystem::path>& ca, char* errors) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  // Stops libcurl from using signals for timeouts, since requests run on pool threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl check that the certificate names this host, not only that it chains to a
  // trusted root.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vorpex-updater");
#ifdef _WIN32
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, text::path_utf8(*ca).c_str());
}

long status_of(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

HttpClient::HttpClient(std::optional<std::filesystem::path> extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

tl::expected<HttpResponse, HttpFailure> HttpClient::get(const std::string& url, const HttpLimits& limits,
                                                        const ChunkCallback& on_chunk) const {
  auto handle = new_handle();
  if (!handle) return tl::unexpected(HttpFailure{HttpFailure::Kind::other, "cannot create an HTTP request"});
  char errors[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  common_options(h, url, extra_ca_file_, errors);
  // sink and errors live on this frame, which outlasts curl_easy_perform, the only time libcurl
  // writes to them.
  Sink sink{h, &limits, &on_chunk, {}};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &take_chunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // libcurl treats zero as no overall limit, which leaves the stall limit as the only bound.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A rate below one byte per second for limits.stall seconds ends the transfer as a timeout.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  // Lets libcurl refuse a response whose announced length is already over the cap, before any body
  // arrives; that case is also reported as too_large.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  if (limits.abort != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_abort);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(limits.abort));
    // libcurl calls the progress function only when NOPROGRESS is off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return tl::unexpected(HttpFailure{HttpFailure::Kind::aborted, "the application is closing"});
  // This test comes before the generic mapping because the refusal in take_chunk ends as a write
  // error, which kind_of would class as other.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return tl::unexpected(HttpFailure{HttpFailure::Kind::too_large, "the response is longer than allowed"});
  if (code != CURLE_OK) return tl::unexpected(failure_of(code, errors));
  // A non-2xx status still counts as success here; callers judge the status.
  return HttpResponse{status_of(h), announced_length(h), std::move(sink.body)};
}

tl::expected<HttpResponse, HttpFailure> HttpClient::head(const std::string& url,
                                                         std::chrono::milliseconds timeout) const {
  auto handle = new_handle();
  if (!handle) return tl::unexpected(HttpFailure{HttpFailure::Kind::other, "cannot create an HTTP request"});
  char errors[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  common_options(h, url, extra_ca_file_, errors);
  // Asks for headers only, so the body stays empty and no write callback or size cap is needed.
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return tl::unexpected(failure_of(code, errors));
  return HttpResponse{status_of(h), announced_length(h), {}};
}

}  // namespace vorpex::update
