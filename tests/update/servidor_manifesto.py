#!/usr/bin/python3
"""HTTPS server on 127.0.0.1 for the update-check tests.

Usage: servidor_manifesto.py CERT KEY FOLDER
Prints the port it listens on, then serves GET /<name>?status=N&atraso=MS: the bytes of
FOLDER/<name>, after waiting MS milliseconds, with status N (200 by default).
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Manipulador(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        partes = urllib.parse.urlsplit(self.path)
        consulta = urllib.parse.parse_qs(partes.query)
        atraso = int(consulta.get("atraso", ["0"])[0])
        status = int(consulta.get("status", ["200"])[0])
        nome = os.path.basename(partes.path)
        caminho = os.path.join(self.server.pasta, nome)
        corpo = b""
        if os.path.isfile(caminho):
            with open(caminho, "rb") as arquivo:
                corpo = arquivo.read()
        elif status == 200:
            status = 404
        time.sleep(atraso / 1000.0)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)

    def log_message(self, *args):
        pass


class Servidor(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up (the time-out test) is expected.
        pass


def _morrer_com_o_pai():
    # The test keeps our stdin open; when it ends, even by a crash, stdin closes and so do we.
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    cert, chave, pasta = sys.argv[1:4]
    threading.Thread(target=_morrer_com_o_pai, daemon=True).start()
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(cert, chave)
    servidor = Servidor(("127.0.0.1", 0), Manipulador)
    servidor.pasta = pasta
    # The handshake runs in each request's own thread, never in the accepting loop.
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True, do_handshake_on_connect=False)
    print(servidor.server_address[1], flush=True)
    servidor.serve_forever()


if __name__ == "__main__":
    main()
