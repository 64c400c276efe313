// Decoding ahead. Every data block is an independent stream, so while the
// reader's thread decodes or writes one block, a worker decodes the
// compressed blocks after it into buffers of its own, and the reader's
// thread, when it would only wait for the worker, decodes one of them too.
// Contents still reach the output strictly in archive order, and each one as
// the reader's own decoding would have written it: the same bytes, then the
// same error.
//
// A scout on the worker walks the archive ahead of the reader to find the
// blocks. It needs a source that can be read anywhere from another thread (a
// regular file); a pipe is decoded on the reader's thread alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "varchive/page_buffer.h"
#include "varchive/reader.h"
#include "varchive/source.h"

namespace vx::varchive {

class DecodeAhead {
 public:
  // Content kept per block decoded ahead; a block that decodes to more is
  // left to the reader, which writes it as it goes. Memory stays at
  // kBlocks * kSlot whatever the archive claims.
  static constexpr size_t kSlot = size_t{1} << 20;
  // Blocks found ahead and not yet taken by the reader, at most.
  static constexpr size_t kBlocks = 4;
  // Archive bytes the scout may run ahead of the reader.
  static constexpr uint64_t kWindow = uint64_t{64} << 20;

  // Null when `src` cannot be read from another thread.
  static std::unique_ptr<DecodeAhead> New(const Source& src);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The reader stands at a compressed payload that the source holds whole.
  // True when it was decoded ahead: its content has then been written to
  // `out`, with `written` and `err` as the decoder's own call would leave
  // them. False: the reader decodes it itself, and meanwhile the worker
  // goes on with the blocks after it.
  bool Take(const BlocAt& bloc, Writer& out, int64_t& written, Error& err);

  // Waits until the worker has found and decoded all it may for now; for
  // tests, which then know which blocks were decoded ahead.
  void Settle();

  // Whether a second processor is there to run the worker.
  static bool Worthwhile();

 private:
  struct Job;
  explicit DecodeAhead(std::unique_ptr<Source> src);

  void run();
  void decode(Job& job);
  Job* firstWaiting();
  size_t pending() const;
  // Whether the scout may look for another block now.
  bool mayScout() const;
  bool idle() const;
  // Decodes a waiting job on this thread, unlocked meanwhile.
  void runJob(std::unique_lock<std::mutex>& lk, Job& job);
  void startDecoding(Job& job);
  void finish(Job& job);
  void release(Job& job);
  // The scout, on the worker only.
  void openScout(uint64_t at);
  std::optional<BlocAt> scoutStep();

  std::unique_ptr<Source> src_;  // this object's own copy of the source

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> jobs_;  // in archive order
  std::vector<std::unique_ptr<PageBuffer>> spare_;
  bool stop_ = false;
  bool started_ = false;
  uint64_t readerAt_ = 0;            // the payload the reader last stood at
  std::optional<uint64_t> restart_;  // where the scout is to start again
  uint64_t scoutGen_ = 0;            // counts restarts
  uint64_t scoutAt_ = 0;             // how far the scout got
  bool scoutEnded_ = true;
  std::thread worker_;

  // Worker only.
  std::unique_ptr<Source> scoutSrc_;
  std::unique_ptr<VArchiveReader> scout_;
  bool scoutInFile_ = false;
};

}  // namespace vx::varchive
