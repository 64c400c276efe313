// Contents and outputs for the decoding tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "support/sources.h"
#include "decode/decode.h"
#include "format/payload.h"

namespace vx::testing {

// n bytes that compress somewhat, like real files: text lines, runs of one
// byte and stretches of noise, the same for the same seed.
inline std::string Mixed(size_t n, uint32_t seed = 1) {
  std::string s;
  s.reserve(n + 64);
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (s.size() < n) {
    switch (next() % 3) {
      case 0:
        s += "line " + std::to_string(next() % 1000) + ": the quick brown fox jumps over the lazy dog\n";
        break;
      case 1:
        s.append(next() % 300, static_cast<char>(next()));
        break;
      default:
        for (uint32_t i = next() % 200; i > 0; --i) s += static_cast<char>(next());
    }
  }
  s.resize(n);
  return s;
}

// Keeps what it is given and the size of every write.
class RecordingWriter : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    data.append(bytes);
    sizes.push_back(bytes.size());
    return {};
  }
  std::string data;
  std::vector<size_t> sizes;
};

// Takes `room` bytes, then refuses like a full disk. A write that does not
// fit is refused whole.
class FullDiskWriter : public Writer {
 public:
  explicit FullDiskWriter(size_t room = 0) : room_(room) {}
  Error Write(std::string_view bytes) override {
    if (bytes.size() > room_) return SysError("write", "out/big.bin", ENOSPC);
    room_ -= bytes.size();
    data.append(bytes);
    return {};
  }
  std::string data;

 private:
  size_t room_;
};

// Offers `room` bytes of its own memory to be filled in place, as a
// decoding job's output does; what is written otherwise is copied. Bytes
// written into the room but not committed are lost, as they would be there.
class RoomWriter : public Writer {
 public:
  explicit RoomWriter(size_t room) : room_(room, '\0') {}
  Error Write(std::string_view bytes) override {
    data.append(bytes);
    return {};
  }
  std::span<char> Space() override { return room_; }
  void Commit(size_t n) override { data.append(room_.data(), n); }
  std::string data;

 private:
  std::string room_;
};

// How a decoder test takes its payload: whole from memory (piece 0), or in
// pieces of at most `piece` bytes from a source that hands out no more per
// read, as a payload is taken from an archive file.
inline const size_t kPieceSizes[] = {0, 16, 1000};

using DecodeFn = Error (*)(varchive::PayloadInput&, Writer&, int64_t&);

inline Error DecodeIn(DecodeFn decode, std::string_view payload, size_t piece, Writer& out, int64_t& written) {
  if (piece == 0) {
    varchive::MemoryInput in(payload);
    return decode(in, out, written);
  }
  TrickleSource src(std::string(payload), piece);
  varchive::BufferedReader reader(src);
  varchive::PageBuffer buf;
  varchive::StreamInput in(reader, payload.size(), buf, piece);
  return decode(in, out, written);
}

// What one decoding call gave: the output, the count it reported, the error.
struct Decoded {
  std::string out;
  int64_t written = 0;
  Error err;
};

inline Decoded DecodeAll(DecodeFn decode, std::string_view payload, size_t piece = 0) {
  Decoded d;
  StringWriter out;
  d.err = DecodeIn(decode, payload, piece, out, d.written);
  d.out = std::move(out.data);
  return d;
}

// The same, into an output that offers `room` bytes to fill in place.
inline Decoded DecodeInPlace(DecodeFn decode, std::string_view payload, size_t room) {
  Decoded d;
  RoomWriter out(room);
  d.err = DecodeIn(decode, payload, 0, out, d.written);
  d.out = std::move(out.data);
  return d;
}

// One payload of a decoder's table and what it must give: exactly `out`
// reaches the output, also when it fails, and it fails only with the
// decoder's own failure text.
struct DecodeCase {
  const char* name;
  std::string payload;
  std::string out;
  bool ok;
};

// Runs every case whole, in each size of pieces, and whole into outputs
// that offer room smaller than a block and room for any block.
inline void ExpectDecodeCases(DecodeFn decode, const std::vector<DecodeCase>& cases, std::string_view failure) {
  struct Way {
    size_t piece = 0;
    size_t room = 0;
  };
  std::vector<Way> ways;
  for (size_t piece : kPieceSizes) ways.push_back({piece, 0});
  for (size_t room : {size_t{1000}, size_t{1} << 20}) ways.push_back({0, room});
  for (const DecodeCase& c : cases) {
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(w.piece) + ", room " + std::to_string(w.room));
      Decoded d = w.room ? DecodeInPlace(decode, c.payload, w.room) : DecodeAll(decode, c.payload, w.piece);
      EXPECT_EQ(!d.err, c.ok) << d.err.Message();
      if (d.err) {
        EXPECT_EQ(d.err.Message(), failure);
      }
      EXPECT_EQ(d.out.size(), c.out.size());
      EXPECT_TRUE(d.out == c.out);
      EXPECT_EQ(d.written, static_cast<int64_t>(d.out.size()));
    }
  }
}

}  // namespace vx::testing
