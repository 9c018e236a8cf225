// The about dialog: credits in a read-only box, site, manual and close buttons.
#pragma once

#include <QDialog>
#include <QString>

class QTextEdit;

namespace quorvi {

class DialogoSobre : public QDialog {
  Q_OBJECT
 public:
  explicit DialogoSobre(QWidget* parent = nullptr);

  // The eleven credit lines, joined by line feeds, as the box shows them.
  static QString texto_dos_creditos();

 private:
  void _abrir_manual();

  QTextEdit* texto_creditos = nullptr;
};

}  // namespace quorvi
