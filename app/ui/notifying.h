// The screen objects' setters: a value is stored and its signal sent only when it differs, so
// that a state change re-evaluates only the bindings of what it changed.
#pragma once

#include <utility>

namespace nimbo {

template <typename Owner, typename T>
bool assignAndNotify(Owner* owner, T& field, T value, void (Owner::*changed)()) {
  if (field == value) return false;
  field = std::move(value);
  Q_EMIT(owner->*changed)();
  return true;
}

}  // namespace nimbo
