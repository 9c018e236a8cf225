// The program's one window: top bar, drawn keyboard, status bar, and everything the keys reach.
// One class split by concern: piano_app.cpp (construction, layout, close), piano_app_teclas.cpp
// (keys, notes, MIDI receivers), piano_app_oitavas.cpp (24-note window),
// piano_app_sustain_volume.cpp, piano_app_dispositivo.cpp (output-device dialog) and
// piano_app_maestro.cpp (the automatic player).
#pragma once

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "maestro/agenda_passos.h"
#include "maestro/musica.h"
#include "midi/midi_input.h"
#include "settings/configuracao.h"
#include "ui/speech_output.h"

class QCheckBox;
class QCloseEvent;
class QFocusEvent;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QProgressDialog;
class QPushButton;
class QTimer;

namespace quorvi {

class Anunciador;
class ConectorDispositivo;
class OuvinteMidi;
class PianoKeyboardWidget;
class PianoPlayer;
class VerificadorAtualizacao;

// Outside facilities the window reaches; each left empty means the real one.
struct DependenciasJanela {
  std::unique_ptr<SpeechOutput> fala;       // the announcer's output
  std::unique_ptr<MidiInput> entrada_midi;  // the MIDI listener's input
  std::optional<QString> url_manifesto;     // the update checker's address
  std::optional<std::string> pasta_base;    // where the settings, songs and manual are
};

class PianoApp : public QMainWindow {
 public:
  // config: the run's settings record, kept (not copied) and changed in place; read from the
  // settings file when null.
  explicit PianoApp(PianoPlayer* player, Configuracao* config = nullptr, DependenciasJanela deps = {});
  ~PianoApp() override;

  // Engine, settings and announcer.
  PianoPlayer* player = nullptr;
  Configuracao* _config = nullptr;
  std::unique_ptr<Anunciador> anunciador;

  // The 24-note window.
  QStringList notas;
  int faixa_inicial = 0;
  int faixa_tamanho = 24;
  QList<int> teclas;
  QStringList rotulos_das_teclas;
  QMap<int, QString> teclas_map;
  QMap<QString, QString> rotulos_por_nota;

  // Pedal sources and held keys.
  bool pedal_alternado = false;
  bool _ctrl_segurado = false;
  bool _sustain_anunciado = false;
  bool midi_pedal_ativo = false;
  QMap<int, QString> notas_ativas_por_tecla;

  // The automatic player.
  bool _robo_ativo = false;
  bool _robo_pausado = false;
  int _robo_indice = 0;
  std::vector<Passo> _robo_seq;
  QString _robo_nome;
  std::optional<QString> _robo_nota_atual;
  QTimer* _robo_timer = nullptr;
  AgendaPassos _robo_agenda;  // when the next step is due

  // Widgets.
  QLabel* rotulo_oitava = nullptr;
  QPushButton* botao_anterior = nullptr;
  QPushButton* botao_proxima = nullptr;
  QCheckBox* checkbox_sustain = nullptr;
  QLabel* rotulo_volume = nullptr;
  QLabel* rotulo_dispositivo = nullptr;
  QPushButton* botao_sobre = nullptr;
  QLabel* dica = nullptr;
  PianoKeyboardWidget* teclado = nullptr;

  // Workers.
  std::unique_ptr<OuvinteMidi> ouvinte_midi;
  int _token_conexao_dispositivo = 0;
  bool _conexao_dispositivo_pendente = false;
  QPointer<QProgressDialog> _progresso_dispositivo;
  std::unique_ptr<ConectorDispositivo> _conector_dispositivo;
  std::unique_ptr<VerificadorAtualizacao> _verificador_atualizacao;

  // Notes.
  void tocar_nota(const QString& nota);
  void soltar_nota(const QString& nota);
  static bool _algum_ctrl_ou_meta_segurado();
  void _midi_nota_pressionada(const QString& nota, double ganho);
  void _midi_nota_solta(const QString& nota);
  void _midi_conectado(const QString& nome_dispositivo);

  // The 24-note window.
  void carregar_teclas();
  void atualizar_teclado();
  void proxima_oitava();
  void oitava_anterior();
  void _anunciar_oitava_atual();
  static QString _formatar_nome(const QString& nota);
  QStringList _faixa_atual() const;

  // Sustain and volume.
  void atualizar_sustain(bool anunciar = false);
  void _checkbox_sustain_mudou();
  void _midi_pedal_mudou(bool ativo);
  void _salvar_config_atual();
  void alterar_volume(double delta);
  void anunciar_volume_atual();
  // Whole percentage of a volume, a half going to the even neighbour.
  static int _percentual_volume(double volume);
  static QString _texto_rotulo_volume(double volume);  // "Volume: N%"

  // Output device.
  QString _nome_dispositivo_atual();
  void abrir_dialogo_dispositivo_audio();
  bool _resolver_tentativa_conexao(int token);
  void _fechar_progresso_dispositivo();
  void _cancelar_conexao_dispositivo(int token);
  void _timeout_conexao_dispositivo(int token, const QString& nome_dispositivo);
  void _conexao_dispositivo_sucesso(int token, const QString& nome_escolhido);
  void _conexao_dispositivo_falha(int token, const QString& mensagem_erro);
  void _conexao_dispositivo_mantida(const QVariant& indice_dispositivo);  // an undo that failed

  // The automatic player (piano_app_maestro.cpp).
  void _robo_alternar();
  void _robo_escolher_e_iniciar();
  void _robo_pausar();
  void _robo_retomar();
  void _robo_parar();
  void _robo_soltar_nota_atual();
  void _robo_proximo_passo();

  // Dialogs.
  void _abrir_dialogo_sobre();
  void _mostrar_atualizacao_disponivel(const nlohmann::json& manifesto);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void _construir_barra_superior(QHBoxLayout* barra);
  // The steps of a key press (piano_app_teclas.cpp); each is true when the key was its own. A
  // held key's repeats reach only the volume keys.
  bool _atalho_da_tecla(int tecla, Qt::KeyboardModifiers mods);  // not for a repeat
  bool _volume_da_tecla(int tecla, Qt::KeyboardModifiers mods);
  bool _nota_da_tecla(int tecla, bool repeticao);
  void _pedal_ou_oitava_da_tecla(int tecla);      // not for a repeat
  std::unique_ptr<Configuracao> _config_proprio;  // holds the record read here when none is given
  std::optional<std::string> _pasta_base;         // none: the executable's folder
  std::string _pasta_base_atual() const { return _pasta_base ? *_pasta_base : obter_pasta_base(); }
};

}  // namespace quorvi
