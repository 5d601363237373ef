// PathReader: the log writer's read of the path buffer that the front end
// fills without a lock. The writer's sources are built into this test,
// which reaches the path read's test seam.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log_test_support.h"
#include "zanto/log/log_file.h"

namespace {

class LogPathReader : public LogFixture {};

// The front end fills the path buffer without a lock: clear, then copy. A
// call whose reads of the buffer meet that change half made writes to the
// last path it took, never to a part of a path or nowhere; a new path is
// taken once it has stood still for a while, an empty one included.
TEST_F(LogPathReader, PathHalfChangedUnderTheReaderKeepsTheLastWholePath) {
  struct Case {
    const char* name;
    std::string reads[3];  // the buffer as the call's first, second and third read find it
    std::string expected;  // the file the line goes to, in the folder; empty: none
  };
  const std::string kept = "kept.log";
  const std::string next = "next_log_file.log";
  const std::string part = next.substr(0, 6);
  const Case cases[] = {
      {"cleared, then copied", {"", next, next}, kept},
      {"copied in part, then whole", {part, next, next}, kept},
      {"the old path cleared from its end", {kept.substr(0, 3), "", ""}, kept},
      {"whole, then cleared for the next change", {next, "", ""}, kept},
      {"cleared for two reads, then copied", {"", "", next}, kept},
      {"copied in part for two reads, then whole", {part, part, next}, kept},
      {"unchanged", {kept, kept, kept}, kept},
      {"settled", {next, next, next}, next},
      {"settled empty", {"", "", ""}, ""},
  };
  static std::string laterReads[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    setPath(dir + "/" + kept);
    quenra_log("settled first");
    auto inDir = [this](const std::string& name) { return name.empty() ? name : dir + "/" + name; };
    setPath(inDir(c.reads[0]));
    laterReads[0] = inDir(c.reads[1]);
    laterReads[1] = inDir(c.reads[2]);
    zanto::log::pathReadHook = [](int read) { setPath(laterReads[read - 2]); };
    mirrored();
    quenra_log("the line");
    zanto::log::pathReadHook = nullptr;
    EXPECT_EQ(mirrored(), std::vector<std::string>{"the line\n"});
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expectedFiles{kept};
    if (!c.expected.empty() && c.expected != kept) expectedFiles.push_back(c.expected);
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files, expectedFiles) << "no file named after a part of a path";
    for (const auto& file : files) {
      const bool gotLine = read(dir + "/" + file).find("] the line\n") != std::string::npos;
      EXPECT_EQ(gotLine, file == c.expected) << file;
    }
  }
}

}  // namespace
