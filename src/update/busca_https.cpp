/*
 * Fetches a URL into a string with libcurl's blocking interface. buscar_https brings up the global
 * state, sets every option on a fresh handle, and runs the transfer on the calling thread while
 * _juntar_corpo gathers the body.
 */
#include "update/busca_https.h"

#include <curl/curl.h>

#include <memory>

namespace quorvi {

namespace {

// libcurl calls this once per received piece, so it appends; the body may arrive in many calls.
size_t _juntar_corpo(char* dados, size_t tamanho, size_t quantidade, void* destino) {
  // No exception may cross libcurl's C frames: a short count aborts the transfer instead.
  try {
    static_cast<std::string*>(destino)->append(dados, tamanho * quantidade);
  } catch (...) {
    return 0;
  }
  return tamanho * quantidade;
}

// Lets unique_ptr clean up the handle on each way out of buscar_https.
struct LiberarCurl {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

void iniciar_curl() {
  // A function-local static is initialised exactly once, even when threads race to it.
  static const CURLcode resultado = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)resultado;
}

std::optional<std::string> buscar_https(const std::string& url, const std::string& ca_bundle, long timeout_ms) {
  iniciar_curl();
  std::unique_ptr<CURL, LiberarCurl> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  std::string corpo;
  CURL* c = curl.get();
  // The chain stops at the first option that is refused, and then no transfer runs, so a request
  // never goes out without its time-out, scheme limits or certificate checks. At most five
  // redirects are followed, within the same time-out.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
            // Signals cannot carry the time-out on a worker thread.
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, _juntar_corpo) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &corpo) == CURLE_OK;
  if (ok && !ca_bundle.empty()) {
    ok = curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.c_str()) == CURLE_OK;
  }
  // A transfer that breaks off midway also lands here, and the part already in corpo is discarded.
  if (!ok || curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  return corpo;
}

}  // namespace quorvi
