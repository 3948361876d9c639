// Readers of key-value files: one key, a key against a word, many keys, and
// the section names; all on real files in a private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "test_files.h"

using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

class KeyValueFiles : public ScratchDirTest {
protected:
    KeyValueFiles() : ScratchDirTest("kvread") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        path_ = dir_ + "/conf";
    }

    void Write(const std::string &content) { WriteFile(path_, content); }

    std::string path_;
};

// ---- QLIBCFileGetKeyValue ----

struct GetCase {
    const char *name;
    std::string content;
    const char *key;
    int flags;
    int result;  // 0: no value
    const char *value;
};

void PrintTo(const GetCase &c, std::ostream *out) {
    *out << c.name;
}

class GetKeyValue : public KeyValueFiles, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetKeyValue, ReadsTheDecidingLine) {
    const GetCase &c = GetParam();
    Write(c.content);
    char buffer[64];
    memset(buffer, 'Z', sizeof buffer);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    int result = QLIBCFileGetKeyValue(path_.c_str(), c.key, buffer, sizeof buffer, c.flags);
    ASSERT_EQ(result, c.result);
    if (result > 0) {
        EXPECT_STREQ(buffer, c.value);
        EXPECT_EQ(QLIBCErrGet(), ERR_NONE) << "a success leaves the error state alone";
    } else {
        EXPECT_EQ(QLIBCErrGet(), ERR_KEY_NOT_FOUND);
        EXPECT_EQ(buffer[0], 'Z') << "nothing is copied for a missing value";
    }
    // Measuring gives the same answer without a buffer.
    EXPECT_EQ(QLIBCFileGetKeyValue(path_.c_str(), c.key, nullptr, 0, c.flags), c.result);
}

const int kLast = KEYVALUE_LAST_MATCH;

INSTANTIATE_TEST_SUITE_P(
    Format, GetKeyValue,
    ::testing::Values(GetCase{"FirstOfTwo", "a=1\na=2\n", "a", 0, 2, "1"},
                      GetCase{"LastOfTwo", "a=1\na=2\n", "a", kLast, 2, "2"},
                      GetCase{"BlanksAndQuotes", "  a  = \"x y\"\n", "a", 0, 4, "x y"},
                      GetCase{"HashComment", "#a=1\n", "a", 0, 0, nullptr},
                      GetCase{"SemicolonComment", ";a=1\n", "a", 0, 0, nullptr},
                      GetCase{"IndentedHashIsAKey", "  #a=1\n", "#a", 0, 2, "1"},
                      GetCase{"IndentedHashIsNotA", "  #a=1\n", "a", 0, 0, nullptr},
                      GetCase{"EqualsOnly", "a=\n", "a", 0, 0, nullptr},
                      GetCase{"KeyAlone", "a\n", "a", 0, 0, nullptr},
                      GetCase{"KeyAloneAtEnd", "b=1\na", "a", 0, 0, nullptr},
                      GetCase{"TwoQuotesAreEmpty", "a=\"\"\n", "a", 0, 1, ""},
                      GetCase{"BlanksAreEmpty", "a=   \n", "a", 0, 1, ""},
                      GetCase{"CarriageReturnIsEmpty", "a=\r\n", "a", 0, 1, ""},
                      GetCase{"InnerSpecials", "a = x=y # c ; d\n", "a", 0, 12, "x=y # c ; d"},
                      GetCase{"InnerQuotesKept", "a=\"in \"q\"\"\n", "a", 0, 7, "in \"q\""},
                      GetCase{"LeadingEqualsSkipped", "==a=1\n", "a", 0, 2, "1"},
                      GetCase{"CaseSensitive", "A=1\n", "a", 0, 0, nullptr},
                      GetCase{"PrefixIsNotTheKey", "ab=1\n", "a", 0, 0, nullptr},
                      GetCase{"SectionsIgnored", "[s]\nb=2\n[t]\na=1\n", "a", 0, 2, "1"},
                      GetCase{"NoFinalNewline", "b=2\na=1", "a", 0, 2, "1"},
                      GetCase{"CrLf", "a=1\r\n", "a", 0, 2, "1"},
                      GetCase{"QuotedKey", "\"a\"=1\n", "a", 0, 2, "1"},
                      GetCase{"FirstLineWithoutValueDecides", "a=\na=2\n", "a", 0, 0, nullptr},
                      GetCase{"LastLineWithoutValueDecides", "a=1\na=\n", "a", kLast, 0, nullptr},
                      GetCase{"LastWithValueAfterEmpty", "a=\nb=3\na=2\n", "a", kLast, 2, "2"},
                      GetCase{"EmptyFile", "", "a", 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<GetCase> &info) { return info.param.name; });

TEST_F(KeyValueFiles, BufferOfExactlyValuePlusTerminator) {
    Write("k=abcd\n");
    struct SizeCase {
        int size;
        int result;
    };
    for (SizeCase c : {SizeCase{5, 5}, SizeCase{4, -1}, SizeCase{1, -1}, SizeCase{0, -1}}) {
        SCOPED_TRACE(c.size);
        char buffer[8];
        memset(buffer, 'Z', sizeof buffer);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        ASSERT_EQ(QLIBCFileGetKeyValue(path_.c_str(), "k", buffer, c.size, 0), c.result);
        if (c.result > 0) {
            EXPECT_STREQ(buffer, "abcd");
        } else {
            EXPECT_EQ(QLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'Z'))
                << "a value that does not fit leaves the buffer unchanged";
        }
    }
    EXPECT_EQ(QLIBCFileGetKeyValue(path_.c_str(), "k", nullptr, 0, 0), 5);
}

