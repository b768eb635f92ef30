#include "appserver/generation/RunRegistry.h"

namespace nm::generation {

namespace {

bool SameName(const QString &a, const QString &b) {
  return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

bool SameOwner(const RunOwner &a, const RunOwner &b) {
  return a.company == b.company && a.sessionId == b.sessionId && SameName(a.user, b.user) &&
         SameName(a.program, b.program);
}

} // namespace

bool RunRegistry::Start(const QString &runId, const RunOwner &owner, const QString &step) {
  QMutexLocker lock(&mutex_);
  auto it = runs_.find(runId);
  if (it != runs_.end() && !it->counters.finished)
    return false;
  if (it != runs_.end())
    std::erase(finished_, runId);
  RunCounters counters;
  counters.step = step;
  runs_.insert(runId, {owner, counters});
  return true;
}

void RunRegistry::Update(const QString &runId, const RunCounters &counters) {
  QMutexLocker lock(&mutex_);
  auto it = runs_.find(runId);
  if (it != runs_.end())
    it->counters = counters;
}

void RunRegistry::Finish(const QString &runId, const RunCounters &counters) {
  QMutexLocker lock(&mutex_);
  auto it = runs_.find(runId);
  if (it == runs_.end())
    return;
  it->counters = counters;
  it->counters.finished = true;
  finished_.push_back(runId);
  while (static_cast<int>(finished_.size()) > keepFinished_) {
    runs_.remove(finished_.front());
    finished_.pop_front();
  }
}

std::optional<RunCounters> RunRegistry::Find(const QString &runId, const RunOwner &owner) const {
  QMutexLocker lock(&mutex_);
  auto it = runs_.constFind(runId);
  if (it == runs_.constEnd() || !SameOwner(it->owner, owner))
    return std::nullopt;
  return it->counters;
}

} // namespace nm::generation
