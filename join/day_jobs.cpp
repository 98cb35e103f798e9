/*
 * Cuts a plan into jobs in two passes over its positions. The first joins each group with the
 * first group of its key and with every earlier group whose day file is the same; the second
 * collects the positions under their set's root. The passes stay apart because a later group can
 * still link two earlier sets.
 */
#include "join/day_jobs.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "platform/fs.h"

namespace sequelle {
namespace {

// Union-find over the plan's positions; the root of a set is its first position.
class Sets {
 public:
  explicit Sets(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  std::size_t Root(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void Join(std::size_t a, std::size_t b) {
    a = Root(a);
    b = Root(b);
    // The lower root wins, which keeps the root the set's first position: roots 2 and 0 give
    // parent_[2] = 0.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// Names that may be one file where names fold letter case: SamePath decides among them.
std::string CaseFolded(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

}  // namespace

std::vector<std::vector<std::size_t>> CutIntoJobs(const std::vector<SegmentGroup>& plan,
                                                  const std::function<std::string(const SegmentGroup&)>& targetOf) {
  Sets sets(plan.size());
  std::map<std::int32_t, std::size_t> firstOfKey;
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> targets;  // by folded name
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto [key, added] = firstOfKey.emplace(plan[i].key, i);
    if (!added) sets.Join(key->second, i);
    std::string target = targetOf(plan[i]);
    auto& alike = targets[CaseFolded(target)];
    for (const auto& [other, at] : alike) {
      if (SamePath(other, target)) sets.Join(at, i);
    }
    // Moved from only now: the loop above still compares `target`.
    alike.emplace_back(std::move(target), i);
  }
  std::vector<std::vector<std::size_t>> jobs;
  std::map<std::size_t, std::size_t> jobOfRoot;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Positions ascend, so a new root takes the next job number: roots 0, 1, 0 give {0, 2}, {1}.
    const auto [found, added] = jobOfRoot.emplace(sets.Root(i), jobs.size());
    if (added) jobs.emplace_back();
    jobs[found->second].push_back(i);
  }
  return jobs;
}

}  // namespace sequelle
