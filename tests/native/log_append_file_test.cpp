// AppendFile, the descriptor the log writer keeps open between calls. The
// writer's sources are built into this test: the class is internal to
// libzanto_log.
#include <fstream>

#include "log_test_support.h"
#include "zanto/log/log_file.h"

namespace {

class LogAppendFile : public LogFixture {};

// The open file is kept while its path names it, and each check of the path
// also gives the size, grown by others' appends too; a file put in its
// place, or the path gone, is noticed at the next call.
TEST_F(LogAppendFile, AppendFileFollowsItsPathAndItsSize) {
  zanto::log::AppendFile file;
  ASSERT_TRUE(file.open(logPath));
  const unsigned firstOpen = file.opens();
  EXPECT_EQ(file.size(), 0);
  file.append("0123456789");
  ASSERT_TRUE(file.open(logPath));
  EXPECT_EQ(file.opens(), firstOpen) << "reopened although the path still names the open file";
  EXPECT_EQ(file.size(), 10);

  {  // another writer appends
    std::ofstream other(logPath, std::ios::app | std::ios::binary);
    other << "abcde";
  }
  ASSERT_TRUE(file.open(logPath));
  EXPECT_EQ(file.opens(), firstOpen);
  EXPECT_EQ(file.size(), 15);

  const std::string replacement = dir + "/replacement.log";
  { std::ofstream(replacement, std::ios::binary) << "xyz"; }
  ASSERT_EQ(::rename(replacement.c_str(), logPath.c_str()), 0);
  ASSERT_TRUE(file.open(logPath));
  EXPECT_NE(file.opens(), firstOpen) << "kept writing to the replaced file";
  EXPECT_EQ(file.size(), 3);

  ASSERT_EQ(::unlink(logPath.c_str()), 0);
  ASSERT_TRUE(file.open(logPath));  // created anew
  EXPECT_EQ(file.size(), 0);
  file.append("new");
  EXPECT_EQ(read(logPath), "new");
}

}  // namespace
