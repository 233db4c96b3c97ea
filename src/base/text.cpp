#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace veltrin {
namespace {

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Length of the valid UTF-8 sequence at pos, or 0 with `bad` set to the length
// of the maximal invalid subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(pos);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return 0;
    const unsigned char t = b(pos + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// ICU's full mapping of the whole text; invalid UTF-8 becomes U+FFFD first.
std::string whole_text_lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// For ASCII text the lower-case mapping and the folding are both this.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the full folding of the character may differ from its simple folding, that is,
// give more than one character: "ß", "İ", "ŉ", "ǰ", two Greek letters with dialytika and
// tonos, "և", five Latin letters with a mark or a hook and "ẞ", the Greek extended block, and
// the Latin and Armenian ligatures. The test against ICU over every character holds this
// list to the ICU in use.
bool may_fold_to_several(UChar32 c) {
  if (c < 0x1E96)
    return c == 0xDF || c == 0x130 || c == 0x149 || c == 0x1F0 || c == 0x390 || c == 0x3B0 || c == 0x587;
  return c <= 0x1E9E || (c >= 0x1F50 && c <= 0x1FFF) || (c >= 0xFB00 && c <= 0xFB17);
}

// Room for what one character folds to: at most three characters of four bytes.
constexpr std::size_t kMaxFoldedBytes = 12;

// ICU's full folding of one character, written as UTF-8 at `at`, which has room for it.
void put_full_folding(std::string& out, std::int32_t& at, UChar32 c) {
  UChar in[2];
  std::int32_t in_length = 0;
  U16_APPEND_UNSAFE(in, in_length, c);
  UChar folded[4];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = u_strFoldCase(folded, 4, in, in_length, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    U8_APPEND_UNSAFE(out.data(), at, u_foldCase(c, U_FOLD_CASE_DEFAULT));
    return;
  }
  for (std::int32_t i = 0; i < length;) {
    UChar32 f = 0;
    U16_NEXT(folded, i, length, f);
    U8_APPEND_UNSAFE(out.data(), at, f);
  }
}

}  // namespace

std::string fold_case(std::string_view text) {
  if (is_ascii(text)) return ascii_lowered(text);
  // Full folding has no context: each character is folded on its own, and all but a few
  // fold to one character, which the simple folding gives without a round trip through
  // UTF-16.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out(text.size() + text.size() / 2 + kMaxFoldedBytes, '\0');
  std::int32_t in = 0, at = 0;
  while (in < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, in, length, c);
    if (out.size() - static_cast<std::size_t>(at) < kMaxFoldedBytes) out.resize(out.size() * 2);
    if (c < 0) {
      U8_APPEND_UNSAFE(out.data(), at, 0xFFFD);  // the maximal invalid sequence, as to_valid_utf8 replaces it
    } else if (c < 0x80) {
      out[static_cast<std::size_t>(at++)] = static_cast<char>(ascii_lower(static_cast<char32_t>(c)));
    } else if (may_fold_to_several(c)) {
      put_full_folding(out, at, c);
    } else {
      U8_APPEND_UNSAFE(out.data(), at, u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
  }
  out.resize(static_cast<std::size_t>(at));
  return out;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lowered(text);
  // The full mapping of the root locale differs from the simple one, character by character,
  // only for U+0130 (two characters) and U+03A3 (final or not by its context). Valid text
  // without them, nearly every name, is mapped here without a round trip through UTF-16.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out(text.size() + text.size() / 2 + 4, '\0');
  std::int32_t in = 0, at = 0;
  while (in < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, in, length, c);
    if (c < 0 || c == 0x130 || c == 0x3A3) return whole_text_lower(text);
    if (out.size() - static_cast<std::size_t>(at) < U8_MAX_LENGTH) out.resize(out.size() * 2);
    U8_APPEND_UNSAFE(out.data(), at, c < 0x80 ? ascii_lower(static_cast<char32_t>(c)) : u_tolower(c));
  }
  out.resize(static_cast<std::size_t>(at));
  return out;
}

std::string upper_char(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toUpper(icu::Locale::getRoot());
  return to_utf8(s);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_numeric(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::string_view trim_if(std::string_view text, bool (*trimmed)(char32_t)) {
  // Bytes that are not UTF-8 (a path's) are no white space, whatever next_char makes of them.
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (utf8_char_length(text, begin) == 0) break;
    std::size_t next = begin;
    if (!trimmed(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (utf8_char_length(text, start) != end - start) break;
    std::size_t p = start;
    if (!trimmed(next_char(text, p))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_white_space(std::string_view text) { return trim_if(text, is_white_space); }

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // back off over continuation bytes (10xxxxxx) to the start of the cut character
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Paths are mostly ASCII: check eight bytes at a time until the first non-ASCII byte.
  for (std::uint64_t word = 0; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  std::size_t bad = 0;
  while (i < bytes.size()) {
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_char_length(std::string_view bytes, std::size_t pos) {
  std::size_t bad = 0;
  return valid_sequence(bytes, pos, bad);
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t c = b(pos);
  std::size_t len = 1;
  char32_t cp = c;
  if (c >= 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else if (c >= 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xC0) {
    len = 2;
    cp = c & 0x1F;
  }
  if (pos + len > text.size()) {  // cut-off text: report the replacement character
    pos = text.size();
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(pos + k) & 0x3F);
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace veltrin
