#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/list/list.h"

namespace {

class SzHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        hash_ = QLIBCSzHashAlloc(0);
        ASSERT_NE(hash_, nullptr);
    }
    void TearDown() override { QLIBCSzHashFree(hash_); }
    SzHash *hash_ = nullptr;
};

TEST_F(SzHashTest, NewHashLayout) {
    EXPECT_EQ(hash_->buckets, 31);
    EXPECT_EQ(hash_->count, 0);
    EXPECT_EQ(hash_->textCapacity, 512);
    EXPECT_EQ(hash_->textFree, 512);
    EXPECT_EQ(hash_->next, reinterpret_cast<char *>(&hash_->entries[31]));
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(hash_->entries[i].key, nullptr);
        EXPECT_EQ(hash_->entries[i].value, nullptr);
    }
    SzHash *larger = QLIBCSzHashAlloc(5000);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger->textCapacity, 5000);
    QLIBCSzHashFree(larger);
}

TEST_F(SzHashTest, HomeBucketIsTheLittleEndianWordSum) {
    struct Case {
        const char *key;
        int bucket;
    };
    // Worked out by hand: "ab" = 0x6261, "ba" = 0x6162, "abcde" = 0x64636261 + 0x65, and
    // eight 0xff bytes wrap around to 0xfffffffe.
    const Case cases[] = {{"", 0},
                          {"a", 4},
                          {"ab", 13},
                          {"ba", 6},
                          {"abcde", 21},
                          {"hello world", 29},
                          {"\xff\xff\xff\xff\xff\xff\xff\xff", 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCSzHashSetValue(&hash_, c.key, "v"), c.bucket) << c.key;
    }
    EXPECT_EQ(hash_->count, 7);
}

TEST_F(SzHashTest, OverwriteRemoveAndReinsert) {
    ASSERT_EQ(QLIBCSzHashSetValue(&hash_, "a", "first"), 4);
    const char *stored = QLIBCSzHashGetValue(hash_, "a");
    ASSERT_EQ(QLIBCSzHashSetValue(&hash_, "a", "2nd"), 4);
    EXPECT_EQ(QLIBCSzHashGetValue(hash_, "a"), stored) << "a shorter value is written in place";
    EXPECT_STREQ(stored, "2nd");
    const int freeBefore = hash_->textFree;
    ASSERT_EQ(QLIBCSzHashSetValue(&hash_, "a", "the longest"), 4);
    EXPECT_EQ(hash_->textFree, freeBefore - 12);
    EXPECT_STREQ(QLIBCSzHashGetValue(hash_, "a"), "the longest");
    EXPECT_EQ(hash_->count, 1);

    EXPECT_STREQ(QLIBCSzHashRemoveKey(hash_, "a"), "the longest");
    EXPECT_EQ(hash_->count, 0);
    EXPECT_EQ(QLIBCSzHashGetValue(hash_, "a"), nullptr);
    EXPECT_EQ(QLIBCSzHashRemoveKey(hash_, "a"), nullptr);
    EXPECT_EQ(hash_->entries[4].key, nullptr);
    EXPECT_NE(hash_->entries[4].value, nullptr) << "a removed entry keeps its value pointer";

    // The removed home bucket is not reused: the next bucket along takes the key.
    EXPECT_EQ(QLIBCSzHashSetValue(&hash_, "a", "again"), 5);
    EXPECT_EQ(hash_->count, 1);
    EXPECT_STREQ(QLIBCSzHashGetValue(hash_, "a"), "again");
}

TEST_F(SzHashTest, ProbingStepsOverRemovedEntries) {
    // "a" (97), "#" (35), "B" (66) and "\x04" all start at bucket 4.
    ASSERT_EQ(QLIBCSzHashSetValue(&hash_, "a", "1"), 4);
    ASSERT_EQ(QLIBCSzHashSetValue(&hash_, "#", "2"), 5);
    ASSERT_EQ(QLIBCSzHashSetValue(&hash_, "B", "3"), 6);
    ASSERT_STREQ(QLIBCSzHashRemoveKey(hash_, "#"), "2");
    EXPECT_STREQ(QLIBCSzHashGetValue(hash_, "B"), "3") << "lookup goes on past a removed entry";
    EXPECT_EQ(QLIBCSzHashSetValue(&hash_, "B", "4"), 6) << "an existing key beyond it is found";
    EXPECT_EQ(QLIBCSzHashSetValue(&hash_, "\x04", "5"), 5)
        << "a removed entry after home is reused";
    ASSERT_STREQ(QLIBCSzHashRemoveKey(hash_, "a"), "1");
    EXPECT_EQ(QLIBCSzHashSetValue(&hash_, "a", "6"), 7);
    EXPECT_EQ(hash_->count, 3);
}

TEST_F(SzHashTest, TwentyFifthKeyGrowsTheBuckets) {
    std::vector<std::string> keys;
    for (int i = 0; i < 25; ++i) {
        keys.push_back("key" + std::to_string(i));
    }
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(QLIBCSzHashSetValue(&hash_, keys[i].c_str(), "v"), 0);
    }
    EXPECT_EQ(hash_->buckets, 31);
    EXPECT_EQ(hash_->count, 24);
    // Resetting an existing key with a longer value also passes the growth check.
    const SzHash *before = hash_;
    ASSERT_GE(QLIBCSzHashSetValue(&hash_, keys[24].c_str(), "v25"), 0);
    EXPECT_NE(hash_, before);
    EXPECT_EQ(hash_->buckets, 119);
    EXPECT_EQ(hash_->count, 25);
    EXPECT_EQ(hash_->textCapacity, 512) << "text room sufficed, so only the buckets changed";
    for (int i = 0; i < 25; ++i) {
        EXPECT_STREQ(QLIBCSzHashGetValue(hash_, keys[i].c_str()), i == 24 ? "v25" : "v");
    }
}

