// Name dating on arbitrary bytes: never crashes, and a start time it gives is a real date.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "join/join_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sequelle;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const NameDating dating = JoinWorker::ParseDateTimeFromFileName(name);
  if (dating.kind == NameDating::Kind::kTime) {
    const CivilTime civil = ToCivil(dating.start);
    if (!MakeLocalDateTime(civil) || MakeLocalDateTime(civil)->seconds != dating.start.seconds) std::abort();
    const std::int32_t key = MakeGroupKey(dating.start, Grouping::kByDay);
    if ((key >> 9) != civil.year || ((key >> 5) & 15) != civil.month || (key & 31) != civil.day) std::abort();
  }
  return 0;
}
