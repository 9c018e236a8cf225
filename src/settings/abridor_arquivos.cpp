#include "settings/abridor_arquivos.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <utility>

namespace quorvi {

namespace {

// One verdict for one request: the first answer wins, and none reaches a receiver that is gone.
class Resposta {
 public:
  Resposta(QObject* contexto, AbridorArquivos::Veredito veredito)
      : _contexto(contexto), _veredito(std::move(veredito)) {}

  void dar(bool aceito) {
    AbridorArquivos::Veredito veredito = std::exchange(_veredito, nullptr);
    if (veredito && _contexto) veredito(aceito);
  }

 private:
  QPointer<QObject> _contexto;
  AbridorArquivos::Veredito _veredito;
};

// The request of the abrir_arquivo call under way on this thread: Qt calls the handler directly and
// keeps only whether it could be called, so the handler takes the request from here.
thread_local std::shared_ptr<Resposta>* pedido_em_curso = nullptr;

// Openers still running belong to `dono`.
void abrir_no_sistema(const QUrl& url, QObject* dono, const std::shared_ptr<Resposta>& resposta) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  const QString abridor = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  // Without xdg-open, Qt's own launchers; called from a handler, Qt skips the handlers.
  if (abridor.isEmpty()) {
    resposta->dar(QDesktopServices::openUrl(url));
    return;
  }
  auto* processo = new QProcess(dono);
  processo->setProgram(abridor);
  processo->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
  processo->setStandardInputFile(QProcess::nullDevice());
  processo->setStandardOutputFile(QProcess::nullDevice());
  processo->setStandardErrorFile(QProcess::nullDevice());
  // Nobody waits for it: the verdict comes from its signals. An opener that outlives ESPERA_MS
  // stays until it ends (the program ends without destroying the handler, so it never stops one).
  QObject::connect(processo, &QProcess::finished, processo, [processo, resposta](int codigo, QProcess::ExitStatus fim) {
    resposta->dar(fim == QProcess::NormalExit && codigo == 0);
    processo->deleteLater();
  });
  QObject::connect(processo, &QProcess::errorOccurred, processo, [processo, resposta](QProcess::ProcessError erro) {
    // A crash also ends in finished.
    if (erro != QProcess::FailedToStart) return;
    resposta->dar(false);
    processo->deleteLater();
  });
  QTimer::singleShot(AbridorArquivos::ESPERA_MS, processo, [resposta] { resposta->dar(true); });
  processo->start();
#else
  (void)dono;
  // Qt's answer is the system's own here (ShellExecute, NSWorkspace); called from a handler, Qt
  // skips the handlers.
  resposta->dar(QDesktopServices::openUrl(url));
#endif
}

}  // namespace

AbridorArquivos::AbridorArquivos() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "abrir"); }

AbridorArquivos::~AbridorArquivos() {
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // Destroying a running opener kills it; that is no verdict.
  for (QProcess* processo : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) processo->disconnect();
}

void AbridorArquivos::abrir_arquivo(const QString& caminho, QObject* contexto, Veredito veredito) {
  auto resposta = std::make_shared<Resposta>(contexto, std::move(veredito));
  std::shared_ptr<Resposta> pedido = resposta;
  pedido_em_curso = &pedido;
  const bool entregue = QDesktopServices::openUrl(QUrl::fromLocalFile(caminho));
  pedido_em_curso = nullptr;
  // Not taken by our handler (another one, or none): handing it over is the whole answer.
  if (pedido) resposta->dar(entregue);
}

void AbridorArquivos::abrir(const QUrl& url) {
  std::shared_ptr<Resposta> resposta;
  if (pedido_em_curso) resposta = std::exchange(*pedido_em_curso, nullptr);
  if (!resposta) resposta = std::make_shared<Resposta>(nullptr, nullptr);
  abrir_no_sistema(url, this, resposta);
}

}  // namespace quorvi