TEST_F(KeyValueFiles, LastMatchTooLongLeavesBufferUnchanged) {
    Write("k=ab\nk=abcdefgh\n");
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(QLIBCFileGetKeyValue(path_.c_str(), "k", buffer, sizeof buffer, kLast), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer, 4), "ZZZZ") << "the fitting earlier value must not leak in";
}

TEST_F(KeyValueFiles, LinesHaveNoLengthLimit) {
    std::string longValue(200000, 'v');
    std::string filler(100000, 'f');
    Write("x=" + filler + "\nk=" + longValue + "\ny=1\n");
    EXPECT_EQ(QLIBCFileGetKeyValue(path_.c_str(), "k", nullptr, 0, 0), 200001);
    std::vector<char> buffer(200001);
    ASSERT_EQ(QLIBCFileGetKeyValue(path_.c_str(), "k", buffer.data(), buffer.size(), 0), 200001);
    EXPECT_EQ(std::string(buffer.data()), longValue);
    char small[4];
    EXPECT_EQ(QLIBCFileGetKeyValue(path_.c_str(), "y", small, sizeof small, 0), 2);
    EXPECT_STREQ(small, "1");
}

TEST_F(KeyValueFiles, GetFailures) {
    Write("k=v\n");
    char buffer[8];
    struct FailCase {
        const char *name;
        const char *path;
        const char *key;
        char *buffer;
        int size;
        int flags;
        int32_t code;
    };
    const std::string missing = dir_ + "/missing";
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const FailCase &c : {
             FailCase{"null path", nullptr, "k", buffer, 8, 0, ERR_BAD_PARAMETERS},
             FailCase{"null key", path_.c_str(), nullptr, buffer, 8, 0, ERR_BAD_PARAMETERS},
             FailCase{"negative flags", path_.c_str(), "k", buffer, 8, -1, ERR_BAD_PARAMETERS},
             FailCase{"null buffer", path_.c_str(), "k", nullptr, 8, 0, ERR_BAD_PARAMETERS},
             FailCase{"negative size", path_.c_str(), "k", buffer, -1, 0, ERR_BAD_PARAMETERS},
             FailCase{"missing file", missing.c_str(), "k", buffer, 8, 0, ERR_OPEN_FAILED},
             // A directory reads as an error, never as a file without the key.
             FailCase{"directory", dir_.c_str(), "k", buffer, 8, 0, ERR_OPEN_FAILED},
             // Planted in a shared directory, a FIFO without a writer must not hang the reader.
             FailCase{"fifo", fifo.c_str(), "k", buffer, 8, 0, ERR_OPEN_FAILED},
         }) {
        SCOPED_TRACE(c.name);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileGetKeyValue(c.path, c.key, c.buffer, c.size, c.flags), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

// ---- QLIBCFileCheckKeyValue ----

TEST_F(KeyValueFiles, CheckKeyValue) {
    const std::string value511(511, 'y');
    const std::string value512(512, 'y');
    Write("on=YeS\noff=no\nempty=\nv511=" + value511 + "\nv512=" + value512 + "\n");
    struct CheckCase {
        const char *key;
        const char *expected;
        int fallback;
        int result;
    };
    for (const CheckCase &c : {
             CheckCase{"on", "yes", 0, 1}, CheckCase{"on", "no", 0, 0},
             CheckCase{"off", "yes", 0, 0}, CheckCase{"absent", "yes", 7, 7},
             CheckCase{"empty", "yes", -3, -3}, CheckCase{"v511", value511.c_str(), 0, 1},
             CheckCase{"v512", value512.c_str(), 5, 0},  // does not fit 512 bytes: failure
         }) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QLIBCFileCheckKeyValue(path_.c_str(), c.key, c.expected, c.fallback), c.result);
    }
    const std::string missing = dir_ + "/missing";
    EXPECT_EQ(QLIBCFileCheckKeyValue(missing.c_str(), "on", "yes", 9), 0);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(QLIBCFileCheckKeyValue(path_.c_str(), "on", nullptr, 9), 0);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// ---- QLIBCFileLineKeyMatch ----

