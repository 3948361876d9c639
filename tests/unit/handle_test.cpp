#include "lib/handle/handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// Every free is counted, so that a double free or a leak shows as a wrong count.
struct Counted {
    int *frees;
};
void FreeCounted(Counted *counted) {
    ++*counted->frees;
}
using CountedHandle = Handle<Counted, FreeCounted>;

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(HandleTest, FreesOnceWhenItGoes) {
    int frees = 0;
    Counted counted{&frees};
    { CountedHandle handle(&counted); }
    EXPECT_EQ(frees, 1);
}

TEST(HandleTest, MoveHandsOverWithoutFreeing) {
    int frees = 0;
    Counted counted{&frees};
    {
        CountedHandle first(&counted);
        CountedHandle second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), &counted);
        CountedHandle third;
        third = std::move(second);
        EXPECT_EQ(frees, 0);
        EXPECT_EQ(third.get(), &counted);
    }
    EXPECT_EQ(frees, 1);
}

TEST(HandleTest, ResetFreesTheOldAndReleaseFreesNothing) {
    int frees = 0;
    Counted a{&frees};
    Counted b{&frees};
    CountedHandle handle(&a);
    handle.reset(&b);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(handle.release(), &b);
    handle.reset();
    EXPECT_EQ(frees, 1);
}

TEST(HandleTest, OutLendsTheSlotTheHandleKeeps) {
    ListHandle list(QLIBCSzListAlloc(1));
    ASSERT_TRUE(list);
    for (int i = 0; i < 100; ++i) {
        ASSERT_GE(QLIBCSzListPush(list.out(), "item"), 0);
    }
    EXPECT_EQ(list->count, 100);
}

TEST(FdHandleTest, ClosesOnceAndOnMove) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        FdHandle read(ends[0]);
        FdHandle moved(std::move(read));
        EXPECT_FALSE(read);
        EXPECT_EQ(read.get(), -1);
        EXPECT_TRUE(IsOpen(ends[0]));
        FdHandle write(ends[1]);
        write = std::move(moved);  // closes the write end, takes the read end
        EXPECT_FALSE(IsOpen(ends[1]));
        EXPECT_TRUE(IsOpen(ends[0]));
    }
    EXPECT_FALSE(IsOpen(ends[0]));
}

TEST(FdHandleTest, ReleaseLeavesTheDescriptorOpen) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FdHandle handle(ends[0]);
    EXPECT_EQ(handle.release(), ends[0]);
    handle.reset();
    EXPECT_TRUE(IsOpen(ends[0]));
    close(ends[0]);
    close(ends[1]);
}

TEST(FileHandleTest, ClosesTheStream) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        FileHandle file(fdopen(ends[0], "r"));
        ASSERT_TRUE(file);
    }
    EXPECT_FALSE(IsOpen(ends[0]));
    close(ends[1]);
}

TEST(FileHandleTest, StreamFromFdTakesTheDescriptorOnlyOnSuccess) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FdHandle read(ends[0]);
    {
        FileHandle file = StreamFromFd(&read, "r");
        ASSERT_TRUE(file);
        EXPECT_FALSE(read);
    }
    EXPECT_FALSE(IsOpen(ends[0]));
    FdHandle write(ends[1]);
    EXPECT_FALSE(StreamFromFd(&write, "not a mode"));
    EXPECT_EQ(write.get(), ends[1]);
    EXPECT_TRUE(IsOpen(ends[1]));
    FdHandle empty;
    EXPECT_FALSE(StreamFromFd(&empty, "r"));
}

}  // namespace
