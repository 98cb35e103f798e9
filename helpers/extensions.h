// Small helpers that the subsystems share.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers/regex.h"

namespace sequelle {

struct TobrenObjectExtension {
  // The text of group `index` of `match`: nothing without a match or when the pattern has no
  // such group; "" for a group that took no part in the match.
  static std::optional<std::string> GetGroupValue(const RegexMatch* match, size_t index);
};

struct TobrenArrayExtension {
  // The position of the first element for which `predicate` holds, or -1; the elements after
  // it are not tested. A missing sequence or test throws std::invalid_argument.
  template <class T>
  static int FindIndex(const std::vector<T>* src, const std::function<bool(const T&)>& predicate) {
    if (src == nullptr) throw std::invalid_argument("src is null.");
    if (!predicate) throw std::invalid_argument("predicate is null.");
    for (size_t i = 0; i < src->size(); ++i) {
      if (predicate((*src)[i])) return static_cast<int>(i);
    }
    return -1;
  }
};

}  // namespace sequelle
