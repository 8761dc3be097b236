#include "tls/bounded_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace proxytest {
namespace {

// Objects stand in for OpenSSL's: freeing one notes its value.
std::vector<int> freed;
void NoteFree(int* object) {
  freed.push_back(*object);
}

class BoundedCacheTest : public testing::Test {
 protected:
  void SetUp() override { freed.clear(); }
  int objects_[4] = {0, 1, 2, 3};
  TBoundedCache<std::string, int> cache_{2, &NoteFree};
};

TEST_F(BoundedCacheTest, PastTheBoundTheOldestGoesAndIsFreed) {
  cache_.Keep("a", &objects_[0]);
  cache_.Keep("b", &objects_[1]);
  EXPECT_TRUE(freed.empty());
  cache_.Keep("c", &objects_[2]);
  EXPECT_EQ(freed, std::vector<int>({0}));
  EXPECT_EQ(cache_.Count(), 2);
  EXPECT_FALSE(cache_.Find("a", [](int*) { return true; }));
  EXPECT_TRUE(cache_.Find("b", [](int*) { return true; }));
}

TEST_F(BoundedCacheTest, FindOffersTheKeysObjectsOldestFirstUntilOneIsTaken) {
  cache_.Keep("a", &objects_[1]);
  cache_.Keep("a", &objects_[2]);
  std::vector<int> offered;
  int* taken = nullptr;
  EXPECT_TRUE(cache_.Find("a", [&](int* object) {
    offered.push_back(*object);
    if (*object != 2) return false;  // as a failed up-ref would refuse it
    taken = object;
    return true;
  }));
  EXPECT_EQ(offered, std::vector<int>({1, 2}));
  EXPECT_EQ(taken, &objects_[2]);
  EXPECT_FALSE(cache_.Find("b", [](int*) { return true; }));
  EXPECT_FALSE(cache_.Find("a", [](int*) { return false; }));
}

TEST_F(BoundedCacheTest, ReleaseFreesEveryObjectOnce) {
  cache_.Keep("a", &objects_[1]);
  cache_.Keep("b", &objects_[3]);
  cache_.Release();
  EXPECT_EQ(freed, std::vector<int>({1, 3}));
  EXPECT_EQ(cache_.Count(), 0);
  cache_.Release();
  EXPECT_EQ(freed.size(), 2u);
}

}  // namespace
}  // namespace proxytest
