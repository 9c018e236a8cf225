// The output-device chooser and the four outcomes of an attempt, on the scripted back-end.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include "audio/conector_dispositivo.h"
#include "janela_teste.h"

namespace quorvi::teste {
namespace {

// The handlers recognise the chooser by this exact window title.
const QString TITULO_ESCOLHA = "Escolher dispositivo de saída de áudio";

// With vista still false no box has been handled, which is how tests show that none appeared.
struct Caixa {
  bool vista = false;
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  QString titulo, texto;
};

// In the default list row 0 is the system default and row n is device n - 1, so escolher(2) picks
// device 1, "Fones USB", the one that abrir_lento(1, ...) slows down.
class Dispositivo : public JanelaTeste {
 protected:
  // Alt+D, then the chooser: pick a row (or Escape when linha is negative). Returns the row that
  // was preselected.
  int escolher(int linha) {
    // Stays -1 if the chooser never opens, so a comparison with a real row then fails.
    int preselecionada = -1;
    ao_abrir_modal([](QWidget* w) { return w->windowTitle() == TITULO_ESCOLHA; },
                   [&, linha](QWidget* w) {
                     auto* combo = w->findChild<QComboBox*>();
                     preselecionada = combo->currentIndex();
                     if (linha < 0) {
                       QTest::keyClick(w, Qt::Key_Escape);
                       return;
                     }
                     // The chooser speaks the entry moved to; these tests read what the attempt says.
                     const auto falado = falas->size();
                     // Moving to the row adds its spoken entry to falas; cutting the list back to
                     // the earlier size removes just that and keeps what was said before.
                     combo->setCurrentIndex(linha);
                     falas->resize(falado);
                     qobject_cast<QDialog*>(w)->accept();
                   });
    // The handler runs inside this key press, while the chooser is open, so preselecionada is set
    // by the time the key is released.
    QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
    QTest::keyRelease(janela.get(), Qt::Key_D, Qt::AltModifier);
    return preselecionada;
  }

  // Records the next message box and closes it as the user would.
  void vigiar_caixa(Caixa& caixa) {
    // The fields are copied before accept(), as the box may be gone once it closes. The caller's
    // Caixa must outlive the wait for the box. A progress dialog is not a QMessageBox and does not
    // match.
    ao_abrir<QMessageBox>([&caixa](QMessageBox* m) {
      caixa.vista = true;
      caixa.icone = m->icon();
      caixa.titulo = m->windowTitle();
      caixa.texto = m->text();
      m->accept();
    });
  }

  // Call it before escolher(), so the rule is in place when the worker opens the device. An empty
  // mensagem gives an opening that is slow but succeeds; with a text it fails with that text.
  void abrir_lento(int dispositivo, int ms, std::string mensagem = "") {
    RegraFalha regra;
    regra.operacao = Operacao::abrir;
    regra.dispositivo = std::optional<int>(dispositivo);
    regra.mensagem = std::move(mensagem);
    regra.atraso = std::chrono::milliseconds(ms);
    backend->regras.push_back(regra);
  }

  // The engine's own answer and the parameters of the running stream must agree, so a switch that
  // is only half done does not pass. Two empty optionals compare equal, which is how std::nullopt
  // checks for the system default.
  bool no_dispositivo(std::optional<int> d) {
    return esperar_eventos([&] {
      auto s = backend->stream_rodando();
      return player->obter_dispositivo_saida() == d && s && s->parametros.dispositivo == d;
    });
  }

  // The connector's detached worker may still be returning from its last signal: as in the
  // program, where they live for the whole run, the window and its engine are kept to the end.
  void TearDown() override {
    // The spies write into this fixture, so their connections must go before it does.
    vigias.reset();
    struct Retidos {
      std::vector<std::unique_ptr<PianoApp>> janelas;
      std::vector<std::unique_ptr<PianoPlayer>> players;
    };
    // Never deleted, so the kept windows and engines are not destroyed at exit either, when a
    // worker could still be using them.
    static auto* retidos = new Retidos();
    // A kept window would otherwise stay on screen during the tests that follow.
    janela->hide();
    retidos->janelas.push_back(std::move(janela));
    retidos->players.push_back(std::move(player));
  }

