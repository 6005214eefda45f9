// Readable random names for quick profiles ("brave_olivia"), unique among
// the names in use in this process.
//
//   auto gen = NewNameGenerator();
//   auto name = gen->GenerateRandomName();   // taken until freed
//   gen->RemoveRandomName(*name);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::launcher {

class NameGenerator {
 public:
  virtual ~NameGenerator() = default;
  // A name of the form adjective "_" given name that no caller holds now;
  // it stays taken until RemoveRandomName frees it.
  virtual Result<std::string> GenerateRandomName() = 0;
  // Frees a name; a name that is not taken is ignored.
  virtual void RemoveRandomName(std::string_view name) = 0;
};

// Every generator shares one process-wide set of names in use.
std::shared_ptr<NameGenerator> NewNameGenerator();

// All names are taken.
extern const Error ErrNoFreeName;  // "every random name is in use"

// A uniformly distributed integer in [0, n) from the secure random source;
// n must be greater than zero.
Result<int64_t> secureRandInt(int64_t n);

// The word lists names are made of.
std::span<const std::string_view> NameAdjectives();
std::span<const std::string_view> GivenNames();

}  // namespace tessaro::launcher
