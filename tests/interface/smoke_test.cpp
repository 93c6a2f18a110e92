/*
 * Opens a job, checks that it opened, and closes it.
 */
#include <gtest/gtest.h>
#include "interface/output_module.h"
TEST(Smoke, OpenClose) {
  JobContext* job = nullptr;
  EXPECT_EQ(OutputOpen(&job), kOutputOpened);
  OutputClose(&job);
}
