// Attempts at JACK that may find no server, without libjack's own lines on the standard error stream.
#pragma once

namespace quorvi {

// libjack prints its errors and notes itself (a missing server gives five lines per attempt, and
// every library that tries JACK makes its own attempt). While one of these lives, they go nowhere.
// The two functions belong to the whole process, so the first of overlapping silences keeps the
// ones in place and the last puts them back. Without JACK at build time it does nothing.
class SilencioJack {
 public:
  SilencioJack();
  ~SilencioJack();
  SilencioJack(const SilencioJack&) = delete;
  SilencioJack& operator=(const SilencioJack&) = delete;
};

}  // namespace quorvi
