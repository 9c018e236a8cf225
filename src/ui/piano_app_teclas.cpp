// Key bindings of the main window and the road of every note to the engine and the drawn keyboard.
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStatusBar>

#include <exception>

#include "audio/piano_player.h"
#include "base/constantes.h"
#include "ui/anunciador.h"
#include "ui/piano_app.h"
#include "ui/piano_keyboard_widget.h"

namespace quorvi {

namespace {

// Modifier keys other than Control and Meta.
bool e_outro_modificador(int tecla) {
  switch (tecla) {
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return true;
    default:
      return false;
  }
}

}  // namespace

void PianoApp::keyPressEvent(QKeyEvent* event) {
  const int tecla = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool repeticao = event->isAutoRepeat();
  // An error of one binding (the engine's tocar, a dialog) ends only this press.
  try {
    if (!repeticao && _atalho_da_tecla(tecla, mods)) return;
    if (_volume_da_tecla(tecla, mods)) return;
    if (_nota_da_tecla(tecla, repeticao)) return;
    if (!repeticao) _pedal_ou_oitava_da_tecla(tecla);
  } catch (...) {
  }
}

bool PianoApp::_atalho_da_tecla(int tecla, Qt::KeyboardModifiers mods) {
  const bool alt = mods.testFlag(Qt::AltModifier);
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  if (tecla == Qt::Key_D && alt) {
    abrir_dialogo_dispositivo_audio();
  } else if (tecla == Qt::Key_V && alt) {
    anunciar_volume_atual();
  } else if (tecla == Qt::Key_F4) {
    _anunciar_oitava_atual();
  } else if (tecla == Qt::Key_F8) {
    _robo_alternar();
  } else if (tecla == Qt::Key_S && alt) {
    if (_robo_ativo) _robo_parar();
  } else if (tecla == Qt::Key_F1 && shift) {
    abrir_manual_em(_pasta_base_atual(), this, [this](bool aberto) {
      if (aberto) return;
      statusBar()->showMessage(QStringLiteral("Manual não encontrado em docs/"), 5000);
      anunciador->falar(QStringLiteral("Manual não encontrado"));
    });
  } else if (tecla == Qt::Key_F1) {
    _abrir_dialogo_sobre();
  } else {
    return false;
  }
  return true;
}

bool PianoApp::_volume_da_tecla(int tecla, Qt::KeyboardModifiers mods) {
  const double passo = mods.testFlag(Qt::ShiftModifier) ? PASSO_VOLUME_FINO : PASSO_VOLUME;
  if (tecla == Qt::Key_F2) {
    alterar_volume(-passo);
  } else if (tecla == Qt::Key_F3) {
    alterar_volume(passo);
  } else {
    return false;
  }
  return true;
}

bool PianoApp::_nota_da_tecla(int tecla, bool repeticao) {
  const auto it = teclas_map.constFind(tecla);
  if (it == teclas_map.constEnd()) return false;
  if (repeticao) return true;  // a held key plays its note once
  // A copy (implicitly shared, so cheap): the note stays what was pressed whatever the map becomes.
  const QString nota = it.value();  // NOLINT(performance-unnecessary-copy-initialization)
  notas_ativas_por_tecla.insert(tecla, nota);
  tocar_nota(nota);
  return true;
}

void PianoApp::_pedal_ou_oitava_da_tecla(int tecla) {
  switch (tecla) {
    case Qt::Key_Space:
      pedal_alternado = !pedal_alternado;
      atualizar_sustain(true);
      break;
    case Qt::Key_Control:
    case Qt::Key_Meta:
      _ctrl_segurado = true;
      atualizar_sustain(true);
      break;
    case Qt::Key_Up:
      proxima_oitava();
      break;
    case Qt::Key_Down:
      oitava_anterior();
      break;
    default:
      break;
  }
}

void PianoApp::keyReleaseEvent(QKeyEvent* event) {
  const int tecla = event->key();
  try {
    if (const auto it = notas_ativas_por_tecla.find(tecla); it != notas_ativas_por_tecla.end()) {
      if (event->isAutoRepeat()) return;
      const QString nota = it.value();
      notas_ativas_por_tecla.erase(it);
      soltar_nota(nota);
      return;
    }
    if (event->isAutoRepeat()) return;
    if (tecla == Qt::Key_Control || tecla == Qt::Key_Meta) {
      _ctrl_segurado = _algum_ctrl_ou_meta_segurado();
      atualizar_sustain(true);
    } else if (e_outro_modificador(tecla)) {
      // A key may go down under one name and come up under another: on X11, Alt pressed after
      // Shift is Meta, and comes up as Alt once Shift is let go. So every modifier release reads
      // the real state again; it recomputes only on a change, so that a Shift release never
      // speaks a pedal that a silent source holds.
      const bool segurado = _algum_ctrl_ou_meta_segurado();
      if (segurado != _ctrl_segurado) {
        _ctrl_segurado = segurado;
        atualizar_sustain(true);
      }
    }
  } catch (...) {
  }
}

void PianoApp::focusOutEvent(QFocusEvent* event) {
  if (_ctrl_segurado) {
    _ctrl_segurado = false;
    try {
      atualizar_sustain(true);
    } catch (...) {
    }
  }
  QMainWindow::focusOutEvent(event);
}

bool PianoApp::_algum_ctrl_ou_meta_segurado() {
  // The live state, not the event's: the other Ctrl or a Meta key may still be down.
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  return mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
}

void PianoApp::tocar_nota(const QString& nota) {
  player->tocar(nota.toStdString(), 1.0);
  teclado->set_pressed(nota, true);
}

void PianoApp::soltar_nota(const QString& nota) {
  player->soltar(nota.toStdString());
  teclado->set_pressed(nota, false);
}

void PianoApp::_midi_nota_pressionada(const QString& nota, double ganho) {
  player->tocar(nota.toStdString(), ganho);
  teclado->set_pressed(nota, true);
}

void PianoApp::_midi_nota_solta(const QString& nota) {
  player->soltar(nota.toStdString());
  teclado->set_pressed(nota, false);
}

void PianoApp::_midi_conectado(const QString& nome_dispositivo) {
  setWindowTitle(QStringLiteral("Quorvi Piano — MIDI: ") + nome_dispositivo);
}

}  // namespace quorvi
