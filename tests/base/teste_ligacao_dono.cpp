/*
 * Checks that com_dono runs an action on the owner only while the link still holds it: after
 * soltar it returns false and skips the action, and soltar itself blocks until an action under way
 * has finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/ligacao_dono.h"

namespace quorvi {
namespace {

using namespace std::chrono_literals;

struct Dono {
  int avisos = 0;
};

TEST(LigacaoDono, TheWorkerReachesTheOwnerOnlyUntilItLetsGo) {
  Dono dono;
  LigacaoDono<Dono> ligacao(dono);
  EXPECT_TRUE(ligacao.com_dono([](Dono& d) { ++d.avisos; }));
  ligacao.soltar();
  EXPECT_FALSE(ligacao.com_dono([](Dono& d) { ++d.avisos; }));
  EXPECT_EQ(dono.avisos, 1);
}

TEST(LigacaoDono, LettingGoWaitsForTheActionUnderWay) {
  Dono dono;
  LigacaoDono<Dono> ligacao(dono);
  std::promise<void> dentro;
  std::atomic<bool> liberar{false};
  std::thread trabalhador([&] {
    ligacao.com_dono([&](Dono& d) {
      dentro.set_value();
      while (!liberar) std::this_thread::yield();
      ++d.avisos;
    });
  });
  // Without this wait soltar could come first, and the action would be skipped.
  dentro.get_future().wait();
  std::atomic<bool> soltou{false};
  std::thread destrutor([&] {
    ligacao.soltar();
    soltou = true;
  });
  // Gives destrutor time to reach soltar, so that one returning early would show in soltou.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(soltou);  // the owner would go while the worker still uses it
  liberar = true;
  trabalhador.join();
  destrutor.join();
  EXPECT_TRUE(soltou);
  EXPECT_EQ(dono.avisos, 1);
}

}  // namespace
}  // namespace quorvi
