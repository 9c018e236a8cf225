// A main window on the scripted audio back-end, with helpers to read what it played and said.
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/piano_player.h"
#include "audio_backend_falso.h"
#include "dependencias_teste.h"
#include "dialogo_modal.h"
#include "esperar_eventos.h"
#include "midi_input_fila.h"
#include "settings/configuracao.h"
#include "speech_output_gravador.h"
#include "ui/piano_app.h"

namespace quorvi::teste {

// Each note is a constant level, a distinct power of two, so the mix tells which notes sound.
inline const std::map<std::string, float>& niveis_das_notas() {
  // Each level is larger than all smaller ones together (0.25 against 0.2421875), so a sum of
  // levels has just one reading. All six add up to 0.4921875, which stays below full scale. A new
  // note needs a level that keeps both properties.
  static const std::map<std::string, float> niveis = {
      {"1c", 0.25f}, {"1d", 0.125f}, {"2b", 0.0625f}, {"5c", 0.03125f}, {"6c", 0.015625f}, {"7c", 0.0078125f},
  };
  return niveis;
}

// The samples are interleaved stereo, hence two floats per frame, and one constant fills both
// channels.
inline ConjuntoSons sons_de_teste(std::size_t quadros) {
  ConjuntoSons sons;
  for (const auto& [nota, nivel] : niveis_das_notas()) {
    sons[nota] = Amostra{std::make_shared<const std::vector<float>>(quadros * 2, nivel), 44100};
  }
  return sons;
}

struct OpcoesJanela {
  Configuracao config{};
  // When false the window gets a null configuration, while the engine still takes its volume from
  // config.
  bool passar_config = true;
  // An index into dispositivos; without a value the engine starts on the system default.
  std::optional<int> dispositivo;            // the engine's device at start
  std::size_t quadros_por_nota = 44100 * 3;  // long enough for a test's worth of soando()
  std::vector<DispositivoInfo> dispositivos{{"Saída falsa", 0, 2, 44100.0, 0.1}, {"Fones USB", 0, 2, 44100.0, 0.1}};
};

class JanelaTeste : public ::testing::Test {
 protected:
  // Comes before any other helper: the engine needs the filled device list, the window needs the
  // engine, and textos_falados() dereferences falas.
  void criar(const OpcoesJanela& opcoes = {}) {
    ASSERT_TRUE(pasta.isValid());
    backend = std::make_shared<AudioBackendFalso>();
    backend->devs = opcoes.dispositivos;
    config = opcoes.config;
    player = std::make_unique<PianoPlayer>(sons_de_teste(opcoes.quadros_por_nota), opcoes.dispositivo, config.volume,
                                           backend);
    DependenciasJanela deps = dependencias_de_teste(falas, pasta.path().toStdString());
    janela = std::make_unique<PianoApp>(player.get(), opcoes.passar_config ? &config : nullptr, std::move(deps));
  }

  // Deleting vigias first drops the connections that use it as context. The window goes before the
  // engine because it holds a plain pointer to it.
  void TearDown() override {
    vigias.reset();
    janela.reset();
    player.reset();
  }

  // Arm this before the action that opens the dialog, since a modal dialog holds up the caller
  // until it closes.
  void ao_abrir_modal(std::function<bool(QWidget*)> aceitar, std::function<void(QWidget*)> acao) {
    no_proximo_modal(vigias.get(), std::move(acao), std::move(aceitar));
  }
  // The acceptance test has already checked the type, so acao receives a non-null pointer.
  template <typename T>
  void ao_abrir(std::function<void(T*)> acao) {
    ao_abrir_modal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                   [acao](QWidget* w) { acao(qobject_cast<T*>(w)); });
  }

  std::string arquivo_config() const { return pasta.filePath(QStringLiteral("piano_config.dat")).toStdString(); }
  bool config_salva() const { return QFileInfo::exists(QString::fromStdString(arquivo_config())); }

  std::vector<std::string> textos_falados() const {
    std::vector<std::string> r;
    for (const auto& f : *falas) r.push_back(f.texto);
    return r;
  }

  // Plays 8000 frames (longer than a release) through the running stream and names the notes
  // that still sound at full level at the end.
  std::set<std::string> soando() {
    auto stream = backend->stream_rodando();
    if (!stream) return {};
    std::vector<float> bloco(500 * 2);
    for (int i = 0; i < 16; ++i) stream->bloco(bloco.data(), 500);
    // The left sample of the last frame, index 998 of 1000; by then released notes have had time
    // to fade.
    double resto = bloco[bloco.size() - 2];
    std::set<std::string> notas;
    std::vector<std::pair<float, std::string>> ordem;
    for (const auto& [nota, nivel] : niveis_das_notas()) ordem.emplace_back(nivel, nota);
    std::sort(ordem.rbegin(), ordem.rend());
    // Takes the loudest level that still fits and subtracts it, which needs the descending order.
    // A mix of 0.15625 skips 1c, takes 1d (0.125), skips 2b and takes 5c (0.03125). The tolerance
    // of 0.0001 is far below the smallest level. A mix at half volume would read 1c as 1d.
    for (const auto& [nivel, nota] : ordem) {
      if (resto >= nivel - 1e-4) {
        notas.insert(nota);
        resto -= nivel;
      }
    }
    return notas;
  }

  // Sent straight to the window, whatever has the focus, and handled before this returns.
  void pressionar(int tecla, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeticao = false) {
    QKeyEvent e(QEvent::KeyPress, tecla, mods, QString(), repeticao);
    QApplication::sendEvent(janela.get(), &e);
  }
  void soltar(int tecla, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeticao = false) {
    QKeyEvent e(QEvent::KeyRelease, tecla, mods, QString(), repeticao);
    QApplication::sendEvent(janela.get(), &e);
  }
  QString status() const { return janela->statusBar()->currentMessage(); }

  std::unique_ptr<QObject> vigias = std::make_unique<QObject>();
  QTemporaryDir pasta;
  std::shared_ptr<AudioBackendFalso> backend;
  // The window works on this very object through a pointer, so tests can read its changes here.
  Configuracao config;
  std::unique_ptr<PianoPlayer> player;
  std::shared_ptr<SpeechOutputGravador::Lista> falas;
  std::unique_ptr<PianoApp> janela;
};

}  // namespace quorvi::teste
