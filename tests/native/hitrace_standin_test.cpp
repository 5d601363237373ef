// The trace stand-in's file. The library reads ZANTO_HITRACE_OUT once, when
// it loads, so each case starts this binary again as a child with the
// variable set (or not) and a scenario to play (main, below), then reads the
// file the child left the way a systrace text importer reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <hitrace/standin.h>
#include <hitrace/trace.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fork_support.h"

extern char** environ;

namespace {

// The device's entry points, as the libraries' weak references name them.
static_assert(std::is_same_v<decltype(&OH_HiTrace_StartTrace), void (*)(const char*)>);
static_assert(std::is_same_v<decltype(&OH_HiTrace_FinishTrace), void (*)()>);
static_assert(std::is_same_v<decltype(&OH_HiTrace_StartAsyncTrace), void (*)(const char*, int32_t)>);
static_assert(std::is_same_v<decltype(&OH_HiTrace_FinishAsyncTrace), void (*)(const char*, int32_t)>);
static_assert(std::is_same_v<decltype(&OH_HiTrace_CountTrace), void (*)(const char*, int64_t)>);

constexpr const char* kVariable = "ZANTO_HITRACE_OUT";
constexpr const char* kScenarioFlag = "--hitrace-scenario=";
constexpr const char* kHeaderLines[] = {
    "# tracer: nop",
    "#",
    "#           TASK-PID     CPU#  ||||    TIMESTAMP  FUNCTION",
    "#              | |         |   ||||       |         |",
};
constexpr int kRounds = 1000;
constexpr const char* kMainThreadName = "hit main";

int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

int64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// One call of the trace API, and what its line must carry.
struct Call {
  char phase;                       // B, E, S, F or C
  std::optional<std::string> name;  // as passed (nullopt: a null pointer)
  int64_t value = 0;                // task id or count
  std::string written = {};         // the name as the line carries it
};

void perform(const Call& call) {
  const char* name = call.name ? call.name->c_str() : nullptr;
  switch (call.phase) {
    case 'B':
      OH_HiTrace_StartTrace(name);
      break;
    case 'E':
      OH_HiTrace_FinishTrace();
      break;
    case 'S':
      OH_HiTrace_StartAsyncTrace(name, static_cast<int32_t>(call.value));
      break;
    case 'F':
      OH_HiTrace_FinishAsyncTrace(name, static_cast<int32_t>(call.value));
      break;
    case 'C':
      OH_HiTrace_CountTrace(name, call.value);
      break;
    default:
      break;
  }
}

// The thread names the workers give themselves, and as lines carry them.
const char* workerThreadName(int worker) { return worker == 1 ? "hit-1 a" : "hit-2\nb"; }
std::string workerComm(int worker) { return worker == 1 ? "hit-1 a" : "hit-2 b"; }

int32_t asyncId(int worker, int round) { return worker * 100'000 + round; }

// Each worker's calls after its "tid" counter.
std::vector<Call> workerCalls(int worker) {
  const std::string k = std::to_string(worker);
  std::vector<Call> calls;
  for (int i = 0; i < kRounds; ++i) {
    calls.push_back({'B', "outer|" + k, 0, "outer " + k});
    calls.push_back({'B', "inner\nline " + k, 0, "inner line " + k});
    calls.push_back({'C', "count " + k, i, "count " + k});
    calls.push_back({'E', std::nullopt});
    calls.push_back({'S', "async " + k, asyncId(worker, i), "async " + k});
    calls.push_back({'E', std::nullopt});
  }
  return calls;
}

// The main thread's calls after the workers are done: the ends of their
// async spans, then names and values at their edges.
std::vector<Call> mainCalls() {
  std::vector<Call> calls;
  for (int worker : {1, 2}) {
    const std::string name = "async " + std::to_string(worker);
    for (int i = 0; i < kRounds; ++i) calls.push_back({'F', name, asyncId(worker, i), name});
  }
  const std::string longName = std::string(1023, 'x') + "\xC3\xA9" + "tail";  // é across the cut
  const Call edges[] = {
      {'B', std::nullopt, 0, "[empty]"},
      {'E', std::nullopt},
      {'B', "", 0, "[empty]"},
      {'E', std::nullopt},
      {'B', "a\r\nb|c", 0, "a  b c"},
      {'E', std::nullopt},
      {'B', "名前|名", 0, "名前 名"},
      {'E', std::nullopt},
      {'B', longName, 0, std::string(1023, 'x')},
      {'E', std::nullopt},
      {'B', std::string(1024, 'y') + "z", 0, std::string(1024, 'y')},
      {'E', std::nullopt},
      {'C', std::nullopt, -5, "[empty]"},
      {'C', "max", std::numeric_limits<int64_t>::max(), "max"},
      {'C', "min", std::numeric_limits<int64_t>::min(), "min"},
      {'S', std::nullopt, std::numeric_limits<int32_t>::min(), "[empty]"},
      {'F', "", std::numeric_limits<int32_t>::min(), "[empty]"},
      {'S', "pipe|id\n", std::numeric_limits<int32_t>::max(), "pipe id "},
      {'F', "pipe|id\n", std::numeric_limits<int32_t>::max(), "pipe id "},
  };
  calls.insert(calls.end(), std::begin(edges), std::end(edges));
  return calls;
}

// ---- The scenarios, each run in a child started with the variable set ----

// Exit statuses of a scenario that found something wrong itself.
enum ScenarioStatus {
  kPassed = 0,
  kWrittenBeforeFlush = 10,
  kFlushWroteNoLine,
  kFlushFailed,
  kFlushSucceededOnAFullDevice,
  kChildFailed,
  kForkedChildrenStuckOrFailed,
  kNoUnreadablePage,
  kUnknownScenario,
};

std::string describe(int status) {
  switch (status) {
    case kWrittenBeforeFlush:
      return "an event reached the file before a flush or a full buffer";
    case kFlushWroteNoLine:
      return "flush() appended nothing";
    case kFlushFailed:
      return "flush() failed";
    case kFlushSucceededOnAFullDevice:
      return "flush() succeeded although the write failed";
    case kChildFailed:
      return "the forked child failed";
    case kForkedChildrenStuckOrFailed:
      return "children forked while threads traced hung or failed";
    case kNoUnreadablePage:
      return "mmap could not make an unreadable page";
    case kUnknownScenario:
      return "unknown scenario, or no ZANTO_HITRACE_OUT";
    case -1:
      return "it did not exit (a signal, or killed at the time limit)";
    default:
      return "exit status " + std::to_string(status);
  }
}

off_t fileSize(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 ? status.st_size : -1;
}

// Events of all five kinds from the main thread and two workers, with the
// tid each thread reports as a counter; ends with a normal exit.
int playThreads() {
  pthread_setname_np(pthread_self(), kMainThreadName);
  const char* path = std::getenv(kVariable);
  if (path == nullptr) return kUnknownScenario;
  const off_t headerOnly = fileSize(path);
  OH_HiTrace_CountTrace("tid", threadId());
  if (fileSize(path) != headerOnly) return kWrittenBeforeFlush;
  if (!hitrace_standin::flush()) return kFlushFailed;
  const off_t oneLine = fileSize(path);
  if (oneLine <= headerOnly) return kFlushWroteNoLine;

  std::vector<std::thread> workers;
  for (int worker : {1, 2}) {
    workers.emplace_back([worker] {
      pthread_setname_np(pthread_self(), workerThreadName(worker));
      OH_HiTrace_CountTrace("tid", threadId());
      for (const Call& call : workerCalls(worker)) perform(call);
    });
  }
  for (auto& worker : workers) worker.join();
  for (const Call& call : mainCalls()) perform(call);
  return kPassed;  // the rest reaches the file at exit
}

// Forks with events buffered, then while two threads trace; each child
// records one event of its own.
int playFork() {
  pthread_setname_np(pthread_self(), kMainThreadName);
  OH_HiTrace_CountTrace("pid", getpid());
  OH_HiTrace_StartTrace("before fork");
  OH_HiTrace_FinishTrace();
  const pid_t child = fork();
  if (child == 0) {
    OH_HiTrace_CountTrace("child", 1);
    std::exit(0);  // written by the exit flush, with the parent's events left out
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return kChildFailed;
  }
  auto busy = [](int i) {
    OH_HiTrace_StartTrace("busy");
    OH_HiTrace_CountTrace("busy count", i);
    OH_HiTrace_FinishTrace();
  };
  ForkOutcome outcome = forkWhileBusy({busy, busy}, [](int i) {
    OH_HiTrace_CountTrace("forked", i);
    return hitrace_standin::flush() ? 0 : kForkedChildFailed;
  });
  if (outcome.children.size() != static_cast<size_t>(kForkedChildren) || outcome.stuck != 0 || outcome.failed != 0) {
    return kForkedChildrenStuckOrFailed;
  }
  OH_HiTrace_StartTrace("after fork");
  OH_HiTrace_FinishTrace();
  return kPassed;
}

// Calls with a name that cannot be read: a stand-in that records nothing
// returns before it looks. Then sets the variable, which is read at load
// only, and traces again.
int playQuiet(const char* latePath) {
  const long page = sysconf(_SC_PAGESIZE);
  void* unreadable = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (unreadable == MAP_FAILED) return kNoUnreadablePage;
  const char* name = static_cast<const char*>(unreadable);
  for (int i = 0; i < 1000; ++i) {
    OH_HiTrace_StartTrace(name);
    OH_HiTrace_CountTrace(name, i);
    OH_HiTrace_FinishTrace();
    OH_HiTrace_StartAsyncTrace(name, i);
    OH_HiTrace_FinishAsyncTrace(name, i);
  }
  setenv(kVariable, latePath, 1);
  std::thread other([] { OH_HiTrace_StartTrace("late"); });
  other.join();
  OH_HiTrace_FinishTrace();
  OH_HiTrace_CountTrace("late", 1);
  return hitrace_standin::flush() ? kPassed : kFlushFailed;
}

constexpr int kFullDeviceEvents = 3000;  // lines of about 80 bytes: past the flush size more than once

// Every write fails (/dev/full): the events are dropped and counted.
int playFullDevice() {
  for (int i = 0; i < kFullDeviceEvents; ++i) OH_HiTrace_CountTrace("n", i);
  OH_HiTrace_CountTrace("n", -1);  // waits in the buffer
  if (hitrace_standin::flush()) return kFlushSucceededOnAFullDevice;
  OH_HiTrace_StartTrace("late");
  OH_HiTrace_FinishTrace();
  return kPassed;
}
constexpr int kFullDeviceDropped = kFullDeviceEvents + 3;

int playScenario(const std::string& scenario, const char* argument) {
  if (scenario == "threads") return playThreads();
  if (scenario == "fork") return playFork();
  if (scenario == "quiet" && argument != nullptr) return playQuiet(argument);
  if (scenario == "full-device") return playFullDevice();
  return kUnknownScenario;
}

// ---- The test side --------------------------------------------------------

struct ChildRun {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string errors;  // what it wrote to stderr
  int64_t startedUs = 0;
  int64_t endedUs = 0;
};

std::vector<std::string> launcherWords() {
  std::vector<std::string> words;
  std::istringstream launcher(HITRACE_TEST_LAUNCHER);
  for (std::string word; launcher >> word;) words.push_back(word);
  return words;
}

// Runs this binary's `scenario` with ZANTO_HITRACE_OUT set to `output`
// (unset when nullopt) in the folder `folder`.
ChildRun runScenario(const std::string& scenario, const std::optional<std::string>& output, const std::string& folder,
                     const std::string& argument = "") {
  std::vector<std::string> args = {"timeout", "-s", "KILL", "120"};
  for (const std::string& word : launcherWords()) args.push_back(word);
  args.push_back(HITRACE_TEST_BINARY);
  args.push_back(kScenarioFlag + scenario);
  if (!argument.empty()) args.push_back(argument);
  std::vector<std::string> env;
  const std::string prefix = std::string(kVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*entry);
  }
  if (output) env.push_back(prefix + *output);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ChildRun run;
  int errorPipe[2];
  if (pipe(errorPipe) != 0) return run;
  run.startedUs = monotonicMicroseconds();
  const pid_t child = fork();
  if (child == 0) {
    dup2(errorPipe[1], STDERR_FILENO);
    close(errorPipe[0]);
    close(errorPipe[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(errorPipe[1]);
  char chunk[4096];
  for (ssize_t n; (n = read(errorPipe[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0)
      run.errors.append(chunk, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(errorPipe[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.endedUs = monotonicMicroseconds();
  return run;
}

// A folder of its own per test, removed afterwards.
class HiTraceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "hitrace_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

// One event line, as a systrace text importer splits it.
struct Line {
  std::string comm;
  int tid = 0;
  int64_t timeUs = 0;
  char phase = 0;
  int pid = 0;
  std::string name;
  std::optional<int64_t> value;
};

std::optional<int64_t> wholeInt64(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Splits `text` at each '|'.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '|')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads `text` with the two layouts importers know: the search that finds
// the tid after the task name's last '-' (an optional "(  pid)" column, up
// to five flag characters), and the stricter whole-line form (four flags
// of the kernel's letters, one space before the payload). Both must read the
// same fields (the payload without the blanks around it, which importers
// trim); the payload must be one the importer keeps (a name for async spans
// and counters, an integer id or count, the pid in every kind).
std::optional<Line> parseLine(const std::string& text, std::string& why) {
  static const std::regex searched(
      R"(-(\d+)\s+\(?\s*(\d+|-+)?\)?\s?\[(\d+)\]\s*[a-zA-Z0-9.]{0,5}\s+(\d+\.\d+):\s+(\S+):)");
  static const std::regex whole(
      R"(^\s*(.+)-(\d+)\s+\[(\d+)\]\s+[dX.][Nnp.][Hhs.][0-9a-f.]\s+(\d+)\.(\d{6}):\s+(\S+):\s(.*)$)");
  std::smatch s;
  std::smatch w;
  if (!std::regex_search(text, s, searched)) {
    why = "the searched layout does not match";
    return std::nullopt;
  }
  if (!std::regex_match(text, w, whole)) {
    why = "the whole-line layout does not match";
    return std::nullopt;
  }
  Line line;
  line.comm = trimmed(s.prefix().str());
  line.tid = std::stoi(s[1].str());
  const std::string payload = trimmed(s.suffix().str());
  if (trimmed(w[1].str()) != line.comm || w[2].str() != s[1].str() || w[6].str() != s[5].str() ||
      s[4].str() != w[4].str() + "." + w[5].str() || trimmed(w[7].str()) != payload) {
    why = "the two layouts read different fields";
    return std::nullopt;
  }
  if (s[5].str() != "tracing_mark_write") {
    why = "not a trace marker event";
    return std::nullopt;
  }
  line.timeUs = std::stoll(w[4].str()) * 1'000'000 + std::stoll(w[5].str());

  const std::vector<std::string> f = fields(payload);
  const std::optional<int64_t> pid = f.size() >= 2 ? wholeInt64(f[1]) : std::nullopt;
  if (f[0].size() != 1 || !pid) {
    why = "no phase and pid";
    return std::nullopt;
  }
  line.phase = f[0][0];
  line.pid = static_cast<int>(*pid);
  switch (line.phase) {
    case 'B':
      if (f.size() != 3) {
        why = "a span's name holds '|' or is missing";
        return std::nullopt;
      }
      line.name = f[2];
      break;
    case 'E':
      if (f.size() != 2) {
        why = "an end carries more than the pid";
        return std::nullopt;
      }
      break;
    case 'S':
    case 'F':
    case 'C':
      line.value = f.size() == 4 ? wholeInt64(f[3]) : std::nullopt;
      if (f.size() != 4 || f[2].empty() || !line.value) {
        why = "not name|integer";
        return std::nullopt;
      }
      line.name = f[2];
      break;
    default:
      why = "unknown phase";
      return std::nullopt;
  }
  return line;
}

// The file's event lines, after checking its header and that every line is
// whole and readable. Failures are reported against the test.
std::vector<Line> readTrace(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << "the file does not end with a whole line";
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<Line> events;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i < std::size(kHeaderLines)) {
      EXPECT_EQ(lines[i], kHeaderLines[i]) << "header line " << i;
      continue;
    }
    std::string why;
    std::optional<Line> line = parseLine(lines[i], why);
    if (!line) {
      ADD_FAILURE() << "line " << i + 1 << " '" << lines[i] << "': " << why;
      continue;
    }
    events.push_back(*line);
  }
  return events;
}

std::string key(char phase, const std::string& name, std::optional<int64_t> value) {
  std::string k(1, phase);
  if (phase != 'E') k += "|" + name;
  if (value) k += "|" + std::to_string(*value);
  return k;
}

std::string key(const Line& line) { return key(line.phase, line.name, line.value); }

std::string key(const Call& call) {
  return key(
      call.phase, call.written,
      call.phase == 'S' || call.phase == 'F' || call.phase == 'C' ? std::optional<int64_t>(call.value) : std::nullopt);
}

// Each thread's lines: time stamps that never go back, and spans that never
// end more often than they began.
void expectOrderedAndNested(const std::vector<Line>& events, bool balanced) {
  std::map<int, int64_t> lastTime;
  std::map<int, int> depth;
  for (const Line& line : events) {
    auto [last, first] = lastTime.try_emplace(line.tid, line.timeUs);
    EXPECT_GE(line.timeUs, last->second) << "thread " << line.tid << " went back in time at " << key(line);
    last->second = line.timeUs;
    if (line.phase == 'B') ++depth[line.tid];
    if (line.phase == 'E') {
      EXPECT_GE(--depth[line.tid], 0) << "thread " << line.tid << " ended a span it had not begun";
    }
  }
  if (balanced) {
    for (auto [tid, open] : depth) EXPECT_EQ(open, 0) << "thread " << tid;
  }
}

void expectSequence(const std::vector<std::string>& got, const std::vector<Call>& expected, const std::string& who) {
  ASSERT_EQ(got.size(), expected.size()) << who;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], key(expected[i])) << who << ", event " << i;
  }
}

TEST_F(HiTraceFolder, EventsOfEveryKindFromThreadsAreReadableLines) {
  const std::string path = folder_ + "/trace.txt";
  const ChildRun run = runScenario("threads", path, folder_);
  ASSERT_EQ(run.status, kPassed) << describe(run.status) << "\n" << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::vector<Line> events = readTrace(path);
  ASSERT_FALSE(events.empty());

  // Per thread: its comm, its tid (the first event, a counter of its own
  // tid), then exactly its calls.
  std::map<int, std::vector<const Line*>> byThread;
  for (const Line& line : events) byThread[line.tid].push_back(&line);
  ASSERT_EQ(byThread.size(), 3u) << "the main thread and two workers";
  std::map<std::string, int> tidOfComm;
  for (auto& [tid, lines] : byThread) {
    const Line& first = *lines.front();
    EXPECT_EQ(key(first), key('C', "tid", tid)) << "thread " << tid << " begins with its own tid";
    for (const Line* line : lines) EXPECT_EQ(line->comm, first.comm) << "thread " << tid;
    tidOfComm[first.comm] = tid;
  }
  ASSERT_EQ(tidOfComm.count(kMainThreadName), 1u);
  ASSERT_EQ(tidOfComm.count(workerComm(1)), 1u) << "a worker's name with '-' and ' '";
  ASSERT_EQ(tidOfComm.count(workerComm(2)), 1u) << "a worker's name with a newline";
  const int pid = tidOfComm[kMainThreadName];
  for (const Line& line : events) EXPECT_EQ(line.pid, pid) << key(line);

  auto keysAfterTid = [&](const std::string& comm) {
    std::vector<std::string> keys;
    const auto& lines = byThread[tidOfComm[comm]];
    for (size_t i = 1; i < lines.size(); ++i) keys.push_back(key(*lines[i]));
    return keys;
  };
  expectSequence(keysAfterTid(workerComm(1)), workerCalls(1), "worker 1");
  expectSequence(keysAfterTid(workerComm(2)), workerCalls(2), "worker 2");
  expectSequence(keysAfterTid(kMainThreadName), mainCalls(), "the main thread");

  expectOrderedAndNested(events, true);
  for (const Line& line : events) {
    EXPECT_GE(line.timeUs, run.startedUs) << "CLOCK_MONOTONIC time stamps";
    EXPECT_LE(line.timeUs, run.endedUs) << "CLOCK_MONOTONIC time stamps";
  }
}

TEST_F(HiTraceFolder, ForkedChildrenWriteTheirOwnEventsOnlyUnderTheirPid) {
  const std::string path = folder_ + "/trace.txt";
  const ChildRun run = runScenario("fork", path, folder_);
  ASSERT_EQ(run.status, kPassed) << describe(run.status) << "\n" << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::vector<Line> events = readTrace(path);
  // The first child's exit wrote its line before the parent wrote any.
  int parent = 0;
  for (const Line& line : events) {
    if (line.phase == 'C' && line.name == "pid") parent = static_cast<int>(*line.value);
  }
  ASSERT_NE(parent, 0) << "the parent's pid counter";

  std::map<std::string, int> counts;
  std::set<int> forkedPids;
  std::set<int64_t> forkedIndexes;
  for (const Line& line : events) {
    ++counts[line.phase == 'E' ? "E" : line.name];
    if (line.name == "child" || line.name == "forked") {
      EXPECT_NE(line.pid, parent) << key(line);
      EXPECT_EQ(line.pid, line.tid) << "a forked child's only thread: " << key(line);
      if (line.name == "forked") {
        forkedPids.insert(line.pid);
        forkedIndexes.insert(*line.value);
      }
    } else {
      EXPECT_EQ(line.pid, parent) << key(line);
    }
  }
  // The parent's events buffered at each fork, written by the parent only.
  EXPECT_EQ(counts["before fork"], 1);
  EXPECT_EQ(counts["after fork"], 1);
  EXPECT_EQ(counts["pid"], 1);
  EXPECT_EQ(counts["child"], 1);
  EXPECT_EQ(counts["forked"], kForkedChildren);
  EXPECT_EQ(forkedPids.size(), static_cast<size_t>(kForkedChildren));
  EXPECT_EQ(forkedIndexes.size(), static_cast<size_t>(kForkedChildren));
  EXPECT_EQ(counts["busy"], counts["busy count"]);
  // A parent's line written again by a child would come after later ones.
  expectOrderedAndNested(events, true);
}

TEST_F(HiTraceFolder, WithoutAFileNothingIsRecordedNorANameRead) {
  struct Case {
    const char* what;
    std::optional<std::string> output;
    std::string errors;
  };
  const std::string missing = folder_ + "/missing/trace.txt";
  const Case cases[] = {
      {"unset", std::nullopt, ""},
      {"empty", "", ""},
      {"a path in a missing folder", missing,
       "hitrace stand-in: cannot open " + missing + ": " + std::strerror(ENOENT) + "\n"},
      {"a folder", folder_, "hitrace stand-in: cannot open " + folder_ + ": " + std::strerror(EISDIR) + "\n"},
  };
  const std::string late = folder_ + "/late.txt";
  for (const Case& c : cases) {
    const ChildRun run = runScenario("quiet", c.output, folder_, late);
    EXPECT_EQ(run.status, kPassed) << c.what << ": " << describe(run.status) << "\n" << run.errors;
    EXPECT_EQ(run.errors, c.errors) << c.what << ": said once, at load";
    EXPECT_TRUE(std::filesystem::is_empty(folder_)) << c.what << ": no file, neither the variable's nor a late one";
  }
}

TEST_F(HiTraceFolder, FailedWritesDropTheEventsAndSayHowManyAtExit) {
  const ChildRun run = runScenario("full-device", std::string("/dev/full"), folder_);
  EXPECT_EQ(run.status, kPassed) << describe(run.status);
  EXPECT_EQ(run.errors, "hitrace stand-in: dropped " + std::to_string(kFullDeviceDropped) +
                            " events: cannot write /dev/full: " + std::strerror(ENOSPC) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t flagLength = std::strlen(kScenarioFlag);
  if (argc >= 2 && std::strncmp(argv[1], kScenarioFlag, flagLength) == 0) {
    return playScenario(argv[1] + flagLength, argc >= 3 ? argv[2] : nullptr);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
