#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace zelmar::util {

// How many slices `count` items make when each slice should hold at least `min_per_slice`
// items: one per core at most, and at least one.
inline std::size_t slice_count(std::size_t count, std::size_t min_per_slice) {
  return std::clamp<std::size_t>(count / min_per_slice, 1,
                                 std::max(1u, std::thread::hardware_concurrency()));
}

// Runs fn(slice, begin, end) over `slices` contiguous slices of [0, count), the first on the
// calling thread, and returns once all are done.
template <typename F>
void for_each_slice(std::size_t count, std::size_t slices, F&& fn) {
  const std::size_t per = (count + slices - 1) / slices;
  std::vector<std::jthread> threads;
  threads.reserve(slices);
  for (std::size_t s = 1; s < slices; ++s)
    threads.emplace_back(
        [&fn, s, per, count] { fn(s, std::min(count, s * per), std::min(count, (s + 1) * per)); });
  fn(std::size_t{0}, std::size_t{0}, std::min(count, per));
}

}  // namespace zelmar::util
