/*
 * Hands out random names made of an adjective and a given name, and keeps each one reserved until
 * it is released. The reservations sit in one set shared by the whole process, so separate
 * generators do not hand out the same name at the same time. A generator first draws at random,
 * and after a run of taken names it walks through all combinations, so it fails for want of names
 * only when that walk finds none free. The random numbers come from a checked wrapper that other
 * code can call too.
 */
#include "launcher/internal/name_generator.h"

#include <array>

#include "common/format.h"
#include "common/sync/concurrent_map.h"
#include "utils/random.h"

namespace tessaro::launcher {

// Returned after a full walk has found no free name; a failure of the random source is passed on
// as its own error.
const Error ErrNoFreeName = NewError("every random name is in use");

namespace {

// The size is written out, so change it along with the list: too many words do not compile, and
// too few leave empty entries at the end, which would give names such as "_adam". A repeated word
// would make two index pairs share one name.
constexpr std::array<std::string_view, 94> kAdjectives = {
    "attractive",    "beautiful",   "strong",      "brave",     "intelligent", "charming",    "creative",
    "talented",      "funny",       "kind",        "loyal",     "adorable",    "wise",        "comfortable",
    "adventurous",   "optimistic",  "friendly",    "brilliant", "courageous",  "hardworking", "graceful",
    "carefree",      "supportive",  "resourceful", "honest",    "sincere",     "elegant",     "humble",
    "compassionate", "outgoing",    "playful",     "ambitious", "reliable",    "dependable",  "independent",
    "patient",       "genuine",     "dedicated",   "motivated", "artistic",    "bold",        "encouraging",
    "selfless",      "trustworthy", "peaceful",    "curious",   "fun-loving",  "cute",        "generous",
    "passionate",    "determined",  "innovative",  "easygoing", "thoughtful",  "dynamic",     "tolerant",
    "honorable",     "intuitive",   "spontaneous", "positive",  "charismatic", "joyful",      "grateful",
    "warm-hearted",  "pragmatic",   "disciplined", "versatile", "humorous",    "vibrant",     "enthusiastic",
    "modest",        "helpful",     "focused",     "calm",      "caring",      "organized",   "compelling",
    "delightful",    "bright",      "sparkling",   "energetic", "loving",      "steady",      "sensitive",
    "affectionate",  "open-minded", "serene",      "confident", "mature",      "empathetic",  "attentive",
    "respectful",    "balanced",    "proud",
};

constexpr std::array<std::string_view, 110> kGivenNames = {
    "adam",    "alice",   "amelia", "andrew", "anna",     "arthur", "aurora",   "ben",     "bella",   "caleb",
    "carla",   "charlie", "chloe",  "daniel", "daisy",    "david",  "diana",    "edward",  "elena",   "eli",
    "emma",    "ethan",   "eva",    "felix",  "fiona",    "frank",  "freya",    "george",  "grace",   "hannah",
    "harry",   "hazel",   "henry",  "iris",   "isaac",    "isabel", "ivan",     "jack",    "jade",    "james",
    "jasmine", "jonas",   "julia",  "kate",   "kevin",    "laura",  "leo",      "lily",    "lucas",   "lucy",
    "luna",    "maria",   "mark",   "martin", "maya",     "mia",    "michael",  "mila",    "nathan",  "nina",
    "noah",    "nora",    "olivia", "oscar",  "owen",     "paul",   "penelope", "peter",   "quinn",   "rachel",
    "rosa",    "ruby",    "ryan",   "samuel", "sara",     "sophia", "stella",   "thomas",  "tina",    "victor",
    "violet",  "william", "zoe",    "adrian", "beatrice", "clara",  "dylan",    "elliot",  "gabriel", "helena",
    "ingrid",  "joel",    "karen",  "liam",   "marcus",   "naomi",  "oliver",   "patrick", "rebecca", "simon",
    "theo",    "ursula",  "vera",   "walter", "xavier",   "yasmin", "zachary",  "alan",    "brian",   "celia",
};

// 94 adjectives times 110 given names make 10340 names, the most that can be in use at once.
constexpr size_t kNameCount = kAdjectives.size() * kGivenNames.size();
// Random draws before falling back to a scan for a free name.
constexpr int kMaxDraws = 64;

// The names in use, shared by every generator of the process.
common::ConcurrentMap<std::string, bool>& usedNames() {
  // Created on first use and never deleted, so code that runs while the process exits can still
  // use it.
  static auto* used = new common::ConcurrentMap<std::string, bool>();
  return *used;
}

// nameAt(0, 1) gives "attractive_alice". No word in either list holds an underscore, so the one in
// the name marks where the two parts meet.
std::string nameAt(size_t i, size_t j) { return Sprintf("%s_%s", kAdjectives[i], kGivenNames[j]); }

// Takes name when it is free.
bool take(const std::string& name) { return !usedNames().LoadOrStore(name, true).second; }

class NameGeneratorImpl final : public NameGenerator {
 public:
  Result<std::string> GenerateRandomName() override {
    // With half of the names in use, 64 misses in a row practically never happen. With 99 in 100
    // in use they happen about every second time, and then the walk below takes over.
    for (int draw = 0; draw < kMaxDraws; ++draw) {
      auto i = secureRandInt(static_cast<int64_t>(kAdjectives.size()));
      if (!i) return Fail(i.error());
      auto j = secureRandInt(static_cast<int64_t>(kGivenNames.size()));
      if (!j) return Fail(j.error());
      std::string name = nameAt(static_cast<size_t>(*i), static_cast<size_t>(*j));
      // Looking up and reserving are one step in the map, so two threads that draw the same name
      // cannot both get it; the loser draws again.
      if (take(name)) return name;
    }
    // Nearly every name is taken: walk all of them from a random start.
    auto start = secureRandInt(static_cast<int64_t>(kNameCount));
    if (!start) return Fail(start.error());
    for (size_t k = 0; k < kNameCount; ++k) {
      // Wraps at the end, so each number is tried once from any start: from 10339 the next is 0.
      size_t n = (static_cast<size_t>(*start) + k) % kNameCount;
      // Splits the number into a row and a column. For n = 111, 111 / 110 = 1 and 111 % 110 = 1,
      // which gives "beautiful_alice".
      std::string name = nameAt(n / kGivenNames.size(), n % kGivenNames.size());
      if (take(name)) return name;
    }
    // The walk takes no snapshot: a name released after it was passed is missed, so a later call
    // may succeed.
    return Fail(ErrNoFreeName);
  }

  // Does not ask who reserved the name: any generator can release what another handed out. After
  // that the name may be given out again, so call it once the name is out of use.
  void RemoveRandomName(std::string_view name) override { usedNames().Delete(std::string(name)); }
};

}  // namespace

Result<int64_t> secureRandInt(int64_t n) {
  // Checked before the cast below, which would turn -1 into the largest 64-bit number and so into
  // a valid-looking bound.
  if (n <= 0) return Fail(Errorf("failed to generate secure random number: %w", Errorf("invalid bound %d", n)));
  auto v = utils::SecureRandomBelow(static_cast<uint64_t>(n));
  if (!v) return Fail(Errorf("failed to generate secure random number: %w", v.error()));
  // The value is below n, which was an int64_t itself, so the cast back cannot overflow.
  return static_cast<int64_t>(*v);
}

std::shared_ptr<NameGenerator> NewNameGenerator() { return std::make_shared<NameGeneratorImpl>(); }

// The spans point into constants that last as long as the process, so callers may keep them.
std::span<const std::string_view> NameAdjectives() { return kAdjectives; }
std::span<const std::string_view> GivenNames() { return kGivenNames; }

}  // namespace tessaro::launcher
