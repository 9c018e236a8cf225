// A throw-away HTTPS server on 127.0.0.1 for the update-check tests: its own self-signed
// certificate, made at start, and the bodies the test writes into its folder.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace quorvi::teste {

class ServidorHttps {
 public:
  ServidorHttps();
  // Ends the server by its own process id and waits for it.
  ~ServidorHttps();
  ServidorHttps(const ServidorHttps&) = delete;
  ServidorHttps& operator=(const ServidorHttps&) = delete;

  // The body served at /<nome>.
  void escrever(const QString& nome, const QByteArray& corpo) const;
  // consulta: "status=404", "atraso=7000" ...
  QString url(const QString& nome, const QString& consulta = QString()) const;
  // The PEM certificate that a client must trust to reach this server.
  QString certificado() const;

 private:
  void _encerrar();
  QTemporaryDir _pasta;
  pid_t _pid = -1;
  int _entrada = -1;  // the server's stdin: it ends itself when this closes
  int _porta = 0;
};

}  // namespace quorvi::teste
