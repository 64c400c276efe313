/*
 * Hands each step to a lookahead object that is made on first use, then brings the reader's own
 * state back in line with it. The three ahead methods share one path: get the lookahead, take one
 * result from it, and settle before returning.
 */
#include "format/reader.h"

#include <utility>

#include "decode/pool.h"
#include "format/read_ahead.h"

namespace vx::varchive {

VArchiveReader::VArchiveReader(Source& r) : parser(r, kReaderBuffer) {}
VArchiveReader::~VArchiveReader() = default;

std::unique_ptr<VArchiveReader> VArchiveReader::New(Source& r) {
  std::unique_ptr<VArchiveReader> v(new VArchiveReader(r));
  if (v->parser.Start()) return nullptr;
  v->nextBlocType = v->parser.Type();
  return v;
}

Result<FileSpec> VArchiveReader::aheadNext() {
  auto res = lookahead().Next();
  settle();
  return res;
}

Result<int64_t> VArchiveReader::aheadReadBloc(Writer* writeto) {
  auto res = lookahead().ReadBloc(writeto);
  settle();
  return res;
}

Error VArchiveReader::aheadNextEntry(EntryKind& kind, std::string_view& path) {
  Error err = lookahead().NextEntry(kind, path);
  settle();
  return err;
}

void VArchiveReader::SetDecodePool(std::shared_ptr<DecodePool> pool) { givenPool = std::move(pool); }

ReadAhead& VArchiveReader::lookahead() {
  if (!ahead) ahead = std::make_unique<ReadAhead>(parser, givenPool);
  return *ahead;
}

void VArchiveReader::settle() {
  nextBlocType = ahead->Type();
  // Type() is read before this, since stopping destroys the lookahead.
  if (ahead->Failed()) StopDecodeAhead();
}

void VArchiveReader::StopDecodeAhead() {
  if (ahead) ahead->Stop();
  ahead.reset();
  givenPool.reset();
  // False rather than empty, so a later DecodeAheadByDefault(true) leaves it off.
  aheadWanted = false;
}

}  // namespace vx::varchive
