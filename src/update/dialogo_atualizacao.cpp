/*
 * Builds the update dialog from a manifest and opens the download page on request. The constructor
 * reads the manifest's fields before it makes any widget, so a bad message throws with no window
 * half built. The accept button leads to _baixar, which checks the address kept in url_download;
 * the other button just rejects the dialog.
 */
#include "update/dialogo_atualizacao.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>

#include "base/constantes.h"

namespace quorvi {

namespace {

const char* const ESTILO_NOVIDADES =
    "QTextEdit {  color: #eeeeee; background-color: #333333; border: 1px solid #444444;  border-radius: 6px; "
    "padding: 8px; font-size: 13px;}QTextEdit:focus { border: 1px solid #ffb300; }";
const char* const ESTILO_ATUALIZAR =
    "QPushButton {  background-color: #ffb300; color: #1b1b1b; font-weight: bold;  padding: 8px 16px; "
    "border-radius: 6px; border: none;}QPushButton:hover { background-color: #ffca28; }QPushButton:focus { "
    "border: 2px solid #ffffff; }";

// A value that is not text is shown as its JSON form, so the number 12 reads "12" and only a
// missing key gives padrao.
QString _texto_do_campo(const nlohmann::json& manifesto, const char* chave, const QString& padrao) {
  const auto campo = manifesto.find(chave);
  if (campo == manifesto.end()) return padrao;
  if (campo->is_string()) return QString::fromStdString(campo->get_ref<const std::string&>());
  return QString::fromStdString(campo->dump());
}

}  // namespace

// The constructor trims before calling, so a message of blanks alone arrives empty and gets the
// default sentence. One replace pass only halves a run, hence the loop: three line feeds become
// two, then one.
QString texto_novidades(const QString& mensagem) {
  QString texto = mensagem.isEmpty() ? QStringLiteral("Melhorias e correções gerais.") : mensagem;
  texto = texto.trimmed();
  while (texto.contains(QStringLiteral("\n\n"))) texto.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
  return texto;
}

DialogoAtualizacao::DialogoAtualizacao(const nlohmann::json& manifesto, QWidget* parent) : QDialog(parent) {
  const QString nome_versao = _texto_do_campo(manifesto, "version_name", QStringLiteral("nova versão"));

  QString mensagem;
  if (const auto campo = manifesto.find("message"); campo != manifesto.end()) {
    if (!campo->is_string()) throw std::runtime_error("A mensagem do manifesto de atualização não é um texto.");
    mensagem = QString::fromStdString(campo->get_ref<const std::string&>());
  }
  mensagem = mensagem.trimmed();

  // Three cases: a missing key falls back to the site, text is taken unchecked until _baixar, and
  // another kind leaves the address empty.
  if (const auto campo = manifesto.find("download_url"); campo == manifesto.end()) {
    url_download = QString::fromUtf8(URL_SITE);
  } else if (campo->is_string()) {
    url_download = QString::fromStdString(campo->get_ref<const std::string&>());
  }

  setWindowTitle(QStringLiteral("Atualização disponível"));
  setModal(true);
  // Narrows the application-wide modality that setModal(true) sets, so only the parent's window
  // chain is blocked.
  setWindowModality(Qt::WindowModal);
  setMinimumSize(440, 320);
  setStyleSheet(QStringLiteral("background-color: #2b2b2b;"));

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  auto* titulo = new QLabel(QStringLiteral("Uma nova versão do Quorvi Piano está disponível: ") + nome_versao, this);
  titulo->setWordWrap(true);
  titulo->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 15px; font-weight: bold;"));
  layout->addWidget(titulo);

  texto_mensagem = new QTextEdit(this);
  texto_mensagem->setReadOnly(true);
  texto_mensagem->setLineWrapMode(QTextEdit::WidgetWidth);
  // Plain text, so markup in the notes shows as typed characters instead of being rendered.
  texto_mensagem->setPlainText(texto_novidades(mensagem));
  texto_mensagem->setAccessibleName(QStringLiteral("Novidades desta atualização"));
  // Comes after setReadOnly, which sets these flags itself. Keyboard selection lets the notes be
  // read with the arrow keys, without a mouse.
  texto_mensagem->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  texto_mensagem->moveCursor(QTextCursor::Start);
  texto_mensagem->setStyleSheet(QString::fromUtf8(ESTILO_NOVIDADES));
  // The stretch of 1 gives the notes the spare height when the dialog grows.
  layout->addWidget(texto_mensagem, 1);

  auto* botoes = new QHBoxLayout();
  auto* atualizar = new QPushButton(QStringLiteral("Atualizar agora"), this);
  // Enter triggers this button unless another button has the focus.
  atualizar->setDefault(true);
  atualizar->setAutoDefault(true);
  atualizar->setStyleSheet(QString::fromUtf8(ESTILO_ATUALIZAR));
  connect(atualizar, &QPushButton::clicked, this, &DialogoAtualizacao::_baixar);
  botoes->addWidget(atualizar);
  auto* depois = new QPushButton(QStringLiteral("Lembrar mais tarde"), this);
  connect(depois, &QPushButton::clicked, this, &QDialog::reject);
  botoes->addWidget(depois);
  layout->addLayout(botoes);
}

// The dialog closes as accepted whether or not a page was opened. An empty address fails the test
// below, so nothing is launched.
void DialogoAtualizacao::_baixar() {
  const QUrl url(url_download);
  const QString esquema = url.scheme().toLower();
  // Only a web page: a file path or any other scheme must not reach the desktop's opener.
  if (url.isValid() && !url.host().isEmpty() && (esquema == u"http" || esquema == u"https")) {
    QDesktopServices::openUrl(url);
  }
  accept();
}

}  // namespace quorvi
