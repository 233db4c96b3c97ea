/*
 * Serves the embedded front end. A request path is percent-decoded and tried against the table
 * under a few key forms, the chosen entry is inflated with the Brotli streaming decoder, and a
 * content type is picked from its key or its first bytes. Lookup is a linear scan over a span, so
 * the first entry with a matching key wins.
 */
#include "shell/asset_table.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace veltrin {

const Asset* AssetTable::find(std::string_view key) const {
  for (const Asset& a : entries_)
    if (a.key == key) return &a;
  return nullptr;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text side is lowercased, so suffixes must be given in lower case; "INDEX.HTML" still
// ends with ".html".
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char s, char t) { return std::tolower(static_cast<unsigned char>(t)) == s; });
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'. A trailing "%4" or a "%zz" is copied as it
    // stands, so "a%2Fb" becomes "a/b" but "a%zz" stays "a%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* lookup_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "index.html";
  // For "docs" the tries are "/docs", "/docs.html" and "/docs/index.html", then "/index.html". An
  // empty path becomes "/index.html".
  const std::string key = path.front() == '/' ? path : "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if (const Asset* a = table.find(candidate)) return a;
  return table.find("/index.html");
}

Result<std::string> decompress(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("Could not start the Brotli decoder");
  std::string out;
  std::array<std::uint8_t, 16384> buffer{};
  const std::uint8_t* next_in = asset.brotli.data();
  std::size_t avail_in = asset.brotli.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass fills at most one 16 KiB buffer and appends what was produced, repeating while the
  // decoder still has output to give.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  // The error code is read before the state is destroyed. A stream that stops while still needing
  // input is reported as truncated.
  const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(state);
  BrotliDecoderDestroyInstance(state);
  if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
  if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("Truncated Brotli data for " + std::string(asset.key));
  return fail("Bad Brotli data for " + std::string(asset.key) + ": " + BrotliDecoderErrorString(code));
}

std::string content_type_for(std::string_view key, std::string_view content) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},         {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},    {".css", "text/css"},           {".json", "application/json"},
      {".svg", "image/svg+xml"},      {".png", "image/png"},          {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},        {".webp", "image/webp"},
      {".woff2", "font/woff2"},       {".woff", "font/woff"},         {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ends_with_ci(key, ext)) return std::string(type);
  // Without a known extension, up to 64 bytes are lowercased and checked, after leading
  // whitespace, for an HTML doctype or tag. Anything else is treated as raw bytes.
  std::string head(content.substr(0, 64));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto start = head.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && (head.compare(start, 14, "<!doctype html") == 0 || head.compare(start, 5, "<html") == 0))
    return "text/html";
  return "application/octet-stream";
}

}  // namespace veltrin
