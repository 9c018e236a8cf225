// The automatic player "Maestro Quorvi": song chooser, step timing, pause, resume and stop.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstddef>
#include <string>

#include "base/constantes.h"
#include "maestro/musica.h"
#include "maestro/tempo_passo.h"
#include "settings/configuracao.h"
#include "ui/anunciador.h"
#include "ui/escolha_falada.h"
#include "ui/letra_para_qt.h"
#include "ui/piano_app.h"

namespace quorvi {

namespace {

constexpr const char* TITULO_MAESTRO = "Maestro Quorvi";

QString mensagem_sem_musicas(bool pasta_existe) {
  if (!pasta_existe) {
    return QStringLiteral(
        "A pasta musicas/ não foi encontrada ao lado do programa.\n"
        "\n"
        "Crie a pasta musicas/ e coloque arquivos .txt com as partituras (ex.: brilha_estrelinha.txt).");
  }
  return QStringLiteral(
      "Nenhuma música válida foi encontrada na pasta musicas/.\n"
      "\n"
      "Adicione arquivos .txt no formato:\n"
      "  nome: Título da música\n"
      "  Z 400\n"
      "  pausa 200\n"
      "Teclas válidas: Z S X D C V G B H N J M Q 2 W 3 E R 5 T 6 Y 7 U");
}

QString texto_tocando(const QString& nome) {
  return QStringLiteral("Maestro Quorvi tocando: ") + nome + QStringLiteral(" (F8 pausa)");
}

// The Qt key of a song letter; none when the letter is not one of the 24.
std::optional<int> tecla_da_letra(QChar letra) {
  const QChar maiuscula = letra.toUpper();
  for (const auto& [l, tecla] : _LETRA_PARA_QT) {
    if (maiuscula == QLatin1Char(l)) return static_cast<int>(tecla);
  }
  return std::nullopt;
}

// Waits for the next step, due when the one taken, of duracao_ms, is over as written.
void esperar_proximo_passo(QTimer& timer, AgendaPassos& agenda, int duracao_ms) {
  timer.start(agenda.avancar(duracao_ms));
}

}  // namespace

void PianoApp::_robo_alternar() {
  if (_robo_ativo && !_robo_pausado) {
    _robo_pausar();
  } else if (_robo_ativo && _robo_pausado) {
    _robo_retomar();
  } else {
    _robo_escolher_e_iniciar();
  }
}

void PianoApp::_robo_escolher_e_iniciar() {
  const std::string base = _pasta_base_atual();
  const std::vector<Musica> musicas = carregar_musicas_maestro(base);
  if (musicas.empty()) {
    const std::string pasta = base + "/musicas";
    const bool pasta_existe = QFileInfo(QFile::decodeName(QByteArray::fromStdString(pasta))).isDir();
    QMessageBox::information(this, QString::fromUtf8(TITULO_MAESTRO), mensagem_sem_musicas(pasta_existe));
    statusBar()->showMessage(QStringLiteral("Maestro Quorvi: sem músicas"), 4000);
    anunciador->falar(QStringLiteral("Maestro Quorvi sem músicas"));
    return;
  }

  QDialog escolha(this);
  escolha.setWindowTitle(QStringLiteral("Maestro Quorvi — escolher música"));
  auto* layout = new QVBoxLayout(&escolha);
  layout->addWidget(new QLabel(QStringLiteral("Escolha a música que o Maestro Quorvi vai tocar:"), &escolha));
  auto* combo = new QComboBox(&escolha);
  // Each entry carries its song's place in the list just read.
  for (std::size_t i = 0; i < musicas.size(); ++i) combo->addItem(musicas[i].nome, static_cast<qulonglong>(i));
  combo->setCurrentIndex(0);
  falar_entrada_destacada(*combo, *anunciador);
  layout->addWidget(combo);
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &escolha);
  connect(botoes, &QDialogButtonBox::accepted, &escolha, &QDialog::accept);
  connect(botoes, &QDialogButtonBox::rejected, &escolha, &QDialog::reject);
  layout->addWidget(botoes);

  if (escolha.exec() != QDialog::Accepted) {
    statusBar()->showMessage(QStringLiteral("Maestro Quorvi cancelado"), 3000);
    anunciador->falar(QStringLiteral("Maestro Quorvi cancelado"));
    return;
  }

  const Musica& musica = musicas.at(static_cast<std::size_t>(combo->currentData().toULongLong()));
  _robo_nome = musica.nome;
  _robo_seq = musica.seq;
  _robo_indice = 0;
  _robo_ativo = true;
  _robo_pausado = false;

  statusBar()->showMessage(texto_tocando(_robo_nome), 0);
  anunciador->falar(QStringLiteral("Maestro Quorvi tocando ") + _robo_nome);
  _robo_agenda.recomecar();
  _robo_proximo_passo();
}

void PianoApp::_robo_pausar() {
  _robo_pausado = true;
  _robo_timer->stop();
  _robo_soltar_nota_atual();
  statusBar()->showMessage(QStringLiteral("Maestro Quorvi pausado: ") + _robo_nome + QStringLiteral(" (F8 continua)"),
                           0);
  anunciador->falar(QStringLiteral("Maestro Quorvi pausado"));
}

void PianoApp::_robo_retomar() {
  _robo_pausado = false;
  statusBar()->showMessage(texto_tocando(_robo_nome), 0);
  anunciador->falar(QStringLiteral("Maestro Quorvi continuando"));
  // The interrupted step is not taken again: playing goes on with the next one, due now.
  _robo_agenda.recomecar();
  _robo_proximo_passo();
}

void PianoApp::_robo_parar() {
  _robo_timer->stop();
  _robo_soltar_nota_atual();
  _robo_ativo = false;
  _robo_pausado = false;
  _robo_indice = 0;
  _robo_seq.clear();
  _robo_nome.clear();
  statusBar()->showMessage(QStringLiteral("Maestro Quorvi parado"), 4000);
  anunciador->falar(QStringLiteral("Maestro Quorvi parado"));
}

void PianoApp::_robo_soltar_nota_atual() {
  if (!_robo_nota_atual) return;
  soltar_nota(*_robo_nota_atual);
  _robo_nota_atual.reset();
}

void PianoApp::_robo_proximo_passo() {
  if (!_robo_ativo || _robo_pausado) return;
  _robo_soltar_nota_atual();
  // The end comes one step after the last, once the last note's time is over.
  if (_robo_indice < 0 || static_cast<std::size_t>(_robo_indice) >= _robo_seq.size()) {
    _robo_parar();
    return;
  }
  const Passo passo = _robo_seq[static_cast<std::size_t>(_robo_indice)];
  ++_robo_indice;

  if (!passo.letra) {
    esperar_proximo_passo(*_robo_timer, _robo_agenda, tempo_pausa_ms(passo.duracao));
    return;
  }
  // The note that the shown window gives this key now, as a press of the key would play.
  const auto tecla = tecla_da_letra(*passo.letra);
  const auto it = tecla ? teclas_map.constFind(*tecla) : teclas_map.constEnd();
  if (it == teclas_map.constEnd()) {
    // The top window's upper keys have no note: the step is a rest of its full length.
    esperar_proximo_passo(*_robo_timer, _robo_agenda, tempo_pausa_ms(passo.duracao));
    return;
  }
  const QString& nota = it.value();
  tocar_nota(nota);
  _robo_nota_atual = nota;
  esperar_proximo_passo(*_robo_timer, _robo_agenda, tempo_nota_ms(passo.duracao));
}

}  // namespace quorvi