  // The worker's reports, counted on the GUI thread after the window has handled each one.
  struct Relatos {
    // Tokens in order of arrival. A total of zero means the worker has not reported yet, which
    // lets tests tell a window that gave up from a worker that finished.
    std::vector<int> sucessos;
    std::vector<std::pair<int, QString>> falhas;
    std::size_t total() const { return sucessos.size() + falhas.size(); }
  } relatos;
  // Overrides quadros_por_nota, whatever the caller set. With 2048 frames a note is shorter than
  // the 8000 that soando() plays, so this setup does not suit that helper.
  void criar_com_espioes(OpcoesJanela o = {}) {
    // Short samples: a failing switch may convert the whole set to other rates while it tries.
    o.quadros_por_nota = 2048;
    criar(o);
    // Connected after the window was built, and Qt runs slots in the order they were connected.
    // With vigias as context the lambda runs on the GUI thread, even though the signal comes from
    // the worker.
    QObject::connect(janela->_conector_dispositivo.get(), &ConectorDispositivo::sucesso, vigias.get(),
                     [this](int token, const QString&) { relatos.sucessos.push_back(token); });
    QObject::connect(janela->_conector_dispositivo.get(), &ConectorDispositivo::falha, vigias.get(),
                     [this](int token, const QString& erro) { relatos.falhas.emplace_back(token, erro); });
  }
};

TEST_F(Dispositivo, SucessoEDuasTentativasComTokens1E3) {
  criar_com_espioes();
  // The 300 ms keep the attempt pending long enough to look at the progress dialog.
  abrir_lento(1, 300);
  EXPECT_EQ(escolher(2), 0);  // the system default in use: the first row
  ASSERT_TRUE(janela->_conexao_dispositivo_pendente);
  EXPECT_EQ(janela->_token_conexao_dispositivo, 1);
  ASSERT_TRUE(janela->_progresso_dispositivo);
  EXPECT_EQ(janela->_progresso_dispositivo->labelText(), "Conectando a \"Fones USB\"...");
  EXPECT_EQ(janela->_progresso_dispositivo->windowTitle(), "Dispositivo de áudio");
  EXPECT_EQ(janela->_progresso_dispositivo->windowModality(), Qt::WindowModal);
  EXPECT_EQ(status(), "Conectando a \"Fones USB\"...");

  ASSERT_TRUE(esperar_eventos([&] { return !janela->_conexao_dispositivo_pendente; }));
  // Settling an attempt advances the token too: 1 while it ran, 2 once done, 3 for the next. A
  // late call that still carries 1 no longer matches.
  EXPECT_EQ(janela->_token_conexao_dispositivo, 2);
  EXPECT_FALSE(janela->_progresso_dispositivo);
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Fones USB");
  EXPECT_EQ(status(), "Dispositivo alterado com sucesso: Fones USB");
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Dispositivo de áudio: Fones USB"});
  // The choice must reach both the saved file and the configuration object in memory.
  EXPECT_EQ(carregar_config_de(arquivo_config()).dispositivo_saida_nome, "Fones USB");
  EXPECT_EQ(config.dispositivo_saida_nome, "Fones USB");
  EXPECT_TRUE(no_dispositivo(1));

  // The attempt is settled: its timer, a cancel or a failure change nothing any more.
  janela->_timeout_conexao_dispositivo(1, "Fones USB");
  janela->_cancelar_conexao_dispositivo(1);
  janela->_conexao_dispositivo_falha(1, "tarde");
  EXPECT_EQ(status(), "Dispositivo alterado com sucesso: Fones USB");
  EXPECT_EQ(textos_falados().size(), 1u);
  EXPECT_EQ(janela->_token_conexao_dispositivo, 2);

  // The second attempt, to the first entry, carries token 3.
  EXPECT_EQ(escolher(0), 2);  // the device in use is preselected
  EXPECT_EQ(janela->_token_conexao_dispositivo, 3);
  ASSERT_TRUE(esperar_eventos([&] { return !janela->_conexao_dispositivo_pendente; }));
  EXPECT_EQ(relatos.sucessos, (std::vector<int>{1, 3}));
  // After a choice the label repeats the chooser's entry with its suffix, while the name asked of
  // the engine below comes without it.
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Padrão do sistema (recomendado)");
  EXPECT_EQ(carregar_config_de(arquivo_config()).dispositivo_saida_nome, "Padrão do sistema (recomendado)");
  EXPECT_TRUE(no_dispositivo(std::nullopt));
  EXPECT_EQ(janela->_nome_dispositivo_atual(), "Padrão do sistema");
}

TEST_F(Dispositivo, FalhaMostraOErroEntreDuasLinhasVazias) {
  criar_com_espioes();
  abrir_lento(1, 0, "Dispositivo ocupado");
  Caixa caixa;
  vigiar_caixa(caixa);
  escolher(2);
  // The box can be seen before the spy has counted the report, so both are awaited. The long limit
  // leaves room for the other rates a failing switch may try.
  ASSERT_TRUE(esperar_eventos([&] { return caixa.vista && relatos.total() > 0; }, 20000))
      << caixa.vista << " " << relatos.total() << " " << janela->_conexao_dispositivo_pendente;
  ASSERT_EQ(relatos.falhas.size(), 1u);
  const QString erro = relatos.falhas[0].second;
  // The reported error may wrap the scripted text, so only containment is checked here, and the
  // box is then compared with the error as reported.
  EXPECT_TRUE(erro.contains("Dispositivo ocupado")) << erro.toStdString();
  EXPECT_EQ(caixa.icone, QMessageBox::Critical);
  EXPECT_EQ(caixa.titulo, "Erro ao trocar dispositivo");
  EXPECT_EQ(caixa.texto, "Não foi possível usar esse dispositivo de áudio:\n\n" + erro +
                             "\n\nO dispositivo anterior continua em uso.");
  EXPECT_EQ(status(), "Falha ao trocar de dispositivo");
  EXPECT_TRUE(falas->empty());
  EXPECT_FALSE(janela->_conexao_dispositivo_pendente);
  // The label, the configuration file and the engine must all be as they were before the attempt.
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Padrão do sistema");
  EXPECT_FALSE(config_salva());
  EXPECT_TRUE(no_dispositivo(std::nullopt));
}

TEST_F(Dispositivo, TempoEsgotadoESucessoTardioDeixamODispositivoAnterior) {
  criar_com_espioes();
  // The opening has to outlast the window's own time limit, so that the box appears while the
  // worker is still blocked.
  abrir_lento(1, 9500);
  Caixa caixa;
  vigiar_caixa(caixa);
  escolher(2);
  ASSERT_TRUE(esperar_eventos([&] { return caixa.vista; }, 12000));
  EXPECT_EQ(relatos.total(), 0u);  // the worker still hangs
  EXPECT_EQ(caixa.icone, QMessageBox::Warning);
  EXPECT_EQ(caixa.titulo, "Dispositivo de áudio");
  EXPECT_EQ(caixa.texto,
            "O dispositivo \"Fones USB\" não respondeu a tempo. Ele pode estar sendo usado por outro programa, ou ter "
            "algum problema no driver de áudio (comum em dispositivos WASAPI com softwares de 'melhoria de áudio' do "
            "fabricante ativados). O dispositivo anterior continua em uso.");
  EXPECT_EQ(status(), "Falha ao trocar de dispositivo (tempo esgotado)");
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Tempo esgotado ao tentar conectar"});
  EXPECT_FALSE(janela->_conexao_dispositivo_pendente);

  // The worker's opening ends late; the engine turns it back, and its report is stale.
  Caixa outra;
  // The first watcher was used up by the timeout box, so a second one is armed to catch a box
  // raised by the late report.
  vigiar_caixa(outra);
  ASSERT_TRUE(esperar_eventos([&] { return relatos.total() > 0; }));
  // Gives a late reaction time to show before the checks that nothing happened.
  QTest::qWait(100);
  EXPECT_FALSE(outra.vista);
  EXPECT_TRUE(no_dispositivo(std::nullopt));
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Padrão do sistema");
  EXPECT_NE(status(), "Dispositivo alterado com sucesso: Fones USB");
  EXPECT_EQ(textos_falados().size(), 1u);
  EXPECT_FALSE(config_salva());
  // Neither the file nor the configuration in memory may name a device that was never taken into
  // use.
  EXPECT_FALSE(config.dispositivo_saida_nome.has_value());
}

TEST_F(Dispositivo, CancelarVoltaAoAnteriorMesmoComSucessoTardio) {
  criar_com_espioes();
  abrir_lento(1, 800);
  escolher(2);
  ASSERT_TRUE(janela->_progresso_dispositivo);
  QPushButton* cancelar = nullptr;
  // The progress dialog has no getter for its button, so it is looked up by its caption.
  for (auto* b : janela->_progresso_dispositivo->findChildren<QPushButton*>()) {
    if (b->text() == "Cancelar") cancelar = b;
  }
  ASSERT_TRUE(cancelar);
  Caixa caixa;
  // Armed before the click, so it covers the cancel itself as well as the late report; neither may
  // raise a box.
  vigiar_caixa(caixa);
  cancelar->click();
  // Checked without waiting: cancelling settles the attempt at once, although the worker stays in
  // its 800 ms opening.
  EXPECT_FALSE(janela->_conexao_dispositivo_pendente);
  EXPECT_FALSE(janela->_progresso_dispositivo);
  EXPECT_EQ(status(), "Cancelado");
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Cancelado"});

  // Cancelling does not stop the worker. It still finishes and reports, and that report must leave
  // the device, label and speech alone.
  ASSERT_TRUE(esperar_eventos([&] { return relatos.total() > 0; }));
  QTest::qWait(100);
  EXPECT_TRUE(no_dispositivo(std::nullopt));
  EXPECT_FALSE(caixa.vista);
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Padrão do sistema");
  EXPECT_EQ(textos_falados().size(), 1u);
  EXPECT_FALSE(config_salva());
}

TEST_F(Dispositivo, AltDDuranteTentativaSoAvisa) {
  criar_com_espioes();
  abrir_lento(1, 800);
  escolher(2);
  // Kept to compare later: the warning must leave the same dialog open, not replace it.
  QProgressDialog* progresso = janela->_progresso_dispositivo;
  ASSERT_TRUE(progresso);
  Caixa caixa;
  vigiar_caixa(caixa);
  QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
  // The box opens and closes within the key press, so no wait is needed.
  EXPECT_TRUE(caixa.vista);
  EXPECT_EQ(caixa.icone, QMessageBox::Information);
  EXPECT_EQ(caixa.titulo, "Dispositivo de áudio");
  EXPECT_EQ(caixa.texto, "Ainda tentando conectar ao dispositivo anterior — aguarde terminar antes de tentar de novo.");
  // An unchanged token shows that no second attempt began, and the first one goes on to succeed
  // below.
  EXPECT_EQ(janela->_token_conexao_dispositivo, 1);
  EXPECT_TRUE(janela->_conexao_dispositivo_pendente);
  EXPECT_EQ(janela->_progresso_dispositivo, progresso);
  ASSERT_TRUE(esperar_eventos([&] { return !janela->_conexao_dispositivo_pendente; }));
  EXPECT_EQ(janela->rotulo_dispositivo->text(), "Dispositivo: Fones USB");
}

TEST_F(Dispositivo, EscolhaCanceladaNaoIniciaTentativa) {
  criar_com_espioes();
  // Creating the window may already have opened a stream, so the count is compared with this
  // starting value and not with zero.
  const int aberturas = backend->aberturas_iniciadas();
  escolher(-1);
  EXPECT_EQ(status(), "Cancelado");
  EXPECT_EQ(textos_falados(), std::vector<std::string>{"Cancelado"});
  EXPECT_EQ(janela->_token_conexao_dispositivo, 0);
  EXPECT_FALSE(janela->_conexao_dispositivo_pendente);
  // An attempt would open the device on another thread, so a wrongly started one gets time to show
  // up in the count.
  QTest::qWait(50);
  EXPECT_EQ(backend->aberturas_iniciadas(), aberturas);
}

TEST_F(Dispositivo, ListaDoEscolhedorEPreselecaoDoSalvo) {
  OpcoesJanela o;
  // No device name is set in the configuration, so the expected preselection, row 2, can only come
  // from the engine's device 1.
  o.dispositivo = 1;
  criar_com_espioes(o);
  QStringList itens;
  QVariant dado_primeiro;
  int preselecionada = -1;
  ao_abrir_modal([](QWidget* w) { return w->windowTitle() == TITULO_ESCOLHA; },
                 [&](QWidget* w) {
                   auto* combo = w->findChild<QComboBox*>();
                   for (int i = 0; i < combo->count(); ++i) itens << combo->itemText(i);
                   // The default entry carries no data at all, which keeps it apart from device 0,
                   // whose index would be a valid value.
                   dado_primeiro = combo->itemData(0);
                   preselecionada = combo->currentIndex();
                   EXPECT_EQ(w->findChild<QLabel*>()->text(), "Selecione o dispositivo de áudio para tocar o piano:");
                   qobject_cast<QDialog*>(w)->reject();
                 });
  QTest::keyPress(janela.get(), Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(itens, (QStringList{"Padrão do sistema (recomendado)", "Saída falsa", "Fones USB"}));
  EXPECT_FALSE(dado_primeiro.isValid());
  EXPECT_EQ(preselecionada, 2);
}

TEST_F(Dispositivo, NomeDoDispositivoForaDaListaOuDesconhecido) {
  OpcoesJanela o;
  o.dispositivo = 1;
  // A device without output channels is not listed; its name comes from the library as it is.
  o.dispositivos = {{"Saída falsa", 0, 2, 44100.0, 0.1}, {" Só entrada ", 0, 2, 44100.0, 0.1}};
  criar_com_espioes(o);
  // Changed only after the engine has started, because device 1 needs output channels to be
  // opened. The spaces in the expected name show that it is not trimmed.
  backend->devs[1].max_canais_saida = 0;
  EXPECT_EQ(janela->_nome_dispositivo_atual(), " Só entrada ");
  // With the device list failing there is nowhere to look the name up, although the engine is
  // still set to device 1.
  backend->falhar_dispositivos = true;
  EXPECT_EQ(janela->_nome_dispositivo_atual(), "Desconhecido");
}

}  // namespace
}  // namespace quorvi::teste