TEST(LineKeyMatch, AgreesWithTheReadersAndCutsAtTheKeyField) {
    struct MatchCase {
        const char *line;
        const char *key;
        int result;
        const char *cut;  // the line afterwards, when it was cut
    };
    for (const MatchCase &c : {
             MatchCase{"a=1\n", "a", 1, "a"},
             MatchCase{"  a  = 1\n", "a", 1, "  a  "},
             MatchCase{"==a=1", "a", 1, ""},  // every "=" passed over is cut
             MatchCase{"a\n", "a", 1, "a\n"},
             MatchCase{"a", "a", 1, "a"},
             MatchCase{"#a=1", "a", 0, "#a=1"},
             MatchCase{";a=1", "a", 0, ";a=1"},
             MatchCase{" #a=1", "#a", 1, " #a"},
             MatchCase{"b=a", "a", 0, "b"},
             MatchCase{"", "", 0, ""},
             MatchCase{"\"a\"=1", "a", 1, "\"a\""},
         }) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        keyvalue_detail::Span field;
        bool fast = keyvalue_detail::LineHasKey(line.c_str(), c.key, strlen(c.key), &field);
        int result = QLIBCFileLineKeyMatch(line.data(), c.key);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fast, c.result == 1);
        EXPECT_STREQ(line.c_str(), c.cut);
    }
    EXPECT_EQ(QLIBCFileLineKeyMatch(nullptr, "a"), 0);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// ---- QLIBCFileGetKeys ----

struct HashFree {
    void operator()(SzHash *hash) const { QLIBCSzHashFree(hash); }
};
struct ListFree {
    void operator()(SzList *list) const { QLIBCSzListFree(list); }
};

