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

Result<FileSpec> VArchiveReader::Next() {
  if (ReadAhead* a = lookahead()) {
    auto res = a->Next();
    settle();
    return res;
  }
  auto res = parser.Next();
  nextBlocType = parser.Type();
  return res;
}

Result<int64_t> VArchiveReader::ReadBloc(Writer* writeto) {
  if (ReadAhead* a = lookahead()) {
    auto res = a->ReadBloc(writeto);
    settle();
    return res;
  }
  auto res = parser.ReadBloc(writeto);
  nextBlocType = parser.Type();
  return res;
}

Error VArchiveReader::NextEntry(EntryKind& kind, std::string_view& path) {
  if (ReadAhead* a = lookahead()) {
    Error err = a->NextEntry(kind, path);
    settle();
    return err;
  }
  Error err = parser.NextEntry(kind, path);
  nextBlocType = parser.Type();
  return err;
}

void VArchiveReader::SetDecodePool(std::shared_ptr<DecodePool> pool) { givenPool = std::move(pool); }

ReadAhead* VArchiveReader::lookahead() {
  if (!ahead && aheadWanted.value_or(false)) ahead = std::make_unique<ReadAhead>(parser, givenPool);
  return ahead.get();
}

void VArchiveReader::settle() {
  nextBlocType = ahead->Type();
  if (ahead->Failed()) StopDecodeAhead();
}

void VArchiveReader::StopDecodeAhead() {
  if (ahead) ahead->Stop();
  ahead.reset();
  givenPool.reset();
  aheadWanted = false;
}

}  // namespace vx::varchive
