#include "tests/support/mark_recording_handler.h"

#include <algorithm>

namespace proxytest::test {

void MarkRecordingHandler::SetReceiveLowWater(int32_t bytes) {
  marks.push_back({bytes, received});
  TIOHandlerSocket::SetReceiveLowWater(bytes);
}

int32_t MarkRecordingHandler::ReceiveBytes(void* buffer, int32_t count) {
  count = Capped(count);
  return Count(TopUp(buffer, count, TIOHandlerSocket::ReceiveBytes(buffer, count)));
}

bool MarkRecordingHandler::ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms,
                                          int32_t& got) {
  count = Capped(count);
  if (wait_ms == 0 && received < fill_up_to) {
    got = kReceiveTimedOut;
    return true;
  }
  const bool taken = TIOHandlerSocket::ReceiveWaiting(buffer, count, wait_ms, got);
  if (taken) Count(got = TopUp(buffer, count, got));
  return taken;
}

int32_t MarkRecordingHandler::HighestMark() const {
  int32_t highest = 0;
  for (const Mark& mark : marks)
    highest = std::max(highest, mark.bytes);
  return highest;
}

int32_t MarkRecordingHandler::Capped(int32_t count) const {
  return most_per_receive > 0 ? std::min(count, most_per_receive) : count;
}

int32_t MarkRecordingHandler::TopUp(void* buffer, int32_t count, int32_t got) {
  if (got <= 0 || received + count > fill_up_to) return got;
  while (got < count) {
    const int32_t more =
        TIOHandlerSocket::ReceiveBytes(static_cast<char*>(buffer) + got, count - got);
    if (more <= 0) break;
    got += more;
  }
  return got;
}

int32_t MarkRecordingHandler::Count(int32_t got) {
  received += std::max(got, 0);
  return got;
}

}  // namespace proxytest::test
