#pragma once
// Where one HTTP request ends in the bytes read from a connection, so the harness can wait
// for a whole request without a worker and hand a worker nothing less. The head ends at its
// first empty line; the body is what Content-Length states, or chunks up to the last one
// and its trailer section. Anything the body framing cannot be read from is refused.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::bridge {

enum class Arrival {
  kPartial,        // more bytes are needed
  kWhole,          // the request ends at end()
  kBadRequest,     // the framing cannot be read (400)
  kHeadTooLarge,   // no end of head within the head's bytes (431)
  kBodyTooLarge,   // more body than the cap (413)
};

class RequestFraming {
 public:
  RequestFraming(std::size_t head_cap, std::size_t body_cap) : head_cap_(head_cap), body_cap_(body_cap) {}

  // `bytes` is everything read from the connection so far; each call passes the same bytes
  // with more appended. Parsing goes on from where the last call stopped.
  Arrival look(std::string_view bytes);

  bool head_complete() const { return head_end_ != 0; }
  std::size_t end() const { return end_; }

 private:
  enum class Step { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone };

  Arrival read_head(std::string_view bytes);
  Arrival read_chunks(std::string_view bytes);

  std::size_t head_cap_;
  std::size_t body_cap_;
  Step step_ = Step::kHead;
  std::size_t pos_ = 0;       // where parsing goes on
  std::size_t head_end_ = 0;  // the first byte after the head, once known
  std::size_t end_ = 0;       // the first byte after the request, once whole
  std::size_t chunk_left_ = 0;
  std::size_t data_ = 0;      // chunk bytes stated so far
  std::size_t trailer_ = 0;   // where the trailer section starts
};

// Takes every header line named `name` (in any case) out of a request's head, read as the
// server's parser reads header lines, and returns their values in order.
std::vector<std::string> take_header(std::string& request, std::string_view name);

}  // namespace veltrin::bridge
