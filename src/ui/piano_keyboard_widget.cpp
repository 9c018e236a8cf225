/*
 * Draws a piano keyboard and turns mouse actions on it into note-on and note-off callbacks. Each
 * paint that has at least one natural rebuilds the key rectangles, and the mouse handlers find
 * notes through those same rectangles, so hits follow the last such layout. The note held by the
 * mouse is kept apart from the pressed colours: the handlers only call the callbacks, and a key
 * changes colour through set_pressed.
 */
#include "ui/piano_keyboard_widget.h"

#include <QColor>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace quorvi {

namespace {

bool eh_preta(const QString& nota) { return nota.contains(QLatin1Char('#')); }

// The letter must match the table's lowercase form; others, and the null QChar, put the key's
// centre half a white key along.
double deslocamento_preta(QChar letra) {
  for (const auto& [l, valor] : PianoKeyboardWidget::DESLOCAMENTOS_PRETAS) {
    if (letra == QLatin1Char(l)) return valor;
  }
  return 0.5;
}

}  // namespace

PianoKeyboardWidget::PianoKeyboardWidget(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(160);
  // Moves then arrive with no button held too, and mouseMoveEvent drops those.
  setMouseTracking(true);
}

void PianoKeyboardWidget::set_notas(const QStringList& notas, const QMap<QString, QString>& rotulos) {
  // Ends the held note before the list changes, since the release that follows will find nothing
  // held and send no note-off.
  if (_mouse_nota_atual && note_off_callback) note_off_callback(*_mouse_nota_atual);
  _notas = notas;
  rotulos_teclado = rotulos;
  pressionadas.clear();
  _mouse_nota_atual.reset();
  update();
}

void PianoKeyboardWidget::set_pressed(const QString& nota, bool estado) {
  pressionadas.insert(nota, estado);
  update();
}

std::optional<QString> PianoKeyboardWidget::_nota_na_posicao(const QPoint& ponto) const {
  const QPointF p(ponto);
  // Black keys lie over the white ones, so they are tested first; a point in the overlap belongs
  // to the black key.
  for (const auto& [nota, rect] : _black_rects) {
    if (rect.contains(p)) return nota;
  }
  for (const auto& [nota, rect] : _white_rects) {
    if (rect.contains(p)) return nota;
  }
  return std::nullopt;
}

void PianoKeyboardWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const auto nota = _nota_na_posicao(event->position().toPoint());
  if (!nota) return;
  _mouse_nota_atual = nota;
  if (note_on_callback) note_on_callback(*nota);
}

void PianoKeyboardWidget::mouseReleaseEvent(QMouseEvent*) {
  if (!_mouse_nota_atual) return;
  // The note ended is the one being held, not the one under the pointer, so a release outside the
  // keys still ends it.
  const QString nota = *_mouse_nota_atual;
  if (note_off_callback) note_off_callback(nota);
  _mouse_nota_atual.reset();
}

void PianoKeyboardWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const auto nota = _nota_na_posicao(event->position().toPoint());
  // Two empty values also compare equal, so dragging outside the keys does nothing. Leaving the
  // keys ends the old note with no new one, and coming back starts one again.
  if (nota == _mouse_nota_atual) return;
  // Glissando: the old key ends before the new one starts.
  if (_mouse_nota_atual && note_off_callback) note_off_callback(*_mouse_nota_atual);
  if (nota && note_on_callback) note_on_callback(*nota);
  _mouse_nota_atual = nota;
}

void PianoKeyboardWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double largura = width();
  const double altura = height();

  painter.fillRect(rect(), QColor("#1b1b1b"));

  int naturais = 0;
  for (const QString& nota : _notas) {
    if (!eh_preta(nota)) ++naturais;
  }
  if (naturais == 0) return;  // the hit rectangles keep the last paint's

  // Only naturals share the width: 14 of them in 700 pixels get 50 each, and a black key is then
  // 31 wide.
  const double largura_branca = largura / naturais;
  const double largura_preta = largura_branca * 0.62;
  const double altura_preta = altura * 0.62;

  _white_rects.clear();
  _black_rects.clear();
  QMap<QString, double> posicoes_x_naturais;

  int indice_branca = 0;
  // Naturals go first: the black keys are painted over them and need their x positions from the
  // map.
  for (const QString& nota : _notas) {
    if (eh_preta(nota)) continue;
    const double x = indice_branca * largura_branca;
    const QRectF tecla(x, 0, largura_branca, altura);
    _white_rects.emplace_back(nota, tecla);
    posicoes_x_naturais.insert(nota, x);

    const QColor cor(pressionadas.value(nota, false) ? "#ffd54f" : "#fdf6e3");
    painter.setPen(QPen(QColor("#333333"), 1));
    painter.setBrush(QBrush(cor, Qt::SolidPattern));
    // Only the drawing shrinks by a pixel per side; the stored rectangle stays whole, leaving no
    // dead gap between keys.
    painter.drawRoundedRect(tecla.adjusted(1, 1, -1, -1), 3, 3);

    const QString rotulo = rotulos_teclado.value(nota);
    if (!rotulo.isEmpty()) {
      painter.setPen(QColor("#666666"));
      painter.setFont(QFont("Arial", std::max(8, static_cast<int>(std::floor(largura_branca * 0.26)))));
      painter.drawText(QRectF(x, altura - altura * 0.16, largura_branca, altura * 0.13),
                       Qt::AlignHCenter | Qt::AlignVCenter, rotulo);
    }
    ++indice_branca;
  }

  for (const QString& nota : _notas) {
    if (!eh_preta(nota)) continue;
    // The letter comes after one leading digit, if there is one: both "1c#" and "c#" give 'c'.
    const QChar letra_natural =
        (!nota.isEmpty() && nota.at(0).isDigit()) ? (nota.size() > 1 ? nota.at(1) : QChar()) : nota.at(0);
    QString natural = nota;
    natural.remove(QLatin1Char('#'));
    const auto posicao = posicoes_x_naturais.constFind(natural);
    // A black key whose natural is not in the list has no place, so it is neither drawn nor
    // clickable.
    if (posicao == posicoes_x_naturais.constEnd()) continue;

    // The offset gives the centre, hence the half width taken off. With white keys 50 wide and c
    // at 0, c# starts at 0.62 * 50 - 15.5 = 15.5 and ends at 46.5.
    const double x = *posicao + deslocamento_preta(letra_natural) * largura_branca - largura_preta / 2;
    const QRectF tecla(x, 0, largura_preta, altura_preta);
    _black_rects.emplace_back(nota, tecla);

    const QColor cor(pressionadas.value(nota, false) ? "#ffb300" : "#111111");
    painter.setPen(QPen(QColor("#000000"), 1));
    painter.setBrush(QBrush(cor, Qt::SolidPattern));
    painter.drawRoundedRect(tecla.adjusted(1, 1, -1, -1), 2, 2);

    const QString rotulo = rotulos_teclado.value(nota);
    if (!rotulo.isEmpty()) {
      painter.setPen(QColor("#dddddd"));
      painter.setFont(QFont("Arial", std::max(7, static_cast<int>(std::floor(largura_preta * 0.3)))));
      painter.drawText(QRectF(x, altura_preta - altura_preta * 0.24, largura_preta, altura_preta * 0.2),
                       Qt::AlignHCenter | Qt::AlignVCenter, rotulo);
    }
  }
}

}  // namespace quorvi
