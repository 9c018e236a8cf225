// Acts on modal dialogs from a timer: a dialog run with exec() blocks the test until something
// closes it. Each watch dies with its owner.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace quorvi::teste {

namespace detalhe {

inline void vigiar_modais(QObject* dono, std::function<bool(QWidget*)> aceitar, std::function<void(QWidget*)> acao,
                          bool uma_vez) {
  auto* timer = new QTimer(dono);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer,
                   [timer, aceitar = std::move(aceitar), acao = std::move(acao), uma_vez] {
                     QWidget* w = QApplication::activeModalWidget();
                     if (!w || (aceitar && !aceitar(w))) return;
                     if (uma_vez) {
                       timer->stop();
                       timer->deleteLater();
                     }
                     acao(w);
                   });
  timer->start();
}

}  // namespace detalhe

// Runs acao once, on the next modal widget for which aceitar holds (any, when aceitar is empty).
inline void no_proximo_modal(QObject* dono, std::function<void(QWidget*)> acao,
                             std::function<bool(QWidget*)> aceitar = {}) {
  detalhe::vigiar_modais(dono, std::move(aceitar), std::move(acao), true);
}

// Runs acao on whatever modal widget is up, again and again, while dono lives.
inline void em_cada_modal(QObject* dono, std::function<void(QWidget*)> acao) {
  detalhe::vigiar_modais(dono, {}, std::move(acao), false);
}

}  // namespace quorvi::teste
