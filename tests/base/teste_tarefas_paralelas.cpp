/*
 * Checks the parallel helpers: workers drawing from one shared index counter cover its range
 * exactly once, a worker's exception reaches the caller after the others end, and the thread count
 * follows the work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/tarefas_paralelas.h"

namespace quorvi {
namespace {

TEST(TarefasParalelas, EveryIndexIsTakenOnceAcrossTheWorkers) {
  constexpr std::size_t n = 10000;
  std::vector<std::atomic<int>> vezes(n);
  std::mutex m;
  std::set<std::thread::id> threads;
  ProximoIndice proximo(n);
  em_paralelo(4, [&](std::size_t) {
    {
      // Workers insert concurrently and std::set has no locking of its own.
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    }
    while (auto i = proximo.pegar()) vezes[*i]++;
  });
  for (auto& v : vezes) ASSERT_EQ(v.load(), 1);
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller is worker 0";
}

TEST(TarefasParalelas, TheLowestWorkersErrorComesOutAfterEveryWorkerHasEnded) {
  std::atomic<int> terminados{0};
  try {
    em_paralelo(4, [&](std::size_t t) {
      // Worker 3 throws at once, worker 1 some 50 ms later, so keeping the earliest error would
      // yield "3".
      if (t == 3) throw std::runtime_error("3");
      if (t == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        terminados++;
        throw std::runtime_error("1");
      }
      terminados++;
    });
    FAIL() << "no error came out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "1");
  }
  // Workers 0, 1 and 2 count themselves; worker 3 throws before its increment.
  EXPECT_EQ(terminados.load(), 3);
}

TEST(TarefasParalelas, ThreadsFollowTheWork) {
  EXPECT_EQ(threads_para(0), 1u);
  EXPECT_EQ(threads_para(1), 1u);
  // hardware_concurrency() may return 0, hence the floor of 1.
  EXPECT_LE(threads_para(1000), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(threads_para(1000, 3), 3u);
  // Two items cap the 8 requested threads at 2.
  EXPECT_EQ(threads_para(2, 8), 2u);
  EXPECT_EQ(threads_para(0, 8), 1u);
}

}  // namespace
}  // namespace quorvi
