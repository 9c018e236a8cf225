// Construction, layout, styles and shutdown of the main window.
#include "ui/piano_app.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>

#include "audio/conector_dispositivo.h"
#include "audio/piano_player.h"
#include "base/constantes.h"
#include "midi/ouvinte_midi.h"
#include "ui/anunciador.h"
#include "ui/dialogo_sobre.h"
#include "ui/letra_para_qt.h"
#include "ui/piano_keyboard_widget.h"
#include "update/dialogo_atualizacao.h"
#include "update/verificador_atualizacao.h"

namespace quorvi {

namespace {

constexpr const char* ESTILO_JANELA = "background-color: #2b2b2b;";
constexpr const char* ESTILO_ROTULO = "color: #eeeeee; font-weight: bold;";
constexpr const char* ESTILO_CHECKBOX = "color: #eeeeee;";
constexpr const char* ESTILO_BOTAO_SOBRE =
    "QPushButton {  color: #ffb300; background: transparent; border: none;  text-decoration: underline; "
    "font-weight: bold; padding: 0 4px;}QPushButton:hover { color: #ffca28; }";
constexpr const char* ESTILO_DICA = "color: #999999; font-style: italic;";
constexpr const char* TEXTO_DICA =
    "Dica: ↑/↓ oitava (F4 anuncia) — ESPAÇO/CTRL pedal — F2/F3 volume (SHIFT fino, ALT+V anuncia) — "
    "ALT+D áudio — F8 Maestro Quorvi (ALT+S para) — F1 sobre, SHIFT+F1 manual";

// A slot or callback that throws ends there: Qt's event loop must never see the exception.
template <typename F>
void sem_propagar(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// Builds in dependency order: settings and announcer, then widgets, then the MIDI listener, device
// connector and update checker, whose signals act on what was built before. `player_` must not be
// null, since the top bar reads its volume, and it is held as a plain pointer that the window does
// not delete.
PianoApp::PianoApp(PianoPlayer* player_, Configuracao* config, DependenciasJanela deps) : QMainWindow(nullptr) {
  player = player_;
  _pasta_base = std::move(deps.pasta_base);
  if (config) {
    // A record passed in is borrowed and must outlive the window; otherwise the window loads and
    // owns one. Later code reads _config in both cases.
    _config = config;
  } else {
    _config_proprio = std::make_unique<Configuracao>(_pasta_base ? carregar_config_de(caminho_config_em(*_pasta_base))
                                                                 : carregar_config());
    _config = _config_proprio.get();
  }

  // The announcer exists either way; when it has no output, its falar does nothing, so callers
  // need no null check.
  anunciador = deps.fala ? std::make_unique<Anunciador>(std::move(deps.fala)) : std::make_unique<Anunciador>();

  setWindowTitle(QStringLiteral("Quorvi Piano"));
  resize(1200, 320);
  setMinimumSize(900, 260);
  setStyleSheet(QString::fromUtf8(ESTILO_JANELA));

  for (int oitava = 1; oitava <= 7; ++oitava) {
    // Names put the octave first and run octave by octave, so a note's index is (octave - 1) times
    // the number of classes plus the class's position. With twelve classes, octave 3 starts at
    // index 24.
    for (const auto classe : NOTAS_CROMATICAS) {
      notas.append(QString::number(oitava) + QString::fromLatin1(classe.data(), static_cast<qsizetype>(classe.size())));
    }
  }
  // teclas and rotulos_das_teclas stay parallel: index 13 holds Qt::Key_2 in one and "2" in the
  // other.
  for (const auto& [letra, tecla] : _LETRA_PARA_QT) {
    teclas.append(tecla);
    rotulos_das_teclas.append(QString(QLatin1Char(letra)));
  }

  _robo_timer = new QTimer(this);
  // Fires once per start, so each further song step needs the timer started again.
  _robo_timer->setSingleShot(true);
  // Qt's default timer may fire 5 % of its wait early or late: a song would lose its rhythm.
  _robo_timer->setTimerType(Qt::PreciseTimer);
  connect(_robo_timer, &QTimer::timeout, this, [this] { sem_propagar([this] { _robo_proximo_passo(); }); });

  auto* widget_central = new QWidget(this);
  auto* layout_principal = new QVBoxLayout(widget_central);
  layout_principal->setContentsMargins(8, 8, 8, 8);
  auto* barra = new QHBoxLayout();
  _construir_barra_superior(barra);
  layout_principal->addLayout(barra);
  teclado = new PianoKeyboardWidget();
  teclado->note_on_callback = [this](const QString& nota) { sem_propagar([&] { tocar_nota(nota); }); };
  teclado->note_off_callback = [this](const QString& nota) { sem_propagar([&] { soltar_nota(nota); }); };
  // The stretch of 1 gives the keyboard the spare height, while the bar keeps its own.
  layout_principal->addWidget(teclado, 1);
  setCentralWidget(widget_central);

  // The window itself takes the keyboard. The bar's buttons and check box refuse focus, so
  // clicking one does not draw the playing keys away from it.
  setFocusPolicy(Qt::StrongFocus);

  carregar_teclas();
  atualizar_teclado();
  atualizar_sustain();
  // The top bar creates this label empty, so the text can only be set after
  // _construir_barra_superior has run.
  rotulo_dispositivo->setText(QStringLiteral("Dispositivo: ") + _nome_dispositivo_atual());
  statusBar()->showMessage(QString());
  setFocus();

  ouvinte_midi =
      deps.entrada_midi ? std::make_unique<OuvinteMidi>(std::move(deps.entrada_midi)) : std::make_unique<OuvinteMidi>();
  // With the window as context, these handlers run on its thread whichever thread emits, and the
  // connections end when it is destroyed.
  connect(ouvinte_midi.get(), &OuvinteMidi::nota_pressionada, this,
          [this](const QString& nota, double ganho) { sem_propagar([&] { _midi_nota_pressionada(nota, ganho); }); });
  connect(ouvinte_midi.get(), &OuvinteMidi::nota_solta, this,
          [this](const QString& nota) { sem_propagar([&] { _midi_nota_solta(nota); }); });
  connect(ouvinte_midi.get(), &OuvinteMidi::pedal_mudou, this,
          [this](bool baixo) { sem_propagar([&] { _midi_pedal_mudou(baixo); }); });
  connect(ouvinte_midi.get(), &OuvinteMidi::dispositivo_conectado, this,
          [this](const QString& nome) { sem_propagar([&] { _midi_conectado(nome); }); });
  // Started only after the connections above, so a device reported right at the start already has
  // a receiver.
  ouvinte_midi->iniciar();

  _conector_dispositivo = std::make_unique<ConectorDispositivo>(player);
  connect(_conector_dispositivo.get(), &ConectorDispositivo::sucesso, this,
          [this](int token, const QString& nome) { sem_propagar([&] { _conexao_dispositivo_sucesso(token, nome); }); });
  connect(_conector_dispositivo.get(), &ConectorDispositivo::falha, this,
          [this](int token, const QString& erro) { sem_propagar([&] { _conexao_dispositivo_falha(token, erro); }); });
  // Unlike the two handlers above, this one ignores the token and passes on just the index.
  connect(_conector_dispositivo.get(), &ConectorDispositivo::troca_mantida, this,
          [this](int, const QVariant& indice) { sem_propagar([&] { _conexao_dispositivo_mantida(indice); }); });

  // Queued signals copy their arguments through Qt's meta-type system, so the JSON type is
  // registered before the checker starts.
  qRegisterMetaType<nlohmann::json>();
  _verificador_atualizacao = deps.url_manifesto ? std::make_unique<VerificadorAtualizacao>(*deps.url_manifesto)
                                                : std::make_unique<VerificadorAtualizacao>();
  connect(
      _verificador_atualizacao.get(), &VerificadorAtualizacao::atualizacao_encontrada, this,
      [this](const nlohmann::json& manifesto) { sem_propagar([&] { _mostrar_atualizacao_disponivel(manifesto); }); });
  _verificador_atualizacao->iniciar();
}

// Defined here, where the classes held by unique_ptr are complete; deleting them needs their full
// definitions.
PianoApp::~PianoApp() = default;

// Adds the widgets from left to right. They have no parent yet; the constructor's addLayout call
// hands them to the central widget.
void PianoApp::_construir_barra_superior(QHBoxLayout* barra) {
  rotulo_oitava = new QLabel();
  rotulo_oitava->setStyleSheet(QString::fromUtf8(ESTILO_ROTULO));
  barra->addWidget(rotulo_oitava);

  barra->addStretch();

  botao_anterior = new QPushButton(QStringLiteral("◀ Oitava anterior"));
  botao_anterior->setFocusPolicy(Qt::NoFocus);
  connect(botao_anterior, &QPushButton::clicked, this, [this] { sem_propagar([this] { oitava_anterior(); }); });
  barra->addWidget(botao_anterior);

  botao_proxima = new QPushButton(QStringLiteral("Próxima oitava ▶"));
  botao_proxima->setFocusPolicy(Qt::NoFocus);
  connect(botao_proxima, &QPushButton::clicked, this, [this] { sem_propagar([this] { proxima_oitava(); }); });
  barra->addWidget(botao_proxima);

  barra->addStretch();

  checkbox_sustain = new QCheckBox(QStringLiteral("Sustain fixo"));
  checkbox_sustain->setFocusPolicy(Qt::NoFocus);
  checkbox_sustain->setStyleSheet(QString::fromUtf8(ESTILO_CHECKBOX));
  // Ticked from the settings before the signal is connected: the saved state neither saves nor speaks.
  checkbox_sustain->setChecked(_config->sustain_fixo);
  connect(checkbox_sustain, &QCheckBox::stateChanged, this,
          [this](int) { sem_propagar([this] { _checkbox_sustain_mudou(); }); });
  barra->addWidget(checkbox_sustain);

  // The text comes from the player's volume rather than the settings record, so the label shows
  // the level actually in use.
  rotulo_volume = new QLabel(_texto_rotulo_volume(player->obter_volume()));
  rotulo_volume->setStyleSheet(QString::fromUtf8(ESTILO_ROTULO));
  barra->addWidget(rotulo_volume);

  rotulo_dispositivo = new QLabel();
  rotulo_dispositivo->setStyleSheet(QString::fromUtf8(ESTILO_ROTULO));
  barra->addWidget(rotulo_dispositivo);

  botao_sobre = new QPushButton(QStringLiteral("Sobre"));
  botao_sobre->setFocusPolicy(Qt::NoFocus);
  botao_sobre->setCursor(Qt::PointingHandCursor);
  botao_sobre->setStyleSheet(QString::fromUtf8(ESTILO_BOTAO_SOBRE));
  connect(botao_sobre, &QPushButton::clicked, this, [this] { sem_propagar([this] { _abrir_dialogo_sobre(); }); });
  barra->addWidget(botao_sobre);

  dica = new QLabel(QString::fromUtf8(TEXTO_DICA));
  dica->setStyleSheet(QString::fromUtf8(ESTILO_DICA));
  barra->addWidget(dica);
}

void PianoApp::_abrir_dialogo_sobre() {
  // The folder is copied into the dialog, so the window still has it for the next opening. exec
  // runs a nested event loop: timer and MIDI events are still handled while the dialog is open.
  DialogoSobre dialogo(this, _pasta_base);
  dialogo.exec();
}

void PianoApp::_mostrar_atualizacao_disponivel(const nlohmann::json& manifesto) {
  // The dialog lives on the stack and exec returns when it closes, so this handler lasts as long
  // as the dialog stays open.
  DialogoAtualizacao dialogo(manifesto, this);
  dialogo.exec();
}

void PianoApp::closeEvent(QCloseEvent* event) {
  // The order matters. Stopping the timer first keeps another song step from starting a note after
  // the release below; the current note is released and MIDI input stopped while the player's
  // stream is still open. A throw from the release or from closing the stream is swallowed, so
  // neither keeps the window from closing.
  _robo_timer->stop();
  sem_propagar([this] { _robo_soltar_nota_atual(); });
  ouvinte_midi->parar();
  try {
    player->fechar_stream();
  } catch (...) {
  }
  QMainWindow::closeEvent(event);
}

}  // namespace quorvi
