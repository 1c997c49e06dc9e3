// A host entry that is null (tables not yet handed over, or a host that
// leaves an entry empty) is never called. Where the call's effect matters,
// the failure is raised as this exception, which the plug-in's guards catch.
#pragma once

#include <exception>

namespace framework {

class MissingHostEntry : public std::exception {
 public:
  explicit MissingHostEntry(const char* entry) : entry_(entry) {}
  [[nodiscard]] const char* what() const noexcept override { return entry_; }

 private:
  const char* entry_;  // a constant text naming the entry
};

// Returns the entry, or throws when it is null.
template <class Fn>
Fn require_entry(Fn entry, const char* name) {
  if (entry == nullptr) {
    throw MissingHostEntry(name);
  }
  return entry;
}

}  // namespace framework
