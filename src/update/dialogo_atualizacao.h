// Offers a newer version: its name, release notes and the download page.
#pragma once

#include <QDialog>
#include <QString>

#include <nlohmann/json.hpp>

class QTextEdit;

namespace quorvi {

// The release notes as the dialog shows them: trimmed, the default sentence when empty, and every
// run of line feeds merged into one (a carriage return keeps two line feeds apart).
QString texto_novidades(const QString& mensagem);

class DialogoAtualizacao : public QDialog {
  Q_OBJECT
 public:
  // Throws when a manifest key holds a value of the wrong kind.
  explicit DialogoAtualizacao(const nlohmann::json& manifesto, QWidget* parent = nullptr);

  // Empty when the manifest's "download_url" is not text: nothing is opened then.
  QString url_download;
  QTextEdit* texto_mensagem = nullptr;

 private:
  void _baixar();
};

}  // namespace quorvi
