// Offers a newer version: its name, release notes and the download page.
#pragma once

#include <QDialog>
#include <QString>

#include <nlohmann/json.hpp>

class QTextEdit;

namespace quorvi {

class DialogoAtualizacao : public QDialog {
  Q_OBJECT
 public:
  // Throws when a manifest key holds a value of the wrong kind.
  explicit DialogoAtualizacao(const nlohmann::json& manifesto, QWidget* parent = nullptr);

  QString url_download;
  QTextEdit* texto_mensagem = nullptr;

 private:
  void _baixar();
};

}  // namespace quorvi
