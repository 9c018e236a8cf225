// One HTTP(S) GET with a total time-out, through libcurl.
#pragma once

#include <optional>
#include <string>

namespace quorvi {

// Brings libcurl's global state up once per process. Safe from any thread; every user of curl
// calls it before its first handle.
void iniciar_curl();

// The whole body of the answer, or nothing on any failure: no connection, a certificate that
// does not verify, the time-out, an HTTP error status, a scheme other than http or https.
// `ca_bundle` empty: the system's certificate store; otherwise the PEM file trusted instead.
std::optional<std::string> buscar_https(const std::string& url, const std::string& ca_bundle, long timeout_ms);

}  // namespace quorvi
