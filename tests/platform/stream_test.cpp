#include "platform/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/periodic_timer.h"
#include "tests/support/temp_dir.h"

namespace proxytest::platform {
namespace {

// A file stream on a FIFO waits in read; a host's timer that interrupts the wait does not end
// the read as if the file had ended.
TEST(FileStreamTest, InterruptedReadIsMadeAgain) {
  test::TempDir dir("proxytest-stream");
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::PeriodicTimer timer;
  timer.BlockForNewThreads();
  std::thread writer([&] {
    TFileStream out(fifo, TFileMode::fmCreate);
    for (int i = 0; i < test::kWaitTimeoutMs && test::PeriodicTimer::Ticks() < 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out.WriteString("data");
  });
  TFileStream in(fifo, TFileMode::fmOpenRead);
  timer.Start();
  char buffer[4] = {};
  const int32_t got = in.Read(buffer, sizeof buffer);
  timer.Stop();
  writer.join();
  EXPECT_GE(test::PeriodicTimer::Ticks(), 20);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(got, 0))), "data");
}

}  // namespace
}  // namespace proxytest::platform
