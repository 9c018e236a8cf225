// The about dialog: credits, looks, focus at opening and its three buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

#include "base/constantes.h"
#include "dialogo_modal.h"
#include "ui/dialogo_sobre.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

// Catches the URLs that the dialog hands to the desktop.
class Urls : public QObject {
  Q_OBJECT
 public:
  // Handlers are global to the program, one per scheme. While this object lives, matching URLs
  // land in abertas and no browser or editor is started; the destructor must unregister the same
  // schemes, or Qt would keep a handler pointing at a dead object.
  explicit Urls(const QStringList& esquemas) : _esquemas(esquemas) {
    for (const QString& e : _esquemas) QDesktopServices::setUrlHandler(e, this, "abrir");
  }
  ~Urls() override {
    for (const QString& e : _esquemas) QDesktopServices::unsetUrlHandler(e);
  }
  QList<QUrl> abertas;

 public slots:
  void abrir(const QUrl& url) { abertas << url; }

 private:
  QStringList _esquemas;
};

// Finds a button by its exact visible text and returns null when there is none, so a changed label
// shows up as a missing button.
QPushButton* botao(QWidget& w, const QString& texto) {
  for (auto* b : w.findChildren<QPushButton*>()) {
    if (b->text() == texto) return b;
  }
  return nullptr;
}

// Runs acao on the next modal widget that shows up, then closes it; the watch dies with dono.
void quando_modal_abrir(QObject* dono, std::function<void(QWidget*)> acao) {
  // The close comes after acao, so acao sees the widget still open. It is also what lets a
  // blocking exec() return to the test.
  teste::no_proximo_modal(dono, [acao = std::move(acao)](QWidget* m) {
    acao(m);
    m->close();
  });
}

TEST(DialogoSobre, CreditsHoldTheElevenLinesWithTheBuildSettings) {
  const QStringList esperado = {
      "Quorvi Piano",
      "Versão 1.0.2",
      QString("Este aplicativo foi desenvolvido por ") + CREDITO_AUTOR + ", por meio do projeto Brenvik.",
      "Agradecemos por utilizar o Quorvi Piano!",
      "Para obter mais informações, esclarecer dúvidas ou entrar em contato conosco,",
      QString("envie um e-mail para ") + EMAIL_CONTATO + " ou acesse nosso servidor " + SERVIDOR_VOZ_SERVICO,
      QString("em ") + SERVIDOR_VOZ_ENDERECO + ", porta " + SERVIDOR_VOZ_PORTA + ".",
      "Para saber mais sobre o Quorvi Piano e outros projetos da Brenvik,",
      QString("acesse o site ") + URL_SITE + " ou utilize o botão \"Visitar site\" abaixo.",
      "Para consultar o manual completo do aplicativo, pressione SHIFT+F1",
      "ou utilize o botão \"Abrir manual\" abaixo.",
  };
  DialogoSobre dlg;
  auto* caixa = dlg.findChild<QTextEdit*>();
  ASSERT_NE(caixa, nullptr);
  EXPECT_EQ(caixa->toPlainText(), esperado.join('\n'));
  // The static text and the text shown in the box are compared with the same list, so neither can
  // drift from the other.
  EXPECT_EQ(DialogoSobre::texto_dos_creditos(), esperado.join('\n'));

  DialogoSobre segundo;  // a second opening shows the same
  EXPECT_EQ(segundo.findChild<QTextEdit*>()->toPlainText(), caixa->toPlainText());
}

