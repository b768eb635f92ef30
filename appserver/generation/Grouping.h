#pragma once

// Groups a stream of movements that arrives ordered by the grouping values, one group at a time,
// so the memory used does not depend on the number of movements.

#include "appserver/generation/Movement.h"

#include <functional>

namespace nm::generation {

class MovementGrouper {
public:
  using Sink = std::function<void(const GroupedMovement &)>;

  // `sink` receives each finished group, in order, with sequence numbers from 1.
  explicit MovementGrouper(Sink sink) : sink_(std::move(sink)) {}

  // The movements must come ordered so that equal keys are adjacent.
  void Add(const Movement &movement);
  // Emits the last group; call once after the last movement.
  void Finish();

  int32_t Groups() const { return sequence_; }
  int32_t Movements() const { return movements_; }

private:
  Sink sink_;
  std::optional<GroupedMovement> current_;
  int32_t sequence_ = 0;
  int32_t movements_ = 0;
};

} // namespace nm::generation
