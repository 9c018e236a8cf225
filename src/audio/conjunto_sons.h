// The sample set: note name -> interleaved stereo 32-bit float frames and their rate.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvi {

// Shared and never written after loading, so a voice can outlive the set that held it.
using Frames = std::shared_ptr<const std::vector<float>>;

struct Amostra {
  Frames frames;  // interleaved L R L R ...
  int sample_rate = 0;
  std::size_t num_frames() const { return frames ? frames->size() / 2 : 0; }
};

using ConjuntoSons = std::map<std::string, Amostra>;

}  // namespace quorvi
