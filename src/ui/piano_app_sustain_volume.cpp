// The pedal as the OR of its four sources, and the volume steps.
#include <QCheckBox>
#include <QLabel>

#include <algorithm>
#include <cmath>

#include "audio/piano_player.h"
#include "ui/anunciador.h"
#include "ui/piano_app.h"

namespace quorvi {

namespace {

// Works out the pedal state and the volume, sends them to the engine and keeps label, speech and
// settings in step. Pedal events set their own flag and call atualizar_sustain, which recomputes
// the whole state, so releasing one source cannot lift a pedal that another still holds.
QString texto_volume_falado(double volume) {
  return QStringLiteral("Volume %1 por cento").arg(PianoApp::_percentual_volume(volume));
}

}  // namespace

QString PianoApp::_texto_rotulo_volume(double volume) {
  return QStringLiteral("Volume: %1%").arg(_percentual_volume(volume));
}

int PianoApp::_percentual_volume(double volume) {
  // Round half to even, independent of the floating-point rounding mode: 0.125 shows 12.
  const double x = volume * 100.0;
  const double baixo = std::floor(x);
  const double resto = x - baixo;
  double r;
  if (resto > 0.5) {
    r = baixo + 1.0;
  } else if (resto < 0.5) {
    r = baixo;
  } else {
    // On an exact half the even neighbour wins: 0.375 gives 37.5, and as 37 is odd the result is
    // 38.
    r = std::fmod(baixo, 2.0) == 0.0 ? baixo : baixo + 1.0;
  }
  return static_cast<int>(r);
}

void PianoApp::atualizar_sustain(bool anunciar) {
  const bool ativo = checkbox_sustain->isChecked() || pedal_alternado || _ctrl_segurado || midi_pedal_ativo;
  player->set_sustain(ativo);
  if (!anunciar) return;
  // Compares with the last state spoken, not the last one set: the checkbox and MIDI paths pass no
  // anunciar and leave _sustain_anunciado alone.
  if (ativo == _sustain_anunciado) return;
  _sustain_anunciado = ativo;
  anunciador->falar(ativo ? QStringLiteral("Pedal ativado") : QStringLiteral("Pedal desativado"));
}

void PianoApp::_checkbox_sustain_mudou() {
  atualizar_sustain();
  _config->sustain_fixo = checkbox_sustain->isChecked();
  _salvar_config_atual();
}

void PianoApp::_midi_pedal_mudou(bool ativo) {
  midi_pedal_ativo = ativo;
  atualizar_sustain();
}

void PianoApp::_salvar_config_atual() {
  if (_pasta_base) {
    salvar_config_em(*_config, caminho_config_em(*_pasta_base));
  } else {
    salvar_config(*_config);
  }
}

void PianoApp::alterar_volume(double delta) {
  const double anterior = player->obter_volume();
  const double novo = std::max(0.0, std::min(1.0, anterior + delta));
  // Exact comparison works at the limits because clamping returns 1.0 or 0.0 itself: 0.95 plus 0.1
  // becomes 1.0, and the next step up lands here, with nothing saved.
  if (novo == anterior) {
    const QString limite = anterior >= 1.0 ? QStringLiteral("máximo (100%)") : QStringLiteral("mínimo (0%)");
    anunciador->falar(QStringLiteral("Volume já está no ") + limite);
    return;
  }
  player->set_volume(novo);
  rotulo_volume->setText(_texto_rotulo_volume(novo));
  anunciador->falar(texto_volume_falado(novo));
  _config->volume = novo;
  _salvar_config_atual();
}

void PianoApp::anunciar_volume_atual() { anunciador->falar(texto_volume_falado(player->obter_volume())); }

}  // namespace quorvi
