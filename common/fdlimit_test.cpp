/*
 * Checks that raising the open-descriptor limit brings the soft limit up to the hard one, leaves
 * the hard one alone, and agrees with what DescriptorLimit reports. The work runs in a death-test
 * child that first lowers its own soft limit to 1024. There a failed check prints its reason and
 * exits with 2, and a full pass exits with 0, the code the parent expects.
 */
#include "common/fdlimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace tessaro::common {
namespace {

// Runs in a child: the limits it changes are the whole process's.
void RaiseFromADesktopSessionsSoftLimit() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(2);
  };
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) fail("getrlimit");
  const rlim_t hard = lim.rlim_max;
  lim.rlim_cur = 1024;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) fail("setrlimit");
  if (DescriptorLimit() != 1024) fail("the soft limit is not 1024");
  for (int round = 0; round < 2; ++round) {  // the second finds nothing to do
    if (!RaiseDescriptorLimit()) fail("raise failed");
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) fail("getrlimit");
    if (lim.rlim_max != hard) fail("the hard limit changed");
    if (hard != RLIM_INFINITY && lim.rlim_cur != hard) fail("the soft limit is not the hard one");
    if (DescriptorLimit() != static_cast<size_t>(lim.rlim_cur)) fail("DescriptorLimit is not the soft limit");
  }
  std::_Exit(0);
}

TEST(DescriptorLimit, RaiseLiftsTheSoftLimitToTheHardOne) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // With a hard limit of 1024 there would be nothing to raise, and below it setrlimit would refuse
  // a soft limit of 1024.
  if (lim.rlim_max <= 1024) GTEST_SKIP() << "the hard limit is 1,024 or less";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RaiseFromADesktopSessionsSoftLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaro::common
