#include "servidor_https.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorvi::teste {

namespace {

// posix_spawn rather than QProcess: ThreadSanitizer loses track of this process's locks after
// QProcess starts a child, and these tests run under it.
pid_t _iniciar(const std::vector<std::string>& argumentos, int entrada, int saida, int erro) {
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // A negative descriptor leaves that stream inherited from this process. The dup2 copies lose
  // close-on-exec, so they survive in the child while the O_CLOEXEC originals close there.
  if (entrada >= 0) posix_spawn_file_actions_adddup2(&acoes, entrada, STDIN_FILENO);
  if (saida >= 0) posix_spawn_file_actions_adddup2(&acoes, saida, STDOUT_FILENO);
  if (erro >= 0) posix_spawn_file_actions_adddup2(&acoes, erro, STDERR_FILENO);
  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (rc != 0) throw std::runtime_error("nao foi possivel iniciar " + argumentos[0]);
  return pid;
}

int _esperar(pid_t pid) {
  int estado = 0;
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code and gives -1, which the openssl check counts as a
  // failure.
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

}  // namespace

ServidorHttps::ServidorHttps() {
  if (!_pasta.isValid()) throw std::runtime_error("pasta temporaria");
  QDir(_pasta.path()).mkdir(QStringLiteral("corpos"));
  const std::string chave = _pasta.filePath("chave.pem").toStdString();
  const std::string registro = _pasta.filePath("openssl.txt").toStdString();
  const int log = open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t openssl =
      _iniciar({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", chave, "-out", certificado().toStdString()},
               -1, log, log);
  close(log);
  if (_esperar(openssl) != 0) {
    QFile f(QString::fromStdString(registro));
    f.open(QIODevice::ReadOnly);
    throw std::runtime_error("openssl req: " + f.readAll().toStdString());
  }

  int para_servidor[2];
  int do_servidor[2];
  // Without O_CLOEXEC the server would inherit the write end of its own stdin and never see it
  // close.
  if (pipe2(para_servidor, O_CLOEXEC) != 0 || pipe2(do_servidor, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const std::string script = std::string(QUORVI_SOURCE_DIR) + "/tests/update/servidor_manifesto.py";
  _pid = _iniciar(
      {"/usr/bin/python3", script, certificado().toStdString(), chave, _pasta.filePath("corpos").toStdString()},
      para_servidor[0], do_servidor[1], -1);
  // With do_servidor[1] still open here, the read below would get no end of file if the server
  // died.
  close(para_servidor[0]);
  close(do_servidor[1]);
  _entrada = para_servidor[1];

  std::string linha;
  pollfd pfd{do_servidor[0], POLLIN, 0};
  // The port may arrive in pieces, so text is gathered up to the newline. A 10-second timeout, an
  // error or end of file stops early; with nothing read, atoi gives 0 and the constructor fails.
  while (linha.find('\n') == std::string::npos) {
    char buf[64];
    const ssize_t n = poll(&pfd, 1, 10000) > 0 ? read(do_servidor[0], buf, sizeof buf) : -1;
    if (n <= 0) break;
    linha.append(buf, static_cast<size_t>(n));
  }
  close(do_servidor[0]);
  _porta = std::atoi(linha.c_str());
  if (_porta <= 0) {
    // The destructor does not run for a constructor that throws, so the child is ended here.
    _encerrar();
    throw std::runtime_error("o servidor nao informou a porta");
  }
}

ServidorHttps::~ServidorHttps() { _encerrar(); }

void ServidorHttps::_encerrar() {
  if (_pid > 0) {
    kill(_pid, SIGKILL);
    _esperar(_pid);
    _pid = -1;
  }
  if (_entrada >= 0) {
    close(_entrada);
    _entrada = -1;
  }
}

void ServidorHttps::escrever(const QString& nome, const QByteArray& corpo) const {
  QFile arquivo(_pasta.filePath("corpos/" + nome));
  if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(corpo) != corpo.size()) {
    throw std::runtime_error("escrever corpo");
  }
}

QString ServidorHttps::url(const QString& nome, const QString& consulta) const {
  QString endereco = QStringLiteral("https://127.0.0.1:%1/%2").arg(_porta).arg(nome);
  if (!consulta.isEmpty()) endereco += "?" + consulta;
  return endereco;
}

QString ServidorHttps::certificado() const { return _pasta.filePath("certificado.pem"); }

}  // namespace quorvi::teste
