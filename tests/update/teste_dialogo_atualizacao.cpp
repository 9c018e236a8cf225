// The update dialog: its texts, the release-notes rule and what "Atualizar agora" opens.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>

#include <stdexcept>
#include <vector>

#include "base/constantes.h"
#include "update/dialogo_atualizacao.h"

namespace quorvi {
namespace {

using nlohmann::json;

// Catches every URL the dialog hands to the desktop, whatever its scheme; a text with none (a bare
// path, an empty text) reaches the handler of the empty scheme.
class Abridor : public QObject {
  Q_OBJECT
 public:
  // "c" is there because a Windows path such as C:\Users\a.exe parses as a URL whose scheme is the
  // drive letter.
  static constexpr const char* ESQUEMAS[] = {"http", "https", "file", "c", "javascript", "ftp", ""};
  Abridor() {
    // Qt calls the handler by its name, so abrir must stay a slot known to the meta-object system;
    // the .moc include at the end of the file provides that.
    for (const char* esquema : ESQUEMAS) QDesktopServices::setUrlHandler(esquema, this, "abrir");
  }
  ~Abridor() override {
    // Handlers are registered for the whole process, so each Abridor takes its own away before the
    // next one registers.
    for (const char* esquema : ESQUEMAS) QDesktopServices::unsetUrlHandler(esquema);
  }
  std::vector<QUrl> abertos;

