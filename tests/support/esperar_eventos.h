// Waits until a condition holds, or the time runs out (false then).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace quorvi::teste {

namespace detalhe {

inline bool esperar(const std::function<bool()>& pronto, int limite_ms, bool com_eventos, unsigned long pausa_us) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > limite_ms) return false;
    if (com_eventos) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(pausa_us);
  }
  return true;
}

}  // namespace detalhe

// Spins the event loop meanwhile: queued signals reach the window.
inline bool esperar_eventos(const std::function<bool()>& pronto, int limite_ms = 10000) {
  return detalhe::esperar(pronto, limite_ms, true, 500);
}

// Handles no event meanwhile, as a window thread kept busy elsewhere; safe off the window's thread.
// pausa_us: the sleep between two looks, longer where each look costs (a file read).
inline bool esperar_sem_eventos(const std::function<bool()>& pronto, int limite_ms = 10000,
                                unsigned long pausa_us = 500) {
  return detalhe::esperar(pronto, limite_ms, false, pausa_us);
}

}  // namespace quorvi::teste
