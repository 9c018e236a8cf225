// Spins the event loop (queued signals reach the window meanwhile) until pronto() holds; false
// when the time runs out.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace quorvi::teste {

inline bool esperar_eventos(const std::function<bool()>& pronto, int limite_ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > limite_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

}  // namespace quorvi::teste