TEST_F(SzHashTest, TextGrowthFollowsTheAverageKeySize) {
    const std::string value(1000, 'v');
    const SzHash *before = hash_;
    ASSERT_GE(QLIBCSzHashSetValue(&hash_, "big", value.c_str()), 0);
    EXPECT_NE(hash_, before);
    // Empty hash: 512 + needed + 31 free buckets x needed, needed = 4 + 1001.
    EXPECT_EQ(hash_->textCapacity, 512 + 32 * 1005);
    EXPECT_EQ(hash_->textFree, hash_->textCapacity - 1005);
    EXPECT_EQ(hash_->buckets, 31);
    EXPECT_EQ(QLIBCSzHashGetValue(hash_, "big"), value);

    // Dead bytes are dropped when the block is rebuilt.
    const int capacity = hash_->textCapacity;
    ASSERT_GE(QLIBCSzHashSetValue(&hash_, "k", "1"), 0);
    ASSERT_STREQ(QLIBCSzHashRemoveKey(hash_, "big"), value.c_str());
    const std::string huge(static_cast<size_t>(capacity), 'h');
    ASSERT_GE(QLIBCSzHashSetValue(&hash_, "k", huge.c_str()), 0);
    EXPECT_EQ(hash_->textCapacity, capacity + capacity + 1 + 30 * capacity);
    // The rebuild keeps only the live "k" and "1"; the new value comes after them.
    EXPECT_EQ(hash_->textFree, hash_->textCapacity - 2 - 2 - (capacity + 1));
    EXPECT_EQ(QLIBCSzHashGetValue(hash_, "k"), huge);
    EXPECT_EQ(QLIBCSzHashGetValue(hash_, "big"), nullptr);
}

TEST_F(SzHashTest, ValuesTakenFromTheHashSurviveItsMove) {
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(QLIBCSzHashSetValue(&hash_, ("key" + std::to_string(i)).c_str(), "shared"), 0);
    }
    const SzHash *before = hash_;
    ASSERT_GE(QLIBCSzHashSetValue(&hash_, QLIBCSzHashGetValue(hash_, "key3"),
                                  QLIBCSzHashGetValue(hash_, "key7")),
              0);
    EXPECT_NE(hash_, before);
    EXPECT_STREQ(QLIBCSzHashGetValue(hash_, "shared"), "shared");
}

TEST_F(SzHashTest, ManyKeysStayReachable) {
    for (int i = 0; i < 3000; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_GE(QLIBCSzHashSetValue(&hash_, key.c_str(), key.c_str()), 0);
    }
    for (int i = 0; i < 3000; i += 2) {
        ASSERT_NE(QLIBCSzHashRemoveKey(hash_, ("k" + std::to_string(i)).c_str()), nullptr);
    }
    EXPECT_EQ(hash_->count, 1500);
    for (int i = 0; i < 3000; ++i) {
        const std::string key = "k" + std::to_string(i);
        const char *value = QLIBCSzHashGetValue(hash_, key.c_str());
        if (i % 2 == 0) {
            EXPECT_EQ(value, nullptr) << key;
        } else {
            EXPECT_STREQ(value, key.c_str());
        }
    }
    EXPECT_GE(static_cast<float>(hash_->buckets - hash_->count) / hash_->buckets, 0.25f);
}

TEST_F(SzHashTest, EnumKeyListsLiveKeys) {
    EXPECT_EQ(QLIBCSzHashEnumKey(hash_, nullptr), 0);
    for (const char *key : {"x", "y", "z", ""}) {
        ASSERT_GE(QLIBCSzHashSetValue(&hash_, key, "v"), 0);
    }
    ASSERT_NE(QLIBCSzHashRemoveKey(hash_, "y"), nullptr);
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(QLIBCSzListPush(&list, "before"), 0);
    EXPECT_EQ(QLIBCSzHashEnumKey(hash_, &list), 3);
    std::set<std::string> keys;
    for (int i = 1; i < list->count; ++i) {
        keys.insert(QLIBCSzListGet(list, i));
    }
    EXPECT_EQ(keys, (std::set<std::string>{"x", "z", ""}));
    EXPECT_EQ(list->count, 4);
    EXPECT_EQ(QLIBCSzHashEnumKey(hash_, nullptr), 3);
    EXPECT_EQ(QLIBCSzHashEnumKey(nullptr, &list), -1);
    SzList *none = nullptr;
    EXPECT_EQ(QLIBCSzHashEnumKey(hash_, &none), -1);
    QLIBCSzListFree(list);
}

TEST_F(SzHashTest, MissingArguments) {
    SzHash *none = nullptr;
    EXPECT_EQ(QLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(&hash_, nullptr, "v"), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(&hash_, "k", nullptr), -1);
    EXPECT_EQ(QLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(QLIBCSzHashGetValue(hash_, nullptr), nullptr);
    EXPECT_EQ(QLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(QLIBCSzHashRemoveKey(hash_, nullptr), nullptr);
    EXPECT_EQ(hash_->count, 0);
    QLIBCSzHashFree(nullptr);
}

}  // namespace
