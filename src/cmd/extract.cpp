#include "cmd/extract.h"

#include <memory>

#include "base/log.h"
#include "cmd/archive_file.h"
#include "progress/display.h"
#include "varchive/reader.h"

namespace vx::cmd {

cli::Command extractCmd{
    .Use = "extract",
    .Short = "Extract a VArchive",
    .Run =
        [](cli::Command& c, const std::vector<std::string>& args) {
          Result<std::string> path = c.Flags().GetString("path");
          extract(args[0], path.err ? std::string(".") : path.value);
        },
    .Complete = CompleteArchive,
};

std::string DestPrefix(const std::string& path) { return path.empty() ? "./" : path + "/"; }

void extract(const std::string& archive, const std::string& path) {
  varchive::Source& src = OpenArchive(archive);
  // Kept until the process ends: a fatal line leaves it as it stands.
  static std::unique_ptr<progress::ProgressDisplay> display;
  display = progress::ProgressDisplay::New();
  // The timer must not draw behind a fatal line.
  log::SetBeforeFatalHook([] { display->abandon(); });
  auto reader = varchive::NewVArchiveReader(src);
  if (!reader) log::Fatalf("%s is not a VArchive", archive.c_str());
  auto cbProgress = [](const std::string& currentFilePath) {
    display->setDescription(currentFilePath);
    (void)display->advance(1);
  };
  if (Error err = reader->Extract(DestPrefix(path), cbProgress)) {
    log::Fatal({"Error : Extract() ", err});
  }
  (void)display->complete();
}

}  // namespace vx::cmd
