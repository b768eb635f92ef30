#pragma once

// One grouped movement as the run reads it from the database: the sum of the movements that share
// every grouping value.

#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace nm::generation {

// The values the movements are grouped by, in the order of the grouping. Each one may be null
// in the table; null and empty text are different groups, as in the database's GROUP BY.
struct GroupKey {
  std::optional<QString> tipCont;
  std::optional<int16_t> codCont;
  std::optional<int16_t> codIpro;
  std::optional<TDateTime> fecProc;
  std::optional<QString> codCuen;
  std::optional<QString> natTran;
  std::optional<int16_t> codCcos;
  std::optional<double> codTerc;

  friend bool operator==(const GroupKey &, const GroupKey &) = default;
};

struct GroupedMovement {
  // 1 for the first group of the run: the sequence number of its detail record.
  int32_t sequence = 0;
  GroupKey key;
  // Sum of the group's amounts as read, before rounding; null when every amount was null.
  std::optional<double> valTran;
  // Movements that went into the group.
  int32_t movements = 0;
};

} // namespace nm::generation
