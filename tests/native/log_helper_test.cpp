// LogHelper's level methods, debug paths and the C path getter.
#include <regex>
#include <thread>

#include "zanto/log/log_helper.h"
#include "log_test_support.h"

namespace {

std::string textOfLine(const std::string& line) { return line.substr(line.find("] ", line.rfind("][")) + 2); }

TEST_F(LogDirTest, LevelMethodsWriteTheFormattedTextOnly) {
  LogHelper::info("MyTag", "value=%d", 3);
  LogHelper::error("MyTag", "value=%d", 3);
  LogHelper::debug("t", "%s", "100% done");
  LogHelper::warn("t", "a\nb");
  LogHelper::fatal("t", "%5.1f|%s", 2.25, "x");
  auto got = lines(read(logPath));
  ASSERT_EQ(got.size(), 6u);
  std::vector<std::string> texts;
  for (const auto& line : got) texts.push_back(textOfLine(line));
  EXPECT_EQ(texts, (std::vector<std::string>{"value=3", "value=3", "100% done", "a", "b", "  2.2|x"}));
  EXPECT_EQ(read(logPath).find("MyTag"), std::string::npos);
  EXPECT_EQ(mirrored(), (std::vector<std::string>{"value=3\n", "value=3\n", "100% done\n", "a\n", "b\n", "  2.2|x\n"}));
}

TEST(LogHelperPaths, SettersAndGetters) {
  LogHelper* helper = Singleton<LogHelper>::GetInstance();
  EXPECT_EQ(helper, Singleton<LogHelper>::GetInstance());
  char* before = get_strongswan_debug_path();
  char* again = get_strongswan_debug_path();
  ASSERT_NE(before, nullptr);
  EXPECT_STREQ(before, "");
  EXPECT_NE(before, again) << "a new copy every call";
  free(before);
  free(again);

  helper->setStrongswanDebugPath("/data/strongswan.log");
  helper->setLogicDebugPath("/data/logic.log");
  EXPECT_EQ(helper->getStrongswanDebugPath(), "/data/strongswan.log");
  EXPECT_EQ(helper->getLogicDebugPath(), "/data/logic.log");
  char* copy = get_strongswan_debug_path();
  EXPECT_STREQ(copy, "/data/strongswan.log");
  free(copy);

  helper->setLogicDebugPath("");
  EXPECT_EQ(helper->getLogicDebugPath(), "");
}

TEST(LogHelperPaths, ReadersNeverRaceTheSetter) {
  LogHelper* helper = Singleton<LogHelper>::GetInstance();
  const std::string a(300, 'a');
  const std::string b(40, 'b');
  helper->setStrongswanDebugPath(b);  // not what an earlier test left there
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) helper->setStrongswanDebugPath(i % 2 ? a : b);
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    char* path = get_strongswan_debug_path();
    std::string seen(path);
    free(path);
    if (seen != a && seen != b && !seen.empty()) ++torn;
  }
  setter.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
