/*
 * Keeps one pointer per thread; each Scope saves the earlier value and restores it, so scopes can
 * nest.
 */
#include "appserver/providers/StreamedBytes.h"

namespace nm {

namespace {
thread_local TStreamedBytes *current = nullptr;
} // namespace

TStreamedBytes *TStreamedBytes::Current() {
  return current;
}

TStreamedBytes::Scope::Scope(TStreamedBytes &streamed) : previous_(current) {
  current = &streamed;
}

TStreamedBytes::Scope::~Scope() {
  current = previous_;
}

} // namespace nm
