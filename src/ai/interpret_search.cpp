/*
 * Turns a user's plain-language description of a file into search filters: keywords, extensions
 * and a rough time. ai_interpret_search trims the description and builds an AiQuestion that
 * carries both a route with a small JSON body and a callback that produces an OpenAI prompt with a
 * strict answer schema. It hands that question to ask_ai, parses the answer text into a
 * SearchInterpretation and normalises the extensions it got back.
 */
#include "ai/interpret_search.h"

#include "ai/ai_request.h"
#include "base/text.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace veltrin {
namespace {

using json = nlohmann::json;

constexpr std::string_view kSystemText =
    "Interpret a non-technical user's local file search description. Return only search filters. Do not invent "
    "exact filenames.";
constexpr std::string_view kUserTextTail =
    "Map domain words to likely file types. Examples: spreadsheet/excel -> xlsx,xls,csv; CAD/drawing -> dwg,dxf; "
    "PDF -> pdf; Word/report/document -> docx,doc,pdf; photo/image -> jpg,jpeg,png. Extract useful "
    "project/filename keywords and rough date if mentioned.";

// Every property is listed in "required" and additionalProperties is false, so all three keys are
// present; keywords and rough_time may be null, and rough_time is limited to the enum values.
json interpretation_schema() {
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"keywords",
         {{"type", {"string", "null"}},
          {"description",
           "Short comma-separated practical filename/project terms. Exclude date words and generic words."}}},
        {"extensions",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description", "Likely file extensions without dots, lowercase."}}},
        {"rough_time",
         {{"type", {"string", "null"}}, {"enum", {"today", "yesterday", "last week", "last month", nullptr}}}}}},
      {"required", {"keywords", "extensions", "rough_time"}},
  };
}

// The user text is "Description: ", the description, a blank line, then the mapping hints; the
// format name labels the schema in the request.
OpenAiPrompt interpretation_prompt(std::string_view description) {
  std::string user_text = "Description: ";
  user_text += description;
  user_text += "\n\n";
  user_text += kUserTextTail;
  return {std::string(kSystemText), std::move(user_text), "search_interpretation", interpretation_schema()};
}

// Gives {"description": ...} with the trimmed text, the body sent to the "/ai/search/interpret"
// route.
std::string interpret_request_body(std::string_view description) {
  std::string out;
  ObjectWriter(out).field("description", description).end();
  return out;
}

}  // namespace

// Example: {" .PDF", "..dwg", "  "} gives {"pdf", "dwg"}; every leading dot goes, and an entry
// left empty is dropped.
std::vector<std::string> normalize_ai_extension(const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  for (const auto& entry : extensions) {
    std::string_view text = trim_white_space(entry);
    while (text.starts_with('.')) text.remove_prefix(1);
    std::string lower = to_lower(text);
    if (!lower.empty()) out.push_back(std::move(lower));
  }
  return out;
}

Result<SearchInterpretation> ai_interpret_search(std::string_view description, const AiExchangeOptions& options) {
  const std::string_view trimmed = trim_white_space(description);
  // No request is made; the caller gets an interpretation with default fields.
  if (trimmed.empty()) return SearchInterpretation{};

  const AiQuestion question{"/ai/search/interpret", interpret_request_body(trimmed),
                            [&]() -> Result<OpenAiPrompt> { return interpretation_prompt(trimmed); }};
  auto answer = ask_ai(question, options);
  if (!answer) return std::move(answer).take_error();
  auto interpretation = read_ai_answer<SearchInterpretation>(*answer, search_interpretation_from_text,
                                                             "Could not parse AI search interpretation: ");
  if (!interpretation) return interpretation;
  // Extensions are normalised after parsing because the schema only asks for lowercase without
  // dots and does not enforce it.
  interpretation->extensions = normalize_ai_extension(interpretation->extensions);
  return interpretation;
}

}  // namespace veltrin
