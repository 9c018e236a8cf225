// The drawn keyboard of the current 24-note window, played with the mouse.
#pragma once

#include <QMap>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quorvi {

class PianoKeyboardWidget : public QWidget {
  Q_OBJECT
 public:
  // Distance from a natural's left edge to the centre of the black key after it, in white-key
  // widths; a letter not listed uses 0.5.
  static constexpr std::array<std::pair<char, double>, 5> DESLOCAMENTOS_PRETAS = {{
      {'c', 0.62},
      {'d', 0.38},
      {'f', 0.68},
      {'g', 0.5},
      {'a', 0.32},
  }};

  explicit PianoKeyboardWidget(QWidget* parent = nullptr);

  void set_notas(const QStringList& notas, const QMap<QString, QString>& rotulos_teclado);
  void set_pressed(const QString& nota, bool estado);
  std::optional<QString> _nota_na_posicao(const QPoint& ponto) const;

  std::function<void(const QString&)> note_on_callback;
  std::function<void(const QString&)> note_off_callback;

  // Read by tests and the window.
  const QStringList& notas() const { return _notas; }
  bool esta_pressionada(const QString& nota) const { return pressionadas.value(nota, false); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList _notas;
  QMap<QString, QString> rotulos_teclado;
  QMap<QString, bool> pressionadas;
  std::vector<std::pair<QString, QRectF>> _white_rects;  // in paint order
  std::vector<std::pair<QString, QRectF>> _black_rects;
  std::optional<QString> _mouse_nota_atual;
};

}  // namespace quorvi
