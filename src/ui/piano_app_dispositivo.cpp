// The output-device chooser and the outcomes of a connection attempt.
// Each attempt carries a token; the first outcome to match it settles the attempt and moves the
// counter past it, so every later outcome of that attempt is stale and changes nothing.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

#include "audio/conector_dispositivo.h"
#include "audio/dispositivos_saida.h"
#include "audio/piano_player.h"
#include "base/constantes.h"
#include "ui/anunciador.h"
#include "ui/escolha_falada.h"
#include "ui/piano_app.h"

namespace quorvi {

namespace {

// Lets the user pick an audio output, hands the switch to a worker and brings window, settings and
// speech in line with how it ends. abrir_dialogo_dispositivo_audio passes the choice to
// _conector_dispositivo and arms a timer. Cancel, time-out, success and failure then each go
// through _resolver_tentativa_conexao and _fechar_progresso_dispositivo before they report. The
// label and the saved name change only in _conexao_dispositivo_sucesso and
// _conexao_dispositivo_mantida, so a cancelled or failed attempt leaves both as they were.
const QString TITULO_DISPOSITIVO = QStringLiteral("Dispositivo de áudio");
const QString CANCELADO = QStringLiteral("Cancelado");

QString texto_conectando(const QString& nome) {
  return QStringLiteral("Conectando a \"") + nome + QStringLiteral("\"...");
}

// The chooser's name of a device (the system default's entry for none); a device the list lacks
// is named by the audio library.
QString nome_na_lista(AudioBackend& backend, const std::optional<int>& indice) {
  for (const auto& d : listar_dispositivos_saida(backend)) {
    // Both sides are optional, so an empty index matches the entry that has none, the system
    // default.
    if (d.indice == indice) return QString::fromStdString(d.nome);
  }
  try {
    const auto dispositivos = backend.dispositivos();
    // Here the index is a position in the library's own list; the range is tested before the cast,
    // since a negative value would turn into a huge one.
    if (!indice || *indice < 0 || static_cast<std::size_t>(*indice) >= dispositivos.size()) {
      return QStringLiteral("Desconhecido");
    }
    return QString::fromStdString(dispositivos[static_cast<std::size_t>(*indice)].nome);
  } catch (...) {
    return QStringLiteral("Desconhecido");
  }
}

}  // namespace

QString PianoApp::_nome_dispositivo_atual() {
  const std::optional<int> indice = player->obter_dispositivo_saida();
  if (!indice) return QStringLiteral("Padrão do sistema");
  return nome_na_lista(player->backend(), indice);
}

void PianoApp::abrir_dialogo_dispositivo_audio() {
  // One attempt at a time: the flag stays set from the start of a switch until
  // _fechar_progresso_dispositivo clears it.
  if (_conexao_dispositivo_pendente) {
    QMessageBox::information(
        this, TITULO_DISPOSITIVO,
        QStringLiteral("Ainda tentando conectar ao dispositivo anterior — aguarde terminar antes de tentar de novo."));
    return;
  }

  const auto dispositivos = listar_dispositivos_saida(player->backend());

  QDialog dialogo(this);
  dialogo.setWindowTitle(QStringLiteral("Escolher dispositivo de saída de áudio"));
  auto* layout = new QVBoxLayout(&dialogo);
  layout->addWidget(new QLabel(QStringLiteral("Selecione o dispositivo de áudio para tocar o piano:")));
  auto* combo = new QComboBox();
  layout->addWidget(combo);
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(botoes, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
  connect(botoes, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
  layout->addWidget(botoes);

  const std::optional<int> em_uso = player->obter_dispositivo_saida();
  // Row 0 stays selected when no entry matches the device in use.
  int linha = 0;
  for (int i = 0; i < static_cast<int>(dispositivos.size()); ++i) {
    const auto& d = dispositivos[static_cast<std::size_t>(i)];
    // The entry's data is the device index, and an invalid QVariant stands for the system default;
    // the choice is read back by the same rule below.
    combo->addItem(QString::fromStdString(d.nome), d.indice ? QVariant(*d.indice) : QVariant());
    if (d.indice == em_uso && linha == 0) linha = i;
  }
  combo->setCurrentIndex(linha);
  falar_entrada_destacada(*combo, *anunciador);

  if (dialogo.exec() != QDialog::Accepted) {
    statusBar()->showMessage(CANCELADO, 3000);
    anunciador->falar(CANCELADO);
    return;
  }

  const QVariant dado = combo->currentData();
  const std::optional<int> indice_escolhido = dado.isValid() ? std::optional<int>(dado.toInt()) : std::nullopt;
  const QString nome_escolhido = combo->currentText();

  // The new number is this attempt's token, copied into both lambdas. With the counter at 4, the
  // attempt gets 5; the outcome that settles it moves the counter to 6, and a later call with 5 no
  // longer matches.
  _token_conexao_dispositivo += 1;
  const int token = _token_conexao_dispositivo;
  _conexao_dispositivo_pendente = true;

  // Minimum and maximum both 0 give a busy bar with no percentage, as the length of a connection
  // is unknown.
  auto* progresso = new QProgressDialog(texto_conectando(nome_escolhido), QStringLiteral("Cancelar"), 0, 0, this);
  _progresso_dispositivo = progresso;
  progresso->setWindowTitle(TITULO_DISPOSITIVO);
  progresso->setWindowModality(Qt::WindowModal);
  progresso->setMinimumDuration(0);
  // Closing the dialog also emits canceled; by then the attempt is settled and the call is stale.
  connect(progresso, &QProgressDialog::canceled, this, [this, token] {
    // Exceptions must not travel through Qt's event delivery, so they end here.
    try {
      _cancelar_conexao_dispositivo(token);
    } catch (...) {
    }
  });
  progresso->show();

  statusBar()->showMessage(texto_conectando(nome_escolhido));

  _conector_dispositivo->conectar(token, indice_escolhido, nome_escolhido);

  // Nothing stops this timer when the attempt ends sooner: it still fires, and its old token makes
  // the call return at once. With the window as context object, Qt drops the call if the window is
  // gone.
  QTimer::singleShot(TIMEOUT_CONEXAO_DISPOSITIVO_MS, this, [this, token, nome_escolhido] {
    try {
      _timeout_conexao_dispositivo(token, nome_escolhido);
    } catch (...) {
    }
  });
}

// True for just one caller per token. Moving the counter on at once also covers calls nested
// inside the winner's own work, such as the canceled signal sent while the progress dialog closes.
bool PianoApp::_resolver_tentativa_conexao(int token) {
  if (token != _token_conexao_dispositivo) return false;
  _token_conexao_dispositivo += 1;
  return true;
}

void PianoApp::_fechar_progresso_dispositivo() {
  if (_progresso_dispositivo) {
    // The member is emptied before close(), which can re-enter this class through canceled; the
    // local pointer keeps the dialog reachable for the last two calls.
    QProgressDialog* progresso = _progresso_dispositivo;
    _progresso_dispositivo = nullptr;
    progresso->close();
    // Deletion waits for the event loop because this may be running inside a signal of that very
    // dialog.
    progresso->deleteLater();
  }
  // Cleared even when there was no dialog left to close, or the chooser would go on refusing new
  // attempts.
  _conexao_dispositivo_pendente = false;
}

void PianoApp::_cancelar_conexao_dispositivo(int token) {
  if (!_resolver_tentativa_conexao(token)) return;
  _fechar_progresso_dispositivo();
  // The worker goes on; a late success of this attempt is turned back as after a time-out.
  _conector_dispositivo->abandonar(token);
  statusBar()->showMessage(CANCELADO, 3000);
  anunciador->falar(CANCELADO);
}

void PianoApp::_timeout_conexao_dispositivo(int token, const QString& nome_dispositivo) {
  // Settling comes before closing: otherwise the canceled signal from close() would match the
  // token and report a time-out as the user's cancel.
  if (!_resolver_tentativa_conexao(token)) return;
  _fechar_progresso_dispositivo();
  _conector_dispositivo->abandonar(token);
  statusBar()->showMessage(QStringLiteral("Falha ao trocar de dispositivo (tempo esgotado)"), 5000);
  anunciador->falar(QStringLiteral("Tempo esgotado ao tentar conectar"));
  // The box runs its own event loop until dismissed, so the token, the pending flag and the
  // worker's notice are all dealt with before it opens.
  QMessageBox::warning(
      this, TITULO_DISPOSITIVO,
      QStringLiteral("O dispositivo \"") + nome_dispositivo +
          QStringLiteral("\" não respondeu a tempo. Ele pode estar sendo usado por outro programa, ou ter algum "
                         "problema no driver de áudio (comum em dispositivos WASAPI com softwares de 'melhoria de "
                         "áudio' do fabricante ativados). O dispositivo anterior continua em uso."));
}

void PianoApp::_conexao_dispositivo_sucesso(int token, const QString& nome_escolhido) {
  if (!_resolver_tentativa_conexao(token)) return;
  _fechar_progresso_dispositivo();
  // The setting keeps the device's name as the chooser showed it, not its index.
  _config->dispositivo_saida_nome = nome_escolhido.toStdString();
  _salvar_config_atual();
  rotulo_dispositivo->setText(QStringLiteral("Dispositivo: ") + nome_escolhido);
  statusBar()->showMessage(QStringLiteral("Dispositivo alterado com sucesso: ") + nome_escolhido, 5000);
  anunciador->falar(QStringLiteral("Dispositivo de áudio: ") + nome_escolhido);
}

// An abandoned switch that the engine could not turn back: the window was told the previous
// device goes on, so the label, the saved name and the speech now follow the device that plays.
void PianoApp::_conexao_dispositivo_mantida(const QVariant& indice_dispositivo) {
  const std::optional<int> indice =
      indice_dispositivo.isValid() ? std::optional<int>(indice_dispositivo.toInt()) : std::nullopt;
  const QString nome = nome_na_lista(player->backend(), indice);
  _config->dispositivo_saida_nome = nome.toStdString();
  _salvar_config_atual();
  rotulo_dispositivo->setText(QStringLiteral("Dispositivo: ") + nome);
  anunciador->falar(QStringLiteral("Não foi possível voltar ao dispositivo anterior. Dispositivo de áudio: ") + nome);
}

void PianoApp::_conexao_dispositivo_falha(int token, const QString& mensagem_erro) {
  if (!_resolver_tentativa_conexao(token)) return;
  _fechar_progresso_dispositivo();
  statusBar()->showMessage(QStringLiteral("Falha ao trocar de dispositivo"), 5000);
  QMessageBox::critical(this, QStringLiteral("Erro ao trocar dispositivo"),
                        QStringLiteral("Não foi possível usar esse dispositivo de áudio:\n\n") + mensagem_erro +
                            QStringLiteral("\n\nO dispositivo anterior continua em uso."));
}

}  // namespace quorvi
