// Local files handed to the desktop's default application, with the opener's verdict.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace quorvi {

// Handler of "file" URLs. On Linux Qt starts xdg-open and counts the file as opened whatever
// xdg-open then finds, so this handler runs xdg-open itself and takes its exit code as the verdict;
// elsewhere Qt's own answer is the verdict. main() registers one for the run; a handler registered
// after it (a test's) takes its place.
class AbridorArquivos : public QObject {
  Q_OBJECT
 public:
  // How long the window's thread waits for the opener: one that finds no application for the file
  // fails well within it, and one still running then has found one (it may be the application).
  static constexpr int ESPERA_MS = 250;

  // Registers itself as the handler of "file" URLs until destroyed; the openers it leaves running
  // are its children, stopped when it goes.
  AbridorArquivos();
  ~AbridorArquivos() override;

  // Hands the file to Qt's URL handlers; false when the desktop refused it.
  static bool abrir_arquivo(const QString& caminho);

 public slots:
  void abrir(const QUrl& url);
};

}  // namespace quorvi
