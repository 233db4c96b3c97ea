/*
 * Finds, step by step, where one HTTP request ends in a growing buffer, and strips chosen header
 * lines from a finished request. RequestFraming::look dispatches on a step: read_head searches for
 * the blank line and reads the framing headers through framing_of and for_each_header. It then
 * either waits for the Content-Length bytes or hands over to read_chunks, a state machine over
 * size line, chunk data, CR LF and trailer. pos_ and the other members carry progress between
 * calls, so each call must pass the same bytes grown at the end. take_header reads header lines by
 * the same rules as the framing.
 */
#include "request_framing.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace veltrin::bridge {
namespace {

// It matches the LF ending the last header line plus the empty CR LF line; in "GET /
// HTTP/1.1\r\nHost: a\r\n\r\n" it is found at the LF after "a\r", and the head ends three bytes
// later.
constexpr std::string_view kHeadEnd = "\n\r\n";
// A chunk's size line: its digits and any extensions.
constexpr std::size_t kMaxSizeLine = 1024;
// At most 15 hex digits, so a chunk size stays below 16 to the 15th.
constexpr std::size_t kMaxSizeDigits = 15;

// ASCII case-insensitive; the cast keeps tolower from receiving negative chars.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::size_t> decimal(std::string_view text) {
  // Empty text or more than 18 digits is refused, as is any sign, space or other character, such
  // as "+5" or "5 "; "0042" gives 42.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Gives -1 for anything that is not a hex digit, which ends the digits of a size line.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls fn(name, value, line) for each header line of a head, read as the server's parser
// reads header lines: only lines ending in CR LF count, the name is everything before the
// first colon. `line` spans the whole line, its LF included.
template <typename Fn>
void for_each_header(std::string_view head, Fn fn) {
  std::size_t start = head.find('\n') + 1;  // past the request line
  while (start < head.size()) {
    const std::size_t nl = head.find('\n', start);
    if (nl == std::string_view::npos) break;
    const std::size_t line_start = start;
    std::string_view line = head.substr(start, nl - start);
    start = nl + 1;
    if (line.empty() || line.back() != '\r') continue;
    line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The value is trimmed of spaces and tabs but the name is not, so "Content-Length :" matches
    // no framing name.
    fn(line.substr(0, colon), trimmed(line.substr(colon + 1)), head.substr(line_start, start - line_start));
  }
}

// The framing headers of a head.
struct Framing {
  // Counts are kept so a repeated framing header can be refused; each view keeps the last value
  // seen.
  int lengths = 0;
  int encodings = 0;
  std::string_view length;
  std::string_view encoding;
};

Framing framing_of(std::string_view head) {
  Framing framing;
  for_each_header(head, [&](std::string_view name, std::string_view value, std::string_view) {
    if (same_name(name, "Content-Length")) {
      ++framing.lengths;
      framing.length = value;
    } else if (same_name(name, "Transfer-Encoding")) {
      ++framing.encodings;
      framing.encoding = value;
    }
  });
  return framing;
}

}  // namespace

Arrival RequestFraming::look(std::string_view bytes) {
  switch (step_) {
    case Step::kHead:
      return read_head(bytes);
    case Step::kLength:
      // Waits until the buffer holds the head plus the stated body; bytes beyond end_ are not part
      // of this request.
      if (bytes.size() < end_) return Arrival::kPartial;
      step_ = Step::kDone;
      return Arrival::kWhole;
    case Step::kDone:
      return Arrival::kWhole;
    default:
      return read_chunks(bytes);
  }
}

Arrival RequestFraming::read_head(std::string_view bytes) {
  const std::size_t found = bytes.find(kHeadEnd, pos_);
  // An end found past the cap counts as not found; since the bytes then reach past the cap, the
  // result is kHeadTooLarge.
  if (found == std::string_view::npos || found + kHeadEnd.size() > head_cap_) {
    if (bytes.size() >= head_cap_) return Arrival::kHeadTooLarge;
    // The next search starts two bytes short of the end, so a terminator split across reads is
    // still found: after 100 bytes with no end, it starts at 98.
    pos_ = bytes.size() < kHeadEnd.size() ? 0 : bytes.size() - (kHeadEnd.size() - 1);
    return Arrival::kPartial;
  }
  head_end_ = found + kHeadEnd.size();
  const Framing framing = framing_of(bytes.substr(0, head_end_));
  // Two of either header, or both at once, leave the body's length in doubt, so the request is
  // refused.
  if (framing.lengths > 1 || framing.encodings > 1 || (framing.lengths == 1 && framing.encodings == 1))
    return Arrival::kBadRequest;
  if (framing.encodings == 1) {
    // Only the single coding "chunked", in any case, is read; a list such as "gzip, chunked" is
    // refused.
    if (!same_name(framing.encoding, "chunked")) return Arrival::kBadRequest;
    step_ = Step::kChunkSize;
    pos_ = head_end_;
    return read_chunks(bytes);
  }
  std::size_t length = 0;
  // With neither framing header the body is empty and the request ends with its head.
  if (framing.lengths == 1) {
    const auto stated = decimal(framing.length);
    if (!stated) return Arrival::kBadRequest;
    if (*stated > body_cap_) return Arrival::kBodyTooLarge;
    length = *stated;
  }
  end_ = head_end_ + length;
  step_ = Step::kLength;
  // look then answers kWhole at once if the stated body has already arrived.
  return look(bytes);
}

