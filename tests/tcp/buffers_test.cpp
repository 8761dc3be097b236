#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcp/managed_buffer.h"
#include "tcp/simple_buffer.h"

namespace proxytest {
namespace {

TEST(SimpleBufferTest, TakeStringRemovesFrontAndReportsConsumedCount) {
  TSimpleBuffer buffer;
  std::vector<int32_t> consumed;
  buffer.OnBytesConsumed = [&](TSimpleBuffer* sender, int32_t n) {
    EXPECT_EQ(sender, &buffer);
    consumed.push_back(n);
  };
  buffer.Append("hello world");
  EXPECT_EQ(buffer.TakeString(6), "hello ");
  EXPECT_EQ(buffer.AsString(), "world");
  EXPECT_EQ(buffer.TakeString(5), "world");
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(consumed, (std::vector<int32_t>{6, 5}));
}

TEST(SimpleBufferTest, TakingOrDiscardingMoreThanHeldRaises) {
  TSimpleBuffer simple;
  TManagedBuffer managed;
  for (TSimpleBuffer* buffer : {&simple, static_cast<TSimpleBuffer*>(&managed)}) {
    buffer->Append("abc");
    try {
      buffer->TakeString(4);
      FAIL() << "no exception";
    } catch (const ENotEnoughDataInBuffer& e) {
      EXPECT_STREQ(e.what(), "Not enough data in buffer.");
    }
    EXPECT_THROW(buffer->DiscardFront(4), ENotEnoughDataInBuffer);
    EXPECT_EQ(buffer->AsString(), "abc") << "a refused removal changes nothing";
  }
}

TEST(ManagedBufferTest, DiscardAdvancesWithoutMovingUntilMoreBytesComeBehind) {
  TManagedBuffer buffer;
  buffer.PackThreshold = 8;
  buffer.Append("0123456789ABCDEF");
  char* block = buffer.Memory();
  buffer.DiscardFront(5);
  EXPECT_EQ(buffer.ConsumedCount(), 5);
  EXPECT_EQ(buffer.UnreadStart(), block + 5) << "bytes are not moved below the threshold";
  EXPECT_EQ(buffer.Size(), 11);
  EXPECT_EQ(buffer.AsString(), "56789ABCDEF");
  buffer.DiscardFront(3);
  EXPECT_EQ(buffer.ConsumedCount(), 8) << "nothing is moved while nothing is to be appended";
  EXPECT_EQ(buffer.AsString(), "89ABCDEF");
  buffer.Append("G");  // 8 consumed, 8 unread: packed before the byte goes behind them
  EXPECT_EQ(buffer.ConsumedCount(), 0);
  EXPECT_EQ(buffer.UnreadStart(), buffer.Memory());
  EXPECT_EQ(buffer.AsString(), "89ABCDEFG");
  buffer.DiscardFront(9);  // everything: emptied
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.ConsumedCount(), 0);
}

// A large buffer taken in small pieces: the unread bytes move only once at least as many have
// been consumed, so each byte is moved about once however small the pieces; room made for a
// receive (SetSize) moves them as an append does, and a shrink moves nothing.
TEST(ManagedBufferTest, PacksOnlyOnceAsManyAreConsumedAsAreUnread) {
  for (const bool by_append : {true, false}) {
    SCOPED_TRACE(by_append ? "append" : "room for a receive");
    TManagedBuffer buffer;
    buffer.PackThreshold = 8;
    buffer.Append(std::string(32, 'a') + "tail");
    const auto grow = [&] {
      if (by_append) {
        buffer.Append("+");
      } else {
        buffer.SetSize(buffer.Size() + 1);
        buffer.UnreadStart()[buffer.Size() - 1] = '+';
      }
    };
    buffer.DiscardFront(8);
    buffer.SetSize(buffer.Size());
    EXPECT_EQ(buffer.ConsumedCount(), 8) << "the same size is no growth";
    grow();
    EXPECT_EQ(buffer.ConsumedCount(), 8) << "8 consumed, 28 unread: not moved yet";
    buffer.DiscardFront(11);
    grow();
    EXPECT_EQ(buffer.ConsumedCount(), 0) << "19 consumed, 18 unread: moved";
    EXPECT_EQ(buffer.AsString(), std::string(13, 'a') + "tail++");
  }
}

TEST(ManagedBufferTest, SizesPositionsAndSeeksAreRelativeToFirstUnreadByte) {
  TManagedBuffer buffer;
  buffer.Append("0123456789");
  buffer.DiscardFront(4);
  EXPECT_EQ(buffer.Seek(0, platform::TSeekOrigin::soEnd), 6);
  EXPECT_EQ(buffer.Seek(2, platform::TSeekOrigin::soBeginning), 2);
  char c = 0;
  buffer.Read(&c, 1);
  EXPECT_EQ(c, '6');
  buffer.Append("ab");
  EXPECT_EQ(buffer.AsString(), "456789ab");
  buffer.SetSize(3);
  EXPECT_EQ(buffer.AsString(), "456");
}

TEST(ManagedBufferTest, ClearEmptiesWithoutReportingConsumption) {
  TManagedBuffer buffer;
  int events = 0;
  buffer.OnBytesConsumed = [&](TSimpleBuffer*, int32_t) { ++events; };
  buffer.Append("abcdef");
  buffer.DiscardFront(2);
  buffer.Clear();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.ConsumedCount(), 0);
}

}  // namespace
}  // namespace proxytest
