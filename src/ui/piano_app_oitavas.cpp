// The 24-note window over the 84 notes: key map, key labels, moves and their announcement.
#include <QLabel>

#include <algorithm>

#include "ui/anunciador.h"
#include "ui/piano_app.h"
#include "ui/piano_keyboard_widget.h"

namespace quorvi {

// Slides a window over notas and derives from it what each key plays and what the drawn keyboard
// shows. A move changes faixa_inicial, then carregar_teclas rebuilds both maps, atualizar_teclado
// passes the new labels to the widget, and the announcement comes last; that order matters because
// the drawing reads rotulos_por_nota.
QStringList PianoApp::_faixa_atual() const {
  // The top window is cut at the end of the keyboard and holds 12 notes.
  return notas.mid(faixa_inicial, faixa_tamanho);
}

// Moves the first character to the end and uppercases the rest: "3c#" becomes "C#3".
QString PianoApp::_formatar_nome(const QString& nota) {
  if (nota.isEmpty()) return nota;
  return nota.mid(1).toUpper() + nota.left(1);
}

void PianoApp::carregar_teclas() {
  const QStringList faixa = _faixa_atual();
  // The shorter list sets the count, so with 12 notes in view the keys from the 13th on get no
  // entry.
  const qsizetype n = std::min<qsizetype>(teclas.size(), faixa.size());
  QMap<int, QString> novo_mapa;
  for (qsizetype i = 0; i < n; ++i) novo_mapa.insert(teclas[i], faixa[i]);
  const qsizetype m = std::min<qsizetype>(rotulos_das_teclas.size(), faixa.size());
  QMap<QString, QString> novos_rotulos;
  for (qsizetype i = 0; i < m; ++i) novos_rotulos.insert(faixa[i], rotulos_das_teclas[i]);
  teclas_map = std::move(novo_mapa);
  rotulos_por_nota = std::move(novos_rotulos);
}

void PianoApp::atualizar_teclado() {
  const QStringList faixa = _faixa_atual();
  teclado->set_notas(faixa, rotulos_por_nota);
  if (faixa.isEmpty()) return;
  rotulo_oitava->setText(QStringLiteral("Exibindo: ") + _formatar_nome(faixa.first()) + QStringLiteral(" até ") +
                         _formatar_nome(faixa.last()));
}

void PianoApp::proxima_oitava() {
  // With 84 notes the starts are 0, 24, 48 and 72; from 72, 96 is past the end and nothing moves
  // or is spoken.
  if (faixa_inicial + faixa_tamanho < notas.size()) {
    faixa_inicial += faixa_tamanho;
    carregar_teclas();
    atualizar_teclado();
    _anunciar_oitava_atual();
  }
}

void PianoApp::oitava_anterior() {
  if (faixa_inicial - faixa_tamanho >= 0) {
    faixa_inicial -= faixa_tamanho;
    carregar_teclas();
    atualizar_teclado();
    _anunciar_oitava_atual();
  }
}

void PianoApp::_anunciar_oitava_atual() {
  const QStringList faixa = _faixa_atual();
  if (faixa.isEmpty()) return;
  anunciador->falar(QStringLiteral("Exibindo de ") + _formatar_nome(faixa.first()) + QStringLiteral(" até ") +
                    _formatar_nome(faixa.last()));
}

}  // namespace quorvi
