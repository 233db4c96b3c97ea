// libFuzzer target: JSON text and payload values into records, and records back to text.
// Build: cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVELTRIN_FUZZ=ON
//        && ninja -C build-fuzz records_fuzz && build-fuzz/fuzz/records_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/free_json.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace {

using namespace veltrin;

// Whatever was read must write as JSON that reads back to the same record, through both
// readers (bytes that are not UTF-8 travel as \udcXX, which nlohmann's own parser refuses).
template <class Rec, class Write, class Read>
void round_trip(const Rec& record, Write write, Read read) {
  const std::string text = to_json_text(record, write);
  const FreeJson value = read_free_json(text);
  if (value.fault != FreeJsonFault::kNone) std::abort();
  auto back = read(JsonRef(value.value));
  if (!back || !(*back == record)) std::abort();
  auto own = parse_json_text(text);
  if (!own) std::abort();
  back = read(JsonRef(*own));
  if (!back || !(*back == record)) std::abort();
}

void read_all(JsonRef v) {
  if (auto f = file_record_from_value(v)) round_trip(*f, file_record_to_json, file_record_from_value);
  if (auto s = cleanup_suggestion_from_value(v))
    round_trip(*s, cleanup_suggestion_to_json, cleanup_suggestion_from_value);
  if (auto i = search_interpretation_from_value(v))
    round_trip(*i, search_interpretation_to_json, search_interpretation_from_value);
  (void)search_request_from_value(v);
  (void)read_u64_list(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = parse_json_text(text)) read_all(JsonRef(*parsed));
  (void)search_interpretation_from_text(text);
  (void)ai_suggestion_set_from_text(text);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) read_all(JsonRef(value));
  const FreeJson free = read_free_json(text);
  if (free.fault == FreeJsonFault::kNone) read_all(JsonRef(free.value));
  return 0;
}
