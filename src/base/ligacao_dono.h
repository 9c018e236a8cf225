// What a detached worker holds in place of its owner, which may be destroyed before the worker
// ends: the connector's device switch, the update check and the MIDI listener each share one of
// these with their worker.
#pragma once

#include <mutex>

namespace quorvi {

template <typename Dono>
class LigacaoDono {
 public:
  explicit LigacaoDono(Dono& dono) : _dono(&dono) {}
  LigacaoDono(const LigacaoDono&) = delete;
  LigacaoDono& operator=(const LigacaoDono&) = delete;

  // The owner's destructor calls this. Once it returns, no action of a worker runs on the owner
  // and none will; an action under way ends first. Actions are short (a queued emission), so the
  // owner's thread never waits for the worker's slow work.
  void soltar() {
    std::lock_guard trava(_mutex);
    _dono = nullptr;
  }

  // Worker side: runs acao(dono) under the lock while the owner lives; false once it has let go.
  // Receivers of a signal emitted here connect the automatic (queued) way: a blocking connection
  // would hold the owner's destructor.
  template <typename Acao>
  bool com_dono(Acao&& acao) {
    std::lock_guard trava(_mutex);
    if (!_dono) return false;
    acao(*_dono);
    return true;
  }

 private:
  std::mutex _mutex;
  Dono* _dono;
};

}  // namespace quorvi
