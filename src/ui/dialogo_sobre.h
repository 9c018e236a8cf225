// The about dialog: credits in a read-only box, site, manual and close buttons.
#pragma once

#include <QDialog>

namespace quorvi {

class DialogoSobre : public QDialog {
  Q_OBJECT
 public:
  explicit DialogoSobre(QWidget* parent = nullptr);

 private:
  void _abrir_manual();
};

}  // namespace quorvi
