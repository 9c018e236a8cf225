/*
 * Drives the MIDI listener with a scripted queue in place of a keyboard and compares the signals
 * it emits, written down as text, with the expected list. The test and the listener's input share
 * one queue: the test pushes messages, errors or the end, the listener's worker takes them on its
 * own thread, and the signals reach the recorder only when the test thread runs its event loop.
 * The recorder must therefore be connected before the listener starts. The queue's counters show
 * what the worker did even where no signal is expected.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/ouvinte_midi.h"
#include "midi_input_fila.h"
#include "registro_sinais.h"

namespace quorvi {
namespace {

using teste::controle;
using teste::MidiInputFila;
using teste::nota_off;
using teste::nota_on;
using teste::Registro;

const std::string CONECTADO = "conectado Teclado de teste:porta 1";

class OuvinteMidiTeste : public ::testing::Test {
 protected:
  // A worker still waiting for a message ends once the queue is closed.
  void TearDown() override { fila->encerrar(); }

  // The input is built on whatever queue `fila` holds at this moment, so a test that replaces the
  // queue must do so before calling this.
  std::unique_ptr<OuvinteMidi> criar(bool disponivel = true) {
    return std::make_unique<OuvinteMidi>(std::make_unique<MidiInputFila>(fila), disponivel);
  }

  // The test keeps its own reference, so the counters can still be read after the listener is
  // gone.
  std::shared_ptr<MidiInputFila::Fila> fila = std::make_shared<MidiInputFila::Fila>();
};

// Gains follow 0.15 + 0.85 × velocity / 127: velocity 64 gives 0.578346. The helpers' last
// argument is a zero-based channel, so 9 is channel 10.
TEST_F(OuvinteMidiTeste, CadaMensagemDaNoMaximoUmSinal) {
  const struct {
    const char* caso;
    std::vector<MensagemMidi> mensagens;
    std::vector<std::string> sinais;
  } casos[] = {
      {"nota on 127", {nota_on(60, 127)}, {"pressionada 4c 1"}},
      {"nota on 1", {nota_on(108, 1)}, {"pressionada 8c 0.156693"}},
      {"nota on 64", {nota_on(21, 64)}, {"pressionada 0a 0.578346"}},
      {"nota on velocidade 0", {nota_on(60, 0)}, {"solta 4c"}},
      {"nota off", {nota_off(60, 64)}, {"solta 4c"}},
      {"nota off velocidade 0", {nota_off(60, 0)}, {"solta 4c"}},
      {"canal 10", {nota_on(60, 127, 9)}, {"pressionada 4c 1"}},
      {"canal 16", {nota_off(61, 10, 15)}, {"solta 4c#"}},
      {"pedal 63", {controle(64, 63)}, {"pedal 0"}},
      {"pedal 64", {controle(64, 64)}, {"pedal 1"}},
      {"pedal 0 e 127", {controle(64, 0), controle(64, 127, 3)}, {"pedal 0", "pedal 1"}},
      {"pedal repetido", {controle(64, 64), controle(64, 64)}, {"pedal 1", "pedal 1"}},
      {"controle 66", {controle(66, 127)}, {}},
      {"controle 67", {controle(67, 127)}, {}},
      {"controle 123", {controle(123, 0)}, {}},
      {"outros tipos", {{0xE0, 0x00, 0x40}, {0xC0, 5}, {0xA0, 60, 100}, {0xD0, 100}, {0xF8}, {0xF0, 0x7E, 0xF7}}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // A new queue for each case starts the counters at zero and is not already closed by the case
    // before.
    fila = std::make_shared<MidiInputFila::Fila>();
    for (const auto& m : c.mensagens) fila->empurrar(m);
    // Closed before the start: the worker still takes what is queued, then meets the end and
    // closes the port.
    fila->encerrar();
    auto ouvinte = criar();
    Registro registro(*ouvinte);
    ouvinte->iniciar();
    ASSERT_TRUE(fila->esperar_fechamento());
    // The worker has finished, so one pass over the posted events delivers all its signals without
    // a timed wait.
    QCoreApplication::sendPostedEvents();

    std::vector<std::string> esperados{CONECTADO};
    esperados.insert(esperados.end(), c.sinais.begin(), c.sinais.end());
    EXPECT_EQ(registro.eventos, esperados);
    // Messages that give no signal are still taken from the queue.
    EXPECT_EQ(fila->recebidas(), static_cast<int>(c.mensagens.size()));
  }
}

TEST_F(OuvinteMidiTeste, SinaisChegamEnfileiradosNaThreadDaJanela) {
  fila->empurrar(nota_on(60, 127));
  fila->empurrar(controle(64, 100));
  fila->empurrar(nota_off(60));
  fila->encerrar();
  auto ouvinte = criar();
  Registro registro(*ouvinte);
  ouvinte->iniciar();
  ASSERT_TRUE(fila->esperar_fechamento());
  // The worker is done, yet nothing ran here: every delivery waits for this thread's loop.
  EXPECT_TRUE(registro.eventos.empty());
  // Four events: the connection and one for each of the three messages.
  ASSERT_TRUE(registro.esperar(4));
  EXPECT_EQ(registro.eventos, (std::vector<std::string>{CONECTADO, "pressionada 4c 1", "pedal 1", "solta 4c"}));
  EXPECT_EQ(registro.fora_da_thread_gui, 0);
}

TEST_F(OuvinteMidiTeste, AbreSoAPrimeiraPortaUmaVez) {
  fila->definir_portas({"Primeiro:porta A", "Segundo:porta B"});
  auto ouvinte = criar();
  Registro registro(*ouvinte);
  ouvinte->iniciar();
  // The second start must have no effect; the single listing and single opened port below prove
  // it.
  ouvinte->iniciar();
  ASSERT_TRUE(registro.esperar(1));
  ASSERT_TRUE(fila->esperar_aguardando());
  fila->empurrar(nota_on(62, 127));
  ASSERT_TRUE(registro.esperar(2));
  EXPECT_EQ(registro.eventos, (std::vector<std::string>{"conectado Primeiro:porta A", "pressionada 4d 1"}));
  EXPECT_EQ(fila->portas_abertas(), std::vector<std::string>{"Primeiro:porta A"});
  EXPECT_EQ(fila->listagens(), 1);
}

TEST_F(OuvinteMidiTeste, SemPortaOuComFalhaTerminaEmSilencio) {
  const struct {
    const char* caso;
    bool sem_portas, falha_listar, falha_abrir;
  } casos[] = {
      {"sem portas", true, false, false},
      {"falha ao listar", false, true, false},
      {"falha ao abrir", false, false, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    fila = std::make_shared<MidiInputFila::Fila>();
    if (c.sem_portas) fila->definir_portas({});
    fila->falhar_ao_listar(c.falha_listar);
    fila->falhar_ao_abrir(c.falha_abrir);
    // A message lies ready, so a worker that went on to receive despite the failure would show in
    // `recebidas`.
    fila->empurrar(nota_on(60, 127));
    auto ouvinte = criar();
    Registro registro(*ouvinte);
    ouvinte->iniciar();
    ASSERT_TRUE(fila->esperar_listagem());
    // Absence of a signal can only be checked by giving a stray one time to arrive, with the event
    // loop running.
    QTest::qWait(100);
    EXPECT_TRUE(registro.eventos.empty());
    EXPECT_EQ(fila->recebidas(), 0);
    EXPECT_EQ(fila->listagens(), 1);  // never tried again
    if (!c.falha_abrir) {
      EXPECT_TRUE(fila->portas_abertas().empty());
    }
  }
}

// Built as unavailable, the listener must not even list the ports when started.
TEST_F(OuvinteMidiTeste, IndisponivelNaoFazNada) {
  auto ouvinte = criar(false);
  Registro registro(*ouvinte);
  ouvinte->iniciar();
  QTest::qWait(100);
  EXPECT_EQ(fila->listagens(), 0);
  EXPECT_TRUE(registro.eventos.empty());
}

TEST_F(OuvinteMidiTeste, DepoisDePararAProximaMensagemFechaAPorta) {
  auto ouvinte = criar();
  Registro registro(*ouvinte);
  ouvinte->iniciar();
  fila->empurrar(nota_on(60, 127));
  // Connection and note have both arrived, so the worker is past the first message before it is
  // told to stop.
  ASSERT_TRUE(registro.esperar(2));

  ouvinte->parar();
  // Stopping neither closes the port nor wakes the worker.
  ASSERT_TRUE(fila->esperar_aguardando());
  QTest::qWait(50);
  EXPECT_EQ(fila->fechamentos(), 0);

  // This message wakes the worker, which counts it as received but emits nothing for it, so the
  // release is missing from the events below.
  fila->empurrar(nota_off(60));
  ASSERT_TRUE(fila->esperar_fechamento());
  QTest::qWait(50);
  EXPECT_EQ(registro.eventos, (std::vector<std::string>{CONECTADO, "pressionada 4c 1"}));
  EXPECT_EQ(fila->recebidas(), 2);
}

TEST_F(OuvinteMidiTeste, ErroAoReceberFechaAPortaEmSilencio) {
  fila->empurrar(nota_on(60, 100));
  fila->empurrar_erro();
  fila->empurrar(nota_on(62, 100));
  auto ouvinte = criar();
  Registro registro(*ouvinte);
  ouvinte->iniciar();
  ASSERT_TRUE(fila->esperar_fechamento());
  QTest::qWait(50);
  EXPECT_EQ(registro.eventos.size(), 2u);
  // Only the note before the error counts; the one queued after it is never taken.
  EXPECT_EQ(fila->recebidas(), 1);
  EXPECT_EQ(fila->fechamentos(), 1);
}

// Builds a repeatable mix over notes 21 to 108. Every fifth message is a pedal change, tested
// first so that it wins over the even and odd cases: i = 4 gives value 0, i = 9 gives 127.
// Velocities run from 1 to 127 and never reach 0, which would turn a press into a release.
std::vector<MensagemMidi> enxurrada(int quantas) {
  std::vector<MensagemMidi> r;
  for (int i = 0; i < quantas; ++i) {
    const int nota = 21 + i % 88;
    if (i % 5 == 4) {
      r.push_back(controle(64, (i / 5) % 2 ? 127 : 0));
    } else if (i % 2 == 0) {
      r.push_back(nota_on(nota, 1 + i % 127));
    } else {
      r.push_back(nota_off(nota));
    }
  }
  return r;
}

// Gives the text the recorder should hold for one message, dropping the channel bits from the
// status. It handles just the kinds `enxurrada` makes: anything but a note counts as a pedal. It
// calls the same conversion functions as the recorder's expected values need, so it checks order
// and mapping, not the conversions themselves.
std::string como_sinal(const MensagemMidi& m) {
  const QString nota = midi_para_nome_nota(m[1]);
  switch (m[0] & 0xF0) {
    case 0x90:
      return ("pressionada " + nota + " " + QString::number(velocidade_para_ganho(m[2]))).toStdString();
    case 0x80:
      return ("solta " + nota).toStdString();
    default:
      return m[2] >= 64 ? "pedal 1" : "pedal 0";
  }
}

TEST_F(OuvinteMidiTeste, EnxurradaChegaEmOrdemComUmSinalPorMensagem) {
  constexpr int QUANTAS = 10000;
  const std::vector<MensagemMidi> mensagens = enxurrada(QUANTAS);
  auto ouvinte = criar();
  Registro registro(*ouvinte);
  ouvinte->iniciar();
  // Waiting for the connection first fixes it at index 0, so message i is event i + 1.
  ASSERT_TRUE(registro.esperar(1));

  // Pushed from another thread so that this one is free to run the event loop while messages keep
  // coming.
  std::thread teclado([&] {
    for (const auto& m : mensagens) fila->empurrar(m);
  });
  const bool chegaram = registro.esperar(QUANTAS + 1, 30000);
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // std::thread ends the program.
  teclado.join();
  ASSERT_TRUE(chegaram) << registro.eventos.size();

  // Leaves time for a surplus signal, which the exact count would then catch.
  QTest::qWait(50);
  ASSERT_EQ(registro.eventos.size(), static_cast<std::size_t>(QUANTAS + 1));
  for (int i = 0; i < QUANTAS; ++i) {
    ASSERT_EQ(registro.eventos[static_cast<std::size_t>(i) + 1], como_sinal(mensagens[static_cast<std::size_t>(i)]))
        << "mensagem " << i;
  }
  EXPECT_EQ(fila->recebidas(), QUANTAS);
  EXPECT_EQ(registro.fora_da_thread_gui, 0);
}

TEST_F(OuvinteMidiTeste, OuvinteDestruidoComOTrabalhadorEmAcao) {
  const std::vector<MensagemMidi> mensagens = enxurrada(10000);
  auto ouvinte = criar();
  auto registro = std::make_unique<Registro>(*ouvinte);
  ouvinte->iniciar();
  std::thread teclado([&] {
    for (const auto& m : mensagens) fila->empurrar(m);
  });
  // Destroyed while the worker is still sending.
  ASSERT_TRUE(registro->esperar(100, 10000));
  // The keyboard thread may still be pushing here; it uses only the queue and the messages, not
  // the listener.
  ouvinte.reset();
  teclado.join();
  // The worker stops at its next message and closes the port; nothing reaches a dead object.
  fila->empurrar(nota_on(60, 127));
  ASSERT_TRUE(fila->esperar_fechamento());
  QTest::qWait(50);
  // The recorder goes last, after the wait has let any delivery still queued for it run.
  registro.reset();
}

}  // namespace
}  // namespace quorvi
