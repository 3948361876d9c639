// Files for the tests: a file's or a pipe's whole content read, a file written, a text's
// lines, and a scratch directory of a test's own under /tmp, removed with everything in it
// after the test.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The file's whole content; "" when it cannot be read.
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The file's whole content, or "<missing>" when it cannot be opened: where an absent file
// and an empty one tell different stories.
inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// All that the descriptor gives until its end: from a pipe, until every writer closed it.
inline std::string ReadDescriptor(int fd) {
    std::string content;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<size_t>(got));
    }
    return content;
}

// Something is at path: a link counts as itself, wherever it points.
inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// content as the file's whole content, its missing parent directories made first; a write
// that fails fails the test.
inline void WriteFile(const std::string &path, const std::string &content) {
    std::error_code ignored;  // a parent that cannot be made fails the write below
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// The text's lines without their newlines; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A fresh directory "/tmp/<prefix>.XXXXXX"; path() is empty when it could not be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix) {
        std::string pattern = "/tmp/" + prefix + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
            EXPECT_FALSE(error) << "cannot remove " << path_ << ": " << error.message();
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string Path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A test with a scratch directory dir_ of its own. A fixture that sets up more calls
// ScratchDirTest::SetUp first, through ASSERT_NO_FATAL_FAILURE.
template <typename Base = testing::Test>
class ScratchDirTestOf : public Base {
protected:
    explicit ScratchDirTestOf(const char *prefix) : prefix_(prefix) {}
    void SetUp() override {
        scratch_.emplace(prefix_);
        ASSERT_NE(scratch_->path(), "") << "mkdtemp: " << strerror(errno);
        dir_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;

private:
    const char *prefix_;
    std::optional<ScratchDir> scratch_;
};

using ScratchDirTest = ScratchDirTestOf<>;

}  // namespace testing_support