 public slots:
  void abrir(const QUrl& url) { abertos.push_back(url); }
};

// Counts the windows shown while it lives, also those gone again by the time anyone looks.
class EspiaJanelas : public QObject {
 public:
  EspiaJanelas() { QApplication::instance()->installEventFilter(this); }
  ~EspiaJanelas() override { QApplication::instance()->removeEventFilter(this); }
  int mostradas = 0;

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    // Child widgets get Show events too; isWindow() leaves only top-level ones. The isWidgetType()
    // test must come first, since the filter sees events of objects that are not widgets and the
    // cast is unchecked.
    if (evento->type() == QEvent::Show && objeto->isWidgetType() && static_cast<QWidget*>(objeto)->isWindow()) {
      ++mostradas;
    }
    // False lets the event go on to its receiver, so watching does not change what is shown.
    return false;
  }
};

// Matches the exact text among buttons at any depth and gives null if there is none.
QPushButton* botao(QDialog& dialogo, const QString& texto) {
  for (QPushButton* b : dialogo.findChildren<QPushButton*>()) {
    if (b->text() == texto) return b;
  }
  return nullptr;
}

QString titulo(QDialog& dialogo) {
  const auto rotulos = dialogo.findChildren<QLabel*>();
  // Anything but exactly one label gives an empty text, so a second QLabel in the dialog would
  // make the title checks fail.
  return rotulos.size() == 1 ? rotulos.front()->text() : QString();
}

// With only version_code present, the name, the notes and the address all take their defaults.
TEST(DialogoAtualizacao, ManifestoSoComCodigo) {
  Abridor abridor;
  DialogoAtualizacao dialogo(json::parse(R"({"version_code": 5})"));
  EXPECT_EQ(dialogo.windowTitle(), QStringLiteral("Atualização disponível"));
  EXPECT_EQ(titulo(dialogo), QStringLiteral("Uma nova versão do Quorvi Piano está disponível: nova versão"));
  EXPECT_EQ(dialogo.texto_mensagem->toPlainText(), QStringLiteral("Melhorias e correções gerais."));
  EXPECT_TRUE(dialogo.texto_mensagem->isReadOnly());
  EXPECT_EQ(dialogo.texto_mensagem->accessibleName(), QStringLiteral("Novidades desta atualização"));
  EXPECT_EQ(dialogo.url_download, QString::fromUtf8(URL_SITE));

  QPushButton* atualizar = botao(dialogo, QStringLiteral("Atualizar agora"));
  ASSERT_NE(atualizar, nullptr);
  EXPECT_TRUE(atualizar->isDefault());
  dialogo.show();
  atualizar->click();
  // Must stop the test on a mismatch, because the next line indexes the first URL.
  ASSERT_EQ(abridor.abertos.size(), 1u);
  EXPECT_EQ(abridor.abertos[0], QUrl(QString::fromUtf8(URL_SITE)));
  EXPECT_EQ(dialogo.result(), QDialog::Accepted);
  EXPECT_FALSE(dialogo.isVisible());
}

TEST(DialogoAtualizacao, NomeEEnderecoDoManifesto) {
  Abridor abridor;
  DialogoAtualizacao dialogo(json::parse(
      R"({"version_code": 5, "version_name": "2.0 beta", "message": "Novo som.", "download_url": "HTTPS://127.0.0.1/baixar?v=2"})"));
  EXPECT_EQ(titulo(dialogo), QStringLiteral("Uma nova versão do Quorvi Piano está disponível: 2.0 beta"));
  EXPECT_EQ(dialogo.texto_mensagem->toPlainText(), QStringLiteral("Novo som."));
  dialogo.show();
  botao(dialogo, QStringLiteral("Atualizar agora"))->click();
  ASSERT_EQ(abridor.abertos.size(), 1u);
  EXPECT_EQ(abridor.abertos[0], QUrl(QStringLiteral("https://127.0.0.1/baixar?v=2")));
}

// Runs of adjacent line feeds shrink to one: "linha 1\n\n\nlinha 2" becomes two lines with nothing
// between. A space or a carriage return between the line feeds breaks the run, so "\n \n" and
// "\r\n\r\n" stay as they are.
TEST(DialogoAtualizacao, RegraDasNovidades) {
  const struct {
    QString mensagem;
    QString esperado;
  } casos[] = {
      {"", "Melhorias e correções gerais."},
      {"   \t ", "Melhorias e correções gerais."},
      {"\n\nlinha 1\n\n\nlinha 2\n\n\n\nlinha 3\n\n", "linha 1\nlinha 2\nlinha 3"},
      {"linha 1\n \nlinha 2", "linha 1\n \nlinha 2"},
      {"linha 1\r\n\r\nlinha 2\r\n", "linha 1\r\n\r\nlinha 2"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.mensagem.toStdString());
    // The outer white space is removed here, before the call; that is why the last case loses its
    // final "\r\n" although inner ones stay.
    EXPECT_EQ(texto_novidades(caso.mensagem.trimmed()), caso.esperado);
  }
}

TEST(DialogoAtualizacao, NotasNaCaixa) {
  {
    // Here the untrimmed message goes in through the constructor, so the trimming is the dialog's
    // own work.
    DialogoAtualizacao dialogo(json{{"version_code", 5}, {"message", "      "}});
    EXPECT_EQ(dialogo.texto_mensagem->toPlainText(), QStringLiteral("Melhorias e correções gerais."));
  }
  {
    DialogoAtualizacao dialogo(json{{"version_code", 5}, {"message", "\n\nUm\n\n\nDois\n\nTrês\n\n"}});
    EXPECT_EQ(dialogo.texto_mensagem->toPlainText(), QStringLiteral("Um\nDois\nTrês"));
  }
  {
    // Written with CR LF, the empty line between the two paragraphs stays.
    DialogoAtualizacao dialogo(json{{"version_code", 5}, {"message", "Um\r\n\r\nDois"}});
    QStringList linhas;
    // Walks the document's paragraphs instead of comparing the whole text. Carriage returns are
    // dropped and only the presence of each line is checked, so the test does not depend on how
    // the document stores CR LF.
    for (QTextBlock b = dialogo.texto_mensagem->document()->begin(); b.isValid(); b = b.next()) {
      linhas << b.text().remove(u'\r');
    }
    EXPECT_TRUE(linhas.contains("Um") && linhas.contains("Dois") && linhas.contains(""))
        << linhas.join('|').toStdString();
  }
}

TEST(DialogoAtualizacao, EnderecosQueNaoSaoPaginasNaoAbrem) {
  // "https:semhost" has a web scheme but no host. The number, the null and the array are present
  // but not text: they open nothing, whereas a missing download_url falls back to the site's
  // address.
  const json valores[] = {"/tmp/manual.txt",
                          "file:///etc/passwd",
                          "C:\\Users\\a.exe",
                          "javascript:alert(1)",
                          "ftp://127.0.0.1/x",
                          "https:semhost",
                          "",
                          5,
                          nullptr,
                          json::array({"https://127.0.0.1"})};
  for (const json& valor : valores) {
    SCOPED_TRACE(valor.dump());
    // A new Abridor for each value starts with an empty list, and an address opened by mistake is
    // recorded instead of reaching the desktop.
    Abridor abridor;
    DialogoAtualizacao dialogo(json{{"version_code", 5}, {"download_url", valor}});
    dialogo.show();
    botao(dialogo, QStringLiteral("Atualizar agora"))->click();
    EXPECT_TRUE(abridor.abertos.empty());
    // The button still accepts and closes the dialog when there is nothing to open.
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
    EXPECT_FALSE(dialogo.isVisible());
  }
}

TEST(DialogoAtualizacao, LembrarMaisTardeFechaSemAbrir) {
  Abridor abridor;
  DialogoAtualizacao dialogo(json{{"version_code", 5}});
  dialogo.show();
  botao(dialogo, QStringLiteral("Lembrar mais tarde"))->click();
  EXPECT_TRUE(abridor.abertos.empty());
  EXPECT_EQ(dialogo.result(), QDialog::Rejected);
  // A dialog that was never closed also has the result Rejected, so this check is what shows that
  // the click closed it.
  EXPECT_FALSE(dialogo.isVisible());
}

// A missing message gets the default notes, but one that is present and not text, null included,
// makes the constructor throw.
TEST(DialogoAtualizacao, MensagemQueNaoEhTextoNaoMostraDialogo) {
  const json valores[] = {5, true, false, nullptr, json::array({"a"}), json::object({{"a", "b"}})};
  for (const json& valor : valores) {
    SCOPED_TRACE(valor.dump());
    // Must exist before the dialog is built, or a window shown during construction would go
    // uncounted.
    EspiaJanelas espia;
    EXPECT_THROW(DialogoAtualizacao(json{{"version_code", 5}, {"message", valor}}), std::runtime_error);
    // Not shown even for a moment, and no window of it is left behind.
    EXPECT_EQ(espia.mostradas, 0);
    // Holds only while no other window is alive, so dialogs of earlier tests must be gone by now;
    // being locals, they are.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
  }
}

TEST(DialogoAtualizacao, FocoComecaNasNotas) {
  DialogoAtualizacao dialogo(json{{"version_code", 5}, {"message", "Primeira linha\nSegunda linha"}});
  dialogo.show();
  // No widget has the application's focus until the window is active, so the check below has to
  // wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialogo));
  EXPECT_EQ(QApplication::focusWidget(), dialogo.texto_mensagem);
  EXPECT_EQ(dialogo.texto_mensagem->textCursor().position(), 0);
}

}  // namespace
}  // namespace quorvi

#include "teste_dialogo_atualizacao.moc"
