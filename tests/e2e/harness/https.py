"""An HTTPS server on 127.0.0.1 with a throw-away certificate, serving one given answer."""

import http.server
import os
import ssl
import subprocess
import threading
import time


def make_certificate(base_dir, host="127.0.0.1"):
    """Self-signed certificate for `host` (as an IP subject alternative name); (cert, key) paths."""
    cert = os.path.join(base_dir, "servidor.crt")
    key = os.path.join(base_dir, "servidor.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", f"/CN={host}",
                    "-addext", f"subjectAltName=IP:{host}"],
                   check=True, capture_output=True, timeout=60)
    return cert, key


class HttpsServer:
    """Answers every GET with `status`, `body` (bytes or text) and `headers` after `delay` s.
    `requests` lists the paths asked for. `url(path)` gives the address; `cert` is the file a
    client must trust (e.g. CURL_CA_BUNDLE / SSL_CERT_FILE)."""

    def __init__(self, base_dir, body=b"", status=200, delay=0.0, headers=None, port=0):
        self.base = base_dir
        self.body = body
        self.status = status
        self.delay = delay
        self.headers = headers if headers is not None else {"Content-Type": "application/json"}
        self.port = port
        self.requests = []
        self._httpd = None
        self._thread = None

    def start(self):
        self.cert, self.key = make_certificate(self.base)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                if owner.delay:
                    time.sleep(owner.delay)
                body = owner.body.encode() if isinstance(owner.body, str) else owner.body
                try:
                    self.send_response(owner.status)
                    for k, v in owner.headers.items():
                        self.send_header(k, v)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        self._httpd.socket = ctx.wrap_socket(self._httpd.socket, server_side=True)
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def url(self, path="/piano/manifest.json"):
        return f"https://127.0.0.1:{self.port}{path}"

    def env(self):
        """Makes OpenSSL-based clients (libcurl) trust the throw-away certificate."""
        return {"SSL_CERT_FILE": self.cert, "CURL_CA_BUNDLE": self.cert}

    def stop(self):
        if self._httpd:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._httpd = None