TEST_F(KeyValueFiles, GetKeys) {
    Write("a=1\nb = \"2\"\n#c=3\n;c=3\na=4\nnosep\n d :5\nempty=\n");
    struct KeysCase {
        const char *name;
        std::vector<const char *> wanted;  // empty: all
        const char *separators;
        std::vector<std::pair<const char *, const char *>> pairs;
    };
    for (const KeysCase &c : {
             KeysCase{"all, later line wins", {}, "=", {{"a", "4"}, {"b", "2"}, {"empty", ""}}},
             KeysCase{
                 "two separators", {}, "=:", {{"a", "4"}, {"b", "2"}, {"d", "5"}, {"empty", ""}}},
             KeysCase{
                 "wanted keys, first line wins", {"a", "d", "zz"}, "=:", {{"a", "1"}, {"d", "5"}}},
         }) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SzList, ListFree> keys;
        if (!c.wanted.empty()) {
            SzList *list = QLIBCSzListAlloc(0);
            ASSERT_NE(list, nullptr);
            for (const char *key : c.wanted) {
                ASSERT_GE(QLIBCSzListPush(&list, key), 0);
            }
            keys.reset(list);
        }
        SzHash *hash = QLIBCSzHashAlloc(0);
        ASSERT_NE(hash, nullptr);
        int count = QLIBCFileGetKeys(path_.c_str(), keys.get(), &hash, c.separators);
        std::unique_ptr<SzHash, HashFree> holder(hash);
        ASSERT_EQ(count, static_cast<int>(c.pairs.size()));
        for (const auto &[key, value] : c.pairs) {
            const char *got = QLIBCSzHashGetValue(hash, key);
            ASSERT_NE(got, nullptr) << key;
            EXPECT_STREQ(got, value) << key;
        }
        if (keys) {
            EXPECT_EQ(keys->count, static_cast<int>(c.wanted.size())) << "the caller's list stays";
        }
    }
}

TEST_F(KeyValueFiles, GetKeysCountsEarlierEntriesAndFails) {
    Write("a=1\n");
    SzHash *hash = QLIBCSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    ASSERT_GE(QLIBCSzHashSetValue(&hash, "old", "x"), 0);
    EXPECT_EQ(QLIBCFileGetKeys(path_.c_str(), nullptr, &hash, "="), 2);
    const std::string missing = dir_ + "/missing";
    EXPECT_EQ(QLIBCFileGetKeys(missing.c_str(), nullptr, &hash, "="), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(QLIBCFileGetKeys(dir_.c_str(), nullptr, &hash, "="), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(QLIBCFileGetKeys(path_.c_str(), nullptr, &hash, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    SzHash *none = nullptr;
    EXPECT_EQ(QLIBCFileGetKeys(path_.c_str(), nullptr, &none, "="), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    QLIBCSzHashFree(hash);
}

// ---- QLIBCFileEnumSection ----

std::vector<std::string> Items(const SzList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

TEST_F(KeyValueFiles, EnumSection) {
    struct SectionCase {
        const char *name;
        std::string content;
        std::vector<std::string> names;
    };
    for (const SectionCase &c : {
             SectionCase{"only well-formed lines", "[a]\n [b]\n[c] x\n[d]  \t\n", {"a", "d"}},
             SectionCase{
                 "empty and odd names", "[]\nk=v\n[x]y]\n[\" q \"]\n", {"", "x]y", "\" q \""}},
             SectionCase{"line of 1023 bytes",
                         "[" + std::string(1020, 's') + "]\n",
                         {std::string(1020, 's')}},
             SectionCase{"long other lines", std::string(5000, 'k') + "=v\n[s]", {"s"}},
         }) {
        SCOPED_TRACE(c.name);
        Write(c.content);
        SzList *list = QLIBCSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        ASSERT_GE(QLIBCSzListPush(&list, "before"), 0);
        int count = QLIBCFileEnumSection(path_.c_str(), &list);
        std::unique_ptr<SzList, ListFree> holder(list);
        ASSERT_EQ(count, static_cast<int>(c.names.size()) + 1);
        std::vector<std::string> expected = {"before"};
        expected.insert(expected.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(Items(list), expected);
    }
}

TEST_F(KeyValueFiles, EnumSectionFailures) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    std::unique_ptr<SzList, ListFree> holder(list);
    Write("[a]\n[" + std::string(1021, 's') + "]\n");  // 1024 bytes with its newline
    EXPECT_EQ(QLIBCFileEnumSection(path_.c_str(), &list), -1);
    holder.release();
    holder.reset(list);
    const std::string missing = dir_ + "/missing";
    EXPECT_EQ(QLIBCFileEnumSection(missing.c_str(), &list), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(QLIBCFileEnumSection(dir_.c_str(), &list), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(QLIBCFileEnumSection(path_.c_str(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
