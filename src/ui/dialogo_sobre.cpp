/*
 * Builds the about dialog and opens the manual from it. The constructor fills a read-only text box
 * from texto_dos_creditos, which puts the name and version above the lines of creditos, then wires
 * the site, manual and close buttons. The base folder given at construction is kept for the manual
 * button, whose result comes back through a callback.
 */
#include "ui/dialogo_sobre.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "base/constantes.h"
#include "settings/configuracao.h"

namespace quorvi {

namespace {

constexpr const char* ESTILO_CAIXA_TEXTO =
    "QTextEdit {  color: #eeeeee; background-color: #333333; border: 1px solid #444444;  "
    "border-radius: 6px; padding: 8px; font-size: 13px;}"
    "QTextEdit:focus { border: 1px solid #ffb300; }";
constexpr const char* ESTILO_BOTAO =
    "QPushButton {  color: #eeeeee; background-color: #3a3a3a; border: 1px solid #555555;  "
    "padding: 6px 14px; border-radius: 6px;}"
    "QPushButton:hover { background-color: #454545; }"
    "QPushButton:focus { border: 2px solid #ffb300; }";
// This button is already amber, so its focus border is white; the amber border of the other
// buttons would not show.
constexpr const char* ESTILO_BOTAO_FECHAR =
    "QPushButton {  background-color: #ffb300; color: #1b1b1b; font-weight: bold;  "
    "padding: 6px 18px; border-radius: 6px; border: none;}"
    "QPushButton:hover { background-color: #ffca28; }"
    "QPushButton:focus { border: 2px solid #ffffff; }";

QString creditos() {
  // Each entry is one line of the box, so long sentences are split by hand: entries three to five
  // form a single sentence.
  const QStringList linhas = {
      QString("Este aplicativo foi desenvolvido por %1, por meio do projeto Brenvik.")
          .arg(QString::fromUtf8(CREDITO_AUTOR)),
      QString("Agradecemos por utilizar o Quorvi Piano!"),
      QString("Para obter mais informações, esclarecer dúvidas ou entrar em contato conosco,"),
      QString::fromUtf8("envie um e-mail para ") + QString::fromUtf8(EMAIL_CONTATO) +
          QString::fromUtf8(" ou acesse nosso servidor ") + QString::fromUtf8(SERVIDOR_VOZ_SERVICO),
      QString::fromUtf8("em ") + QString::fromUtf8(SERVIDOR_VOZ_ENDERECO) + QString::fromUtf8(", porta ") +
          QString::fromUtf8(SERVIDOR_VOZ_PORTA) + QString::fromUtf8("."),
      QString("Para saber mais sobre o Quorvi Piano e outros projetos da Brenvik,"),
      QString::fromUtf8("acesse o site ") + QString::fromUtf8(URL_SITE) +
          QString::fromUtf8(" ou utilize o botão \"Visitar site\" abaixo."),
      QString("Para consultar o manual completo do aplicativo, pressione SHIFT+F1"),
      QString("ou utilize o botão \"Abrir manual\" abaixo."),
  };
  return linhas.join(QLatin1Char('\n'));
}

}  // namespace

QString DialogoSobre::texto_dos_creditos() {
  // Two heading lines plus the nine of creditos make the eleven shown; the added line feed is
  // needed because join puts none at the ends.
  return QString("Quorvi Piano\nVersão ") + QString::fromUtf8(VERSAO_NOME_ATUAL) + QLatin1Char('\n') + creditos();
}

DialogoSobre::DialogoSobre(QWidget* parent, std::optional<std::string> pasta_base)
    : QDialog(parent), _pasta_base(std::move(pasta_base)) {
  setWindowTitle("Sobre o Quorvi Piano");
  setModal(true);
  setWindowModality(Qt::WindowModal);
  setMinimumSize(380, 300);
  // Having no selector, this rule also reaches the child widgets and the warning box opened over
  // the dialog.
  setStyleSheet("background-color: #2b2b2b;");

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  auto* titulo = new QLabel("Quorvi Piano");
  titulo->setStyleSheet("color: #ffffff; font-size: 18px; font-weight: bold;");
  layout->addWidget(titulo);

  texto_creditos = new QTextEdit;
  texto_creditos->setReadOnly(true);
  texto_creditos->setLineWrapMode(QTextEdit::NoWrap);
  texto_creditos->setPlainText(texto_dos_creditos());
  texto_creditos->setAccessibleName("Créditos do programa");
  // Must follow setReadOnly, which resets these flags; the keyboard flag lets the arrow keys move
  // through the text.
  texto_creditos->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  texto_creditos->moveCursor(QTextCursor::Start);
  texto_creditos->setStyleSheet(ESTILO_CAIXA_TEXTO);
  layout->addWidget(texto_creditos, 1);

  auto* botoes = new QHBoxLayout;
  auto* btn_site = new QPushButton("Visitar site");
  btn_site->setStyleSheet(ESTILO_BOTAO);
  // The browser's answer is not awaited; the dialog stays open whatever it does.
  connect(btn_site, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(URL_SITE))); });
  botoes->addWidget(btn_site);

  auto* btn_manual = new QPushButton("Abrir manual");
  connect(btn_manual, &QPushButton::clicked, this, &DialogoSobre::_abrir_manual);
  btn_manual->setStyleSheet(btn_site->styleSheet());
  botoes->addWidget(btn_manual);

  botoes->addStretch();

  auto* btn_fechar = new QPushButton("Fechar");
  btn_fechar->setDefault(true);
  btn_fechar->setStyleSheet(ESTILO_BOTAO_FECHAR);
  connect(btn_fechar, &QPushButton::clicked, this, &QDialog::accept);
  botoes->addWidget(btn_fechar);

  // The three buttons have no parent until here: attaching the row to the dialog's layout makes
  // the dialog their owner.
  layout->addLayout(botoes);
}

void DialogoSobre::_abrir_manual() {
  // The answer may come inside this call, as when the file is missing, or later from the event
  // loop. Passing the dialog as context as well as capturing it keeps a late answer from reaching
  // a destroyed dialog.
  abrir_manual_em(_pasta_base ? *_pasta_base : obter_pasta_base(), this, [this](bool aberto) {
    if (aberto) return;
    QMessageBox::warning(this, "Manual não encontrado",
                         "O arquivo docs/Manual Quorvi Piano.txt não foi encontrado ao lado do programa.");
  });
}

}  // namespace quorvi
