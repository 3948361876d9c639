// Owning handles for what the library and its callers open: a descriptor, a
// malloc'd text, a stdio stream, a mount table, a child's stream, a directory
// stream, a json-c object, an SzList or SzHash.
//
// A handle takes what it is given and frees it once, when it goes or is reset;
// a moved handle is left empty. get() lends the raw value, release() hands it
// back to the caller, who then closes it (and can check the result, as a
// durable write must). out() lends the slot itself to a call that may move
// the object (QLIBCSzListPush and the enumerators take an SzList **):
//     ListHandle paths(QLIBCSzListAlloc(64));
//     if (!paths || QLIBCFileEnumDir(dir, "*", paths.out(), FILE_ENUM_FILES) < 0) ...
// Other holders of the same shape take Handle<T, Free> with their own Free.
#pragma once

#include <dirent.h>
#include <json-c/json.h>
#include <mntent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "lib/list/list.h"
#include "lib/proc/proc.h"

template <typename T, auto Free>
class Handle {
public:
    Handle() = default;
    Handle(std::nullptr_t) {}  // NOLINT: as unique_ptr, so that "return nullptr;" reads alike
    explicit Handle(T *value) : value_(value) {}
    Handle(Handle &&other) noexcept : value_(other.release()) {}
    Handle &operator=(Handle &&other) noexcept {
        reset(other.release());
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(); }

    T *get() const { return value_; }
    T **out() { return &value_; }
    T *operator->() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    friend bool operator==(const Handle &handle, std::nullptr_t) { return !handle; }
    T *release() {
        T *value = value_;
        value_ = nullptr;
        return value;
    }
    void reset(T *value = nullptr) {
        if (value_ != nullptr) {
            Free(value_);
        }
        value_ = value;
    }

private:
    T *value_ = nullptr;
};

namespace handle_detail {
inline void FreeText(char *text) {
    std::free(text);
}
inline void CloseFile(FILE *file) {
    (void)std::fclose(file);
}
inline void CloseDir(DIR *dir) {
    (void)closedir(dir);
}
inline void PutJson(json_object *object) {
    (void)json_object_put(object);
}
inline void CloseMountTable(FILE *table) {
    (void)endmntent(table);
}
inline void CloseChildStream(FILE *stream) {
    (void)QLIBCProcPclose(stream);
}
}  // namespace handle_detail

// A text from malloc or strdup.
using TextHandle = Handle<char, handle_detail::FreeText>;
using FileHandle = Handle<FILE, handle_detail::CloseFile>;
using DirHandle = Handle<DIR, handle_detail::CloseDir>;
using JsonHandle = Handle<json_object, handle_detail::PutJson>;
using ListHandle = Handle<SzList, QLIBCSzListFree>;
using HashHandle = Handle<SzHash, QLIBCSzHashFree>;
// A table opened with setmntent.
using MountTableHandle = Handle<FILE, handle_detail::CloseMountTable>;
// A stream of QLIBCProcPopen(v); its child is reaped when it goes.
using ChildStreamHandle = Handle<FILE, handle_detail::CloseChildStream>;

// A descriptor; -1 is empty.
class FdHandle {
public:
    FdHandle() = default;
    explicit FdHandle(int fd) : fd_(fd) {}
    FdHandle(FdHandle &&other) noexcept : fd_(other.release()) {}
    FdHandle &operator=(FdHandle &&other) noexcept {
        reset(other.release());
        return *this;
    }
    FdHandle(const FdHandle &) = delete;
    FdHandle &operator=(const FdHandle &) = delete;
    ~FdHandle() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // A close on the way out of a failure keeps the errno that the caller reports.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            (void)close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A stream over fd's descriptor, which the stream then owns; on failure fd
// keeps it (and closes it when it goes).
inline FileHandle StreamFromFd(FdHandle *fd, const char *mode) {
    FileHandle file(*fd ? fdopen(fd->get(), mode) : nullptr);
    if (file) {
        (void)fd->release();
    }
    return file;
}
