// The about dialog: credits in a read-only box, site, manual and close buttons.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>

class QTextEdit;

namespace quorvi {

class DialogoSobre : public QDialog {
  Q_OBJECT
 public:
  // pasta_base: where the manual is; none: the executable's folder.
  explicit DialogoSobre(QWidget* parent = nullptr, std::optional<std::string> pasta_base = std::nullopt);

  // The eleven credit lines, joined by line feeds, as the box shows them.
  static QString texto_dos_creditos();

 private:
  void _abrir_manual();

  QTextEdit* texto_creditos = nullptr;
  std::optional<std::string> _pasta_base;
};

}  // namespace quorvi
