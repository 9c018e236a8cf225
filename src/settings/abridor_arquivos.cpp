#include "settings/abridor_arquivos.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace quorvi {

namespace {

// The verdict of the handler, for the abrir_arquivo call under way on this thread (Qt calls the
// handler directly and keeps only whether it could be called).
thread_local std::optional<bool>* veredito_pedido = nullptr;

// Openers still running belong to `dono`.
bool abrir_no_sistema(const QUrl& url, QObject* dono) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  const QString abridor = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  // Without xdg-open, Qt's own launchers; called from a handler, Qt skips the handlers.
  if (abridor.isEmpty()) return QDesktopServices::openUrl(url);
  auto* processo = new QProcess(dono);
  processo->setProgram(abridor);
  processo->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
  processo->setStandardInputFile(QProcess::nullDevice());
  processo->setStandardOutputFile(QProcess::nullDevice());
  processo->setStandardErrorFile(QProcess::nullDevice());
  processo->start();
  if (processo->waitForFinished(AbridorArquivos::ESPERA_MS) || processo->state() == QProcess::NotRunning) {
    const bool aceito = processo->exitStatus() == QProcess::NormalExit && processo->error() == QProcess::UnknownError &&
                        processo->exitCode() == 0;
    delete processo;
    return aceito;
  }
  // Still running: it has found an application, which may be itself. Nobody waits for it; the
  // object goes when it ends (the program ends without destroying the handler, so it never stops one).
  QObject::connect(processo, &QProcess::finished, processo, &QObject::deleteLater);
  return true;
#else
  (void)dono;
  // Qt's answer is the system's own here (ShellExecute, NSWorkspace); called from a handler, Qt
  // skips the handlers.
  return QDesktopServices::openUrl(url);
#endif
}

}  // namespace

AbridorArquivos::AbridorArquivos() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "abrir"); }

AbridorArquivos::~AbridorArquivos() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

bool AbridorArquivos::abrir_arquivo(const QString& caminho) {
  std::optional<bool> veredito;
  veredito_pedido = &veredito;
  const bool entregue = QDesktopServices::openUrl(QUrl::fromLocalFile(caminho));
  veredito_pedido = nullptr;
  return entregue && veredito.value_or(true);
}

void AbridorArquivos::abrir(const QUrl& url) {
  const bool aceito = abrir_no_sistema(url, this);
  if (veredito_pedido) *veredito_pedido = aceito;
}

}  // namespace quorvi
