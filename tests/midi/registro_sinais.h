// Receives the listener's four signals on the GUI thread, as the main window does, and writes
// them down as text.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QTest>
#include <QThread>
#include <string>
#include <vector>

#include "midi/ouvinte_midi.h"

namespace quorvi::teste {

// As the context object of each connection, it makes Qt run the lambdas in its own thread;
// emissions from another thread are queued until that thread's event loop runs.
class Registro : public QObject {
 public:
  explicit Registro(OuvinteMidi& ouvinte) {
    connect(&ouvinte, &OuvinteMidi::nota_pressionada, this, [this](const QString& nota, double ganho) {
      // QString::number keeps six significant digits, so the gain for velocity 1 reads 0.156693.
      anotar("pressionada " + nota + " " + QString::number(ganho));
    });
    connect(&ouvinte, &OuvinteMidi::nota_solta, this, [this](const QString& nota) { anotar("solta " + nota); });
    connect(&ouvinte, &OuvinteMidi::pedal_mudou, this,
            [this](bool baixo) { anotar(QString("pedal ") + (baixo ? "1" : "0")); });
    connect(&ouvinte, &OuvinteMidi::dispositivo_conectado, this,
            [this](const QString& porta) { anotar("conectado " + porta); });
  }

  // Runs the event loop while waiting, which lets queued signals arrive. It returns true once at
  // least `quantos` events are held, so there may be more; false means the time ran out.
  bool esperar(std::size_t quantos, int ms = 5000) {
    return QTest::qWaitFor([&] { return eventos.size() >= quantos; }, ms);
  }

  std::vector<std::string> eventos;
  int fora_da_thread_gui = 0;

 private:
  void anotar(const QString& texto) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++fora_da_thread_gui;
    eventos.push_back(texto.toStdString());
  }
};

}  // namespace quorvi::teste