TEST(DialogoSobre, WidgetsAndLooks) {
  DialogoSobre dlg;
  EXPECT_EQ(dlg.windowTitle(), "Sobre o Quorvi Piano");
  EXPECT_TRUE(dlg.isModal());
  EXPECT_EQ(dlg.windowModality(), Qt::WindowModal);
  EXPECT_EQ(dlg.minimumSize(), QSize(380, 300));
  EXPECT_EQ(dlg.styleSheet(), "background-color: #2b2b2b;");

  auto* titulo = dlg.findChild<QLabel*>();
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->text(), "Quorvi Piano");
  EXPECT_EQ(titulo->styleSheet(), "color: #ffffff; font-size: 18px; font-weight: bold;");

  auto* caixa = dlg.findChild<QTextEdit*>();
  EXPECT_TRUE(caixa->isReadOnly());
  EXPECT_EQ(caixa->lineWrapMode(), QTextEdit::NoWrap);
  EXPECT_EQ(caixa->accessibleName(), "Créditos do programa");
  // Selecting by keyboard gives the read-only box a caret, so the credits can be read with the
  // arrow keys.
  EXPECT_EQ(caixa->textInteractionFlags(), Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  EXPECT_EQ(caixa->styleSheet(),
            "QTextEdit {  color: #eeeeee; background-color: #333333; border: 1px solid #444444;  "
            "border-radius: 6px; padding: 8px; font-size: 13px;}QTextEdit:focus { border: 1px solid #ffb300; }");

  const QString s2 =
      "QPushButton {  color: #eeeeee; background-color: #3a3a3a; border: 1px solid #555555;  padding: 6px 14px; "
      "border-radius: 6px;}QPushButton:hover { background-color: #454545; }QPushButton:focus { border: 2px solid "
      "#ffb300; }";
  auto* site = botao(dlg, "Visitar site");
  auto* manual = botao(dlg, "Abrir manual");
  auto* fechar = botao(dlg, "Fechar");
  ASSERT_TRUE(site && manual && fechar);
  EXPECT_EQ(site->styleSheet(), s2);
  EXPECT_EQ(manual->styleSheet(), s2);
  EXPECT_EQ(fechar->styleSheet(),
            "QPushButton {  background-color: #ffb300; color: #1b1b1b; font-weight: bold;  padding: 6px 18px; "
            "border-radius: 6px; border: none;}QPushButton:hover { background-color: #ffca28; }QPushButton:focus { "
            "border: 2px solid #ffffff; }");
  EXPECT_TRUE(fechar->isDefault());

  // Left to right, with the stretch before "Fechar"; tab order credits, site, manual, close.
  dlg.resize(500, 320);
  // The positions below are settled by the layout when the dialog is shown; at 500 px wide there
  // is spare room for the stretch to take up.
  dlg.show();
  EXPECT_LT(site->geometry().right(), manual->geometry().left());
  EXPECT_GT(fechar->geometry().left() - manual->geometry().right(), 50);
  EXPECT_GT(caixa->geometry().height(), titulo->geometry().height());
  QList<QWidget*> ordem;
  // Walks the focus chain from the credits box and keeps the widgets that accept Tab, which skips
  // labels and inner parts. The chain is circular, so a missing stop would show as a repeated
  // entry in ordem and not as an endless walk.
  for (QWidget* w = caixa; ordem.size() < 4; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) ordem << w;
  }
  EXPECT_EQ(ordem, (QList<QWidget*>{caixa, site, manual, fechar}));
}

TEST(DialogoSobre, OpensWithTheFocusAndCaretAtTheStartOfTheCredits) {
  DialogoSobre dlg;
  QWidget* foco = nullptr;
  // Starts at -1, as does bloco, because 0 is the expected value: if the callback never ran, the
  // checks would fail.
  int posicao = -1;
  int bloco = -1;
  // Armed before exec(), which does not return until the dialog closes. The reads happen inside
  // the callback, while the dialog is still open and has the focus.
  quando_modal_abrir(&dlg, [&](QWidget*) {
    // The window is activated, and the focus given, some events after it is shown.
    (void)QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 5000);
    foco = QApplication::focusWidget();
    auto* caixa = dlg.findChild<QTextEdit*>();
    posicao = caixa->textCursor().position();
    bloco = caixa->textCursor().block().blockNumber();
  });
  dlg.exec();
  EXPECT_EQ(foco, dlg.findChild<QTextEdit*>());
  EXPECT_EQ(posicao, 0);
  EXPECT_EQ(bloco, 0);
}

