#pragma once
// Unicode and path-text helpers shared by every module. All Unicode rules come from ICU.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrin {

// Full Unicode lower-case mapping of the whole text (final sigma included).
// Invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);
// Full Unicode case folding (the default, not the Turkic one) of the whole text: the form in
// which texts are compared without regard to letter case ("Straße" and "STRASSE" both give
// "strasse", every sigma gives "σ"). Invalid UTF-8 becomes U+FFFD.
std::string fold_case(std::string_view text);
// Full Unicode upper-case mapping of one character ("ß" gives "SS").
std::string upper_char(char32_t c);

// Whether `part` occurs in the text, byte for byte.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_white_space(char32_t c);   // the White_Space property
bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_numeric(char32_t c);       // general categories Nd, Nl and No
bool is_alphanumeric(char32_t c);

// The text with the characters for which `trimmed` holds removed from both ends.
std::string_view trim_if(std::string_view text, bool (*trimmed)(char32_t));
// The text with White_Space characters removed from both ends.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);
// The length of the valid UTF-8 character that starts at `pos`, or 0 when the byte there
// starts none (a path may hold such bytes).
std::size_t utf8_char_length(std::string_view bytes, std::size_t pos);
// Replaces every maximal invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// An OS path as text, invalid sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The most of an outside text (an error body, a value of the wrong type) an error text quotes.
inline constexpr std::size_t kMaxQuotedBytes = 500;

// The longest start of the text of at most `max_bytes` bytes that does not end inside a
// UTF-8 character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// Decodes the character at `pos` of valid UTF-8 text and moves `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace veltrin