Arrival RequestFraming::read_chunks(std::string_view bytes) {
  for (;;) {
    switch (step_) {
      case Step::kChunkSize: {
        // Checked as the bytes come, so a line that cannot be a size is refused at once.
        const std::string_view rest = bytes.substr(pos_, kMaxSizeLine);
        std::size_t i = 0;
        std::size_t size = 0;
        for (; i < rest.size() && hex_digit(rest[i]) >= 0; ++i) {
          // The check comes before a digit is added, so 15 digits pass and a 16th is refused.
          if (i == kMaxSizeDigits) return Arrival::kBadRequest;
          size = size * 16 + static_cast<std::size_t>(hex_digit(rest[i]));
        }
        // When every byte seen is a digit, it waits for more, unless a whole 1024-byte window
        // holds no end.
        if (i == rest.size()) return rest.size() == kMaxSizeLine ? Arrival::kBadRequest : Arrival::kPartial;
        // After the digits must come an extension, the CR, a space or a tab; "5x\r\n" is refused.
        if (i == 0 || (rest[i] != ';' && rest[i] != '\r' && rest[i] != ' ' && rest[i] != '\t'))
          return Arrival::kBadRequest;
        const std::size_t nl = rest.find('\n', i);
        if (nl == std::string_view::npos) return rest.size() == kMaxSizeLine ? Arrival::kBadRequest : Arrival::kPartial;
        // A size line must end in CR LF.
        if (rest[nl - 1] != '\r') return Arrival::kBadRequest;
        pos_ += nl + 1;
        // The chunks' own lines count too, so tiny chunks cannot make the body unbounded.
        if (size > body_cap_ - data_ || pos_ - head_end_ - data_ > body_cap_) return Arrival::kBodyTooLarge;
        // For "5\r\nhello\r\n0\r\n\r\n" after a head ending at H, the first size line leaves pos_
        // at H+3 with data_ 5, the data and its CR LF bring pos_ to H+10, and the "0" line leaves
        // it at H+13 with 13 - 5 = 8 framing bytes; the empty trailer line ends the request at
        // H+15.
        data_ += size;
        chunk_left_ = size;
        step_ = size == 0 ? Step::kTrailer : Step::kChunkData;
        // Set at each size line, so after the zero-size chunk it marks where the trailer section
        // starts.
        trailer_ = pos_;
        break;
      }
      case Step::kChunkData: {
        // Takes what has arrived of the chunk, at most what is left of it.
        const std::size_t here = std::min(chunk_left_, bytes.size() - pos_);
        pos_ += here;
        chunk_left_ -= here;
        if (chunk_left_ > 0) return Arrival::kPartial;
        step_ = Step::kChunkEnd;
        break;
      }
      case Step::kChunkEnd: {
        const std::string_view rest = bytes.substr(pos_, 2);
        // Checked against the bytes present so far, so a wrong first byte is refused before the
        // second arrives.
        if (!std::string_view("\r\n").starts_with(rest)) return Arrival::kBadRequest;
        if (rest.size() < 2) return Arrival::kPartial;
        pos_ += 2;
        step_ = Step::kChunkSize;
        break;
      }
      case Step::kTrailer: {
        // Trailer lines, then an empty line; held to the head's bytes.
        const std::size_t nl = bytes.find('\n', pos_);
        if (nl == std::string_view::npos)
          return bytes.size() - trailer_ > head_cap_ ? Arrival::kHeadTooLarge : Arrival::kPartial;
        // A bare LF, or a line not ending in CR LF, is refused.
        if (nl == pos_ || bytes[nl - 1] != '\r') return Arrival::kBadRequest;
        // A line holding only CR LF ends the trailer and the request.
        const bool last = nl == pos_ + 1;
        pos_ = nl + 1;
        if (last) {
          end_ = pos_;
          step_ = Step::kDone;
          return Arrival::kWhole;
        }
        break;
      }
      default:
        // Reached at kDone; the head and length steps do not enter this loop.
        return Arrival::kWhole;
    }
  }
}

std::vector<std::string> take_header(std::string& request, std::string_view name) {
  // With no end of head nothing is taken and the request stays as it is.
  const std::size_t head_end = request.find(kHeadEnd);
  if (head_end == std::string::npos) return {};
  std::vector<std::string> values;
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // where each taken line starts, and its size
  const std::string_view head = std::string_view(request).substr(0, head_end + kHeadEnd.size());
  for_each_header(head, [&](std::string_view found, std::string_view value, std::string_view line) {
    if (!same_name(found, name)) return;
    values.emplace_back(value);
    // Offsets into head are also offsets into request, since head views its start.
    lines.emplace_back(static_cast<std::size_t>(line.data() - head.data()), line.size());
  });
  // Lines are erased from the last back, so the offsets of earlier ones stay valid.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) request.erase(line->first, line->second);
  return values;
}

}  // namespace veltrin::bridge