TEST(DialogoSobre, NarrowDialogKeepsEachLineWholeAndScrollsSideways) {
  DialogoSobre dlg;
  dlg.resize(380, 300);
  dlg.show();
  QApplication::processEvents();
  auto* caixa = dlg.findChild<QTextEdit*>();
  // Eleven lines of credits must give eleven laid-out lines; wrapping at this width would give
  // more. A scroll range above zero shows that the text is wider than the view.
  EXPECT_EQ(caixa->document()->lineCount(), 11);
  EXPECT_GT(caixa->horizontalScrollBar()->maximum(), 0);
}

TEST(DialogoSobre, VisitarSiteOpensTheSiteAndStaysOpen) {
  // Both web schemes are caught, so the click starts no browser whichever of them URL_SITE uses.
  Urls urls({"https", "http"});
  DialogoSobre dlg;
  dlg.show();
  botao(dlg, "Visitar site")->click();
  EXPECT_EQ(urls.abertas, QList<QUrl>{QUrl(URL_SITE)});
  EXPECT_TRUE(dlg.isVisible());

  botao(dlg, "Fechar")->click();
  EXPECT_FALSE(dlg.isVisible());
  // Closing with the button counts as accepting the dialog, not as cancelling it.
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// The manual is looked up beside the running executable, the tests folder of the build.
TEST(DialogoSobre, AbrirManualOpensItOrSaysItIsMissing) {
  const fs::path docs = fs::path(QApplication::applicationDirPath().toStdString()) / "docs";
  const fs::path manual = docs / "Manual Quorvi Piano.txt";
  // Noted before anything changes, so that the end of the test removes the folder only if the test
  // made it.
  const bool havia_docs = fs::exists(docs);
  // Clears a copy left by an earlier run; removing a file that does not exist is not an error.
  fs::remove(manual);

  Urls urls({"file"});
  DialogoSobre dlg;
  dlg.show();

  QString titulo, texto;
  // The click does not return while the warning box is open, so its texts are read from this
  // callback, which then closes it. If no message box came up, titulo and texto would stay empty
  // and the checks below would fail.
  quando_modal_abrir(&dlg, [&](QWidget* m) {
    if (auto* caixa = qobject_cast<QMessageBox*>(m)) {
      titulo = caixa->windowTitle();
      texto = caixa->text();
      EXPECT_EQ(caixa->icon(), QMessageBox::Warning);
      EXPECT_EQ(caixa->parentWidget(), &dlg);
    }
  });
  botao(dlg, "Abrir manual")->click();
  EXPECT_EQ(titulo, "Manual não encontrado");
  EXPECT_EQ(texto, "O arquivo docs/Manual Quorvi Piano.txt não foi encontrado ao lado do programa.");
  EXPECT_TRUE(urls.abertas.isEmpty());
  EXPECT_TRUE(dlg.isVisible());

  fs::create_directories(docs);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // button is clicked.
  std::ofstream(manual) << "Manual\n";
  // A box would run its own loop inside the click: it is noted and closed there, so the check
  // fails rather than hangs.
  bool caixa_apareceu = false;
  // Owns the watch below, so that resetting it ends the watch before the locals it captures go out
  // of scope.
  auto vigias = std::make_unique<QObject>();
  teste::em_cada_modal(vigias.get(), [&](QWidget* m) {
    // The about dialog is itself modal and can be reported here too; closing it would break the
    // later check that it stays open.
    if (m != &dlg) {
      caixa_apareceu = true;
      m->close();
    }
  });
  botao(dlg, "Abrir manual")->click();
  QApplication::processEvents();
  vigias.reset();
  EXPECT_FALSE(caixa_apareceu);
  // An assertion, because the next line reads the first entry.
  ASSERT_EQ(urls.abertas.size(), 1);
  EXPECT_EQ(urls.abertas[0].toLocalFile(), QString::fromStdString(manual.string()));
  EXPECT_TRUE(dlg.isVisible());

  fs::remove(manual);
  // Removes a folder only when it is empty, and is skipped if docs was there before the test.
  if (!havia_docs) fs::remove(docs);
}

}  // namespace
}  // namespace quorvi

#include "teste_dialogo_sobre.moc"
