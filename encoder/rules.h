// Checks of settings and records written as lists of rules, each with the text that tells the
// caller what a broken one means.
#pragma once

#include <initializer_list>

namespace vek {

struct Rule {
  bool holds;
  const char* message;  // Static: callers keep it beyond the check.
};

// The message of the first rule that does not hold, or null.
inline const char* first_broken(std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    if (!rule.holds) return rule.message;
  }
  return nullptr;
}

}  // namespace vek
