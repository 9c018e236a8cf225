// A MidiInput fed by the test: messages pushed into a queue, a blocking receive on the other side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "midi/midi_input.h"

namespace quorvi::teste {

// Raw messages on a channel 0 … 15.
inline MensagemMidi nota_on(int nota, int velocidade, int canal = 0) {
  return {static_cast<unsigned char>(0x90 | canal), static_cast<unsigned char>(nota),
          static_cast<unsigned char>(velocidade)};
}
inline MensagemMidi nota_off(int nota, int velocidade = 64, int canal = 0) {
  return {static_cast<unsigned char>(0x80 | canal), static_cast<unsigned char>(nota),
          static_cast<unsigned char>(velocidade)};
}
inline MensagemMidi controle(int numero, int valor, int canal = 0) {
  return {static_cast<unsigned char>(0xB0 | canal), static_cast<unsigned char>(numero),
          static_cast<unsigned char>(valor)};
}

class MidiInputFila : public MidiInput {
 public:
  // The state lives apart from the input so the test keeps it after the listener has taken the
  // input (and after the listener is gone: its worker may outlive it).
  class Fila {
   public:
    // What listar_portas gives; set before the listener starts.
    void definir_portas(std::vector<std::string> portas) {
      std::lock_guard trava(_mutex);
      _portas = std::move(portas);
    }
    void falhar_ao_listar(bool falhar = true) {
      std::lock_guard trava(_mutex);
      _falhar_listar = falhar;
    }
    void falhar_ao_abrir(bool falhar = true) {
      std::lock_guard trava(_mutex);
      _falhar_abrir = falhar;
    }

    void empurrar(MensagemMidi mensagem) {
      {
        std::lock_guard trava(_mutex);
        _fila.emplace_back(std::move(mensagem));
      }
      _cv.notify_all();
    }
    // The receive that takes this entry throws ErroMidi, as a port that fails while waiting.
    void empurrar_erro() {
      {
        std::lock_guard trava(_mutex);
        _fila.emplace_back(Erro{});
      }
      _cv.notify_all();
    }
    // No more messages: once the queue is drained, receber gives none.
    void encerrar() {
      {
        std::lock_guard trava(_mutex);
        _encerrada = true;
      }
      _cv.notify_all();
    }

    std::vector<std::string> portas_abertas() const {
      std::lock_guard trava(_mutex);
      return _abertas;
    }
    int fechamentos() const {
      std::lock_guard trava(_mutex);
      return _fechamentos;
    }
    // Calls of listar_portas so far, failed ones included.
    int listagens() const {
      std::lock_guard trava(_mutex);
      return _listagens;
    }
    bool esperar_listagem(std::chrono::milliseconds limite = std::chrono::seconds(5)) const {
      std::unique_lock trava(_mutex);
      return _cv.wait_for(trava, limite, [&] { return _listagens > 0; });
    }
    // Messages taken by receber so far.
    int recebidas() const {
      std::lock_guard trava(_mutex);
      return _recebidas;
    }
    // True once the reader is blocked in receber with nothing queued.
    bool aguardando() const {
      std::lock_guard trava(_mutex);
      return _aguardando;
    }
    bool esperar_fechamento(std::chrono::milliseconds limite = std::chrono::seconds(5)) const {
      std::unique_lock trava(_mutex);
      return _cv.wait_for(trava, limite, [&] { return _fechamentos > 0; });
    }
    bool esperar_aguardando(std::chrono::milliseconds limite = std::chrono::seconds(5)) const {
      std::unique_lock trava(_mutex);
      return _cv.wait_for(trava, limite, [&] { return _aguardando; });
    }

   private:
    friend class MidiInputFila;
    struct Erro {};
    using Entrada = std::variant<MensagemMidi, Erro>;

    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    std::deque<Entrada> _fila;
    std::vector<std::string> _portas{"Teclado de teste:porta 1"};
    std::vector<std::string> _abertas;
    bool _falhar_listar = false;
    bool _falhar_abrir = false;
    bool _encerrada = false;
    bool _fechada = false;
    bool _aguardando = false;
    int _listagens = 0;
    int _fechamentos = 0;
    int _recebidas = 0;
  };

  MidiInputFila() : _f(std::make_shared<Fila>()) {}
  explicit MidiInputFila(std::shared_ptr<Fila> fila) : _f(std::move(fila)) {}

  std::shared_ptr<Fila> fila() const { return _f; }

  std::vector<std::string> listar_portas() override {
    std::lock_guard trava(_f->_mutex);
    ++_f->_listagens;
    _f->_cv.notify_all();
    if (_f->_falhar_listar) throw ErroMidi("Falha simulada ao listar as portas MIDI.");
    return _f->_portas;
  }

  void abrir(const std::string& nome_porta) override {
    std::lock_guard trava(_f->_mutex);
    if (_f->_falhar_abrir) throw ErroMidi("Falha simulada ao abrir a porta MIDI.");
    _f->_abertas.push_back(nome_porta);
  }

  std::optional<MensagemMidi> receber() override {
    std::unique_lock trava(_f->_mutex);
    for (;;) {
      if (_f->_fechada) return std::nullopt;
      if (!_f->_fila.empty()) break;
      if (_f->_encerrada) return std::nullopt;
      if (!_f->_aguardando) {
        _f->_aguardando = true;
        _f->_cv.notify_all();
      }
      _f->_cv.wait(trava);
    }
    _f->_aguardando = false;
    Fila::Entrada entrada = std::move(_f->_fila.front());
    _f->_fila.pop_front();
    if (std::holds_alternative<Fila::Erro>(entrada)) {
      throw ErroMidi("Falha simulada ao receber da porta MIDI.");
    }
    ++_f->_recebidas;
    return std::get<MensagemMidi>(std::move(entrada));
  }

  void fechar() override {
    {
      std::lock_guard trava(_f->_mutex);
      _f->_fechada = true;
      ++_f->_fechamentos;
    }
    _f->_cv.notify_all();
  }

 private:
  std::shared_ptr<Fila> _f;
};

}  // namespace quorvi::teste
