/*
 * Folds adjacent movements of equal key into current_ and passes it on when the key changes.
 */
#include "appserver/generation/Grouping.h"

namespace nm::generation {

void MovementGrouper::Add(const Movement &movement) {
  ++movements_;
  if (current_ && current_->key == movement.key) {
    ++current_->movements;
    // A null amount adds nothing, so a group stays null until one movement has an amount.
    if (movement.valTran)
      current_->valTran = current_->valTran.value_or(0.0) + *movement.valTran;
    return;
  }
  if (current_)
    sink_(*current_);
  current_ = GroupedMovement{++sequence_, movement.key, movement.valTran, 1};
}

void MovementGrouper::Finish() {
  if (current_)
    sink_(*current_);
  current_.reset();
}

} // namespace nm::generation
