#include "midi/ouvinte_midi.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/constantes.h"
#include "base/ligacao_dono.h"

namespace quorvi {

QString midi_para_nome_nota(int numero_midi) {
  // Floor division, so negative numbers still give a pitch class 0 … 11; no step leaves int's
  // range, so the lowest numbers follow the rule too.
  int indice = numero_midi % 12;
  int quociente = numero_midi / 12;
  if (indice < 0) {
    indice += 12;
    --quociente;
  }
  const int oitava = quociente - 1;
  const std::string_view classe = NOTAS_CROMATICAS[static_cast<std::size_t>(indice)];
  return QString::number(oitava) + QString::fromLatin1(classe.data(), static_cast<qsizetype>(classe.size()));
}

double velocidade_para_ganho(int velocidade_midi) {
  const double normalizado = std::max(0, std::min(127, velocidade_midi)) / 127.0;
  return GANHO_MINIMO_VELOCIDADE + (1.0 - GANHO_MINIMO_VELOCIDADE) * normalizado;
}

struct OuvinteMidi::Estado {
  explicit Estado(OuvinteMidi& o) : dono(o) {}
  std::atomic<bool> _rodando{false};
  // Set before the worker starts; from then on only the worker touches it.
  std::unique_ptr<MidiInput> entrada;
  // The listener lets go of it when it is destroyed, so the worker never emits on a dead object.
  LigacaoDono<OuvinteMidi> dono;
};

OuvinteMidi::OuvinteMidi() : OuvinteMidi(nullptr, MIDI_DISPONIVEL) {}

OuvinteMidi::OuvinteMidi(std::unique_ptr<MidiInput> entrada) : OuvinteMidi(std::move(entrada), true) {}

OuvinteMidi::OuvinteMidi(std::unique_ptr<MidiInput> entrada, bool midi_disponivel)
    : _estado(std::make_shared<Estado>(*this)), _midi_disponivel(midi_disponivel) {
  _estado->entrada = std::move(entrada);
}

OuvinteMidi::~OuvinteMidi() {
  // Nobody is left to hear it: the worker stops at its next message.
  _estado->_rodando = false;
  _estado->dono.soltar();
}

void OuvinteMidi::iniciar() {
  if (!_midi_disponivel) return;
  // Started once per run: a second worker would share the port with the first.
  if (_thread) return;
  _estado->_rodando = true;
  try {
    std::thread worker(&OuvinteMidi::_escutar, _estado);
    _thread = worker.get_id();
    worker.detach();
  } catch (...) {
    // No thread, no MIDI; the piano goes on without it.
    _estado->_rodando = false;
  }
}

void OuvinteMidi::parar() { _estado->_rodando = false; }

void OuvinteMidi::_escutar(const std::shared_ptr<Estado>& estado) {
  // Every way out is silent and final: no retry, no second port.
  try {
    if (!estado->entrada) estado->entrada = criar_entrada_midi();
    if (!estado->entrada) return;
    MidiInput& entrada = *estado->entrada;

    const std::vector<std::string> nomes_portas = entrada.listar_portas();
    if (nomes_portas.empty()) return;
    const std::string& porta = nomes_portas.front();
    entrada.abrir(porta);

    try {
      const QString nome = QString::fromStdString(porta);
      estado->dono.com_dono([&](OuvinteMidi& o) { emit o.dispositivo_conectado(nome); });
      for (;;) {
        std::optional<MensagemMidi> mensagem = entrada.receber();
        if (!mensagem) break;
        if (!estado->_rodando) break;
        _processar_mensagem(*estado, *mensagem);
      }
    } catch (...) {
    }
    entrada.fechar();
  } catch (...) {
  }
}

void OuvinteMidi::_processar_mensagem(Estado& estado, const MensagemMidi& mensagem) {
  if (mensagem.size() < 3) return;
  const int tipo = mensagem[0] & 0xF0;  // the channel is not read
  const int dado1 = mensagem[1];
  const int dado2 = mensagem[2];

  if (tipo == 0x90 && dado2 > 0) {
    const QString nota = midi_para_nome_nota(dado1);
    const double ganho = velocidade_para_ganho(dado2);
    estado.dono.com_dono([&](OuvinteMidi& o) { emit o.nota_pressionada(nota, ganho); });
  } else if (tipo == 0x80 || tipo == 0x90) {
    const QString nota = midi_para_nome_nota(dado1);
    estado.dono.com_dono([&](OuvinteMidi& o) { emit o.nota_solta(nota); });
  } else if (tipo == 0xB0 && dado1 == 64) {
    const bool pedal_baixo = dado2 >= 64;
    estado.dono.com_dono([&](OuvinteMidi& o) { emit o.pedal_mudou(pedal_baixo); });
  }
}

}  // namespace quorvi
