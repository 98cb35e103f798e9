/*
 * Copies a group's text out of a match, so the result does not depend on the subject's lifetime.
 */
#include "helpers/extensions.h"

namespace sequelle {

std::optional<std::string> TobrenObjectExtension::GetGroupValue(const RegexMatch* match, size_t index) {
  if (match == nullptr || index >= match->groups.size()) return std::nullopt;
  const std::optional<std::string_view>& group = match->groups[index];
  return group ? std::string(*group) : std::string();
}

}  // namespace sequelle
