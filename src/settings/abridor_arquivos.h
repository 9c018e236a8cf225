// Local files handed to the desktop's default application, with the opener's verdict.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace quorvi {

// Handler of "file" URLs. On Linux Qt starts xdg-open and counts the file as opened whatever
// xdg-open then finds, so this handler runs xdg-open itself and takes its exit code as the verdict;
// elsewhere Qt's own answer is the verdict. main() registers one for the run; a handler registered
// after it (a test's) takes its place, and handing the file to it counts as opened.
class AbridorArquivos : public QObject {
  Q_OBJECT
 public:
  // An opener still running this long after it started has found an application (it may be the
  // application); one that finds none fails well within it.
  static constexpr int ESPERA_MS = 250;

  using Veredito = std::function<void(bool aceito)>;

  // Registers itself as the handler of "file" URLs until destroyed; the openers it leaves running
  // are its children, stopped when it goes.
  AbridorArquivos();
  ~AbridorArquivos() override;

  // Hands the file to Qt's URL handlers and returns without waiting for the opener. `veredito` is
  // called once on this thread with whether the desktop took the file: before the return when that
  // is known at once, otherwise from the event loop when the opener ends or ESPERA_MS have passed.
  // It is not called once `contexto` is gone.
  static void abrir_arquivo(const QString& caminho, QObject* contexto, Veredito veredito);

 public slots:
  void abrir(const QUrl& url);
};

}  // namespace quorvi
