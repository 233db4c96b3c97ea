#pragma once
// The embedded front end: path keys to Brotli-compressed file bytes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

struct Asset {
  std::string_view key;  // begins with "/"
  std::span<const std::uint8_t> brotli;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

  std::span<const Asset> entries() const { return entries_; }
  const Asset* find(std::string_view key) const;

 private:
  std::span<const Asset> entries_;
};

// "%2F" and friends become bytes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

// The entry that answers a request path: the decoded path, then with ".html",
// then with "/index.html", and at last "/index.html". Null only when the table
// has no "/index.html" either.
const Asset* lookup_asset(const AssetTable& table, std::string_view request_path);

// Decompressed bytes of one entry; nothing is kept between calls.
Result<std::string> decompress(const Asset& asset);

// Content type from the key's extension, falling back on a look at the content.
std::string content_type_for(std::string_view key, std::string_view content);

}  // namespace veltrin
