#include "varchive/reader.h"

namespace vx::varchive {

// Placeholder until extraction lands.
Error VArchiveReader::Extract(const std::string&, const std::function<void(const std::string&)>&) {
  return Error::New("extraction is not available yet");
}

}  // namespace vx::varchive
